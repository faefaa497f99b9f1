/*
 * Checks the kiosk's printer monitor, which waits for the kiosk window, polls a scripted printer
 * on a fake clock and debounces its status words before acting. Each confirmed change must reach
 * three places: a guarded hook call on the kiosk page, an immediate heartbeat carrying the status,
 * and, for faults only, a print-error report. The table-driven test advances one pass per reading
 * and checks all three after each pass. The other tests cover pass timing, surviving failing
 * passes, and the debouncer on its own.
 */
#include <gtest/gtest.h>

#include "desktop_apps/kiosk_app/printer_monitor.h"
#include "unit/kiosk/kiosk_test_support.h"

namespace zav {
namespace {
using namespace std::chrono_literals;

using testing::KioskAppTest;
using testing::kHeartbeat;
using testing::kPrintError;
using testing::ScriptedPrinter;
using testing::StationOptions;

// The page function the monitor calls; every expected script guards it with && so a page without
// the function ignores the call.
const std::string kHook = "window.__onPrinterStatusChanged";

class PrinterMonitorTest : public KioskAppTest {};

// Readings go in one per monitor pass; for each reading the status the monitor
// confirmed at that pass ("" when nothing changed).
TEST_F(PrinterMonitorTest, ConfirmedTransitionsReachPageServerAndHeartbeat) {
  struct Case {
    const char* name;
    std::vector<std::string> readings;
    std::vector<std::string> confirmed;
  };
  // Traced from the table: PAPER_EMPTY and PAPER_JAM confirm on the second bad reading, OFFLINE
  // and ERROR on the third, and a repeat of the confirmed word is not reported again. A NORMAL or
  // unknown reading breaks a run, so in the recovery case the UNKNOWN between two NORMALs delays
  // recovery by one pass.
  const Case cases[] = {
      {"paper out is confirmed on the second reading, once",
       {"PAPER_EMPTY", "PAPER_EMPTY", "PAPER_EMPTY"},
       {"", "PAPER_EMPTY", ""}},
      {"jam likewise", {"PAPER_JAM", "PAPER_JAM"}, {"", "PAPER_JAM"}},
      {"the error counter runs across error words",
       {"PAPER_EMPTY", "COVER_OPEN", "COVER_OPEN"},
       {"", "", "COVER_OPEN"}},
      {"offline needs three readings", {"OFFLINE", "OFFLINE", "OFFLINE", "OFFLINE"}, {"", "", "OFFLINE", ""}},
      {"error needs three readings", {"ERROR", "ERROR", "ERROR"}, {"", "", "ERROR"}},
      {"recovery needs two NORMAL readings in a row",
       {"PAPER_JAM", "PAPER_JAM", "NORMAL", "UNKNOWN", "NORMAL", "NORMAL"},
       {"", "PAPER_JAM", "", "", "", "NORMAL"}},
      {"single glitches never reach the page",
       {"PAPER_EMPTY", "NORMAL", "COVER_OPEN", "COVER_OPEN", "NORMAL", "PAPER_JAM"},
       {"", "", "", "", "", ""}},
      {"unknown words change nothing", {"UNKNOWN", "UNKNOWN", "UNKNOWN"}, {"", "", ""}},
  };
  pair();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so the heartbeat and report counts below cover this case alone.
    server_.clear_requests();
    printer_ = std::make_shared<ScriptedPrinter>();
    StationOptions options;
    options.monitor = true;
    start(options);
    auto kiosk = open_windows();
    run_for(500ms);  // the monitor sees the kiosk window
    EXPECT_EQ(app_->confirmed_printer_status(), std::nullopt) << "absent before the monitor's loop";
    // The first pass comes 2 s after the window is seen; stopping 1 ms short shows nothing was
    // read yet.
    run_for(2s - 1ms);
    EXPECT_EQ(printer_->reads(), 0);

    std::vector<std::string> hooks_seen;
    std::size_t reports = 0;
    // After a pass that confirms nothing the app reports NORMAL, so a case without confirmations
    // ends on NORMAL.
    std::string expected_status = "NORMAL";
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
      printer_->queue_readings({c.readings[i]});
      // 1 ms completes the initial wait; later passes are 3.5 s apart.
      run_for(i == 0 ? 1ms : 3500ms);
      ASSERT_EQ(printer_->reads(), static_cast<int>(i + 1));
      auto hooks = scripts_with(kiosk, kHook);
      const std::string& want = c.confirmed[i];
      if (want.empty()) {
        EXPECT_EQ(hooks.size(), hooks_seen.size()) << "reading " << i;
        continue;
      }
      expected_status = want;
      ordered_json payload = {{"status", want}, {"message", printer_monitor_message(want)}};
      ASSERT_EQ(hooks.size(), hooks_seen.size() + 1) << "reading " << i;
      EXPECT_EQ(hooks.back(), kHook + " && " + kHook + "(" + to_wire_json(payload, false) + ");");
      hooks_seen = hooks;

      auto beats = requests_to(kHeartbeat);
      ASSERT_FALSE(beats.empty());
      EXPECT_EQ(parse_json(beats.back().body)["printer_status"], want);
      auto report_requests = requests_to(kPrintError);
      // A confirmed fault adds exactly one report with ticket number "---"; a confirmed NORMAL
      // adds none.
      if (want == "NORMAL") {
        EXPECT_EQ(report_requests.size(), reports) << "recovery is not a fault";
      } else {
        ASSERT_EQ(report_requests.size(), reports + 1);
        ordered_json body = parse_json(report_requests.back().body);
        EXPECT_EQ(body["ticket_number"], "---");
        EXPECT_EQ(body["error"], printer_monitor_message(want));
        reports = report_requests.size();
      }
    }
    std::size_t confirmations = 0;
    for (auto& s : c.confirmed) confirmations += s.empty() ? 0 : 1;
    EXPECT_EQ(requests_to(kHeartbeat).size(), confirmations) << "one instant heartbeat per confirmation";
    EXPECT_EQ(app_->confirmed_printer_status(), expected_status);
    stop();
  }
}

