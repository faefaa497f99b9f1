/*
 * Drives the kiosk station's desktop bridge by name through KioskDesktopBridge::dispatch. Each
 * call passes a JSON argument list as text, and the test compares the JSON text it answers.
 * BridgeTest builds on KioskAppTest: a test scripts environment variables, optional components or
 * the printer, calls start() to build the application and open_windows() to create the kiosk
 * window, then inspects the fake windows' recorded calls. loads() pulls page loads out of a
 * window's call log, and now_ms() gives the wall time the test clock reports, which hard reloads
 * carry as _ts. Timed behaviour is stepped with run_for() on the manual clock; the exit test runs
 * in a child process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "desktop_apps/kiosk_app/components.h"
#include "unit/kiosk/kiosk_test_support.h"

namespace zav {
namespace {
using namespace std::chrono_literals;

using testing::KioskAppTest;
using testing::LogCapture;
using testing::StationOptions;

// Serialises with to_wire_json and false as its flag, so the expected strings below are compared
// byte for byte, key order and separators included.
std::string wire(const ordered_json& j) { return to_wire_json(j, false); }

class BridgeTest : public KioskAppTest {
 protected:
  // Returns, in call order, the URLs a window was told to load; rfind at position 0 is a prefix
  // test, and substr(9) drops the nine characters of "load_url:".
  std::vector<std::string> loads(const std::shared_ptr<platform::FakeWebWindow>& w) const {
    std::vector<std::string> out;
    for (auto& c : w->calls()) {
      if (c.rfind("load_url:", 0) == 0) out.push_back(c.substr(9));
    }
    return out;
  }
  // Milliseconds since the epoch of the test clock's wall time. After clock_.advance(1234ms) it is
  // the wall start in milliseconds plus 1234, which is the _ts value a hard reload appends.
  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch()).count();
  }
};

// Runs with no application: the global instance must be null, so every operation answers from the
// bridge alone. Each case pins the full answer text, including the fail-closed printer record and
// the fixed version record.
TEST_F(BridgeTest, AnswersBeforeTheApplicationExists) {
  ASSERT_EQ(kiosk_app_instance(), nullptr);
  // The update operations need no application; without an updater they ask no server.
  OptionalComponents components;
  components.updater = false;
  set_optional_components(components);
  const std::string not_ready = R"({"success": false, "error": "App chưa khởi tạo"})";
  const std::pair<const char*, std::string> cases[] = {
      {"get_app_version_info",
       R"({"app_code": "kiosk_station", "app_name": "ZAV Kiosk Station", "current_version": "1.0.122", "is_frozen": false})"},
      {"check_for_updates", R"({"success": false, "error": "Module updater không khả dụng", "has_update": false})"},
      {"perform_app_update", R"({"success": false, "error": "Module updater không khả dụng"})"},
      {"toggle_tv_screen", R"({"active": false, "message": "App chưa khởi tạo"})"},
      {"swap_screens", R"({"success": false, "message": "App chưa khởi tạo"})"},
      {"toggle_kiosk_fullscreen", R"({"fullscreen": true})"},
      {"minimize_kiosk", R"({"success": false})"},
      {"reload_kiosk", R"({"success": false, "message": "Kiosk window not ready"})"},
      {"reload_tv", R"({"success": false, "message": "TV window not ready"})"},
      {"reload_all",
       R"({"success": false, "kiosk": {"success": false, "message": "Kiosk window not ready"}, "tv": {"success": false, "message": "TV window not ready"}})"},
      {"get_printer_status",
       R"({"success": false, "ready": false, "hardware_status": "UNKNOWN", "error": "Kiosk Station chưa sẵn sàng hoặc chưa khởi tạo xong"})"},
      {"issue_ticket", not_ready},
      {"get_offline_stats", not_ready},
      {"sync_offline_now", not_ready},
      {"test_print", not_ready},
      {"exit_kiosk_app", R"({"success": false})"},
  };
  // A fresh bridge object serves each call, and the method name is streamed into the failure
  // message so that a mismatch names its case.
  for (const auto& [method, want] : cases) {
    EXPECT_EQ(KioskDesktopBridge{}.dispatch(method, "[]"), want) << method;
  }
  // Operations that take arguments get well-formed ones here, so the answer shows the missing
  // application rather than an argument error.
  EXPECT_EQ(KioskDesktopBridge{}.dispatch("set_screen_mapping", "[0, 1]"),
            R"({"success": false, "message": "App chưa khởi tạo"})");
  EXPECT_EQ(KioskDesktopBridge{}.dispatch("print_ticket", "[{}]"), not_ready);
  EXPECT_EQ(KioskDesktopBridge{}.dispatch("issue_offline_ticket", "[{}]"), not_ready);
  // The hardware overview still reports success and NORMAL readings with no application behind it,
  // while get_printer_status above answers success false.
  ordered_json hw = call("get_hardware_status");
  EXPECT_EQ(hw["success"], true) << "the overview is fail-open";
  EXPECT_EQ(hw["hardware_status"], "NORMAL");
  EXPECT_EQ(hw["scanner_status"], "NORMAL");
}

// start() builds an application but opens no window, so these failures come from argument checking
// or unknown names. The inputs are bad JSON, an object instead of a list, wrong counts, wrong
// types, a float far out of integer range and a non-object ticket. Each must answer success false
// with a non-empty error string.
TEST_F(BridgeTest, BadCallsAnswerFailureRecords) {
  start();
  const std::pair<const char*, const char*> cases[] = {
      {"no_such_operation", "[]"},
      {"reload_kiosk", "{not json"},
      {"reload_kiosk", R"({"hard": true})"},
      {"reload_kiosk", "[true, 1]"},
      {"set_screen_mapping", "[1]"},
      {"set_screen_mapping", R"(["left", 1])"},
      {"set_screen_mapping", "[1.5e300, 1]"},
      {"print_ticket", "[]"},
      {"print_ticket", R"(["A001"])"},
      {"save_pairing_config", "[]"},
      {"save_pairing_config", R"([["org"]])"},
      {"set_autostart_enabled", "[]"},
      {"get_config", "[1]"},
  };
  for (const auto& [method, args] : cases) {
    ordered_json r = parse_json(KioskDesktopBridge{}.dispatch(method, args));
    EXPECT_EQ(r["success"], false) << method << " " << args;
    EXPECT_TRUE(r["error"].is_string() && !r["error"].get<std::string>().empty()) << method << " " << args;
  }
  // An empty argument string is read as [] and so reaches the window check, which answers the
  // window-not-ready record instead of an argument error.
  EXPECT_EQ(call("reload_kiosk", "")["message"], "Kiosk window not ready") << "no arguments at all is an empty list";
  EXPECT_FALSE(std::filesystem::exists(kiosk_config_file())) << "a refused pairing wrote nothing";
}

// The command-line organisation override wins inside the running application, while
// get_kiosk_config reports the stored configuration, here taken from the environment variable.
// paired is true with only an organisation code, and get_config answers the same record.
TEST_F(BridgeTest, KioskConfigIsTheStoredOneNotTheOverride) {
  env_.set("ZAV_ORG_CODE", "env-org");
  start({}, std::string("cli-org"));
  EXPECT_EQ(app_->kiosk_cfg().org_code, "cli-org");
  const std::string want = wire({{"org_code", "env-org"},
                                 {"device_code", ""},
                                 {"server_url", default_frontend_url()},
                                 {"device_token", ""},
                                 {"paired", true}});
  EXPECT_EQ(wire(call("get_kiosk_config")), want);
  EXPECT_EQ(wire(call("get_config")), want);
}

// The save trims the organisation code and keeps the server URL when the third argument is empty.
// It turns the token into activate_token on the kiosk URL, and each open page loads its new URL
// exactly once. The second half makes the save fail and checks that nothing reloads and the
// in-memory code stays.
TEST_F(BridgeTest, SavingAPairingReloadsBothPagesAndAFailedSaveNeither) {
  env_.set("ZAV_SERVER_URL", server_.base_url());
  start();
  auto kiosk = open_windows();
  EXPECT_EQ(kiosk->url(), server_.base_url() + "/kiosk") << "unpaired: the pairing portal";
  // The TV window is opened through the bridge, and newest_window() then returns it because it was
  // created last.
  ASSERT_EQ(call("toggle_tv_screen")["active"], true);
  auto tv = newest_window();

  ordered_json r = call("save_pairing_config", R"([" so-tu-phap ", "KIOSK-01", "", "tok"])");
  EXPECT_EQ(wire(r), R"({"success": true})");
  EXPECT_EQ(loads(kiosk), std::vector<std::string>{server_.base_url() + "/so-tu-phap/kiosk?device=KIOSK-01&activate_token=tok"});
  EXPECT_EQ(loads(tv), std::vector<std::string>{server_.base_url() + "/so-tu-phap/tv?kiosk=KIOSK-01"});
  EXPECT_EQ(load_kiosk_config().org_code, "so-tu-phap");

  // A plain file named blocker makes blocker/profile impossible to create as a directory, so
  // writing the pairing file fails.
  testing::write_text_file(profile_.file("blocker"), "x");
  set_profile_dir_for_testing(profile_.file("blocker/profile"));
  r = call("save_pairing_config", R"(["other", "K2"])");
  // A failed save answers only success false, with no error field.
  EXPECT_EQ(wire(r), R"({"success": false})");
  EXPECT_EQ(loads(kiosk).size(), 1u);
  EXPECT_EQ(loads(tv).size(), 1u);
  EXPECT_EQ(app_->kiosk_cfg().org_code, "so-tu-phap");
  // Points the profile folder back at the fixture's folder so that later steps stop writing under
  // the blocker.
  set_profile_dir_for_testing(profile_.str());
}

// Resetting deletes the stored pairing and sends the kiosk back to the pairing portal. The TV page
// is not reloaded, but its URL is already the unpaired /tv one for its next load.
TEST_F(BridgeTest, ResetPairingReloadsOnlyTheKiosk) {
  env_.set("ZAV_SERVER_URL", server_.base_url());
  ASSERT_TRUE(save_kiosk_config("so-tu-phap", "KIOSK-01"));
  start();
  auto kiosk = open_windows();
  ASSERT_EQ(call("toggle_tv_screen")["active"], true);
  auto tv = newest_window();
  EXPECT_EQ(wire(call("reset_pairing")), R"({"success": true, "message": "Đã xóa cấu hình ghép đôi"})");
  EXPECT_FALSE(std::filesystem::exists(kiosk_config_file()));
  EXPECT_EQ(loads(kiosk), std::vector<std::string>{server_.base_url() + "/kiosk"});
  EXPECT_TRUE(loads(tv).empty());
  EXPECT_EQ(app_->tv_url(), server_.base_url() + "/tv");
}

// A reload with no arguments is hard and appends _ts set to the test clock's wall milliseconds,
// while [false] reloads the plain URL. The separator follows the URL: & after the paired URL's
// query, ? on the bare portal URL.
TEST_F(BridgeTest, ReloadsBustTheCache) {
  // The empty token argument makes pair() skip ZAV_DEVICE_TOKEN.
  pair("so-tu-phap", "KIOSK-01", "");
  start();
  auto kiosk = open_windows();
  // Moving the clock before the reload means _ts must come from the clock at reload time, not from
  // start-up.
  clock_.advance(1234ms);
  LogCapture logs;
  EXPECT_EQ(wire(call("reload_kiosk")), R"({"success": true})");
  EXPECT_EQ(loads(kiosk).back(), app_->kiosk_url() + "&_ts=" + std::to_string(now_ms()));
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Đã reload màn hình Kiosk (hard=True)"));
  EXPECT_EQ(wire(call("reload_kiosk", "[false]")), R"({"success": true})");
  EXPECT_EQ(loads(kiosk).back(), app_->kiosk_url());
  EXPECT_TRUE(logs.contains("(hard=False)"));

  // With no TV window, reload_all still answers success true; only its tv part fails.
  EXPECT_EQ(wire(call("reload_all")),
            R"({"success": true, "kiosk": {"success": true}, "tv": {"success": false, "message": "TV window not ready"}})");
  ASSERT_EQ(call("toggle_tv_screen")["active"], true);
  auto tv = newest_window();
  // A truthy first argument, here 1, makes both reloads hard.
  EXPECT_EQ(wire(call("reload_all", "[1]")), R"({"success": true, "kiosk": {"success": true}, "tv": {"success": true}})");
  EXPECT_EQ(loads(tv).back(), app_->tv_url() + "&_ts=" + std::to_string(now_ms()));

  stop();
  // Removing only the organisation code leaves the server URL in place, so the restarted kiosk
  // loads the unpaired portal on the local server.
  env_.unset("ZAV_ORG_CODE");
  start();
  kiosk = open_windows();
  call("reload_kiosk", "[true]");
  EXPECT_EQ(loads(kiosk).back(), server_.base_url() + "/kiosk?_ts=" + std::to_string(now_ms()))
      << "the pairing portal has no query yet";
}

// autostart_ comes from the fixture base. Each set or toggle answers the state it leaves, and
// after the toggle the marker file holds enabled false as JSON.
TEST_F(BridgeTest, AutostartOperations) {
  EXPECT_EQ(wire(call("get_autostart_status")), R"({"enabled": false})");
  EXPECT_EQ(wire(call("set_autostart_enabled", "[true]")), R"({"success": true, "enabled": true})");
  EXPECT_EQ(wire(call("toggle_autostart")), R"({"success": true, "enabled": false})");
  EXPECT_EQ(parse_json(testing::read_text_file(autostart_marker_file()))["enabled"], false);
  // The string "yes" is taken as true.
  EXPECT_EQ(wire(call("set_autostart_enabled", R"(["yes"])")), R"({"success": true, "enabled": true})");
  // With the autostart backend failing, the toggle answers success false and enabled false, and
  // the status reads false afterwards.
  autostart_.fail = true;
  EXPECT_EQ(wire(call("toggle_autostart")), R"({"success": false, "enabled": false})");
  EXPECT_EQ(wire(call("get_autostart_status")), R"({"enabled": false})");
}

TEST_F(BridgeTest, PrinterStatusIsFailClosedAndTheOverviewFailOpen) {
  // Each case pairs a printer reading with the exact get_printer_status answer and with the
  // hardware_status the overview should show.
  struct Case {
    const char* reading;  // "" makes the query throw
    std::string printer_status;
    std::string overview_status;
  };
  const Case cases[] = {
      {"NORMAL",
       R"({"success": true, "ready": true, "hardware_status": "NORMAL", "printer_name": "XP-80C", "message": "Máy in sẵn sàng"})",
       "NORMAL"},
      {"PAPER_EMPTY",
       R"({"success": true, "ready": false, "hardware_status": "PAPER_EMPTY", "printer_name": "XP-80C", "message": "Máy in nhiệt hết giấy!"})",
       "PAPER_EMPTY"},
      {"PAPER_JAM",
       R"({"success": true, "ready": false, "hardware_status": "PAPER_JAM", "printer_name": "XP-80C", "message": "Máy in nhiệt đang bị kẹt giấy!"})",
       "PAPER_JAM"},
      {"COVER_OPEN",
       R"({"success": true, "ready": false, "hardware_status": "COVER_OPEN", "printer_name": "XP-80C", "message": "Máy in nhiệt đang mở nắp!"})",
       "COVER_OPEN"},
      {"OFFLINE",
       R"({"success": true, "ready": false, "hardware_status": "OFFLINE", "printer_name": "XP-80C", "message": "Máy in gặp sự cố kết nối"})",
       "OFFLINE"},
      {"", R"({"success": false, "ready": false, "hardware_status": "ERROR", "error": "status query failed"})", "NORMAL"},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reading);
    // An empty reading sets fail_status, so get_hardware_status throws. The printer answer then
    // becomes the ERROR record, while the overview stays NORMAL.
    printer_->fail_status(!*c.reading);
    printer_->set_reading(c.reading);
    EXPECT_EQ(wire(call("get_printer_status")), c.printer_status);
    ordered_json hw = call("get_hardware_status");
    EXPECT_EQ(hw["hardware_status"], c.overview_status);
    // printer_ready follows the overview status: it is true only for NORMAL.
    EXPECT_EQ(hw["printer_ready"], c.overview_status == "NORMAL");
  }
  printer_->fail_status(false);
  // A configuration with no printer_name is reported as "default".
  printer_->config_ = {{"driver", "network"}};
  EXPECT_EQ(call("get_printer_status")["printer_name"], "default");

  // Feeds a scanner reading as the embedded scanner would; settle() lets the station's threads
  // come to rest before the overview is read.
  app_->_on_embedded_scanner_status("DISCONNECTED", "");
  settle();
  ordered_json hw = call("get_hardware_status");
  // Iterating an ordered_json walks keys in insertion order, so this pins the key order of the
  // overview record.
  std::vector<std::string> keys;
  for (auto it = hw.begin(); it != hw.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "embedded", "connected", "printers", "default_printer",
                                            "com_ports", "hardware_status", "printer_ready", "scanner_status",
                                            "scanner_ready"}));
  EXPECT_EQ(hw["embedded"], true);
  EXPECT_EQ(hw["scanner_status"], "DISCONNECTED");
  EXPECT_EQ(hw["scanner_ready"], false);

  stop();
  // The factory now throws, and the driver and COM port listers are off, so the application starts
  // with no printer at all.
  printer_factory_fails_ = true;
  OptionalComponents components;
  components.printer_drivers = false;
  components.com_port_lister = false;
  set_optional_components(components);
  start();
  EXPECT_EQ(wire(call("get_printer_status")),
            R"({"success": false, "ready": false, "hardware_status": "UNKNOWN", "error": "Máy in chưa được cấu hình trên Kiosk này"})");
  hw = call("get_hardware_status");
  EXPECT_EQ(hw["embedded"], false);
  EXPECT_EQ(hw["connected"], false);
  EXPECT_EQ(hw["printers"], ordered_json::array());
  EXPECT_EQ(hw["default_printer"], "");
  EXPECT_EQ(hw["com_ports"], ordered_json::array());
  // Even with nothing detected, the overview stays NORMAL.
  EXPECT_EQ(hw["hardware_status"], "NORMAL");
}

// While fullscreen, minimising shows the taskbar first, and a system minimise event brings the
// window back after 100 ms. After fullscreen is toggled off, the same event leaves the window
// minimised.
TEST_F(BridgeTest, FullScreenAndMinimiseWithTheGuard) {
  start();
  auto kiosk = open_windows();
  EXPECT_EQ(wire(call("minimize_kiosk")), R"({"success": true})");
  auto calls = kiosk->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "taskbar:show");
  EXPECT_EQ(calls.back(), "minimize");
  kiosk->fire_minimized();  // what the system does next
  // 99 ms is the last moment before the restore; one more millisecond crosses the 0.1 s guard.
  run_for(99ms);
  EXPECT_EQ(kiosk->calls().back(), "minimize");
  run_for(1ms);
  EXPECT_EQ(kiosk->calls().back(), "restore") << "locked kiosk comes back 0.1 s later";

  EXPECT_EQ(wire(call("toggle_kiosk_fullscreen")), R"({"fullscreen": false})");
  EXPECT_FALSE(app_->is_fullscreen);
  EXPECT_FALSE(kiosk->fullscreen());
  EXPECT_EQ(kiosk->calls().back(), "taskbar:show");
  call("minimize_kiosk");
  kiosk->fire_minimized();
  run_for(1s);
  EXPECT_EQ(kiosk->calls().back(), "minimize") << "the technician's window stays minimised";

  EXPECT_EQ(wire(call("toggle_kiosk_fullscreen")), R"({"fullscreen": true})");
  // Entering fullscreen again hides the taskbar.
  EXPECT_EQ(kiosk->calls().back(), "taskbar:hide");
}

// With the offline store component off, both issuing operations share one error. Stats still
// answer success with zero unsynced tickets, and a manual sync answers that the store is not
// ready.
TEST_F(BridgeTest, OfflineOperationsAnswerTheStoreAbsentRecords) {
  OptionalComponents components;
  components.offline_store = false;
  set_optional_components(components);
  start();
  EXPECT_EQ(KioskDesktopBridge{}.dispatch("issue_offline_ticket", "[{}]"),
            R"({"success": false, "error": "OfflineManager không khả dụng"})");
  EXPECT_EQ(KioskDesktopBridge{}.dispatch("issue_ticket", R"(["c1", "POLICY_PRIORITY"])"),
            R"({"success": false, "error": "OfflineManager không khả dụng"})");
  EXPECT_EQ(KioskDesktopBridge{}.dispatch("get_offline_stats", "[]"), R"({"success": true, "unsynced_count": 0})");
  EXPECT_EQ(KioskDesktopBridge{}.dispatch("sync_offline_now", "[]"),
            R"({"success": false, "error": "OfflineManager chưa sẵn sàng"})");
}

// pair() with its defaults gives a paired station. print_ticket names the document after the
// ticket_number field, while test_print takes one string argument and prints ticket number
// TEST-01.
TEST_F(BridgeTest, PrintAndTestPrintThroughTheBridge) {
  pair();
  start();
  ordered_json r = call("print_ticket", R"([{"ticket_number": "A9", "template": {"show_qr": false}}])");
  EXPECT_EQ(r["success"], true);
  r = call("test_print", R"(["Máy khác"])");
  EXPECT_EQ(r["success"], true);
  ASSERT_EQ(printer_->prints().size(), 2u);
  EXPECT_EQ(printer_->prints()[0].doc_name, "ZAV_Ticket_A9");
  EXPECT_EQ(printer_->prints()[1].doc_name, "ZAV_Ticket_TEST-01");
}

// The screens are given out of order: the 1366x768 one at the origin is listed first, marked
// primary and labelled, and the other follows. By default index 0 serves the kiosk and index 1 the
// TV.
TEST_F(BridgeTest, ScreensInfo) {
  toolkit_.set_screens({{1920, 0, 1920, 1080, "b"}, {0, 0, 1366, 768, "a"}});
  start();
  // autostart_enabled in the answer is false because no autostart entry exists; this guards that
  // precondition.
  ASSERT_TRUE(autostart_.entries.empty());
  EXPECT_EQ(
      KioskDesktopBridge{}.dispatch("get_screens_info", "[]"),
      R"x({"count": 2, "screens": [{"index": 0, "label": "Màn 1: 1366x768 (Chính)", "width": 1366, "height": 768, "x": 0, "y": 0, "is_primary": true}, )x"
      R"x({"index": 1, "label": "Màn 2: 1920x1080", "width": 1920, "height": 1080, "x": 1920, "y": 0, "is_primary": false}], )x"
      R"x("kiosk_screen_index": 0, "tv_screen_index": 1, "tv_active": false, "tv_auto_start": false, "autostart_enabled": false})x");
}

// The exit ends the process, so it runs in a child process.
TEST_F(BridgeTest, ExitClosesBothWindowsAndEndsTheProcessWithCodeZero) {
  // The threadsafe style re-runs the test binary for the child, so the child builds its own
  // fixture state before entering the block.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child writes markers to stderr, and the pattern matches them in order: the exit answer
  // with both exit flags set, the TV alive at 299 ms, both windows destroyed at 300 ms, and the
  // process alive at 799 ms. The final millisecond to 800 ms must end the process with code 0
  // during the sleep; reaching std::exit(3) fails the expectation.
  EXPECT_EXIT(
      {
        toolkit_.set_screens({{0, 0, 1920, 1080, "a"}, {1920, 0, 1920, 1080, "b"}});
        start();
        auto kiosk = open_windows();
        call("toggle_tv_screen");
        auto tv = newest_window();
        const std::string answer = KioskDesktopBridge{}.dispatch("exit_kiosk_app", "[]");
        std::fprintf(stderr, "answer=%s flags=%d%d\n", answer.c_str(), app_->allow_exit.load() ? 1 : 0,
                     app_->allow_tv_close.load() ? 1 : 0);
        settle();
        run_for(299ms);
        std::fprintf(stderr, "at 0.299 s tv destroyed=%d\n", tv->is_destroyed() ? 1 : 0);
        run_for(1ms);
        std::fprintf(stderr, "windows destroyed tv=%d kiosk=%d\n", tv->is_destroyed() ? 1 : 0,
                     kiosk->is_destroyed() ? 1 : 0);
        run_for(499ms);
        std::fprintf(stderr, "alive at 0.799 s\n");
        clock_.advance(1ms);
        std::this_thread::sleep_for(10s);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0),
      "answer=\\{\"success\": true\\} flags=11\n.*at 0.299 s tv destroyed=0\n.*windows destroyed tv=1 "
      "kiosk=1\n.*alive at 0.799 s");
}

}  // namespace
}  // namespace zav
