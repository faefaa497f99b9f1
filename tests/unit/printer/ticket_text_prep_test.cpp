/*
 * Tests the text helpers that run before tickets are rendered. These cover accent removal, the
 * sanitising of control bytes with its modes and length limit, and the turning of any JSON value
 * into text. They also cover centring, token replacement, and the splitting of a counter into a
 * number line and a name line. The last tests check numeric text parsing, rounding half to even,
 * and how TicketTemplateView decides whether a show_ member is on.
 */
#include <gtest/gtest.h>

#include "agent/printer/escpos_generator.h"

namespace zav {
namespace {

using G = EscPosGenerator;

// Vietnamese marks are removed and Đ becomes D. Compatibility forms such as ligatures,
// superscripts and the ellipsis are folded to plain letters. Other scripts and symbols such as the
// em dash are left as they are.
TEST(RemoveVietnameseAccents, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Nguyễn Văn Đức", "Nguyen Van Duc"},
      {"ĐƯỜNG đất", "DUONG dat"},
      {"Ưu tiên - Người cao tuổi", "Uu tien - Nguoi cao tuoi"},
      {"ﬁle x² …", "file x2 ..."},
      {"Москва 東京", "Москва 東京"},  // other scripts stay
      {"Ä—Ö", "A—O"},                  // symbols stay
      {"Quầy số 1", "Quay so 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_vietnamese_accents(c.in), c.out) << c.in;
}

// ESC, GS, NUL, CAN and DLE are removed. FS and the line breaks and tab are kept. raw_utf8 mode is
// used so that only control-byte removal is under test.
TEST(Sanitize, RemovesPrinterControlBytesOnly) {
  // The literal is split after each escape because a hex escape would swallow the hex-digit
  // letters b through f that follow it. sizeof minus one keeps the embedded NUL inside the string.
  static constexpr char kIn[] = "a\x1B" "b\x1D" "c\x00" "d\x18" "e\x10" "f\x1C" "g\n\r\th";
  const std::string in(kIn, sizeof kIn - 1);
  EXPECT_EQ(G::_sanitize(in, "raw_utf8"), std::string("abcdef\x1Cg\n\r\th"));
}

// Clean ASCII strips the accents. The vietnamese and raw_utf8 modes both keep them.
TEST(Sanitize, ModesAndLimit) {
  EXPECT_EQ(G::_sanitize("Hộ tịch"), "Ho tich");  // clean_ascii is the default
  EXPECT_EQ(G::_sanitize("Hộ tịch", "vietnamese"), "Hộ tịch");
  EXPECT_EQ(G::_sanitize("Hộ tịch", "raw_utf8"), "Hộ tịch");

  // Control bytes go before the cut, so 250 visible characters survive.
  std::string long_text = "\x1B\x1D";
  for (int i = 0; i < 300; ++i) long_text += "ă";
  // The two leading control bytes are removed before the 250-code-point cut, so all 250 visible
  // characters remain. That gives 500 bytes in vietnamese mode and 250 bytes once clean ASCII
  // turns each "ă" into "a".
  const std::string out = G::_sanitize(long_text, "vietnamese");
  EXPECT_EQ(out.size(), 500u);  // 250 two-byte code points
  EXPECT_EQ(G::_sanitize(long_text).size(), 250u);
  // The limit counts the newline: "abc\nd" is five characters.
  EXPECT_EQ(G::_sanitize("abc\ndef", "clean_ascii", 5), "abc\nd");
}

// Falsy JSON values (null, 0, false and an empty array) give empty text. Other numbers print in
// their JSON form, and strings are sanitised in the default clean ASCII mode.
TEST(Sanitize, AnyJsonValue) {
  EXPECT_EQ(G::_sanitize(ordered_json(nullptr)), "");
  EXPECT_EQ(G::_sanitize(ordered_json(0)), "");
  EXPECT_EQ(G::_sanitize(ordered_json(false)), "");
  EXPECT_EQ(G::_sanitize(ordered_json::array()), "");
  EXPECT_EQ(G::_sanitize(ordered_json(42)), "42");
  EXPECT_EQ(G::_sanitize(ordered_json(2.5)), "2.5");
  EXPECT_EQ(G::_sanitize(ordered_json("Đức")), "Duc");
}

// The text is trimmed of whitespace, Unicode spaces included, and padded only on the left by half
// the leftover width, rounded down. With width 9 and "ABCD", the leftover is 5, so 2 spaces are
// added and none follow. Text wider than the line gets no padding.
TEST(CenterLine, Cases) {
  EXPECT_EQ(G::_center_line("ABC"), std::string(17, ' ') + "ABC");
  EXPECT_EQ(G::_center_line("  ABC \t"), std::string(17, ' ') + "ABC");
  EXPECT_EQ(G::_center_line("ABCD", 9), "  ABCD");  // floor, nothing behind
  EXPECT_EQ(G::_center_line("SỐ THỨ TỰ"), std::string(14, ' ') + "SỐ THỨ TỰ");  // code points, not bytes
  const std::string forty(40, 'x');
  EXPECT_EQ(G::_center_line(forty), forty);
  EXPECT_EQ(G::_center_line("   "), "");
  EXPECT_EQ(G::_center_line("\xE3\x80\x80" "a" "\xC2\xA0"), std::string(18, ' ') + "a");  // Unicode spaces trimmed
}

// The constructor order is citizen name, ticket number, counter name, counter code, category,
// creation time, organisation name and waiting count, as the replacements below show.
TokenContext sample_context(std::int64_t waiting = 0) {
  return TokenContext("Nguyễn Văn A", "A012", "Quầy 3", "03", "Hộ tịch", "08:30", "UBND", waiting);
}

// Each token matches only in its all-lower or all-upper spelling. Several names lead to the same
// value, for example ten_cong_dan, cong_dan and citizen_name. Mixed case and unknown tokens are
// left untouched.
TEST(ReplaceTokens, BothSpellingsOnly) {
  const TokenContext ctx = sample_context();
  EXPECT_EQ(G::_replace_tokens("{SO_THU_TU} - {so_thu_tu} - {So_thu_tu}", ctx), "A012 - A012 - {So_thu_tu}");
  EXPECT_EQ(G::_replace_tokens("{ten_cong_dan}|{CONG_DAN}|{citizen_name}", ctx),
            "Nguyễn Văn A|Nguyễn Văn A|Nguyễn Văn A");
  EXPECT_EQ(G::_replace_tokens("{counter_name}/{COUNTER_CODE}/{category_name}/{created_at}/{ORG_NAME}", ctx),
            "Quầy 3/03/Hộ tịch/08:30/UBND");
  EXPECT_EQ(G::_replace_tokens("{waiting_ahead} {unknown}", ctx), "0 {unknown}");
  EXPECT_EQ(G::_replace_tokens("{WAITING_AHEAD}", sample_context(7)), "7");
  EXPECT_EQ(G::_replace_tokens("", ctx), "");
}

// Tokens are replaced one after another in a fixed order. A value inserted early can still have
// later tokens replaced inside it, but never earlier ones. So "{org_name}" inside the citizen name
// becomes UBND, while "{citizen_name}" stays. "{cong_dan}" inside the ticket number stays because
// citizen tokens come first.
TEST(ReplaceTokens, ValuesHoldingPlaceholdersFollowTheOrder) {
  // The citizen name (entry 1) holds a later and an earlier placeholder.
  const TokenContext ctx("{org_name} {citizen_name}", "{cong_dan}", "", "", "", "", "UBND", 0);
  EXPECT_EQ(G::_replace_tokens("{citizen_name}", ctx), "UBND {citizen_name}");
  EXPECT_EQ(G::_replace_tokens("{ticket_number}", ctx), "{cong_dan}");
}

// The number line is "QUẦY SỐ" followed by the digits from the code, or from the name when there
// is no code, padded to at least two digits. A code without digits gives 00, and no digits at all
// gives "QUẦY TIẾP ĐÓN". The name line is the name with its leading prefix removed, upper-cased.
// When that is empty it falls back to the category, then to "TIẾP NHẬN HỒ SƠ". Clean mode turns
// both lines into ASCII.
TEST(FormatCounterLines, Cases) {
  struct Case {
    std::optional<std::string_view> name, code, category;
    bool clean;
    const char* number;
    const char* label;
  } cases[] = {
      {"Quầy số 01 - Tiếp nhận hồ sơ", "KIOSK-01", std::nullopt, false, "QUẦY SỐ 01", "TIẾP NHẬN HỒ SƠ"},
      {"Quầy 3: Hộ tịch", std::nullopt, std::nullopt, false, "QUẦY SỐ 03", "HỘ TỊCH"},
      {"Quay so12-Chung thuc", std::nullopt, std::nullopt, false, "QUẦY SỐ 12", "CHUNG THUC"},
      {"Bàn hướng dẫn", std::nullopt, std::nullopt, false, "QUẦY TIẾP ĐÓN", "BÀN HƯỚNG DẪN"},
      {std::nullopt, std::nullopt, "Đất đai", true, "QUAY TIEP DON", "DAT DAI"},
      {"QUẦY SỐ 7", std::nullopt, std::nullopt, true, "QUAY SO 07", "TIEP NHAN HO SO"},
      {std::nullopt, "123", std::nullopt, false, "QUẦY SỐ 123", "TIẾP NHẬN HỒ SƠ"},
      {std::nullopt, "KIOSK", std::nullopt, false, "QUẦY SỐ 00", "TIẾP NHẬN HỒ SƠ"},
      // The code wins over a number in the name.
      {"Quầy 5 - Đất đai", "2", std::nullopt, false, "QUẦY SỐ 02", "ĐẤT ĐAI"},
      // Case folding covers accented capitals and the long s.
      {"qUẦy ſố 4 Công chứng", std::nullopt, std::nullopt, false, "QUẦY SỐ 04", "CÔNG CHỨNG"},
      // The prefix is searched anywhere for the number but removed only at the start.
      {"Tầng 2 - quầy 8", std::nullopt, std::nullopt, false, "QUẦY SỐ 08", "TẦNG 2 - QUẦY 8"},
      // Without digits there is no prefix: nothing is removed.
      {"Quầy tiếp dân", std::nullopt, "Khác", false, "QUẦY TIẾP ĐÓN", "QUẦY TIẾP DÂN"},
      // "so" not followed by digits is not part of the prefix.
      {"Quay so", std::nullopt, std::nullopt, false, "QUẦY TIẾP ĐÓN", "QUAY SO"},
      // Only a prefix: the category takes its place.
      {"  Quầy số 9 :  ", std::nullopt, " Hộ tịch ", false, "QUẦY SỐ 09", "HỘ TỊCH"},
      // Digits of other scripts are digits; they are kept as written.
      {"Quầy \xD9\xA3", std::nullopt, std::nullopt, false, "QUẦY SỐ 0\xD9\xA3", "TIẾP NHẬN HỒ SƠ"},
      {"  ", "  ", "  ", false, "QUẦY TIẾP ĐÓN", "TIẾP NHẬN HỒ SƠ"},
  };
  // An unset name or code is printed as "(null)" so that failures can tell it apart from an empty
  // string.
  for (const auto& c : cases) {
    const CounterLines lines = G::_format_counter_lines(c.name, c.code, c.category, c.clean);
    EXPECT_EQ(lines.number_line, c.number) << c.name.value_or("(null)") << " / " << c.code.value_or("(null)");
    EXPECT_EQ(lines.name_line, c.label) << c.name.value_or("(null)") << " / " << c.code.value_or("(null)");
  }
}

// Surrounding whitespace, a sign, an exponent, single underscores between digits and digits from
// other scripts are all accepted. Words, units, infinities, NaN and malformed underscores or
// exponents give nullopt.
TEST(TemplateNumbers, NumericTextAndRounding) {
  EXPECT_EQ(parse_numeric_text("10"), 10.0);
  EXPECT_EQ(parse_numeric_text(" 7.5 "), 7.5);
  EXPECT_EQ(parse_numeric_text("-2"), -2.0);
  EXPECT_EQ(parse_numeric_text("+1e1"), 10.0);
  EXPECT_EQ(parse_numeric_text("1_0"), 10.0);
  EXPECT_EQ(parse_numeric_text("\xD9\xA1\xD9\xA2"), 12.0);  // Arabic-Indic 12
  for (const char* bad : {"", "abc", "10mm", "1__0", "_1", "1_", "inf", "nan", "+-1", "1e", "."}) {
    EXPECT_EQ(parse_numeric_text(bad), std::nullopt) << bad;
  }
  // Ties go to the even neighbour on both sides of zero, and anything else rounds to the nearest
  // integer.
  EXPECT_EQ(round_half_even(0.5), 0);
  EXPECT_EQ(round_half_even(1.5), 2);
  EXPECT_EQ(round_half_even(2.5), 2);
  EXPECT_EQ(round_half_even(-0.5), 0);
  EXPECT_EQ(round_half_even(-1.5), -2);
  EXPECT_EQ(round_half_even(2.6), 3);
}

// on_unless_falsy treats an absent member as on, and treats null, 0, an empty string, an empty
// array and an empty object as off. Any non-empty text, "no" included, counts as on.
// on_unless_false hides only for the boolean false.
TEST(TemplateView, TruthRules) {
  const ordered_json t = ordered_json::parse(
      R"({"show_header": 0, "show_sub_header": "", "show_counter": [], "show_footer": {}, "show_qr": null,
          "show_timestamp": "no", "show_citizen_name": 0})");
  const TicketTemplateView v(t);
  using M = TicketTemplateView;
  for (auto m : {M::kShowHeader, M::kShowSubHeader, M::kShowCounter, M::kShowFooter, M::kShowQr}) {
    EXPECT_FALSE(v.on_unless_falsy(m)) << M::name(m);
  }
  EXPECT_TRUE(v.on_unless_falsy(M::kShowTimestamp));     // any non-empty text is true
  EXPECT_TRUE(v.on_unless_falsy(M::kShowWaitingAhead));  // absent
  EXPECT_TRUE(v.on_unless_false(M::kShowCitizenName));   // 0 is not the boolean false
  EXPECT_FALSE(TicketTemplateView(ordered_json{{"show_citizen_name", false}}).on_unless_false(M::kShowCitizenName));
}

}  // namespace
}  // namespace zav
