/*
 * Tests OfflineManager, which keeps tickets issued while offline and a cached category list as
 * JSON array files in one data folder, along with the free helpers for created_at text, ticket
 * numbers, the default folder and batch signatures. The fixture fixes a ManualClock at a known UTC
 * instant so created_at is predictable, and puts the store in a fresh temporary folder. Several
 * tests rewrite the tickets file directly between calls to set up stored state, and the store
 * picks that state up on its next call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "agent/offline_manager.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "support/test_env.h"

namespace zav {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;
using testing::read_text_file;
using testing::write_text_file;

// Builds a UTC wall time from calendar fields through std::chrono days; us adds microseconds.
Clock::wall_time utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, long long us = 0) {
  using namespace std::chrono;
  sys_days date = year_month_day{year{y}, month{m}, std::chrono::day{d}};
  return Clock::wall_time{date + hours{hh} + minutes{mm} + seconds{ss} + microseconds{us}};
}

// Sorted, so comparisons do not depend on directory order; used to show that no temporary file is
// left behind.
std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class OfflineStore : public ::testing::Test {
 protected:
  TempDir tmp_{"zav-offline"};
  ManualClock clock_{utc(2026, 1, 5, 8, 30, 0, 123456)};
  std::string dir_ = tmp_.file("profile/offline_data");
  // Declared after clock_ and dir_; members are built in declaration order, so both exist when the
  // store is constructed.
  OfflineManager store_{dir_, clock_};

  // Reads the tickets file straight from disk, not through the store.
  ordered_json file_records() const { return parse_json(read_text_file(store_.tickets_file())); }
};

// Construction alone creates both files, each holding "[]".
TEST_F(OfflineStore, NewFolderGetsBothFilesWithEmptyArrays) {
  EXPECT_EQ(store_.data_dir(), dir_);
  EXPECT_EQ(store_.tickets_file(), dir_ + "/offline_tickets.json");
  EXPECT_EQ(dir_entries(dir_), (std::vector<std::string>{"categories_cache.json", "offline_tickets.json"}));
  EXPECT_EQ(read_text_file(store_.tickets_file()), "[]");
  EXPECT_EQ(read_text_file(store_.categories_file()), "[]");

  // A second store on the same folder keeps what is there.
  store_.issue_offline_ticket({});
  // A second manager on the same folder does not reset the existing file.
  OfflineManager again(dir_, clock_);
  EXPECT_EQ(again.get_unsynced_tickets().size(), 1u);
}

TEST_F(OfflineStore, RecordKeysValuesAndFileForm) {
  OfflineTicketRequest req;
  req.category_id = 12;
  // Prefix and device code are trimmed, and the device code is also uppercased; its "03" suffix
  // goes into the number as OFF03.
  req.category_prefix = " B ";
  req.citizen_name = "Lê Thị Hồng";
  req.priority_type = "POLICY_PRIORITY";
  req.citizen_id_hash = "9f86d081";
  req.citizen_birth_year = 1990;
  req.org_code = "UBND-Q1";
  req.device_code = " kiosk-03 ";
  ordered_json t = store_.issue_offline_ticket(req);

  std::vector<std::string> keys;
  for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"local_id", "org_code", "category_id", "category_prefix", "ticket_number",
                                            "sequence_number", "citizen_name", "priority_type", "citizen_id_hash",
                                            "citizen_birth_year", "device_code", "created_at", "synced"}));
  // 36 characters, the UUID text form.
  EXPECT_EQ(t["local_id"].get<std::string>().size(), 36u);
  EXPECT_EQ(t["org_code"], "UBND-Q1");
  EXPECT_EQ(t["category_id"], 12);
  EXPECT_EQ(t["category_prefix"], "B");
  EXPECT_EQ(t["ticket_number"], "B-OFF03-001");
  EXPECT_EQ(t["sequence_number"], 1);
  EXPECT_EQ(t["citizen_name"], "Lê Thị Hồng");
  EXPECT_EQ(t["citizen_id_hash"], "9f86d081");
  EXPECT_EQ(t["citizen_birth_year"], 1990);
  EXPECT_EQ(t["device_code"], "KIOSK-03");
  EXPECT_EQ(t["created_at"], "2026-01-05T08:30:00.123456+00:00");
  EXPECT_EQ(t["synced"], false);

  // The agent passes no organisation or device code: null and the default device.
  ordered_json plain = store_.issue_offline_ticket({});
  EXPECT_TRUE(plain["org_code"].is_null());
  EXPECT_TRUE(plain["category_id"].is_null());
  EXPECT_EQ(plain["citizen_name"], "Khách ngoại tuyến");
  EXPECT_EQ(plain["priority_type"], "NORMAL");
  EXPECT_EQ(plain["device_code"], "KIOSK-01");
  EXPECT_EQ(plain["ticket_number"], "A-OFF-002");

  // Values as passed, nested ones included, and text that is not UTF-8 comes back
  // as it was stored.
  OfflineTicketRequest odd;
  // category_id is stored as any JSON value, nested objects and arrays included.
  odd.category_id = parse_json(R"({"a": [1, {"b": "x\ny"}], "e": {}, "z": []})");
  odd.citizen_name = "Bad \xff name";
  ordered_json nested = store_.issue_offline_ticket(odd);
  EXPECT_EQ(nested["category_id"], odd.category_id);
  // The 0xFF byte comes back as the UTF-8 replacement character.
  EXPECT_EQ(nested["citizen_name"], "Bad \xEF\xBF\xBD name");

  // The file holds the records as returned, two-space indented, diacritics as they are.
  std::string text = read_text_file(store_.tickets_file());
  EXPECT_EQ(parse_json(text), ordered_json::array({t, plain, nested}));
  // Re-serialising with to_file_json gives identical text, so the file is written in exactly that
  // form.
  EXPECT_EQ(text, to_file_json(parse_json(text)));
  // A manager built without a clock reads the same three records.
  EXPECT_EQ(OfflineManager(dir_).get_unsynced_tickets(), ordered_json::array({t, plain, nested}));
  // rfind at position 0 is a prefix test.
  EXPECT_EQ(text.rfind("[\n  {\n    \"local_id\": \"", 0), 0u) << text;
  EXPECT_NE(text.find("\n    \"citizen_name\": \"Lê Thị Hồng\",\n"), std::string::npos);
  EXPECT_EQ(text.back(), ']');
  // Writes leave only the two data files and no temporary ones.
  EXPECT_EQ(dir_entries(dir_), (std::vector<std::string>{"categories_cache.json", "offline_tickets.json"}));
}

// Microseconds appear as six digits only when nonzero; sub-microsecond nanoseconds are dropped,
// not rounded, as the 999 ns cases show.
TEST(OfflineCreatedAt, IsoFormWithMicroseconds) {
  struct Case {
    Clock::wall_time t;
    const char* want;
  };
  using namespace std::chrono;
  const Case cases[] = {
      {utc(2026, 1, 5, 8, 30, 0, 123456), "2026-01-05T08:30:00.123456+00:00"},
      {utc(2026, 1, 5, 8, 30, 0), "2026-01-05T08:30:00+00:00"},
      {utc(2024, 2, 29, 23, 59, 59, 1), "2024-02-29T23:59:59.000001+00:00"},
      {utc(2026, 12, 31, 0, 0, 7, 500000) + nanoseconds(999), "2026-12-31T00:00:07.500000+00:00"},
      {utc(2026, 3, 1, 9, 0, 0) + nanoseconds(999), "2026-03-01T09:00:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_offline_created_at(c.t), c.want);
}

// Prefix and device code rules, each on a fresh folder (first ticket of the file).
TEST(OfflineNumbering, PrefixAndDeviceCodeRules) {
  struct Case {
    std::string prefix, device;
    std::string want_number, want_prefix, want_device;
  };
  // Device suffix, as the table shows: KIOSK-01, DEFAULT, KIOSK and blank give none. Otherwise it
  // is the part after the last '-' (KIOSK-02 gives 02, SANH-A-2 gives 2) or, with no '-', the last
  // two characters (TV7 gives V7, QUẦYĐ gives YĐ, X gives X).
  const Case cases[] = {
      {"A", "", "A-OFF-001", "A", "KIOSK-01"},
      {"", "KIOSK-01", "A-OFF-001", "A", "KIOSK-01"},
      {"   ", "", "-OFF-001", "", "KIOSK-01"},
      {" C ", "", "C-OFF-001", "C", "KIOSK-01"},
      {"B", "KIOSK-02", "B-OFF02-001", "B", "KIOSK-02"},
      {"A", "kiosk-03", "A-OFF03-001", "A", "KIOSK-03"},
      {"A", " kiosk-05 ", "A-OFF05-001", "A", "KIOSK-05"},
      {"A", "TV7", "A-OFFV7-001", "A", "TV7"},
      {"A", "DEFAULT", "A-OFF-001", "A", "DEFAULT"},
      {"A", "default", "A-OFF-001", "A", "DEFAULT"},
      {"A", "kiosk", "A-OFF-001", "A", "KIOSK"},
      {"A", "   ", "A-OFF-001", "A", ""},
      {"A", "X", "A-OFFX-001", "A", "X"},
      {"A", "quầyđ", "A-OFFYĐ-001", "A", "QUẦYĐ"},
      {"A", "SANH-A-2", "A-OFF2-001", "A", "SANH-A-2"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so every number ends in 001.
    TempDir tmp("zav-offline-num");
    OfflineManager store(tmp.str());
    OfflineTicketRequest req;
    req.category_prefix = c.prefix;
    req.device_code = c.device;
    ordered_json t = store.issue_offline_ticket(req);
    EXPECT_EQ(t["ticket_number"], c.want_number) << "'" << c.prefix << "' '" << c.device << "'";
    EXPECT_EQ(t["category_prefix"], c.want_prefix) << c.prefix;
    EXPECT_EQ(t["device_code"], c.want_device) << c.device;
  }
}

TEST(OfflineNumbering, Padding) {
  struct Case {
    std::int64_t seq;
    const char* want;
  };
  const Case cases[] = {{1, "A-OFF-001"}, {42, "A-OFF-042"}, {999, "A-OFF-999"}, {1000, "A-OFF-1000"},
                        {12345, "A-OFF-12345"}};
  // At least three digits; longer sequences are not cut.
  for (const auto& c : cases) EXPECT_EQ(offline_ticket_number("A", "KIOSK-01", c.seq), c.want);
  EXPECT_EQ(offline_ticket_number("B", "KIOSK-07", 7), "B-OFF07-007");
}

// A minimal stored record with just the fields the numbering and the unsynced view are checked
// against.
ordered_json stored_record(std::int64_t seq, const std::string& number) {
  ordered_json r;
  r["local_id"] = "id-" + std::to_string(seq);
  r["ticket_number"] = number;
  r["sequence_number"] = seq;
  r["synced"] = false;
  return r;
}

// The number follows the highest one still stored: a file emptied by an upload
// starts again at 1, and a file from which only the first tickets were confirmed
// never hands out a number that a stored ticket still carries.
TEST_F(OfflineStore, SequenceFollowsTheHighestStoredNumber) {
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(store_.issue_offline_ticket({})["ticket_number"], "A-OFF-00" + std::to_string(i));
  }
  ordered_json records = file_records();
  // Only sequence 3 is left, so the next ticket is 4, not 2.
  write_text_file(store_.tickets_file(), to_file_json(ordered_json::array({records[2]})));  // 001, 002 confirmed
  ordered_json t = store_.issue_offline_ticket({});
  EXPECT_EQ(t["sequence_number"], 4);
  EXPECT_EQ(t["ticket_number"], "A-OFF-004");

  // With the file emptied, numbering restarts at 1.
  write_text_file(store_.tickets_file(), "[]");
  EXPECT_EQ(store_.issue_offline_ticket({})["ticket_number"], "A-OFF-001");

  // 999 stored tickets: the next one gets four digits. Categories share one sequence.
  ordered_json many = ordered_json::array();
  // Every stored number is "x", so the sequence comes from sequence_number, not the number text;
  // the B category continues the same count to 1000.
  for (int i = 1; i <= 999; ++i) many.push_back(stored_record(i, "x"));
  write_text_file(store_.tickets_file(), to_file_json(many));
  OfflineTicketRequest b;
  b.category_prefix = "B";
  ordered_json big = store_.issue_offline_ticket(b);
  EXPECT_EQ(big["sequence_number"], 1000);
  EXPECT_EQ(big["ticket_number"], "B-OFF-1000");
  EXPECT_EQ(file_records().size(), 1000u);
}

// Records marked synced are not offered for upload but still hold their number;
// records without a usable number do not disturb the numbering.
TEST_F(OfflineStore, UnsyncedViewAndOddRecords) {
  // Stored: a synced record with sequence 5, a record whose sequence is the string "seven", the
  // bare number 17 and an open record with sequence 2.
  ordered_json done = stored_record(5, "A-OFF-005");
  done["synced"] = true;
  ordered_json odd = stored_record(0, "?");
  odd["sequence_number"] = "seven";
  ordered_json open = stored_record(2, "A-OFF-002");
  write_text_file(store_.tickets_file(), to_file_json(ordered_json::array({done, odd, 17, open})));

  // Only objects not marked synced are listed, namely the "seven" record and sequence 2; the bare
  // number is skipped.
  ordered_json unsynced = store_.get_unsynced_tickets();
  ASSERT_EQ(unsynced.size(), 2u);
  EXPECT_EQ(unsynced[0]["local_id"], "id-0");
  EXPECT_EQ(unsynced[1]["local_id"], "id-2");
  // The synced sequence 5 still counts and "seven" is ignored, giving 6; the file keeps all four
  // entries plus the new one.
  EXPECT_EQ(store_.issue_offline_ticket({})["sequence_number"], 6);
  EXPECT_EQ(file_records().size(), 5u);
}

// Missing, corrupt and non-array files read as empty; an issue then starts at 1 and
// replaces the file with a one-record array.
TEST_F(OfflineStore, UnusableFilesReadAsEmpty) {
  // The categories file gets the same content; "empty" writes a zero-length file, while "missing"
  // deletes both.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"missing", ""}, {"corrupt", "[{\"local_id\": "}, {"object", "{\"a\": 1}"},
      {"number", "42"}, {"bad utf-8", "[\"\xff\xfe\"]"}, {"empty", ""}};
  for (const auto& [name, content] : cases) {
    if (std::string(name) == "missing") {
      fs::remove(store_.tickets_file());
      fs::remove(store_.categories_file());
    } else {
      write_text_file(store_.tickets_file(), content);
      write_text_file(store_.categories_file(), content);
    }
    EXPECT_EQ(store_.get_unsynced_tickets(), ordered_json::array()) << name;
    EXPECT_EQ(store_.get_cached_categories(), ordered_json::array()) << name;
    ordered_json t = store_.issue_offline_ticket({});
    EXPECT_EQ(t["sequence_number"], 1) << name;
    // Whatever the file held, it is replaced by an array with just the new record.
    EXPECT_EQ(file_records(), ordered_json::array({t})) << name;
  }
}

TEST_F(OfflineStore, CategoryCache) {
  // Entries are stored as given, including one with a string id.
  ordered_json cats = ordered_json::parse(R"([{"id": 3, "name": "Đăng ký hộ tịch", "prefix": "B"}, {"id": "x"}])");
  store_.cache_categories(cats);
  EXPECT_EQ(store_.get_cached_categories(), cats);
  // Vietnamese text is written as is, not escaped.
  EXPECT_NE(read_text_file(store_.categories_file()).find("Đăng ký hộ tịch"), std::string::npos);
  // A second object on the folder sees the same cache.
  EXPECT_EQ(OfflineManager(dir_).get_cached_categories(), cats);
  store_.cache_categories(ordered_json::array());
  EXPECT_EQ(store_.get_cached_categories(), ordered_json::array());
}

// A failed replacement leaves the old file and no temporary file behind.
TEST_F(OfflineStore, FailedWriteLeavesNoTemporaryFile) {
  store_.cache_categories(ordered_json::array({1}));
  fs::remove(store_.categories_file());
  fs::create_directory(store_.categories_file());
  write_text_file(store_.categories_file() + "/keep", "x");  // rename over a non-empty folder fails
  // The error reaches the caller, and the directory standing where the file was is left in place.
  EXPECT_ANY_THROW(store_.cache_categories(ordered_json::array({2})));
  EXPECT_EQ(dir_entries(dir_), (std::vector<std::string>{"categories_cache.json", "offline_tickets.json"}));
  EXPECT_TRUE(fs::is_directory(store_.categories_file()));
}

TEST(OfflineDataDir, Choice) {
  TempDir tmp("zav-offline-dir");
  EnvGuard env;
  // LOCALAPPDATA decides the default folder, under ZAV_Kiosk_Station_Data/offline_data.
  env.set("LOCALAPPDATA", tmp.file("appdata"));
  // TMPDIR points the fallback below at a folder inside tmp, created here first.
  env.set("TMPDIR", tmp.file("tmp"));
  fs::create_directories(tmp.file("tmp"));
  const std::string from_env = tmp.file("appdata") + "/ZAV_Kiosk_Station_Data/offline_data";
  EXPECT_EQ(default_offline_data_dir(), from_env);

  EXPECT_EQ(OfflineManager().data_dir(), from_env);
  // An empty path is treated like no path, and the default files are created there.
  EXPECT_EQ(OfflineManager(std::string()).data_dir(), from_env);
  EXPECT_TRUE(fs::exists(from_env + "/offline_tickets.json"));

  // A folder that cannot be created (a file stands in its path) moves the store to
  // the temporary folder.
  write_text_file(tmp.file("blocker"), "x");
  // blocker is a file, so its offline_data subfolder cannot be created.
  OfflineManager moved(tmp.file("blocker/offline_data"));
  EXPECT_EQ(moved.data_dir(), tmp.file("tmp") + "/zav_kiosk_offline_data");
  EXPECT_TRUE(fs::exists(moved.tickets_file()));
  EXPECT_TRUE(fs::exists(moved.categories_file()));
}

// The signature of a fixed batch, computed independently with Python:
//   hmac.new(token.encode(), f"{org}|{batch}|{device}|" +
//            json.dumps(tickets, sort_keys=True, ensure_ascii=False), sha256).hexdigest()
// The records cover Vietnamese text, quotes, a backslash, control characters,
// an emoji, integers, null, booleans and floats (2.5 and 1e15).
TEST(OfflineSignature, MatchesTheBackendComputation) {
  const ordered_json tickets = parse_json(R"json([
 {"local_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "org_code": "UBND-Q1", "category_id": 7,
  "category_prefix": "B", "ticket_number": "B-OFF03-001", "sequence_number": 1,
  "citizen_name": "Nguyễn Văn Ánh", "priority_type": "POLICY_PRIORITY", "citizen_id_hash": null,
  "citizen_birth_year": 1985, "device_code": "KIOSK-03", "created_at": "2026-01-05T08:30:00.123456+00:00",
  "synced": false},
 {"local_id": "7c9e6679-7425-40de-944b-e07fc1f90ae7", "org_code": null, "category_id": 2.5,
  "category_prefix": "A", "ticket_number": "A-OFF03-002", "sequence_number": 2,
  "citizen_name": "Trần \"Bé\"\\ Đặng\n\t😀", "priority_type": "NORMAL", "citizen_id_hash": "a1b2",
  "citizen_birth_year": null, "device_code": "KIOSK-03", "created_at": "2026-01-05T08:31:00+00:00",
  "synced": false, "weight": 1000000000000000.0, "ctl": "\u0001\u007f"}
])json");
  const std::string python_canonical =
      R"([{"category_id": 7, "category_prefix": "B", "citizen_birth_year": 1985, "citizen_id_hash": null, )"
      R"("citizen_name": "Nguyễn Văn Ánh", "created_at": "2026-01-05T08:30:00.123456+00:00", "device_code": "KIOSK-03", )"
      R"("local_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "org_code": "UBND-Q1", "priority_type": "POLICY_PRIORITY", )"
      R"("sequence_number": 1, "synced": false, "ticket_number": "B-OFF03-001"}, {"category_id": 2.5, )"
      R"("category_prefix": "A", "citizen_birth_year": null, "citizen_id_hash": "a1b2", )"
      R"("citizen_name": "Trần \"Bé\"\\ Đặng\n\t😀", "created_at": "2026-01-05T08:31:00+00:00", "ctl": "\u0001)"
      "\x7f"
      R"(", "device_code": "KIOSK-03", "local_id": "7c9e6679-7425-40de-944b-e07fc1f90ae7", "org_code": null, )"
      R"("priority_type": "NORMAL", "sequence_number": 2, "synced": false, "ticket_number": "A-OFF03-002", )"
      R"("weight": 1000000000000000.0}])";
  // Canonical form: keys sorted, ", " and ": " as separators, non-ASCII text and DEL left
  // unescaped, other control characters as escapes, and 1e15 written as 1000000000000000.0.
  EXPECT_EQ(to_canonical_json(tickets), python_canonical);

  EXPECT_EQ(sign_offline_batch("UBND-Q1", "6f1d3c2e-8b7a-4c5d-9e0f-112233445566", "KIOSK-03", tickets, "tok-Đặc-biệt"),
            "13a131ee8f1f89ab16c91b66e6eba6f1e876d351fb705bd3a556140d2bbc75d7");
  // An empty token yields an empty string instead of a signature.
  EXPECT_EQ(sign_offline_batch("UBND-Q1", "6f1d3c2e-8b7a-4c5d-9e0f-112233445566", "KIOSK-03", tickets, ""), "");
}

}  // namespace
}  // namespace zav
