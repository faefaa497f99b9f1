// The signed batch upload against a local server standing in for the backend.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/offline_manager.h"
#include "core/json_text.h"
#include "support/http_server.h"
#include "support/test_env.h"

namespace zav {
namespace {

namespace fs = std::filesystem;
using testing::LocalHttpServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::TempDir;
using testing::read_text_file;
using testing::write_text_file;

const std::string kPath = "/api/v1/tickets/batch-sync-offline/";

// Each test gets a fresh temporary folder, a store on it and a local server. Members start in
// declaration order, so the folder exists before store_ is built on it.
class OfflineSync : public ::testing::Test {
 protected:
  TempDir tmp_{"zav-offline-sync"};
  OfflineManager store_{tmp_.str()};
  LocalHttpServer server_;

  // Issues n tickets with an empty request and returns their local ids in issue order.
  std::vector<std::string> issue(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back(store_.issue_offline_ticket({})["local_id"]);
    return ids;
  }
  // Reads the ticket file directly and lists every record's local_id in file order, including
  // records marked synced.
  std::vector<std::string> stored_ids() const {
    std::vector<std::string> ids;
    for (const auto& r : parse_json(read_text_file(store_.tickets_file()))) ids.push_back(r["local_id"]);
    return ids;
  }
  ordered_json sync(const std::string& token = "tok") {
    return store_.sync_to_backend(server_.base_url(), "UBND-Q1", "kiosk-03", token);
  }
  // Parses the body of the most recent request the server received.
  ordered_json last_body() const { return parse_json(server_.requests().back().body); }
};

// Every answer of the backend, three tickets stored each time.
TEST_F(OfflineSync, AnswerCases) {
  struct Case {
    const char* name;
    int status;
    std::string body;  // "$0", "$1" stand for the first and second stored ids
    ordered_json want;  // without "response"
    std::optional<std::string> want_response;  // the expected "response" as JSON text
    std::vector<int> remaining;  // indexes of the tickets left in the file
  };
  // The table covers each kind of answer. Only an exact "success": false refuses a batch. 409
  // counts as already recorded. 202 is not a confirmation. A missing, empty or null list confirms
  // the whole batch. An unknown or oddly shaped list confirms nothing, though the odd form still
  // reports a count of 3.
  const std::vector<Case> cases = {
      {"two of three listed", 200, R"({"success": true, "synced_local_ids": ["$0", "$1"], "synced_count": 2})",
       {{"success", true}, {"synced_count", 2}, {"remaining_count", 1}},
       R"({"success": true, "synced_local_ids": ["$0", "$1"], "synced_count": 2})", {2}},
      {"no list, 201", 201, R"({"message": "ok"})", {{"success", true}, {"synced_count", 3}, {"remaining_count", 0}},
       R"({"message": "ok"})", {}},
      {"empty body", 200, "", {{"success", true}, {"synced_count", 3}, {"remaining_count", 0}}, "{}", {}},
      {"body not JSON", 200, "<html>ok</html>", {{"success", true}, {"synced_count", 3}, {"remaining_count", 0}},
       "{}", {}},
      {"JSON not an object", 200, "[1, 2]", {{"success", true}, {"synced_count", 3}, {"remaining_count", 0}}, "{}",
       {}},
      {"null list, count taken as sent", 200, R"({"synced_local_ids": null, "synced_count": "ba"})",
       {{"success", true}, {"synced_count", "ba"}, {"remaining_count", 0}},
       R"({"synced_local_ids": null, "synced_count": "ba"})", {}},
      {"empty list", 200, R"({"synced_local_ids": []})",
       {{"success", true}, {"synced_count", 3}, {"remaining_count", 0}}, R"({"synced_local_ids": []})", {}},
      {"list in an odd form", 200, R"({"synced_local_ids": "$0"})",
       {{"success", true}, {"synced_count", 3}, {"remaining_count", 3}}, R"({"synced_local_ids": "$0"})",
       {0, 1, 2}},
      {"unknown ids only", 200, R"({"synced_local_ids": ["nope"], "synced_count": 0})",
       {{"success", true}, {"synced_count", 0}, {"remaining_count", 3}},
       R"({"synced_local_ids": ["nope"], "synced_count": 0})", {0, 1, 2}},
      {"refused with error", 200, R"({"success": false, "error": "Chữ ký không hợp lệ"})",
       {{"success", false}, {"error", "Chữ ký không hợp lệ"}}, R"({"success": false, "error": "Chữ ký không hợp lệ"})",
       {0, 1, 2}},
      {"refused without error", 201, R"({"success": false})", {{"success", false}, {"error", "Lỗi đồng bộ từ máy chủ"}},
       R"({"success": false})", {0, 1, 2}},
      {"success not exactly false", 200, R"({"success": "false"})",
       {{"success", true}, {"synced_count", 3}, {"remaining_count", 0}}, R"({"success": "false"})", {}},
      {"409 already recorded", 409, R"({"detail": "duplicate"})",
       {{"success", true},
        {"synced_count", 3},
        {"remaining_count", 0},
        {"note", "Batch đã được ghi nhận trước đó (409 Conflict handled)"}},
       std::nullopt, {}},
      {"500", 500, "Internal Server Error", {{"success", false}, {"error", "HTTP 500: Internal Server Error"}},
       std::nullopt, {0, 1, 2}},
      {"404", 404, R"({"detail": "Not found."})", {{"success", false}, {"error", R"(HTTP 404: {"detail": "Not found."})"}},
       std::nullopt, {0, 1, 2}},
      {"202 is not a confirmation", 202, "", {{"success", false}, {"error", "HTTP 202: "}}, std::nullopt, {0, 1, 2}},
  };
  // Each case resets the file to an empty array and issues three new tickets. The ids therefore
  // differ from case to case, and the substitution must run per case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text_file(store_.tickets_file(), "[]");
    auto ids = issue(3);
    // Replaces every "$0" and "$1" with the first and second ids. It is applied both to the
    // scripted answer and to the expected "response".
    auto subst = [&](std::string s) {
      for (int i = 0; i < 2; ++i) {
        std::string key = "$" + std::to_string(i);
        for (auto p = s.find(key); p != std::string::npos; p = s.find(key)) s.replace(p, key.size(), ids[i]);
      }
      return s;
    };
    ScriptedResponse answer = ScriptedResponse::json(c.status, subst(c.body));
    server_.enqueue("POST", kPath, answer);

    ordered_json got = sync();
    ordered_json want = c.want;
    // "response" is expected only where the case gives one; for error statuses and 409 the result
    // has no such key.
    if (c.want_response) want["response"] = parse_json(subst(*c.want_response));
    EXPECT_EQ(got, want) << got.dump();
    std::vector<std::string> left;
    // Converts the case's ticket indexes into the ids expected to remain, in file order.
    for (int i : c.remaining) left.push_back(ids[i]);
    EXPECT_EQ(stored_ids(), left);
  }
  // Exactly one request per case, so no answer makes the store retry on its own.
  EXPECT_EQ(server_.request_count(), cases.size());
}

TEST_F(OfflineSync, RequestBodyAndSignature) {
  auto ids = issue(2);
  server_.on("POST", kPath, ScriptedResponse::json(200, "{}"));
  // A base URL ending in "//" must still reach kPath exactly. The device code " kiosk-03 " is sent
  // trimmed and upper-cased, as the checks below show.
  store_.sync_to_backend(server_.base_url() + "//", "UBND-Q1", " kiosk-03 ", "tok-Đặc-biệt");

  ASSERT_EQ(server_.request_count(), 1u);
  RecordedRequest req = server_.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, kPath);
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  // The device token travels only inside the JSON body, never as a header.
  EXPECT_FALSE(req.has_header("X-Device-Token"));

