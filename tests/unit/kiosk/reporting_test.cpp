/*
 * Tests the kiosk station's reports to its server against a local recording HTTP server: immediate
 * and periodic heartbeats, printer and scanner error reports, device token rotation, and the
 * embedded scanner callbacks that feed both the kiosk page and the server. Each test builds a
 * paired or unpaired station on the KioskAppTest fixture and starts it with StationOptions that
 * choose which background loops run. It moves time with run_for on the fixture clock, lets queued
 * work finish with settle, and then reads server_.requests(). Bodies are checked byte for byte or
 * through parse_json, and log lines through LogCapture.
 */
#include <gtest/gtest.h>

#include <future>

#include "desktop_apps/kiosk_app/offline_sync.h"
#include "unit/kiosk/kiosk_test_support.h"

namespace zav {
namespace {
using namespace std::chrono_literals;

using testing::KioskAppTest;
using testing::kHeartbeat;
using testing::kPrintError;
using testing::kScannerError;
using testing::LogCapture;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::StationOptions;

// The token-rotation tests use this fixture's one helper because they read back what the station
// writes into the configuration file.
class ReportingTest : public KioskAppTest {
 protected:
  // Pairs through kiosk_config.json, so the station can rewrite it.
  void pair_in_file(const std::string& token = "tok") {
    // An ASSERT inside a void helper returns only from the helper, so a failed save is recorded
    // while the calling test keeps going.
    ASSERT_TRUE(save_kiosk_config("so-tu-phap", "KIOSK-01", server_.base_url(), token));
  }
};

TEST_F(ReportingTest, WireBodiesAndHeadersByteForByte) {
  pair();
  start();
  app_->send_heartbeat_now("PAPER_EMPTY");
  settle();
  app_->report_printer_error_to_server("A012", "Máy in nhiệt hết giấy!");
  settle();
  app_->report_scanner_error_to_server("Mất kết nối máy quét CCCD");
  settle();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Every report body opens with these three device fields in this order, so each expected body is
  // this prefix plus the tail for that call.
  const std::string device = R"({"device_code": "KIOSK-01", "device_token": "tok", "org_code": "so-tu-phap", )";
  EXPECT_EQ(requests[0].path, kHeartbeat);
  // No scanner callback has run yet, so scanner_status is NORMAL, while printer_status carries the
  // argument given to send_heartbeat_now.
  EXPECT_EQ(requests[0].body, device + R"("printer_status": "PAPER_EMPTY", "scanner_status": "NORMAL"})");
  EXPECT_EQ(requests[1].path, kPrintError);
  EXPECT_EQ(requests[1].body,
            device + R"("ticket_number": "A012", "error": "M\u00e1y in nhi\u1ec7t h\u1ebft gi\u1ea5y!"})");
  EXPECT_EQ(requests[2].path, kScannerError);
  EXPECT_EQ(requests[2].body, device + R"("error": "M\u1ea5t k\u1ebft n\u1ed1i m\u00e1y qu\u00e9t CCCD"})");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-Device-Token"), "tok");
  }
}

TEST_F(ReportingTest, DefaultsAndNoTokenHeaderWithoutAToken) {
  // With an empty token, requests still go out, but the token appears only as an empty body field
  // and never as a header.
  pair("so-tu-phap", "KIOSK-01", "");
  start();
  // When send_heartbeat_now gets no status argument, it sends this live printer reading.
  printer_->set_reading("COVER_OPEN");
  app_->send_heartbeat_now();
  settle();
  app_->report_printer_error_to_server();
  settle();
  // Empty strings act like omitted arguments, so requests 1 and 2 carry the same default ticket
  // and error text.
  app_->report_printer_error_to_server("", "");
  settle();
  // For the scanner the two forms differ: an empty string gives the text checked on requests[3],
  // and no argument gives the one on requests[4].
  app_->report_scanner_error_to_server("");
  settle();
  app_->report_scanner_error_to_server();
  settle();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) {
    EXPECT_FALSE(r.has_header("X-Device-Token"));
    EXPECT_EQ(parse_json(r.body)["device_token"], "");
  }
  EXPECT_EQ(parse_json(requests[0].body)["printer_status"], "COVER_OPEN") << "the live status when none is given";
  for (int i : {1, 2}) {
    EXPECT_EQ(parse_json(requests[i].body)["ticket_number"], "---");
    EXPECT_EQ(parse_json(requests[i].body)["error"], "Lỗi máy in nhiệt");
  }
  EXPECT_EQ(parse_json(requests[3].body)["error"], "Lỗi máy quét CCCD / QR");
  EXPECT_EQ(parse_json(requests[4].body)["error"], "Lỗi máy quét CCCD");

