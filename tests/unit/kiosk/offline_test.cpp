/*
 * Checks the kiosk station's offline tickets: issuing while the network is down, storing them
 * under the profile folder, printing them, and uploading them to the batch sync endpoint by hand
 * or from the background worker. OfflineTest extends KioskAppTest; issue() calls
 * issue_offline_ticket_native and then settles so the threads it started come to rest. The
 * worker's timing is read from the test clock: next_wait() says how far its next deadline lies
 * ahead, and run_for() drives it through probes, uploads and back-off. The last three tests call
 * the worker's free helpers directly, one of them against a real loopback socket.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/offline_manager.h"
#include "agent/printer/escpos_generator.h"
#include "desktop_apps/kiosk_app/components.h"
#include "desktop_apps/kiosk_app/offline_sync.h"
#include "unit/kiosk/kiosk_test_support.h"

namespace zav {
namespace {
using namespace std::chrono_literals;

using testing::KioskAppTest;
using testing::LogCapture;
using testing::ScriptedResponse;
using testing::StationOptions;

constexpr const char* kSyncPath = "/api/v1/tickets/batch-sync-offline/";
// Prefix of the log line written for each issued offline ticket; tests append the number and the
// citizen name.
constexpr const char* kIssuedLine = "[KIOSK-OFFLINE] >> Đã cấp số ngoại tuyến: ";

std::string wire(const ordered_json& j) { return to_wire_json(j, false); }

StationOptions with_sync_worker() {
  StationOptions options;
  options.offline_sync = true;
  return options;
}

class OfflineTest : public KioskAppTest {
 protected:
  ordered_json issue(const ordered_json& request) {
    ordered_json r = app_->issue_offline_ticket_native(request);
    settle();
    return r;
  }
  // The stored tickets not yet uploaded, read straight from the application's offline manager.
  ordered_json unsynced() const { return app_->offline_manager()->get_unsynced_tickets(); }
  std::size_t probe_count() {
    std::lock_guard lock(probe_mu_);
    return probes_.size();
  }
  // How long the upload worker sleeps from now.
  Clock::duration next_wait() const {
    // Zero when nothing sleeps; otherwise the earliest deadline minus the current offset.
    auto deadline = clock_.next_deadline();
    return deadline ? *deadline - clock_.elapsed() : Clock::duration::zero();
  }
  // Scripts a 200 answer that claims synced_count uploads, for example {"success": true,
  // "synced_count": 1}.
  void accept_uploads(int synced_count = 1) {
    server_.on("POST", kSyncPath,
               ScriptedResponse::json(200, R"({"success": true, "synced_count": )" + std::to_string(synced_count) + "}"));
  }
};

// The store file exists as soon as the application starts, before any ticket, under offline_data
// in the profile folder.
TEST_F(OfflineTest, StoreLivesInTheProfileFolder) {
  LogCapture logs;
  start();
  ASSERT_TRUE(app_->has_offline_store());
  const std::string file = profile_file("offline_data/offline_tickets.json");
  EXPECT_EQ(app_->offline_manager()->tickets_file(), file);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(logs.contains("[KIOSK-OFFLINE] >> Đã kích hoạt Offline Manager: " + file));
}

// An empty request takes the defaults: category default with prefix A, a placeholder citizen name,
// NORMAL priority, no organisation code and the paired device code. created_at is the test clock's
// wall start, and the answer's ticket equals the one record in the store.
TEST_F(OfflineTest, EmptyRequestIsStoredAndPrintedWithTheDefaults) {
  pair();
  start();
  LogCapture logs;
  ordered_json r = issue(ordered_json::object());
  ASSERT_EQ(r["success"], true) << wire(r);

  const ordered_json ticket = r["ticket"];
  EXPECT_EQ(ticket["category_id"], "default");
  EXPECT_EQ(ticket["category_prefix"], "A");
  EXPECT_EQ(ticket["ticket_number"], "A-OFF-001");
  EXPECT_EQ(ticket["citizen_name"], "Khách ngoại tuyến");
  EXPECT_EQ(ticket["priority_type"], "NORMAL");
  EXPECT_EQ(ticket["org_code"], "") << "no organisation code in the request";
  EXPECT_EQ(ticket["device_code"], "KIOSK-01");
  EXPECT_EQ(ticket["created_at"], "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(unsynced(), ordered_json::array({ticket})) << "the answer is the stored record";
  // print_result is the scripted printer's default result, passed through unchanged.
  EXPECT_EQ(r["print_result"], ordered_json({{"success", true}, {"printer_name", "XP-80C"}, {"mode", "scripted"}}));
  EXPECT_TRUE(logs.contains(std::string(kIssuedLine) + "A-OFF-001 cho Khách ngoại tuyến"));

  ASSERT_EQ(printer_->prints().size(), 1u);
  const auto call = printer_->prints()[0];
  EXPECT_EQ(call.doc_name, "ZAV_Ticket_A-OFF-001");
  // The printed text must equal what EscPosGenerator produces for these fixed offline arguments
  // with the effective template.
  TicketTextArgs text;
  text.org_name = "HỆ THỐNG NGOẠI TUYẾN";
  text.category_name = "Tiếp nhận hồ sơ";
  text.ticket_number = "A-OFF-001";
  text.waiting_ahead = 0;
  text.created_at_str = "2026-01-01T00:00:00+00:00";
  text.note = "PHIẾU NGOẠI TUYẾN - HỢP LỆ (MẤT MẠNG)";
  text.citizen_name = "Khách ngoại tuyến";
  text.ticket_template = app_->get_effective_ticket_template().template_;
  EXPECT_EQ(call.text, EscPosGenerator::generate_ticket_text(text));
  EXPECT_EQ(call.text->find("PHIẾU NGOẠI TUYẾN"), std::string::npos) << "the note is not printed";

  // The next one counts on; the configured device code shapes the number.
  r = issue({{"category_prefix", "B"}, {"citizen_name", "Trần Thị B"}, {"priority_type", "POLICY_PRIORITY"},
             {"category_id", 7}});
  // The sequence runs across prefixes: the second ticket is 002 although its prefix is B.
  EXPECT_EQ(r["ticket"]["ticket_number"], "B-OFF-002");
  EXPECT_EQ(r["ticket"]["category_id"], 7) << "stored as passed";
  EXPECT_EQ(r["ticket"]["priority_type"], "POLICY_PRIORITY");
  EXPECT_TRUE(logs.contains(std::string(kIssuedLine) + "B-OFF-002 cho Trần Thị B"));
}

// A PAPER_EMPTY reading blocks the print but not the ticket. The ticket is stored, print_result
// carries the status and the ticket number, and the printer gets no print call.
TEST_F(OfflineTest, OutOfPaperStillIssuesTheTicket) {
  pair();
  start();
  printer_->set_reading("PAPER_EMPTY");
  ordered_json r = issue(ordered_json::object());
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(r["print_result"]["success"], false);
  EXPECT_EQ(r["print_result"]["status"], "PAPER_EMPTY");
  EXPECT_EQ(r["print_result"]["ticket_number"], "A-OFF-001");
  EXPECT_EQ(unsynced().size(), 1u);
  EXPECT_TRUE(printer_->prints().empty());
}

// Blank organisation codes, from an empty request and from one of spaces, leave the worker nothing
// to upload to.
TEST_F(OfflineTest, UnpairedStationWithoutOrganisationNeverUploads) {
  // Not even a server URL: the default frontend URL is not contacted either.
  start(with_sync_worker());
  issue(ordered_json::object());
  issue({{"org_code", "   "}});
  // The 12 s first wait plus ten 30 s cycles: without an organisation no cycle probes, and the
  // wait never grows.
  run_for(12s + 10 * 30s);
  EXPECT_EQ(probe_count(), 0u);
  EXPECT_EQ(next_wait(), 30s) << "no backing off without an attempt";
  EXPECT_EQ(wire(app_->sync_offline_tickets_manual()),
            R"({"success": false, "error": "Thiếu cấu hình server_url hoặc org_code"})");
  EXPECT_EQ(unsynced().size(), 2u);
  // The server saw no request at all, not even a template lookup.
  EXPECT_EQ(server_.request_count(), 0u);
}

// A trimmed org_code from a request is adopted into the working configuration only the first time
// and is used at once for the template lookup. Later requests store their own code on the ticket
// without replacing it.
TEST_F(OfflineTest, OrganisationCodeOfARequestServesLaterUploads) {
  pair("", "", "");  // server only
  accept_uploads(1);
  start();
  ordered_json r = issue({{"org_code", " so-tu-phap "}});
  EXPECT_EQ(r["ticket"]["org_code"], "so-tu-phap");
  EXPECT_EQ(app_->kiosk_cfg().org_code, "so-tu-phap");
  EXPECT_FALSE(std::filesystem::exists(profile_file("kiosk_config.json"))) << "in memory only";
  EXPECT_EQ(requests_to("/api/v1/orgs/so-tu-phap/config/").size(), 1u) << "the template lookup uses it at once";

  // A later request's code does not replace it.
  r = issue({{"org_id", 42}});
  // A numeric org_id is stored on the ticket as the string "42".
  EXPECT_EQ(r["ticket"]["org_code"], "42");
  EXPECT_EQ(app_->kiosk_cfg().org_code, "so-tu-phap");

  r = app_->sync_offline_tickets_manual();
  EXPECT_EQ(r["success"], true) << wire(r);
  auto uploads = requests_to(kSyncPath);
  ASSERT_EQ(uploads.size(), 1u);
  const ordered_json body = parse_json(uploads[0].body);
  // The upload body names the organisation under organization_id and sends both stored tickets in
  // one batch.
  EXPECT_EQ(body["organization_id"], "so-tu-phap");
  EXPECT_EQ(body["device_code"], "KIOSK-01");
  EXPECT_EQ(body["tickets"].size(), 2u);
  EXPECT_TRUE(unsynced().empty());

  // After a restart the working configuration has no code again: the first stored
  // ticket that carries one names the organisation.
  issue({{"org_id", 42}});
  stop();
  start();
  EXPECT_EQ(app_->kiosk_cfg().org_code, "");
  r = app_->sync_offline_tickets_manual();
  EXPECT_EQ(r["success"], true) << wire(r);
  uploads = requests_to(kSyncPath);
  ASSERT_EQ(uploads.size(), 2u);
  // The second upload names 42, taken from the one ticket stored after the first upload.
  EXPECT_EQ(parse_json(uploads[1].body)["organization_id"], "42");
}

// The page-supplied code is percent-encoded, slashes, question mark and equals sign included, so
// it cannot add segments or a query to the config lookup, which is the only request made.
TEST_F(OfflineTest, APageOrganisationCodeStaysOneSegmentOfTheTemplateLookup) {
  pair("", "", "");
  start();
  issue({{"org_code", "a/../../b?x=1"}});
  std::vector<std::string> targets;
  for (const auto& r : server_.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, std::vector<std::string>{"/api/v1/orgs/a%2F..%2F..%2Fb%3Fx%3D1/config/"});
}

// The device code kiosk-03 yields the number A-OFF03-001 and is sent upper-cased as KIOSK-03.
TEST_F(OfflineTest, ManualUploadAnswers) {
  pair("so-tu-phap", "kiosk-03", "tok");
  start();
  EXPECT_EQ(wire(app_->sync_offline_tickets_manual()),
            R"({"success": true, "synced_count": 0, "message": "Không có vé nào cần đồng bộ"})");
  EXPECT_EQ(server_.request_count(), 0u) << "an empty store contacts nobody";

  issue(ordered_json::object());
  EXPECT_EQ(unsynced()[0]["ticket_number"], "A-OFF03-001");
  // A 500 answer comes back as the store's error text, with status and body joined.
  server_.on("POST", kSyncPath, ScriptedResponse::json(500, "boom"));
  ordered_json r = app_->sync_offline_tickets_manual();
  EXPECT_EQ(wire(r), R"({"success": false, "error": "HTTP 500: boom"})") << "the store's answer, unchanged";
  EXPECT_EQ(probe_count(), 0u) << "no probe before a manual upload";

  accept_uploads(1);
  r = app_->sync_offline_tickets_manual();
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(r["synced_count"], 1);
  const ordered_json body = parse_json(requests_to(kSyncPath).back().body);
  EXPECT_EQ(body["device_code"], "KIOSK-03");
  EXPECT_EQ(body["device_token"], "tok");
  // The signature field is 64 characters long; its value is not checked here.
  EXPECT_EQ(body["signature"].get<std::string>().size(), 64u);
}

// With the server unreachable, the waits after each failed probe are 60, 120, 180, 180 and 180 s,
// and no upload is tried. Once the server is reachable, one upload succeeds and the wait drops
// back to 30 s.
TEST_F(OfflineTest, WorkerBacksOffWhileTheServerIsUnreachable) {
  pair();
  start(with_sync_worker());
  EXPECT_EQ(next_wait(), 12s) << "first attempt after 12 s";
  issue(ordered_json::object());
  server_reachable_ = false;

  LogCapture logs;
  std::vector<Clock::duration> waits;
  // The first run reaches the 12 s deadline. Each later run covers exactly the wait read before
  // it, so every step ends on one attempt.
  run_for(12s);
  waits.push_back(next_wait());
  for (int i = 0; i < 4; ++i) {
    run_for(waits.back());
    waits.push_back(next_wait());
  }
  EXPECT_EQ(waits, (std::vector<Clock::duration>{60s, 120s, 180s, 180s, 180s}));
  EXPECT_TRUE(requests_to(kSyncPath).empty());
  {
    std::lock_guard lock(probe_mu_);
    ASSERT_EQ(probes_.size(), 5u);
    // The probe target is the server URL's host and port, with a 2 s timeout.
    EXPECT_EQ(probes_[0].host, "127.0.0.1");
    EXPECT_EQ(probes_[0].port, server_.port());
    EXPECT_EQ(probes_[0].timeout, 2.0);
  }

  server_reachable_ = true;
  accept_uploads(1);
  run_for(180s);
  EXPECT_EQ(requests_to(kSyncPath).size(), 1u);
  EXPECT_EQ(next_wait(), 30s) << "a success resets the back-off";
  EXPECT_TRUE(logs.contains("[OFFLINE-SYNC] >> Đã đồng bộ thành công 1 vé ngoại tuyến lên máy chủ!"));
  EXPECT_TRUE(unsynced().empty());

  // Nothing left: no probe, no upload, no back-off.
  run_for(30s);
  // Six probes in all, five failed ones and the successful attempt; the empty store added none.
  EXPECT_EQ(probe_count(), 6u);
  EXPECT_EQ(next_wait(), 30s);

  // A refused upload counts as a failure like an unreachable server.
  issue(ordered_json::object());
  // A 500 from the sync endpoint raises the wait to 60 s just as a failed probe does, and the
  // ticket stays unsynced.
  server_.on("POST", kSyncPath, ScriptedResponse::json(500, "boom"));
  run_for(30s);
  EXPECT_EQ(requests_to(kSyncPath).size(), 2u);
  EXPECT_EQ(next_wait(), 60s);
  EXPECT_EQ(unsynced().size(), 1u);
}

// Port 99999 is out of range, so building the probe target throws. The worker logs the error,
// makes no probe and backs off to 60 s.
TEST_F(OfflineTest, WorkerCountsAMalformedServerUrlAsAFailure) {
  env_.set("ZAV_SERVER_URL", "http://127.0.0.1:99999");
  env_.set("ZAV_ORG_CODE", "so-tu-phap");
  start(with_sync_worker());
  issue(ordered_json::object());
  LogCapture logs;
  run_for(12s);
  EXPECT_EQ(next_wait(), 60s);
  EXPECT_EQ(probe_count(), 0u);
  EXPECT_TRUE(logs.contains("Lỗi trong offline sync loop: "));
}

// Without the component, the worker keeps its 30 s cycle. Once LOCALAPPDATA points to a temporary
// folder and the component returns, the first issue creates the store under
// LOCALAPPDATA/ZAV_Kiosk_Station_Data/offline_data, and the next worker cycle uploads from it.
TEST_F(OfflineTest, AbsentStoreAnswersAndALateStoreTakesTheDefaultFolder) {
  OptionalComponents components;
  components.offline_store = false;
  set_optional_components(components);
  pair();
  start(with_sync_worker());
  EXPECT_FALSE(app_->has_offline_store());
  EXPECT_EQ(wire(issue(ordered_json::object())), R"({"success": false, "error": "OfflineManager không khả dụng"})");
  EXPECT_EQ(wire(app_->sync_offline_tickets_manual()), R"({"success": false, "error": "OfflineManager chưa sẵn sàng"})");
  run_for(12s);
  EXPECT_EQ(next_wait(), 30s) << "the worker runs without a store";

  // The component comes back: the first issue creates the store in its default folder.
  testing::TempDir appdata{"zav-appdata"};
  env_.set("LOCALAPPDATA", appdata.str());
  set_optional_components(OptionalComponents{});
  ordered_json r = issue(ordered_json::object());
  EXPECT_EQ(r["success"], true) << wire(r);
  ASSERT_TRUE(app_->has_offline_store());
  EXPECT_EQ(std::filesystem::path(app_->offline_manager()->tickets_file()),
            std::filesystem::path(appdata.str()) / "ZAV_Kiosk_Station_Data" / "offline_data" / "offline_tickets.json");
  accept_uploads(1);
  run_for(30s);
  EXPECT_EQ(requests_to(kSyncPath).size(), 1u) << "the worker picks up the new store";
}

// issue_ticket takes the category id and the priority as positional arguments. Both bridge issues
// share one sequence, so the second ticket is A-OFF-002, and sync_offline_now empties the store.
TEST_F(OfflineTest, BridgeOperations) {
  pair();
  accept_uploads(1);
  start();
  // With a store present the stats also carry file_path, which the absent-store answer lacks.
  EXPECT_EQ(call("get_offline_stats"), ordered_json({{"success", true},
                                                     {"unsynced_count", 0},
                                                     {"file_path", app_->offline_manager()->tickets_file()}}));
  ordered_json r = call("issue_ticket", R"(["c1", "POLICY_PRIORITY"])");
  ASSERT_EQ(r["success"], true) << wire(r);
  EXPECT_EQ(r["ticket"]["category_id"], "c1");
  EXPECT_EQ(r["ticket"]["priority_type"], "POLICY_PRIORITY");
  EXPECT_EQ(r["ticket"]["citizen_name"], "Khách ngoại tuyến");
  r = call("issue_offline_ticket", R"([{"citizen_name": "Lê Văn C"}])");
  EXPECT_EQ(r["ticket"]["ticket_number"], "A-OFF-002");
  EXPECT_EQ(call("get_offline_stats")["unsynced_count"], 2);
  r = call("sync_offline_now");
  EXPECT_EQ(r["success"], true) << wire(r);
  EXPECT_EQ(call("get_offline_stats")["unsynced_count"], 0);
}

// --- the worker's helpers --------------------------------------------------------------

TEST(OfflineSyncHelpers, OrganisationFromTheKioskUrl) {
  // The organisation is the path segment just before a final kiosk segment. The bare portal, a tv
  // page, a query holding the path, and a segment of admin, tv, login or kiosk all give an empty
  // code.
  const std::pair<const char*, const char*> cases[] = {
      {"https://one.example.vn/so-tu-phap/kiosk?device=KIOSK-01", "so-tu-phap"},
      {"http://127.0.0.1:8080/ubnd-q1/kiosk", "ubnd-q1"},
      {"https://x.vn/app/ubnd-q1/kiosk/", "ubnd-q1"},
      {"https://x.vn/kiosk", ""},                 // the pairing portal
      {"https://x.vn/admin/kiosk", ""},
      {"https://x.vn/tv/kiosk", ""},
      {"https://x.vn/login/kiosk", ""},
      {"https://x.vn/kiosk/kiosk", ""},
      {"https://x.vn/so-tu-phap/tv", ""},
      {"https://x.vn/a/b?next=/c/kiosk", ""},      // the query is not the path
      {"", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(org_code_from_kiosk_url(url), want) << url;
}

TEST(OfflineSyncHelpers, ProbeTargetAndBackoff) {
  struct Case {
    const char* url;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"https://One.Example.vn", "one.example.vn", 443}, {"http://one.example.vn/x", "one.example.vn", 80},
      {"http://127.0.0.1:8000", "127.0.0.1", 8000},     {"https://u:p@h.vn:8443/", "h.vn", 8443},
      {"http://[::1]:9000/", "::1", 9000},               {"no-scheme", "127.0.0.1", 80},
  };
  for (const auto& c : cases) {
    const ProbeTarget t = offline_probe_target(c.url);
    EXPECT_EQ(t.host, c.host) << c.url;
    EXPECT_EQ(t.port, c.port) << c.url;
  }
  EXPECT_THROW(offline_probe_target("http://h.vn:99999"), std::invalid_argument);
  EXPECT_THROW(offline_probe_target("http://h.vn:80a"), std::invalid_argument);

  // The wait by consecutive failures: 30 s with none, then 60 s and 120 s, and 180 s from three
  // failures on.
  const std::pair<int, std::chrono::seconds> backoff[] = {{0, 30s}, {1, 60s}, {2, 120s}, {3, 180s}, {9, 180s}};
  for (const auto& [failures, wait] : backoff) EXPECT_EQ(offline_backoff_interval(failures), wait) << failures;
}

// When the listener's scope ends its port is closed, and the probe must then report false well
// inside its 2 s timeout.
TEST(OfflineSyncHelpers, RealProbeAgainstLoopback) {
  std::uint16_t closed_port = 0;
  {
    testing::LocalHttpServer listener;
    EXPECT_TRUE(tcp_reachable("127.0.0.1", listener.port(), 2.0));
    closed_port = listener.port();
  }
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(tcp_reachable("127.0.0.1", closed_port, 2.0));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "a refused connection does not wait for the time-out";
}

}  // namespace
}  // namespace zav