  ordered_json body = parse_json(req.body);
  std::vector<std::string> keys;
  // ordered_json keeps insertion order, so this also checks the order of the body's keys.
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"organization_id", "device_code", "device_token", "batch_id", "signature",
                                            "tickets"}));
  EXPECT_EQ(body["organization_id"], "UBND-Q1");
  EXPECT_EQ(body["device_code"], "KIOSK-03");
  EXPECT_EQ(body["device_token"], "tok-Đặc-biệt");
  // The batch id is 36 characters long, the length of a textual UUID.
  EXPECT_EQ(body["batch_id"].get<std::string>().size(), 36u);
  ASSERT_EQ(body["tickets"].size(), 2u);
  EXPECT_EQ(body["tickets"][0]["local_id"], ids[0]);
  EXPECT_EQ(body["tickets"][1]["local_id"], ids[1]);
  // The backend's view: it signs the tickets it parsed from the body.
  std::string sig = body["signature"];
  EXPECT_EQ(sig.size(), 64u);
  // The signature is recomputed the way the backend would, from the parsed tickets and the trimmed
  // device code. The body and the signature must therefore agree after a JSON round trip.
  EXPECT_EQ(sig, sign_offline_batch("UBND-Q1", body["batch_id"], "KIOSK-03", body["tickets"], "tok-Đặc-biệt"));

  // A second upload gets a new batch id.
  issue(1);
  // With an empty device code and an empty token the store sends "KIOSK-01", an empty token and an
  // empty signature.
  store_.sync_to_backend(server_.base_url(), "UBND-Q1", "", "");
  ordered_json second = last_body();
  EXPECT_NE(second["batch_id"], body["batch_id"]);
  EXPECT_EQ(second["device_code"], "KIOSK-01");
  EXPECT_EQ(second["device_token"], "");
  EXPECT_EQ(second["signature"], "");
}