  server_.clear_requests();
  // When the printer status query itself fails, the heartbeat reports NORMAL.
  printer_->fail_status(true);
  app_->send_heartbeat_now();
  settle();
  ASSERT_EQ(requests_to(kHeartbeat).size(), 1u);
  EXPECT_EQ(parse_json(requests_to(kHeartbeat)[0].body)["printer_status"], "NORMAL") << "a failing query reads NORMAL";
}

TEST_F(ReportingTest, AnUnpairedStationNeverSendsAnything) {
  // The server URL and org are set, but no device code or token is, so the station stays unpaired.
  env_.set("ZAV_SERVER_URL", server_.base_url());
  env_.set("ZAV_ORG_CODE", "so-tu-phap");
  StationOptions options;
  options.heartbeat = true;
  options.monitor = true;
  printer_->set_reading("PAPER_EMPTY");
  // Both loops run for 120 s, which spans several heartbeat periods and monitor passes, yet no
  // report path (direct calls or scanner callbacks) may send anything.
  start(options);
  open_windows();
  app_->send_heartbeat_now("NORMAL");
  app_->report_printer_error_to_server("A1", "x");
  app_->report_scanner_error_to_server("x");
  app_->_on_embedded_scanner_status("DISCONNECTED", "");
  app_->_on_embedded_scanner_status("NORMAL", "");
  run_for(120s);
  EXPECT_EQ(app_->confirmed_printer_status(), "PAPER_EMPTY") << "the monitor ran";
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ReportingTest, PeriodicHeartbeatFirstAfterThreeSecondsThenEveryThirty) {
  pair();
  StationOptions options;
  options.heartbeat = true;
  start(options);
  printer_->set_reading("PAPER_JAM");
  // The first beat is due exactly 3 s after start, so one millisecond earlier there must be no
  // request at all.
  run_for(3s - 1ms);
  EXPECT_EQ(server_.request_count(), 0u);
  run_for(1ms);
  ASSERT_EQ(requests_to(kHeartbeat).size(), 1u);
  EXPECT_EQ(parse_json(requests_to(kHeartbeat)[0].body)["printer_status"], "PAPER_JAM")
      << "no confirmed status yet: the live one";
  // The beat at 33 s gets a 503, and the next one is still due at 63 s: at 63 s minus 1 ms only
  // two beats exist, and the third lands on the final millisecond.
  server_.on("POST", kHeartbeat, ScriptedResponse::json(503, "busy"));
  run_for(30s);
  server_.on("POST", kHeartbeat, ScriptedResponse::json(200, "{}"));
  run_for(30s - 1ms);
  EXPECT_EQ(requests_to(kHeartbeat).size(), 2u);
  run_for(1ms);
  EXPECT_EQ(requests_to(kHeartbeat).size(), 3u) << "a failed cycle does not change the rhythm";

  // The DISCONNECTED state is kept and shows up in the next periodic beat, the fourth one, at 93
  // s.
  app_->_on_embedded_scanner_status("DISCONNECTED", "COM3");
  settle();
  run_for(30s);
  auto beats = requests_to(kHeartbeat);
  ASSERT_EQ(beats.size(), 4u);
  EXPECT_EQ(parse_json(beats.back().body)["scanner_status"], "DISCONNECTED");
}

TEST_F(ReportingTest, PeriodicHeartbeatSendsTheConfirmedPrinterStatus) {
  pair();
  StationOptions options;
  options.heartbeat = true;
  options.monitor = true;
  printer_->set_reading("OFFLINE");
  start(options);  // no kiosk window: the monitor's first pass comes at 22 s
  // The first beat at 3 s comes before the monitor's first pass at 22 s, so it carries the live
  // reading.
  run_for(3s);
  auto beats = requests_to(kHeartbeat);
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(parse_json(beats[0].body)["printer_status"], "OFFLINE") << "nothing confirmed yet: the live reading";
  run_for(30s);
  EXPECT_EQ(app_->confirmed_printer_status(), "OFFLINE");
  // The live reading changes here, but the beat at 63 s must still carry the word the monitor
  // confirmed.
  printer_->set_reading("UNKNOWN");
  server_.clear_requests();
  run_for(30s);
  beats = requests_to(kHeartbeat);
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(parse_json(beats[0].body)["printer_status"], "OFFLINE") << "the confirmed word, not the live one";
}

