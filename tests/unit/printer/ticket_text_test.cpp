/*
 * Checks the plain-text ticket and test-slip output of EscPosGenerator. Ticket text is split on
 * CRLF and compared line by line with kFullTicket, the reference rendering of the sample raw
 * arguments. Each table case states its expectation as edits to that reference, so only the lines
 * a template or argument changes are written out. Other tests pin which fields lose control bytes,
 * which wrongly typed members raise TicketRenderError, and the slip as text, as clean-ASCII bytes,
 * as accented bytes and with a QR block. The slip fixture fixes the time zone and uses a manual
 * clock so the printed time is stable.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "agent/printer/escpos_generator.h"
#include "bytes.h"
#include "support/sample_tickets.h"
#include "support/test_env.h"

namespace zav {
namespace {

using G = EscPosGenerator;
using testing::dump;
using testing::hex;
using Lines = std::vector<std::string>;

// n spaces, then the text: a centred line with its padding spelled out.
std::string pad(int n, std::string_view text) { return std::string(static_cast<std::size_t>(n), ' ') + std::string(text); }

// Cuts at every CRLF pair and always keeps the tail, so text without CRLF gives one element and a
// trailing CRLF gives a final empty element: "a\r\nb" gives {"a", "b"}, and "a\r\n" gives {"a",
// ""}. That empty tail is how an extra line end would fail the comparisons.
Lines split_crlf(const std::string& text) {
  Lines out;
  std::size_t start = 0;
  // Each search resumes two bytes past the last hit, so a lone CR or LF stays inside its line,
  // where FullTicketWithAnEmptyTemplate can find it.
  for (std::size_t hit = text.find("\r\n"); hit != std::string::npos; hit = text.find("\r\n", start)) {
    out.push_back(text.substr(start, hit - start));
    start = hit + 2;
  }
  out.push_back(text.substr(start));
  return out;
}


// The paddings fit centring on a 38-column line, with the leftover halved and rounded down and
// counted in characters rather than UTF-8 bytes: "A001" gets (38 - 4) / 2 = 17, and the
// 13-character "UBND PHƯỜNG 1" gets 12. A 36-character line gets 1, and the 42-character last
// line, wider than the column, gets none.
const Lines kFullTicket = {
    pad(12, "UBND PHƯỜNG 1"),
    pad(3, "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ"),
    "",
    pad(14, "SỐ THỨ TỰ"),
    pad(17, "A001"),
    "",
    pad(14, "QUẦY SỐ 01"),
    pad(15, "HỘ TỊCH"),
    "",
    pad(1, "Thời gian in phiếu: 08:30 05/01/2026"),
    pad(9, "Số người đang chờ: 3"),
    "",
    pad(4, "Xin quý khách chú ý lắng nghe"),
    "loa và theo dõi màn hình gọi số tại sảnh!",
};

TEST(GenerateTicketText, FullTicketWithAnEmptyTemplate) {
  const std::string text = G::generate_ticket_text(testing::text_args(testing::reference_raw()));
  EXPECT_EQ(split_crlf(text), kFullTicket);
  EXPECT_TRUE(text.ends_with("sảnh!"));  // no line end after the last line
  for (const auto& line : split_crlf(text)) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
}

// One row of the table test: name labels a failure, template_json is parsed into ticket_template,
// tweak then changes further arguments, and expected is the whole line list.
struct TextCase {
  const char* name;
  const char* template_json;
  std::function<void(TicketTextArgs&)> tweak;
  Lines expected;
};

// kFullTicket with lines replaced, inserted or erased: {index, line} replaces,
// negative index -i-1 inserts before i, "\x7F" erases.
Lines edit(std::vector<std::pair<int, std::string>> changes) {
  Lines out = kFullTicket;
  // Changes are applied from last to first, so when they are listed in ascending index order every
  // index still refers to kFullTicket's original positions. For example, {{5, erase}, {6, erase},
  // {7, erase}} erases 7, then 6, then 5, which removes the three original lines rather than every
  // other one.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    auto [i, line] = *it;
    // Index -6 inserts before position 5, right after the "A001" line; -15 inserts before 14,
    // which is the end of the 14-line reference.
    if (i < 0) out.insert(out.begin() + (-i - 1), line);
    else if (line == "\x7F") out.erase(out.begin() + i);
    else out[static_cast<std::size_t>(i)] = line;
  }
  return out;
}

// Leaves the arguments as text_args built them, for cases driven by the template alone.
void no_tweak(TicketTextArgs&) {}

TEST(GenerateTicketText, Cases) {
  // show_sub_header 0, show_waiting_ahead "" and show_footer {} hide their lines just as false
  // does, and template texts win over payload values. The citizen name is trimmed and upper-cased
  // after a "Kính gửi:" label that keeps its own case. The badge text is upper-cased between "***"
  // marks. Footer lines split on LF, CRLF, CR and U+2028, blank ones are dropped, and tokens are
  // filled in without case change. At width 20, lines wider than the column print whole and
  // unpadded.
  const std::vector<TextCase> cases = {
      {"no header keeps the empty line", R"({"show_header": false})", no_tweak, edit({{0, "\x7F"}})},
      {"no department", R"({"show_sub_header": 0})", no_tweak, edit({{1, "\x7F"}})},
      {"header text with tokens", R"({"header_text": "{category_name} {SO_THU_TU}"})", no_tweak,
       edit({{0, pad(13, "HỘ TỊCH A001")}})},
      {"department from the payload", "{}",
       [](TicketTextArgs& a) { a.payload = {{"department", "Phòng {counter_code}"}}; },
       edit({{1, pad(15, "Phòng 01")}})},
      {"template department beats the payload", R"({"sub_header_text": "Tư pháp"})",
       [](TicketTextArgs& a) { a.payload = {{"department", "Phòng"}}; }, edit({{1, pad(15, "Tư pháp")}})},
      {"null title gives an empty line", R"({"ticket_title": null})", no_tweak, edit({{3, ""}})},
      {"citizen line", "{}", [](TicketTextArgs& a) { a.citizen_name = " Nguyễn Văn A "; },
       edit({{-6, pad(8, "Kính gửi: NGUYỄN VĂN A")}})},
      {"citizen from the payload", "{}",
       [](TicketTextArgs& a) { a.payload = {{"citizen_name", "Trần Bình"}}; },
       edit({{-6, pad(9, "Kính gửi: TRẦN BÌNH")}})},
      {"template citizen before the payload", R"({"citizen_name": "Lê C"})",
       [](TicketTextArgs& a) { a.payload = {{"citizen_name", "Trần Bình"}}; },
       edit({{-6, pad(12, "Kính gửi: LÊ C")}})},
      {"empty label starts with the name", R"({"citizen_name_label": ""})",
       [](TicketTextArgs& a) { a.citizen_name = "An"; }, edit({{-6, pad(18, "AN")}})},
      {"empty-citizen text", R"({"citizen_empty_text": "quý khách"})", no_tweak,
       edit({{-6, pad(9, "Kính gửi: QUÝ KHÁCH")}})},
      {"citizen hidden by false only", R"({"show_citizen_name": false})",
       [](TicketTextArgs& a) { a.citizen_name = "An"; }, kFullTicket},
      {"no counter lines", R"({"show_counter": false})", no_tweak, edit({{5, "\x7F"}, {6, "\x7F"}, {7, "\x7F"}})},
      {"no time and queue lines", R"({"show_timestamp": false, "show_waiting_ahead": ""})", no_tweak,
       edit({{9, "\x7F"}, {10, "\x7F"}})},
      {"priority badge", "{}", [](TicketTextArgs& a) { a.priority_text = "Ưu tiên - Người cao tuổi"; },
       edit({{-12, pad(3, "*** ƯU TIÊN - NGƯỜI CAO TUỔI ***")}})},
      {"no badge without the words", "{}", [](TicketTextArgs& a) { a.priority_text = "KIỂM TRA THIẾT BỊ"; },
       kFullTicket},
      {"footer lines, blank ones dropped", R"({"footer_text": "Cảm ơn\n\n  \r\n{org_name}\u2028Hẹn gặp lại\r"})",
       no_tweak, edit({{12, pad(16, "Cảm ơn")}, {13, pad(12, "UBND Phường 1")}, {-15, pad(13, "Hẹn gặp lại")}})},
      {"null footer prints nothing", R"({"footer_text": null})", no_tweak, edit({{12, "\x7F"}, {13, "\x7F"}})},
      {"no footer", R"({"show_footer": {}})", no_tweak, edit({{12, "\x7F"}, {13, "\x7F"}})},
      {"narrow width", "{}", [](TicketTextArgs& a) { a.width = 20; },
       edit({{0, pad(3, "UBND PHƯỜNG 1")}, {1, "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ"}, {3, pad(5, "SỐ THỨ TỰ")},
             {4, pad(8, "A001")}, {6, pad(5, "QUẦY SỐ 01")}, {7, pad(6, "HỘ TỊCH")},
             {9, "Thời gian in phiếu: 08:30 05/01/2026"}, {10, "Số người đang chờ: 3"},
             {12, "Xin quý khách chú ý lắng nghe"}})},
  };
  // Every row starts from fresh sample arguments, and the template is set before tweak runs, so a
  // tweak sees it and may override it. c.name tags the failing row.
  for (const auto& c : cases) {
    TicketTextArgs a = testing::text_args(testing::reference_raw());
    a.ticket_template = ordered_json::parse(c.template_json);
    c.tweak(a);
    EXPECT_EQ(split_crlf(G::generate_ticket_text(a)), c.expected) << c.name;
  }
}

// Control bytes are dropped from the organisation name and the ticket number but kept in the
// title: "A\x1B" "B" prints as "AB" and "7\x1D" "7" as "77", while "T\x1B" reaches the text
// unchanged. The literals are split so each hex escape stops before the B or 7 that follows.
TEST(GenerateTicketText, TextsAreNotSanitisedExceptHeaderNumberAndBadge) {
  TicketTextArgs a = testing::text_args(testing::reference_raw());
  a.org_name = "A\x1B" "B";
  a.ticket_number = "7\x1D" "7";
  a.ticket_template = {{"ticket_title", "T\x1B"}};
  const std::string text = G::generate_ticket_text(a);
  EXPECT_NE(text.find("AB\r\n"), std::string::npos);
  EXPECT_NE(text.find("77\r\n"), std::string::npos);
  EXPECT_NE(text.find("T\x1B\r\n"), std::string::npos);
}

// A number as header text, a payload that is a string instead of an object, and a number as the
// payload's citizen name each raise TicketRenderError. The template is nulled before the payload
// checks so the first bad member cannot be what makes the later calls throw.
TEST(GenerateTicketText, MembersOfTheWrongKindRaise) {
  TicketTextArgs a = testing::text_args(testing::reference_raw());
  a.ticket_template = {{"header_text", 1}};
  EXPECT_THROW(G::generate_ticket_text(a), TicketRenderError);
  a.ticket_template = nullptr;
  a.payload = "citizen";
  EXPECT_THROW(G::generate_ticket_text(a), TicketRenderError);
  a.payload = {{"citizen_name", 5}};
  EXPECT_THROW(G::generate_ticket_text(a), TicketRenderError);
}

// Test slips print the local time: pin the zone and the clock.
class TestSlip : public ::testing::Test {
 protected:
  // TZ is set before any slip is rendered, so the local time printed from the manual clock's wall
  // time does not depend on the machine's zone.
  void SetUp() override {
    env_.set("TZ", "UTC");
    clock_.set_wall(Clock::wall_time{std::chrono::seconds(1'767'601'815)});  // 2026-01-05 08:30:15 UTC
  }
  testing::EnvGuard env_;
  ManualClock clock_;
};

// The text form centres on 38 columns like the ticket, upper-cases the printer name after "Máy in:
// ", and prints the time with seconds and " - " before the date. The department line is fixed
// text.
TEST_F(TestSlip, TextForm) {
  EXPECT_EQ(split_crlf(G::generate_test_slip_text("Máy in nhiệt 1", 38, clock_)),
            (Lines{
                pad(4, "HỆ THỐNG XẾP HÀNG TỰ ĐỘNG ZAV"),
                pad(3, "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ"),
                "",
                pad(14, "SỐ THỨ TỰ"),
                pad(15, "TEST 001"),
                "",
                pad(14, "QUẦY SỐ 01"),
                pad(7, "TIẾP NHẬN VÀ TRẢ KẾT QUẢ"),
                "",
                "Thời gian in phiếu: 08:30:15 - 05/01/2026",
                pad(8, "Máy in: MÁY IN NHIỆT 1"),
                "",
                pad(4, "Xin quý khách chú ý lắng nghe"),
                "loa và theo dõi màn hình gọi số tại sảnh!",
            }));
}

// In clean-ASCII mode marks are stripped and Đ becomes D ("TỰ ĐỘNG" prints as "TU DONG"). Lines
// end with LF instead of CRLF, and the printer name keeps its own case, unlike in the text form.
// 80 here is the paper width handed to the byte generator.
TEST_F(TestSlip, CleanAsciiBytes) {
  const std::string expected =
      hex("1B 40 1B 61 01") +
      hex("1B 45 01") + "HE THONG XEP HANG TU DONG ZAV\n" + "BO PHAN TIEP NHAN VA TRA KET QUA\n\n" + hex("1B 45 00") +
      hex("1B 45 01") + "SO THU TU\n" + hex("1B 45 00") +
      hex("1D 21 33") + "TEST 001\n" + hex("1D 21 00") +
      "\n" +
      hex("1B 45 01") + "QUAY SO 01\n" + "TIEP NHAN VA TRA KET QUA\n" + hex("1B 45 00") +
      "\n" +
      "Thoi gian in phieu: 08:30:15 - 05/01/2026\n" + "May in: May in nhiet 1\n" +
      "\n" + "Xin quy khach chu y lang nghe\n" + "loa va theo doi man hinh goi so tai sanh!\n" +
      hex("0A 0A 0A 0A") + hex("1D 56 42 00");
  EXPECT_EQ(dump(G::generate_test_slip("Máy in nhiệt 1", 80, "clean_ascii", std::nullopt, clock_)), dump(expected));
}

// Accented mode writes the same command prefix as clean ASCII, then the UTF-8 text itself, with
// the printer name upper-cased.
TEST_F(TestSlip, AccentedBytes) {
  const std::string bytes = G::generate_test_slip("Máy in nhiệt 1", 80, "vietnamese", std::nullopt, clock_);
  EXPECT_EQ(bytes.substr(0, 8), hex("1B 40 1B 61 01 1B 45 01"));  // no code-table commands
  for (const char* text : {"HỆ THỐNG XẾP HÀNG TỰ ĐỘNG ZAV\n", "SỐ THỨ TỰ\n", "QUẦY SỐ 01\nTIẾP NHẬN VÀ TRẢ KẾT QUẢ\n",
                           "Thời gian in phiếu: 08:30:15 - 05/01/2026\nMáy in: MÁY IN NHIỆT 1\n\nXin quý khách"}) {
    EXPECT_NE(bytes.find(text), std::string::npos) << text;
  }
}

// The module size is 4 at 57 and 58 and 5 at 58.5 and 80, so for these samples the step lies
// between 58 and 58.5. The QR bytes sit between a blank line after the printer line and two line
// ends before the closing text; an empty URL leaves no block at all.
TEST_F(TestSlip, QrModuleSizeFollowsThePaper) {
  const std::string printer_line = "May in: P\n";
  for (auto [width, size] : {std::pair{58.0, 4}, std::pair{57.0, 4}, std::pair{80.0, 5}, std::pair{58.5, 5}}) {
    const std::string bytes = G::generate_test_slip("P", width, "clean_ascii", "https://q.example/x", clock_);
    const std::string want = printer_line + "\n" + G::generate_qr_code_bytes("https://q.example/x", size, "M") +
                             "\n\nXin quy";
    EXPECT_NE(bytes.find(want), std::string::npos) << width;
  }
  const std::string without = G::generate_test_slip("P", 58, "clean_ascii", "", clock_);
  EXPECT_NE(without.find(printer_line + "\nXin quy"), std::string::npos);
}

}  // namespace
}  // namespace zav