// An empty store answers success with a count of 0 and sends no request.
TEST_F(OfflineSync, NothingStoredMakesNoRequest) {
  ordered_json r = sync();
  EXPECT_EQ(r, ordered_json({{"success", true}, {"synced_count", 0}, {"message", "Không có vé nào cần đồng bộ"}}));
  // Records already marked synced are not sent either.
  write_text_file(store_.tickets_file(), R"([{"local_id": "a", "synced": true}])");
  // The file holds only a synced record, so there is still nothing to send; the server must have
  // seen no request at all.
  EXPECT_EQ(sync()["message"], "Không có vé nào cần đồng bộ");
  EXPECT_EQ(server_.request_count(), 0u);
}

// 600 unsynced records go out as two batches, the first 500 in file order and then the remaining
// 100, one sync call each.
TEST_F(OfflineSync, SixHundredGoAsFiveHundredThenOneHundred) {
  ordered_json many = ordered_json::array();
  for (int i = 1; i <= 600; ++i) {
    many.push_back({{"local_id", "id-" + std::to_string(i)}, {"sequence_number", i}, {"synced", false}});
  }
  write_text_file(store_.tickets_file(), to_file_json(many));
  server_.on("POST", kPath, ScriptedResponse::json(200, "{}"));

  ordered_json first = sync();
  EXPECT_EQ(first["synced_count"], 500);
  EXPECT_EQ(first["remaining_count"], 100);
  ordered_json sent = last_body()["tickets"];
  ASSERT_EQ(sent.size(), 500u);
  EXPECT_EQ(sent.front()["local_id"], "id-1");
  EXPECT_EQ(sent.back()["local_id"], "id-500");

  ordered_json second = sync();
  EXPECT_EQ(second["synced_count"], 100);
  EXPECT_EQ(second["remaining_count"], 0);
  EXPECT_EQ(last_body()["tickets"].front()["local_id"], "id-501");
  EXPECT_EQ(stored_ids(), std::vector<std::string>{});
}

