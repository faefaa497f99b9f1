/*
 * Checks CccdQrParser::parse_raw_qr on the |-separated text of ID card QR codes. The table passes
 * a fixed year so that ages and the elderly flag do not change, and a separate test uses the
 * current local year to check the same boundary. A valid record has exactly the keys of
 * kSuccessKeys in that order, and an invalid one has exactly valid and error. The last test feeds
 * odd bytes and checks that every record can still be written as JSON.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/cccd_parser.h"
#include "core/json_text.h"

namespace zav {
namespace {

// Fixed current year for the table; age is kYear minus the birth year, so 1990 gives 36 and 1950
// gives 76.
constexpr int kYear = 2026;

// The exact key order of a successful record, compared as a list, so a missing, extra or moved key
// fails.
const std::vector<std::string> kSuccessKeys = {
    "valid",    "cccd_id",      "old_cmnd",   "full_name",          "dob_str",          "birth_year",
    "age",      "gender",       "address",    "issue_date",         "canonical_qr",     "is_elderly",
    "suggested_priority", "friendly_message", "format_verified"};

// Keys in stored order; ordered_json keeps insertion order, which is what makes the order
// testable.
std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// A card as the chip-based ID cards print it.
const std::string kCard = "001090012345|123456789|Nguyễn Văn An|01011990|Nam|Số 1, Phường Hàng Bạc, Hà Nội|15082021";

// expect holds only the fields this case is about, as JSON text parsed at run time.
struct ParseCase {
  const char* name;
  std::string text;
  const char* expect;  // the keys that matter, as JSON
};

// Each case names the fields it is about; keys it does not name are not checked.
const std::vector<ParseCase> kCases = {
    {"seven fields", kCard,
     R"J({"valid": true, "cccd_id": "001090012345", "old_cmnd": "123456789", "full_name": "Nguyễn Văn An",
         "dob_str": "01011990", "birth_year": 1990, "age": 36, "gender": "Nam",
         "address": "Số 1, Phường Hàng Bạc, Hà Nội", "issue_date": "15082021",
         "canonical_qr": "001090012345|123456789|Nguyễn Văn An|01011990|Nam|Số 1, Phường Hàng Bạc, Hà Nội|15082021",
         "is_elderly": false, "suggested_priority": "NORMAL", "friendly_message": "", "format_verified": true})J"},
    {"six fields, no issue date", "001090012345||Nguyễn Văn An|01011990|Nam|Hà Nội",
     R"J({"valid": true, "old_cmnd": "", "issue_date": "",
         "canonical_qr": "001090012345||Nguyễn Văn An|01011990|Nam|Hà Nội"})J"},
    {"seventh field of 7 digits is dropped", "001090012345||An|01011990|Nam|Hà Nội|1508202",
     R"J({"valid": true, "address": "Hà Nội", "issue_date": "", "canonical_qr": "001090012345||An|01011990|Nam|Hà Nội"})J"},
    {"seventh field of letters is dropped", "001090012345||An|01011990|Nam|Hà Nội|ngày cấp",
     R"J({"valid": true, "address": "Hà Nội", "issue_date": ""})J"},
    {"seventh field keeps its first 8 digits", "001090012345||An|01011990|Nam|Hà Nội|15082021xyz|more",
     R"J({"valid": true, "issue_date": "15082021", "canonical_qr": "001090012345||An|01011990|Nam|Hà Nội|15082021"})J"},
    {"scanner prefix before the ID number", "]Q1 CCCD:001090012345||An|01011990|Nam|Hà Nội",
     R"J({"valid": true, "cccd_id": "001090012345"})J"},
    {"prefix holding a separator", "ABC|001090012345||An|01011990|Nam|Hà Nội",
     R"J({"valid": true, "cccd_id": "001090012345", "full_name": "An"})J"},
    {"white space around the text and the fields", "\t  001090012345| 123 |  Nguyễn Văn An |01011990| Nam |  Hà Nội \u3000\r\n",
     R"J({"valid": true, "old_cmnd": "123", "full_name": "Nguyễn Văn An", "gender": "Nam", "address": "Hà Nội",
         "canonical_qr": "001090012345|123|Nguyễn Văn An|01011990|Nam|Hà Nội"})J"},
    {"10-digit run gives its last 9 digits", "0123456789||An|01011990|Nam|Hà Nội",
     R"J({"valid": true, "cccd_id": "123456789", "format_verified": true})J"},
    {"11-digit run gives its last 9 digits", "90123456789||An|01011990|Nam|Hà Nội", R"J({"valid": true, "cccd_id": "123456789"})J"},
    {"13-digit run gives its last 12 digits", "9001090012345||An|01011990|Nam|Hà Nội",
     R"J({"valid": true, "cccd_id": "001090012345"})J"},
    {"20-digit run gives its last 12 digits", "12345678001090012345||An|01011990|Nam|Hà Nội",
     R"J({"valid": true, "cccd_id": "001090012345"})J"},
    {"bare birth year", "001050012345||Bà Ba|1950|Nữ|Huế",
     R"J({"valid": true, "dob_str": "1950", "birth_year": 1950, "age": 76, "is_elderly": true,
         "suggested_priority": "POLICY_PRIORITY",
         "friendly_message": "Kính mời Bác/Cô chú nhận phiếu diện ưu tiên chính sách tại quầy", "format_verified": true})J"},
    {"slash date through the fallback split", "001050012345||Bà Ba|01/01/1950|Nữ|Huế",
     R"J({"valid": true, "dob_str": "01/01/1950", "birth_year": 1950, "age": 76, "is_elderly": true, "format_verified": true})J"},
    {"fallback accepts empty fields and keeps pieces 2 to 7", "123456789| a |  |x|||g|h|i",
     R"J({"valid": true, "cccd_id": "123456789", "old_cmnd": "a", "full_name": "", "dob_str": "x", "birth_year": null,
         "age": null, "gender": "", "address": "", "issue_date": "g", "canonical_qr": "123456789|a||x|||g"})J"},
    {"fallback with four pieces", "123456789|a|b|c",
     R"J({"valid": true, "dob_str": "c", "gender": "", "address": "", "issue_date": "", "canonical_qr": "123456789|a|b|c||"})J"},
    {"birth date of 5 characters gives no year", "123456789||An|19500|Nam|Huế", R"J({"valid": true, "birth_year": null, "age": null})J"},
    {"birth date ending in letters gives no year", "123456789||An|0101195x|Nam|Huế", R"J({"valid": true, "birth_year": null})J"},
    {"elderly boundary: 60 this year", "123456789||An|31121966|Nam|Huế",
     R"J({"valid": true, "age": 60, "is_elderly": true, "suggested_priority": "POLICY_PRIORITY"})J"},
    {"elderly boundary: 59 this year", "123456789||An|01011967|Nam|Huế",
     R"J({"valid": true, "age": 59, "is_elderly": false, "suggested_priority": "NORMAL", "friendly_message": ""})J"},
    {"province 000 is implausible", "000090012345||An|01011990|Nam|Huế", R"J({"valid": true, "format_verified": false})J"},
    {"province 097 is implausible", "097090012345||An|01011990|Nam|Huế", R"J({"valid": true, "format_verified": false})J"},
    {"province 096 is plausible", "096090012345||An|01011990|Nam|Huế", R"J({"valid": true, "format_verified": true})J"},
    {"birth year digits differ", "001091012345||An|01011990|Nam|Huế", R"J({"valid": true, "format_verified": false})J"},
    {"no birth year, no year check", "001091012345||An|x|Nam|Huế|", R"J({"valid": true, "birth_year": null, "format_verified": true})J"},
    {"9-digit number is never checked", "000000000||An|01011990|Nam|Huế", R"J({"valid": true, "format_verified": true})J"},
    {"Arabic-Indic digits", "٠٠١٠٩٠٠١٢٣٤٥||An|٠١٠١١٩٩٠|Nam|Huế|١٥٠٨٢٠٢١",
     R"J({"valid": true, "cccd_id": "٠٠١٠٩٠٠١٢٣٤٥", "dob_str": "٠١٠١١٩٩٠", "birth_year": 1990, "age": 36,
         "issue_date": "١٥٠٨٢٠٢١", "format_verified": true})J"},
    {"full-width birth year", "123456789||An|１９５０|Nam|Huế", R"J({"valid": true, "birth_year": 1950, "is_elderly": true})J"},
    {"superscripts are not digits", "123456789||An|01011²50|Nam|Huế", R"J({"valid": true, "birth_year": null})J"},
    {"invalid UTF-8 becomes the replacement character", "123456789||Ng\xff\xfeuy|1950|Nam|Huế",
     R"J({"valid": true, "full_name": "Ng\ufffd\ufffduy", "birth_year": 1950})J"},

    {"empty text", "", R"J({"valid": false, "error": "Định dạng mã QR không hợp lệ"})J"},
    {"white space only", " \t\r\n\u00a0", R"J({"valid": false, "error": "Định dạng mã QR không hợp lệ"})J"},
    {"no separator", "001090012345 Nguyễn Văn An", R"J({"valid": false, "error": "Định dạng mã QR không hợp lệ"})J"},
    {"three fields", "001090012345|An|01011990", R"J({"valid": false, "error": "Thiếu các trường thông tin cơ bản"})J"},
    {"five-digit ID number", "12345|x|An|01011990|Nam|Huế",
     R"J({"valid": false, "error": "Số CCCD/CMND không hợp lệ (phải là 9 hoặc 12 chữ số)"})J"},
    {"ID number with a letter", "12345678A|x|An|0101/1990",
     R"J({"valid": false, "error": "Số CCCD/CMND không hợp lệ (phải là 9 hoặc 12 chữ số)"})J"},
    {"10-digit ID number in the fallback", "0123456789|x|An|01/01/1990",
     R"J({"valid": false, "error": "Số CCCD/CMND không hợp lệ (phải là 9 hoặc 12 chữ số)"})J"},
    {"empty name fails the pattern and the prefix fails the split", "ID 001090012345|||01011990|Nam|Huế",
     R"J({"valid": false, "error": "Số CCCD/CMND không hợp lệ (phải là 9 hoặc 12 chữ số)"})J"},
};

// Invalid results are compared whole; valid ones must have the full key list and match each named
// field. The cases show the rules. A first digit run of 10 or 11 gives its last 9 digits, and one
// longer than 12 gives its last 12. A seventh field is kept only when it starts with 8 digits, cut
// to those 8. Age 60 or more gives POLICY_PRIORITY. A 12-digit ID fails format_verified when its
// first three digits are 000 or above 096, or when digits 5 and 6 differ from the birth year's
// last two.
TEST(CccdQrParser, Cases) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ordered_json got = CccdQrParser::parse_raw_qr(c.text, kYear);
    const ordered_json expect = parse_json(c.expect);
    // A case whose expected valid is false is compared in full, error text included.
    if (!expect["valid"].get<bool>()) {
      EXPECT_EQ(got, expect);
      EXPECT_EQ(keys_of(got), (std::vector<std::string>{"valid", "error"}));
      continue;
    }
    // A wrong key list ends the whole test, since ASSERT returns from the test body, so later
    // cases in the table do not run.
    ASSERT_EQ(keys_of(got), kSuccessKeys) << to_wire_json(got, false);
    for (auto it = expect.begin(); it != expect.end(); ++it) {
      EXPECT_EQ(got[it.key()], it.value()) << it.key() << " in " << to_wire_json(got, false);
    }
  }
}

// The year comes from today's local date: born in Y-60 is elderly all year,
// born in Y-59 is not, whatever the day.
TEST(CccdQrParser, ElderlyBoundaryFollowsTheCurrentYear) {
  // The latest day of year-60 still gives 60 and the earliest day of year-59 gives 59, so age
  // depends on the year alone, not the day.
  const int year = current_local_year();
  auto dob = [](const char* ddmm, int y) { return std::string(ddmm) + std::to_string(y); };
  // No year is passed here, so the parser uses its own current year.
  const auto sixty = CccdQrParser::parse_raw_qr("123456789||An|" + dob("3112", year - 60) + "|Nam|Huế");
  EXPECT_EQ(sixty["age"], 60);
  EXPECT_EQ(sixty["is_elderly"], true);
  const auto fifty_nine = CccdQrParser::parse_raw_qr("123456789||An|" + dob("0101", year - 59) + "|Nam|Huế");
  EXPECT_EQ(fifty_nine["age"], 59);
  EXPECT_EQ(fifty_nine["is_elderly"], false);
}

// The record goes to pages and clients as JSON: any input must give a record
// that can be written.
TEST(CccdQrParser, RecordsOfOddInputCanBeWritten) {
  using namespace std::string_literals;
  // An embedded NUL, raw non-ASCII byte sequences, 5000 separators with no fields, and a
  // 3000-digit first field.
  const std::vector<std::string> inputs = {"123456789||\0An|1950|Nam|Huế"s, "123456789||\xed\xa0\x80|1950|N|H",
                                           std::string(5000, '|'), std::string(3000, '9') + "|x|y|1950|z|w",
                                           "\xf0\x9f\x98\x80|\xf0\x9f\x98\x80|a|b"};
  for (const auto& text : inputs) {
    const auto r = CccdQrParser::parse_raw_qr(text, kYear);
    // Writing must not throw, so the record has to hold only text the writer can encode, whatever
    // bytes came in.
    EXPECT_NO_THROW((void)to_wire_json(r, false));
    EXPECT_TRUE(r.contains("valid"));
  }
}

}  // namespace
}  // namespace zav