TEST_F(ReportingTest, RotatedTokenIsPersistedAndUsed) {
  pair_in_file("tok");
  StationOptions options;
  options.heartbeat = true;
  start(options);
  // enqueue serves this answer once, to the first heartbeat only.
  server_.enqueue("POST", kHeartbeat, ScriptedResponse::json(200, R"({"device_token": "tok-2", "ok": true})"));
  LogCapture logs;
  run_for(3s);
  // That single answer leads the station to log the new token, save it to the file, and adopt it
  // in the live configuration.
  EXPECT_TRUE(logs.contains("[KIOSK-HEARTBEAT] Tu dong dong bo token moi tu may chu"));
  EXPECT_EQ(load_kiosk_config().device_token, "tok-2");
  EXPECT_EQ(app_->kiosk_cfg().device_token, "tok-2");
  EXPECT_NE(app_->kiosk_url().find("activate_token=tok"), std::string::npos) << "page URLs are not rebuilt";
  run_for(30s);
  auto beats = requests_to(kHeartbeat);
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats[1].header("X-Device-Token"), "tok-2");
  EXPECT_EQ(parse_json(beats[1].body)["device_token"], "tok-2");

  // Same token, a non-JSON answer, an empty token, an error status: nothing is saved.
  const std::string saved = testing::read_text_file(kiosk_config_file());
  for (auto answer : {ScriptedResponse::json(200, R"({"device_token": "tok-2"})"), ScriptedResponse::json(200, "ok"),
                      ScriptedResponse::json(200, R"({"device_token": ""})"),
                      ScriptedResponse::json(500, R"({"device_token": "tok-3"})")}) {
    server_.enqueue("POST", kHeartbeat, answer);
    clock_.advance(1s);  // paired_at would change if the file were rewritten
    run_for(30s);
    // The test compares the whole file text, so any rewrite fails here, even one that keeps the
    // same token.
    EXPECT_EQ(testing::read_text_file(kiosk_config_file()), saved) << answer.body;
  }
  // The in-memory token also stays tok-2, even after the 500 answer that names tok-3.
  EXPECT_EQ(app_->kiosk_cfg().device_token, "tok-2");
}

TEST_F(ReportingTest, RotationStoresTheCommandLineOverrides) {
  pair_in_file("tok");
  StationOptions options;
  options.heartbeat = true;
  // The second start argument overrides the org code from the file, and a rotation stores that
  // override along with the new token.
  start(options, std::string("cli-org"));
  server_.enqueue("POST", kHeartbeat, ScriptedResponse::json(200, R"({"device_token": "tok-2"})"));
  run_for(3s);
  KioskConfig stored = load_kiosk_config();
  EXPECT_EQ(stored.org_code, "cli-org");
  EXPECT_EQ(stored.device_token, "tok-2");
}

TEST_F(ReportingTest, ARotationNeverUndoesAPairingSavedMeanwhile) {
  pair_in_file("tok-a");
  StationOptions options;
  options.heartbeat = true;
  start(options);
  std::promise<void> arrived;
  std::promise<void> release;
  auto released = release.get_future().share();
  bool first = true;
  // Only the first heartbeat blocks in this handler, which holds back its rotated-token answer
  // until release is set.
  server_.on("POST", kHeartbeat, [&](const RecordedRequest&) {
    if (first) {
      first = false;
      arrived.set_value();
      released.wait();
    }
    return ScriptedResponse::json(200, R"({"device_token": "tok-rotated"})");
  });
  // The fake clock reaches the first beat's due time; the test then waits up to 10 s of real time
  // for the request, so a stall fails instead of hanging.
  clock_.advance(3s);
  ASSERT_EQ(arrived.get_future().wait_for(10s), std::future_status::ready);
  // The pairing page saves a new pairing while the heartbeat of the old one is out.
  ordered_json r = call("save_pairing_config", R"(["org-b", "KIOSK-09", ")" + server_.base_url() + R"(", "tok-b"])");
  EXPECT_EQ(r["success"], true);
  // The old beat's answer now arrives after the new pairing was saved, and both the file and the
  // live configuration must keep the new pairing's values.
  release.set_value();
  settle();
  KioskConfig stored = load_kiosk_config();
  EXPECT_EQ(stored.org_code, "org-b");
  EXPECT_EQ(stored.device_code, "KIOSK-09");
  EXPECT_EQ(stored.device_token, "tok-b");
  EXPECT_EQ(app_->kiosk_cfg().device_token, "tok-b");
}

