/*
 * Tests the ESC/POS byte output of EscPosGenerator, checking whole tickets built from the shared
 * reference arguments and optional template JSON, and checking QR command blocks on their own. The
 * reference ticket is compared byte for byte. The station default template is checked by its
 * prefix and suffix. A table of edge cases covers template members, argument tweaks and the
 * sanitising of texts, each by substrings that must or must not appear. Malformed templates must
 * raise TicketRenderError. Mismatches are reported through dump, so a failure shows the text runs
 * and the hex commands side by side.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "agent/printer/escpos_generator.h"
#include "bytes.h"
#include "support/sample_tickets.h"

namespace zav {
namespace {

using G = EscPosGenerator;
using testing::contains;
using testing::dump;
using testing::hex;

// The cut sequence every ticket ends with when cutting is on; several cases look for it right
// after the bottom feeds.
const std::string kCut = hex("1D 56 42 00");

// The template is empty, so every member takes its default, and the mode gives the clean ASCII
// texts seen here. The margins and widths trace as 8 dots per millimetre. A 10 mm left margin
// gives 80 dots, and the 576 dots of 80 mm paper minus 80 dots on each side gives a width of 416
// (A0 01). Three top feeds and two bottom feeds come from the default top and bottom margins.
TEST(GenerateTicketRaw, ReferenceTicketByteForByte) {
  const std::string expected =
      hex("1B 40") +                                                   // initialise
      hex("1D 4C 50 00") +                                             // left margin 80 dots
      hex("1D 57 A0 01") +                                             // print width 416 dots
      hex("0A 0A 0A") +                                                // top lines
      hex("1B 61 01") +                                                // centred
      hex("1B 45 01") +                                                // bold on
      "UBND PHUONG 1\n" +                                              // header
      hex("1D 21 00 1B 4D 00") +                                       // size reset
      "BO PHAN TIEP NHAN VA TRA KET QUA\n\n" +                         // department
      hex("1D 21 00 1B 4D 00") +                                       // size reset
      hex("1B 45 00") +                                                // bold off
      std::string(42, '-') + "\n" +                                    // divider
      hex("1B 45 01") + "SO THU TU\n" + hex("1B 45 00") +              // title
      hex("1D 21 33") + "A001\n" + hex("1D 21 00") +                   // number
      "\n" + hex("1B 45 01") + "QUAY SO 01\nHO TICH\n" + hex("1B 45 00") +  // counter block
      "\nThoi gian in phieu: 08:30 05/01/2026\nSo nguoi dang cho: 3\n" +   // time and queue
      "\nXin quy khach chu y lang nghe\nloa va theo doi man hinh goi so tai sanh!\n" +  // footer
      hex("0A 0A") +                                                   // bottom lines
      kCut;
  // Checking the size first gives a short failure message when the length differs; comparing the
  // dumps then shows where the bytes differ.
  const std::string bytes = G::generate_ticket_raw(testing::reference_raw());
  EXPECT_EQ(bytes.size(), 316u);
  EXPECT_EQ(dump(bytes), dump(expected));
}

// The template a station uses by default. Its header_text is empty, yet the header still prints in
// the reference ticket, so an empty text falls back to the argument's organisation name.
ordered_json station_default_template() {
  return ordered_json::parse(R"({
    "orientation": "portrait", "paper_width": 80, "text_align": "center", "ticket_number_size": "huge",
    "margin_top": 10, "margin_bottom": 8, "margin_left": 10, "margin_right": 10,
    "header_font_size": "medium", "sub_header_font_size": "medium", "show_header": true, "header_text": "",
    "show_sub_header": true, "sub_header_text": "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ", "ticket_title": "SỐ THỨ TỰ",
    "show_counter": true, "show_category": true, "show_citizen_name": true, "citizen_name_label": "Kính gửi:",
    "show_timestamp": true, "show_waiting_ahead": true, "show_priority_badge": true, "show_qr": true,
    "qr_caption": "Quét để theo dõi tiến độ trên điện thoại", "show_footer": true,
    "footer_text": "Xin quý khách chú ý lắng nghe loa và theo dõi màn hình gọi số tại sảnh!",
    "divider_style": "dashed", "landscape_header_position": "right", "cut_paper": true})");
}

// In accented mode, the bytes 1C 2E 1B 74 FF follow the initialise command, before the margins.
// The footer keeps its accents, which is why the suffix starts with "sảnh!".
TEST(GenerateTicketRaw, StationDefaultTemplatePrefixAndSuffix) {
  TicketRawArgs a = testing::reference_raw();
  a.vietnamese_mode = "vietnamese";
  a.ticket_template = station_default_template();
  const std::string bytes = G::generate_ticket_raw(a);
  const std::string prefix = hex("1B 40 1C 2E 1B 74 FF 1D 4C 50 00 1D 57 A0 01 0A 0A 0A 1B 61 01 1B 45 01");
  EXPECT_EQ(dump(bytes.substr(0, prefix.size())), dump(prefix));
  const std::string suffix = "sảnh!\n" + hex("0A 0A") + kCut;
  ASSERT_GE(bytes.size(), suffix.size());
  EXPECT_EQ(dump(bytes.substr(bytes.size() - suffix.size())), dump(suffix));

  // At 58 mm the width becomes 224 dots (E0 00). That is 384 paper dots minus the same 80 dots of
  // margin on each side.
  a.ticket_template["paper_width"] = 58;
  EXPECT_TRUE(contains(G::generate_ticket_raw(a), hex("1D 57 E0 00")));
}

// One row of the edge-case table. template_json becomes the ticket template, tweak edits the
// reference arguments, and every string in has must appear in the ticket while none in lacks may.
struct EdgeCase {
  const char* name;
  const char* template_json;
  std::function<void(TicketRawArgs&)> tweak;
  std::vector<std::string> has;
  std::vector<std::string> lacks;
};

// Accented output, used by the cases that expect Vietnamese marks to survive.
void accented(TicketRawArgs& a) { a.vietnamese_mode = "vietnamese"; }
// The padding spaces and lower case check that the citizen name is trimmed and upper-cased before
// it is printed.
void with_citizen(TicketRawArgs& a) { a.citizen_name = "  Nguyễn Văn A "; }
void no_tweak(TicketRawArgs&) {}

// The tickets embed QR codes with module size 6 and error correction M, so this output must appear
// inside a ticket unchanged.
std::string qr(std::string_view text) { return G::generate_qr_code_bytes(text, 6, "M"); }

// Margins trace as dots = mm × 8 rounded half to even. For example, 0.0625 mm is 0.5 dots and
// rounds to 0, so no GS L is sent, while 0.1875 mm is 1.5 dots and rounds to 2. The feed lines fit
// mm / 3.75 rounded the same way: 1.875 gives 0, 5.625 gives 2, and 20 gives 5. The bottom margin
// never feeds fewer than one line, and widths never drop below 160 dots (A0 00).
TEST(GenerateTicketRaw, EdgeCases) {
  const std::string dashes42 = std::string(42, '-');
  const std::string end_of_footer = "sanh!\n";
  const std::vector<EdgeCase> cases = {
      // Paper geometry.
      {"template paper width wins", R"({"paper_width": 58})", no_tweak,
       {hex("1D 57 E0 00"), hex("1B 45 00") + std::string(32, '-') + "\n"}, {std::string(33, '-')}},
      {"argument paper width", "{}", [](TicketRawArgs& a) { a.paper_width = 58; }, {hex("1D 57 E0 00")}, {}},
      {"above 58 is the wide paper", R"({"paper_width": 58.5})", no_tweak, {hex("1D 57 A0 01"), dashes42}, {}},
      // Margins.
      {"no left margin sends no GS L", R"({"margin_left": 0})", no_tweak, {hex("1B 40 1D 57 F0 01")},
       {hex("1D 4C")}},
      {"print width floor", R"({"margin_left": 60, "margin_right": 60})", no_tweak,
       {hex("1D 4C E0 01 1D 57 A0 00")}, {}},
      {"margins as numeric text", R"({"margin_left": "12.5", "margin_right": " 5 "})", no_tweak,
       {hex("1D 4C 64 00 1D 57 B4 01")}, {}},
      {"negative margins count as zero", R"({"margin_left": -3, "margin_right": -3})", no_tweak,
       {hex("1B 40 1D 57 40 02")}, {hex("1D 4C")}},
      {"half a dot rounds to even", R"({"margin_left": 0.0625})", no_tweak, {hex("1B 40 1D 57")}, {hex("1D 4C")}},
      {"one and a half dots round to two", R"({"margin_left": 0.1875})", no_tweak, {hex("1D 4C 02 00")}, {}},
      {"null margins are the defaults", R"({"margin_left": null, "margin_top": null, "margin_bottom": null})",
       no_tweak, {hex("1D 4C 50 00 1D 57 A0 01 0A 0A 0A 1B 61 01"), end_of_footer + hex("0A 0A") + kCut}, {}},
      {"half a line on top rounds to zero", R"({"margin_top": 1.875})", no_tweak, {hex("1D 57 A0 01 1B 61 01")},
       {}},
      {"one and a half lines on top round to two", R"({"margin_top": 5.625})", no_tweak,
       {hex("1D 57 A0 01 0A 0A 1B 61 01")}, {}},
      {"bottom margin 0 still feeds one line", R"({"margin_bottom": 0})", no_tweak,
       {end_of_footer + hex("0A") + kCut}, {end_of_footer + hex("0A 0A")}},
      {"bottom margin 20 feeds five lines", R"({"margin_bottom": 20})", no_tweak,
       {end_of_footer + hex("0A 0A 0A 0A 0A") + kCut}, {end_of_footer + hex("0A 0A 0A 0A 0A 0A")}},
      // Alignment and rotation.
      {"align compares the exact word", R"({"text_align": "Left"})", no_tweak, {hex("0A 1B 61 01 1B 45")}, {}},
      {"left alignment", R"({"text_align": "left"})", no_tweak, {hex("0A 1B 61 00 1B 45")}, {}},
      {"landscape in any case", R"({"orientation": "LANDSCAPE"})", no_tweak,
       {hex("1B 61 01 1B 56 01 1B 45 01"), end_of_footer + hex("1B 56 00 0A 0A") + kCut}, {}},
      {"portrait sends no rotation", R"({"orientation": "sideways"})", no_tweak, {}, {hex("1B 56")}},
      // Header block and divider.
      {"header sizes ignore case", R"({"header_font_size": "EXTRA_LARGE", "sub_header_font_size": "Large"})",
       no_tweak, {hex("1B 45 01 1D 21 11") + "UBND PHUONG 1\n" + hex("1D 21 00 1B 4D 00 1D 21 01") + "BO PHAN"}, {}},
      {"small fonts; extra_large is no department size", R"({"header_font_size": "small",
        "sub_header_font_size": "extra_large"})", no_tweak,
       {hex("1B 45 01 1B 4D 01") + "UBND PHUONG 1\n" + hex("1D 21 00 1B 4D 00") + "BO PHAN"}, {}},
      {"a size in points prints normal", R"({"header_font_size": 12})", no_tweak,
       {hex("1B 45 01") + "UBND PHUONG 1\n"}, {}},
      {"no header block, divider stays", R"({"show_header": false, "show_sub_header": 0})", no_tweak,
       {hex("1B 61 01") + dashes42 + "\n" + hex("1B 45 01") + "SO THU TU"}, {"UBND", "BO PHAN"}},
      {"department alone", R"({"show_header": ""})", no_tweak, {hex("1B 61 01 1B 45 01") + "BO PHAN"}, {"UBND"}},
      {"no divider", R"({"divider_style": "none"})", no_tweak, {hex("1B 45 00 1B 45 01") + "SO THU TU"}, {"---"}},
      {"double divider", R"({"divider_style": "double"})", no_tweak, {std::string(42, '=') + "\n"}, {"---"}},
      {"line divider", R"({"divider_style": "line"})", no_tweak, {std::string(42, '_') + "\n"}, {"---"}},
      {"null divider style is the default", R"({"divider_style": null})", no_tweak, {dashes42}, {}},
      {"header text with tokens", R"({"header_text": "{org_name} - {CATEGORY_NAME}"})", no_tweak,
       {"UBND PHUONG 1 - HO TICH\n"}, {}},
      {"department member is the second choice", R"({"sub_header_text": "", "department": "Phòng {counter_code}"})",
       no_tweak, {"PHONG 01\n\n"}, {"BO PHAN"}},
      // Title and number.
      {"null title prints an empty title line", R"({"ticket_title": null})", no_tweak,
       {hex("1B 45 01 0A 1B 45 00 1D 21 33")}, {"SO THU TU"}},
      {"title with tokens", R"({"ticket_title": "Số {SO_THU_TU}"})", no_tweak, {"SO A001\n"}, {}},
      {"very huge number", R"({"ticket_number_size": "Very_Huge"})", no_tweak, {hex("1D 21 44") + "A001\n"}, {}},
      {"standard number", R"({"ticket_number_size": "STANDARD"})", no_tweak, {hex("1D 21 22") + "A001\n"}, {}},
      {"unknown size is huge", R"({"ticket_number_size": "giant"})", no_tweak, {hex("1D 21 33") + "A001\n"}, {}},
      // Modes.
      {"accented mode", "{}", accented,
       {hex("1B 40 1C 2E 1B 74 FF 1D 4C"), "UBND PHƯỜNG 1\n", "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ\n\n",
        "SỐ THỨ TỰ\n", "QUẦY SỐ 01\nHỘ TỊCH\n", "Thời gian in phiếu: 08:30", "Số người đang chờ: 3",
        "Xin quý khách chú ý lắng nghe\nloa và theo dõi màn hình gọi số tại sảnh!\n"},
       {}},
      {"null mode is accented", "{}", [](TicketRawArgs& a) { a.vietnamese_mode.reset(); }, {hex("1C 2E 1B 74 FF")},
       {}},
      {"clean ASCII sends no code table", "{}", no_tweak, {}, {hex("1C 2E"), hex("1B 74")}},
      {"creation time printed as given", "{}", [](TicketRawArgs& a) { a.created_at_str = "Thứ hai 08:30"; },
       {"Thoi gian in phieu: Thứ hai 08:30\n"}, {}},
      // Citizen line.
      {"citizen in clean ASCII", "{}", with_citizen,
       {hex("1D 21 00 1B 45 01") + "K/G: NGUYEN VAN A\n" + hex("1B 45 00 0A 1B 45 01") + "QUAY"}, {}},
      {"citizen accented", "{}", [](TicketRawArgs& a) { accented(a), with_citizen(a); },
       {"Kính gửi: NGUYỄN VĂN A\n"}, {}},
      {"empty-citizen text", R"({"citizen_empty_text": " Quý khách "})", no_tweak, {"K/G: QUY KHACH\n"}, {}},
      {"template citizen name", R"({"citizen_name": "Trần Bình"})", no_tweak, {"K/G: TRAN BINH\n"}, {}},
      {"no citizen, no line", "{}", no_tweak, {}, {"K/G"}},
      {"hidden only by false", R"({"show_citizen_name": false})", with_citizen, {}, {"K/G", "NGUYEN"}},
      {"0 does not hide the citizen", R"({"show_citizen_name": 0})", with_citizen, {"K/G: NGUYEN VAN A\n"}, {}},
      {"label with tokens", R"({"citizen_name_label": "Ông/Bà ({so_thu_tu}):"})", with_citizen,
       {"Ong/Ba (A001): NGUYEN VAN A\n"}, {}},
      {"empty label falls back", R"({"citizen_name_label": ""})", with_citizen, {"K/G: NGUYEN VAN A\n"}, {}},
      // Counter, time and queue.
      {"no counter block", R"({"show_counter": []})", no_tweak, {}, {"QUAY SO"}},
      {"no time and queue block", R"({"show_timestamp": false, "show_waiting_ahead": null})", no_tweak,
       {"HO TICH\n" + hex("1B 45 00 0A") + "Xin quy"}, {"Thoi gian", "So nguoi"}},
      {"queue line alone", R"({"show_timestamp": false})", no_tweak,
       {"HO TICH\n" + hex("1B 45 00") + "\nSo nguoi dang cho: 3\n"}, {"Thoi gian"}},
      {"absent waiting count is 0", "{}", [](TicketRawArgs& a) { a.waiting_ahead.reset(); },
       {"So nguoi dang cho: 0\n"}, {}},
      // Priority badge.
      {"priority badge accented", "{}",
       [](TicketRawArgs& a) { accented(a), a.priority_text = "Ưu tiên - Người cao tuổi"; },
       {"chờ: 3\n" + hex("0A 1B 45 01") + "*** ƯU TIÊN - NGƯỜI CAO TUỔI ***\n" + hex("1B 45 00 0A") + "Xin"}, {}},
      {"priority badge clean", "{}", [](TicketRawArgs& a) { a.priority_text = "khách ưu tiên"; },
       {"*** KHACH UU TIEN ***\n"}, {}},
      {"no badge without the words", "{}", [](TicketRawArgs& a) { a.priority_text = "KIỂM TRA THIẾT BỊ"; }, {},
       {"***"}},
      {"badge switched off", R"({"show_priority_badge": false})",
       [](TicketRawArgs& a) { a.priority_text = "Ưu tiên"; }, {}, {"***"}},
      // QR code.
      {"the URL wins over the data", "{}",
       [](TicketRawArgs& a) { a.qr_url = "https://q.example/1", a.qr_data = "DATA-1"; },
       {"cho: 3\n\n" + qr("https://q.example/1") + "Quet ma de tra cuu\n\nXin"}, {"DATA-1"}},
      {"an empty URL gives way to the data", "{}", [](TicketRawArgs& a) { a.qr_url = "", a.qr_data = "DATA-1"; },
       {qr("DATA-1")}, {}},
      {"empty caption: no caption line", R"({"qr_caption": ""})", [](TicketRawArgs& a) { a.qr_data = "X"; },
       {qr("X") + "\nXin"}, {"Quet"}},
      {"null caption: no caption line", R"({"qr_caption": null})", [](TicketRawArgs& a) { a.qr_data = "X"; },
       {qr("X") + "\nXin"}, {"Quet"}},
      {"caption with tokens", R"({"qr_caption": "Mã {so_thu_tu}"})", [](TicketRawArgs& a) { a.qr_data = "X"; },
       {qr("X") + "Ma A001\n"}, {}},
      {"QR switched off", R"({"show_qr": 0})", [](TicketRawArgs& a) { a.qr_url = "X"; }, {}, {hex("1D 28 6B")}},
      // Footer and cut.
      {"no footer", R"({"show_footer": false})", no_tweak, {"cho: 3\n" + hex("0A 0A") + kCut}, {"Xin"}},
      {"footer with tokens", R"({"footer_text": "Cảm ơn {ORG_NAME}"})", no_tweak,
       {"cho: 3\n\nCam on UBND Phuong 1\n" + hex("0A 0A") + kCut}, {"Xin"}},
      {"template cut off", R"({"cut_paper": false})", no_tweak, {end_of_footer + hex("0A 0A 0A 0A")}, {kCut}},
      {"template cut on beats the argument", R"({"cut_paper": true})",
       [](TicketRawArgs& a) { a.cut_paper = false; }, {end_of_footer + hex("0A 0A") + kCut}, {}},
      {"argument cut by truth", "{}", [](TicketRawArgs& a) { a.cut_paper = 0; }, {end_of_footer + hex("0A 0A 0A 0A")},
       {kCut}},
      // Printer command bytes in texts never reach the printer.
      {"control bytes removed", R"({"header_text": "A\u001bB\u001dC"})",
       [](TicketRawArgs& a) {
         // ESC is removed but the "@" after it stays, so the text cannot form an initialise
         // command; the lacks entry checks that 1B 40 never appears before a line feed.
         a.created_at_str = "08:30\x1B@";
         // With counter_code cleared, the number comes from the "2" in the name. The ESC is
         // deleted rather than replaced, so "Hộ" and "i" join as "HOI".
         a.counter_name = "Quầy 2 - Hộ\x1Bi tịch";
         a.counter_code.reset();
       },
       {"ABC\n", "Thoi gian in phieu: 08:30@\n", "QUAY SO 02\nHOI TICH\n"}, {hex("1B 40 0A")}},
  };
  // Each case starts from fresh reference arguments, so tweaks and templates never leak between
  // rows.
  for (const auto& c : cases) {
    TicketRawArgs a = testing::reference_raw();
    a.ticket_template = ordered_json::parse(c.template_json);
    c.tweak(a);
    const std::string bytes = G::generate_ticket_raw(a);
    // The failing case's name leads the message, followed by the readable expected and actual
    // bytes.
    for (const auto& h : c.has) EXPECT_TRUE(contains(bytes, h)) << c.name << "\n want: " << dump(h) << "\n got: " << dump(bytes);
    for (const auto& l : c.lacks) EXPECT_FALSE(contains(bytes, l)) << c.name << "\n unwanted: " << dump(l);
  }
}

// paper_width must be a JSON number, even though margins accept numeric text. A margin that
// overflows a double ("1e400") or is far too large (1e9) raises. Texts must be strings or null. A
// template that is an array or a string also raises.
TEST(GenerateTicketRaw, MembersOfTheWrongKindRaise) {
  for (const char* bad : {R"({"paper_width": "80"})", R"({"paper_width": null})", R"({"paper_width": true})",
                          R"({"margin_left": "abc"})", R"({"margin_top": true})", R"({"margin_right": []})",
                          R"({"margin_bottom": "1e400"})", R"({"margin_top": 1e9})", R"({"header_text": 5})",
                          R"({"footer_text": {}})", R"({"ticket_title": 3})", "[]", R"("x")"}) {
    TicketRawArgs a = testing::reference_raw();
    a.ticket_template = ordered_json::parse(bad);
    EXPECT_THROW(G::generate_ticket_raw(a), TicketRenderError) << bad;
  }
  // Without a paper width in either the arguments or the template, rendering has no width to work
  // with and raises.
  TicketRawArgs a = testing::reference_raw();
  a.paper_width.reset();
  EXPECT_THROW(G::generate_ticket_raw(a), TicketRenderError);
  // The template's paper_width is read instead of the argument, so the missing argument no longer
  // matters.
  a.ticket_template = {{"paper_width", 80}};  // the template's width makes the argument unused
  EXPECT_NO_THROW(G::generate_ticket_raw(a));
}

// Default arguments with a null template give accented mode, empty texts, a waiting count of 0 and
// the fallback counter lines. Each empty text still prints its line break.
TEST(GenerateTicketRaw, NullTemplateAndTextsAreEmpty) {
  TicketRawArgs a;
  a.ticket_template = nullptr;
  const std::string bytes = G::generate_ticket_raw(a);
  EXPECT_TRUE(contains(bytes, hex("1B 45 01 0A 1D 21 00 1B 4D 00") + "BỘ PHẬN"));  // empty header line
  EXPECT_TRUE(contains(bytes, hex("1D 21 33 0A 1D 21 00")));                    // empty number
  EXPECT_TRUE(contains(bytes, "QUẦY TIẾP ĐÓN\nTIẾP NHẬN HỒ SƠ\n"));
  EXPECT_TRUE(contains(bytes, "Thời gian in phiếu: \nSố người đang chờ: 0\n"));
}

// The QR block is five GS ( k commands: model, module size, error correction, store and print. The
// store length counts the three bytes 31 50 30 plus the data, so "ABC" gives 06 00. Empty data
// produces no bytes at all.
TEST(GenerateQrCode, StoreCommandAndParameters) {
  EXPECT_EQ(dump(G::generate_qr_code_bytes("ABC")),
            dump(hex("1D 28 6B 04 00 31 41 32 00") +         // model 2
                 hex("1D 28 6B 03 00 31 43 06") +            // module size 6
                 hex("1D 28 6B 03 00 31 45 31") +            // error correction M
                 hex("1D 28 6B 06 00 31 50 30 41 42 43") +   // store ABC
                 hex("1D 28 6B 03 00 31 51 30")));           // print
  EXPECT_EQ(G::generate_qr_code_bytes(""), "");
  // The error-correction letter is matched without regard to case, and generate_qr_code gives the
  // same bytes as generate_qr_code_bytes.
  EXPECT_EQ(G::generate_qr_code("ABC", 3, "h"), G::generate_qr_code_bytes("ABC", 3, "H"));

  // The module size is clamped to 1 through 8, so 0 and -5 give 1 and 20 gives 8. The letters L,
  // M, Q and H map to 30 through 33. Any other text, including an empty or two-letter one, falls
  // back to M (31).
  struct Param {
    int size;
    const char* ec;
    std::string size_cmd, ec_cmd;
  } params[] = {
      {0, "L", hex("31 43 01"), hex("31 45 30")},  {20, "q", hex("31 43 08"), hex("31 45 32")},
      {8, "H", hex("31 43 08"), hex("31 45 33")},  {-5, "X", hex("31 43 01"), hex("31 45 31")},
      {4, "", hex("31 43 04"), hex("31 45 31")},   {5, "MM", hex("31 43 05"), hex("31 45 31")},
  };
  for (const auto& p : params) {
    const std::string bytes = G::generate_qr_code_bytes("A", p.size, p.ec);
    EXPECT_TRUE(contains(bytes, hex("1D 28 6B 03 00") + p.size_cmd)) << p.size;
    EXPECT_TRUE(contains(bytes, hex("1D 28 6B 03 00") + p.ec_cmd)) << p.ec;
  }
}

// 2000 ASCII characters are cut to 1500, and the store length is 1503 (DF 05). The total is 9
// bytes for the model command, 8 each for module size, error correction and print, plus 8 for the
// store header and the 1500 data bytes.
TEST(GenerateQrCode, DataIsCutTo1500CodePoints) {
  const std::string ascii = G::generate_qr_code_bytes(std::string(2000, 'x'));
  EXPECT_TRUE(contains(ascii, hex("1D 28 6B DF 05 31 50 30") + std::string(1500, 'x') + hex("1D 28 6B 03 00 31 51 30")));
  EXPECT_EQ(ascii.size(), 9u + 8u + 8u + 8u + 1500u + 8u);

  // The limit counts code points, not bytes. 1600 two-byte "ă" characters keep 1500 code points,
  // which is 3000 bytes, and the store length becomes 3003 (BB 0B). The other commands add up to
  // 41 bytes.
  std::string wide;
  for (int i = 0; i < 1600; ++i) wide += "ă";  // two bytes each
  const std::string bytes = G::generate_qr_code_bytes(wide);
  EXPECT_TRUE(contains(bytes, hex("1D 28 6B BB 0B 31 50 30")));  // k = 3003
  EXPECT_EQ(bytes.size(), 41u + 3000u);
}

}  // namespace
}  // namespace zav