// After a partial confirmation the next ticket takes a number no stored ticket has;
// once everything is confirmed the numbers start again at 001.
TEST_F(OfflineSync, NumberingAfterPartialConfirmation) {
  // Tickets 001 to 003 are issued and the answer confirms only the first two. 003 stays, so the
  // next ticket is numbered 004, not a freed lower number.
  auto ids = issue(3);
  server_.enqueue("POST", kPath,
                  ScriptedResponse::json(200, R"({"synced_local_ids": [")" + ids[0] + R"(", ")" + ids[1] + R"("]})"));
  ASSERT_EQ(sync()["remaining_count"], 1);
  ordered_json next = store_.issue_offline_ticket({});
  EXPECT_EQ(next["ticket_number"], "A-OFF-004");
  std::set<std::string> numbers;
  for (const auto& r : store_.get_unsynced_tickets()) numbers.insert(r["ticket_number"].get<std::string>());
  EXPECT_EQ(numbers, (std::set<std::string>{"A-OFF-003", "A-OFF-004"}));

  // Once every stored ticket is confirmed the file holds none, and numbering restarts at 001.
  server_.enqueue("POST", kPath, ScriptedResponse::json(200, "{}"));
  ASSERT_EQ(sync()["remaining_count"], 0);
  EXPECT_EQ(store_.issue_offline_ticket({})["ticket_number"], "A-OFF-001");
}

TEST_F(OfflineSync, TransportFailuresLeaveTheFile) {
  auto ids = issue(2);
  // The server closes the connection without answering. The result is a failure with an error
  // text, and the file keeps both tickets.
  ScriptedResponse drop;
  drop.drop_connection = true;
  server_.enqueue("POST", kPath, drop);
  ordered_json dropped = sync();
  EXPECT_EQ(dropped["success"], false);
  EXPECT_FALSE(dropped["error"].get<std::string>().empty());
  EXPECT_EQ(stored_ids(), ids);

  std::string closed_url;
  {
    // The server is destroyed at the end of this block, so its URL then refuses connections.
    LocalHttpServer gone;
    closed_url = gone.base_url();
  }
  ordered_json refused = store_.sync_to_backend(closed_url, "UBND-Q1", "KIOSK-03", "tok");
  EXPECT_EQ(refused["success"], false);
  EXPECT_FALSE(refused["error"].get<std::string>().empty());
  // A transport failure returns exactly two keys, success and error.
  EXPECT_EQ(refused.size(), 2u);
  EXPECT_EQ(stored_ids(), ids);
}

// The confirmation arrives but the file cannot be written: the upload reports the
// failure and the file is as it was, so the tickets go out again later.
TEST_F(OfflineSync, WriteFailureAfterConfirmation) {
  auto ids = issue(3);
  const std::string dir = tmp_.str();
  const std::string aside = dir + ".aside";
  // While the request is in flight, the handler moves the folder aside and puts a plain file at
  // its path. Writing the confirmed state then fails.
  server_.on("POST", kPath, [&](const RecordedRequest&) {
    fs::rename(dir, aside);
    write_text_file(dir, "not a folder");
    return ScriptedResponse::json(200, "{}");
  });
  ordered_json r = sync();
  // Restores the folder before the checks, so stored_ids reads the unchanged file.
  fs::remove(dir);
  fs::rename(aside, dir);
  EXPECT_EQ(r["success"], false);
  EXPECT_FALSE(r["error"].get<std::string>().empty());
  EXPECT_EQ(stored_ids(), ids);
}

// A ticket file that exists but cannot be read is never replaced: issuing and
// uploading fail instead of overwriting tickets they could not see. (Reading the
// process's own memory file at offset 0 fails with an I/O error.)
TEST_F(OfflineSync, UnreadableFileIsNotOverwritten) {
  fs::remove(store_.tickets_file());
  // The ticket file becomes a symlink to /proc/self/mem, which exists but cannot be read at offset
  // 0.
  fs::create_symlink("/proc/self/mem", store_.tickets_file());
  server_.on("POST", kPath, ScriptedResponse::json(200, "{}"));

  // Listing unsynced tickets returns an empty array, while issuing throws. Syncing reports a
  // failure, sends no request and leaves the symlink in place.
  EXPECT_EQ(store_.get_unsynced_tickets(), ordered_json::array());
  EXPECT_ANY_THROW(store_.issue_offline_ticket({}));
  ordered_json r = sync();
  EXPECT_EQ(r["success"], false);
  EXPECT_TRUE(fs::is_symlink(store_.tickets_file()));
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace zav