TEST_F(ReportingTest, ScannerCallbacksReachThePageAndTheServer) {
  pair();
  start();
  auto kiosk = open_windows();
  // Before any scanner callback there is no status at all, not even NORMAL.
  EXPECT_EQ(app_->scanner_status(), std::nullopt);

  // DISCONNECTED with an empty error causes a page script call and a scanner-error report with the
  // default text, but no heartbeat.
  app_->_on_embedded_scanner_status("DISCONNECTED", "");
  settle();
  EXPECT_EQ(kiosk->scripts().back(),
            "window.__onScannerStatusChanged && window.__onScannerStatusChanged({\"event\": "
            "\"SCANNER_STATUS_CHANGED\", \"status\": \"DISCONNECTED\", \"error\": \"\"});");
  ASSERT_EQ(requests_to(kScannerError).size(), 1u);
  EXPECT_EQ(parse_json(requests_to(kScannerError)[0].body)["error"], "Mất kết nối máy quét CCCD");
  EXPECT_TRUE(requests_to(kHeartbeat).empty());
  EXPECT_EQ(app_->scanner_status(), "DISCONNECTED");

  app_->_on_embedded_scanner_status("DISCONNECTED", "Không mở được cổng COM3");
  settle();
  EXPECT_EQ(parse_json(requests_to(kScannerError).back().body)["error"], "Không mở được cổng COM3");

  // A return to NORMAL sends an immediate heartbeat instead of another error report.
  app_->_on_embedded_scanner_status("NORMAL", "");
  settle();
  ASSERT_EQ(requests_to(kHeartbeat).size(), 1u);
  EXPECT_EQ(parse_json(requests_to(kHeartbeat)[0].body)["scanner_status"], "NORMAL");
  EXPECT_EQ(requests_to(kScannerError).size(), 2u);

  server_.clear_requests();
  LogCapture logs;
  ordered_json card = {{"id_number", "079201001234"}, {"full_name", "Nguyễn Văn Đức"}};
  // A scanned card goes to the page as a script holding the result object and the raw text, and is
  // logged with the holder's name, but it is never reported to the server.
  app_->_on_embedded_cccd_scanned(card, "079201001234|Nguyễn Văn Đức");
  settle();
  EXPECT_EQ(kiosk->scripts().back(),
            "window.__onCccdScanned && window.__onCccdScanned({\"event\": \"CCCD_SCANNED\", \"result\": "
            "{\"id_number\": \"079201001234\", \"full_name\": \"Nguyễn Văn Đức\"}, \"raw_qr\": "
            "\"079201001234|Nguyễn Văn Đức\"});");
  EXPECT_TRUE(logs.contains("[KIOSK-HARDWARE] >> Đã chuyển tiếp CCCD trực tiếp vào Webview Kiosk: Nguyễn Văn Đức"));
  EXPECT_EQ(server_.request_count(), 0u) << "a scan is not reported";

  // When page scripts fail, each callback logs its own evaluate_js error, and the scanner-error
  // report is still sent.
  kiosk->fail_scripts = true;
  app_->_on_embedded_cccd_scanned(card, "x");
  app_->_on_embedded_scanner_status("DISCONNECTED", "x");
  settle();
  EXPECT_TRUE(logs.contains("Lỗi evaluate_js CCCD vào Kiosk: script failed"));
  EXPECT_TRUE(logs.contains("Lỗi evaluate_js ScannerStatus vào Kiosk: script failed"));
  EXPECT_EQ(requests_to(kScannerError).size(), 1u) << "the report goes out even when the page hook fails";
}