// Trace: 40 looks for the window at 0.5 s intervals take 20 s and the 2 s wait follows, so the
// first read lands at 22 s. Three 3.5 s intervals then bring the count to 4. Even with no window,
// the first pass leaves NORMAL as the confirmed status.
TEST_F(PrinterMonitorTest, WaitsUpToTwentySecondsForTheKioskWindowThenPollsEveryThreeAndAHalf) {
  StationOptions options;
  options.monitor = true;
  start(options);
  run_for(22s - 1ms);
  EXPECT_EQ(printer_->reads(), 0) << "40 looks 0.5 s apart, then 2 s more";
  run_for(1ms);
  EXPECT_EQ(printer_->reads(), 1);
  EXPECT_EQ(app_->confirmed_printer_status(), "NORMAL");
  run_for(3500ms * 3);
  EXPECT_EQ(printer_->reads(), 4);
}

// Without a printer manager, 30 s pass with no read. After a restart with a working factory,
// passes whose status call throws still count as reads at 22 s, 25.5 s and 29 s. Once reads
// succeed, two PAPER_EMPTY passes confirm the paper fault.
TEST_F(PrinterMonitorTest, FailingPassesAndAMissingManagerKeepTheLoopGoing) {
  printer_factory_fails_ = true;
  StationOptions options;
  options.monitor = true;
  start(options);
  run_for(30s);
  EXPECT_EQ(printer_->reads(), 0) << "no printer manager: nothing to read";

  printer_factory_fails_ = false;
  stop();
  start(options);
  printer_->fail_status(true);
  run_for(22s + 3500ms * 2);
  EXPECT_EQ(printer_->reads(), 3) << "a pass that throws is followed by the next";
  printer_->fail_status(false);
  printer_->set_reading("PAPER_EMPTY");
  run_for(3500ms * 2);
  EXPECT_EQ(app_->confirmed_printer_status(), "PAPER_EMPTY");
}

// Drives the debouncer directly: BUSY, a word outside the known set, restarts both the fault run
// and the NORMAL run, and last_status keeps the last confirmed word until a new one is confirmed.
TEST(PrinterStatusDebouncer, OutsideWordsBreakBothRuns) {
  PrinterStatusDebouncer d;
  EXPECT_EQ(d.feed("PAPER_EMPTY"), std::nullopt);
  EXPECT_EQ(d.feed("BUSY"), std::nullopt);
  EXPECT_EQ(d.feed("PAPER_EMPTY"), std::nullopt) << "the bad run started again";
  EXPECT_EQ(d.feed("PAPER_EMPTY"), "PAPER_EMPTY");
  EXPECT_EQ(d.feed("NORMAL"), std::nullopt);
  EXPECT_EQ(d.feed("BUSY"), std::nullopt);
  EXPECT_EQ(d.feed("NORMAL"), std::nullopt) << "two NORMAL readings must follow each other";
  EXPECT_EQ(d.last_status(), "PAPER_EMPTY");
  EXPECT_EQ(d.feed("NORMAL"), "NORMAL");
}

}  // namespace
}  // namespace zav