TEST_F(ReportingTest, EmbeddedAgentServesAFreePortAndLeavesATakenOneAlone) {
  // Taken: the process already listening there serves local clients.
  {
    LogCapture logs;
    // The agent port is the one the recording server already listens on, so the station starts no
    // agent and logs that it reuses the existing one.
    start({.embedded_agent = true, .agent_port = server_.port()});
    run_for(1s);
    EXPECT_FALSE(app_->embedded_agent_running());
    EXPECT_TRUE(logs.contains("[KIOSK-HARDWARE] >> Cổng " + std::to_string(server_.port()) +
                              " đã có tiến trình chạy. Sử dụng Agent sẵn có."));
    stop();
  }
  // Free: the station serves it until it ends.
  std::uint16_t free_port = 0;
  {
    // A throwaway server binds a port and closes when this scope ends, which gives a port that was
    // free a moment earlier.
    testing::LocalHttpServer probe_server;
    free_port = probe_server.port();
  }
  LogCapture logs;
  start({.embedded_agent = true, .agent_port = free_port});
  run_for(1s);
  ASSERT_TRUE(app_->embedded_agent_running());
  EXPECT_TRUE(logs.contains("[KIOSK-HARDWARE] >> Bắt đầu khởi động Embedded Hardware Agent tại ws://127.0.0.1:" +
                            std::to_string(free_port) + "..."));
  EXPECT_TRUE(tcp_reachable("127.0.0.1", free_port, 1.0));
  stop();
  EXPECT_FALSE(tcp_reachable("127.0.0.1", free_port, 1.0)) << "the agent stops with the station";
}

TEST_F(ReportingTest, ScanWithoutKioskWindowIsDropped) {
  // Without pairing or windows, the scan has no page and is dropped, but the status callback still
  // records the scanner state.
  start();
  app_->_on_embedded_cccd_scanned({{"full_name", "A"}}, "raw");
  app_->_on_embedded_scanner_status("DISCONNECTED", "");
  settle();
  EXPECT_EQ(app_->scanner_status(), "DISCONNECTED");
}

TEST_F(ReportingTest, OutcomesAreLoggedAndDropped) {
  pair();
  start();
  ScriptedResponse accepted = ScriptedResponse::json(202, "{}");
  ScriptedResponse dropped;
  dropped.drop_connection = true;
  struct Case {
    ScriptedResponse answer;
    const char* report_line;
    const char* heartbeat_line;  // "" when none
  };
  // On 200 both calls log success; on 202 the report logs its status line; on 503 both log status
  // and reason; on a dropped connection only each fixed error prefix is matched.
  const Case cases[] = {
      {ScriptedResponse::json(200, "{}"), "[KIOSK-REPORT] Báo cáo lỗi máy in thành công: A7",
       "[KIOSK-HEARTBEAT] Đã gửi heartbeat tức thì (Auto-resolve): printer=PAPER_EMPTY, scanner=NORMAL"},
      {accepted, "[KIOSK-REPORT] HTTP 202 khi báo lỗi máy in: Accepted", ""},
      {ScriptedResponse::json(503, "{}"),
       "[KIOSK-REPORT] Server phản hồi HTTP 503 khi báo lỗi máy in: Service Unavailable",
       "[KIOSK-HEARTBEAT] Server phản hồi HTTP 503 khi gửi heartbeat tức thì: Service Unavailable"},
      {dropped, "Lỗi report_printer_error_to_server: ", "[KIOSK-HEARTBEAT] Không thể gửi heartbeat tức thì: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report_line);
    server_.on("POST", kPrintError, c.answer);
    server_.on("POST", kHeartbeat, c.answer);
    LogCapture logs;
    app_->report_printer_error_to_server("A7", "x");
    settle();
    app_->send_heartbeat_now("PAPER_EMPTY");
    settle();
    EXPECT_TRUE(logs.contains(c.report_line));
    // An empty heartbeat_line means the case checks no heartbeat log.
    if (*c.heartbeat_line) {
      EXPECT_TRUE(logs.contains(c.heartbeat_line));
    }
  }
  server_.clear_requests();
  server_.on("POST", kScannerError, ScriptedResponse::json(404, "{}"));
  LogCapture logs;
  app_->report_scanner_error_to_server("y");
  settle();
  EXPECT_TRUE(logs.contains("[KIOSK-REPORT] Server phản hồi HTTP 404 khi báo lỗi máy quét: Not Found"));
}

}  // namespace
}  // namespace zav
