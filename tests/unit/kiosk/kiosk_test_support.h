/*
 * Supplies the fixture the kiosk tests build on. KioskAppTest turns StationOptions and its own
 * members into a KioskAppContext, so the application sees the TestClock, the fake toolkit, the
 * ScriptedPrinter through its factory, and a recorded reachability probe. Station threads sleep
 * through TestClock::sleep_for, which registers each deadline. settle() waits in real time until
 * registered sleepers equal running tasks plus enabled workers and none is due, and run_for()
 * advances deadline by deadline with a settle between steps. Tests call start(), optionally
 * open_windows(), then inspect windows, server requests and printer calls; stop() also clears the
 * global application instance.
 */
#pragma once
// A station under test: fake window toolkit, a clock that only moves when told,
// a scripted printer manager and a local HTTP server standing in for the frontend.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "desktop_apps/kiosk_app/kiosk_app.h"
#include "desktop_apps/kiosk_app/station_printer.h"
#include "platform/fake/fake_webview.h"
#include "support/http_server.h"
#include "support/station_fixture.h"

namespace zav::testing {

using namespace std::chrono_literals;

// A manual clock that also knows which sleepers are due, so a test can tell when
// every thread of the station has done what the elapsed time asked of it.
class TestClock final : public Clock {
 public:
  // Monotonic time is the zero time point plus the manual offset, so it starts at zero and changes
  // only through advance().
  time_point now() const override {
    std::lock_guard lock(mu_);
    return time_point{} + elapsed_;
  }
  wall_time wall_now() const override {
    std::lock_guard lock(mu_);
    return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
  }
  // Registers the deadline and notifies before waiting, so settled() counts this sleeper at once.
  // It answers true when the clock reached the deadline and false when the stop token ended the
  // wait first; the deadline is removed either way.
  bool sleep_for(duration d, std::stop_token stop = {}) override {
    std::unique_lock lock(mu_);
    const duration deadline = elapsed_ + d;
    // A multiset keeps equal deadlines from different threads as separate entries.
    auto it = deadlines_.insert(deadline);
    cv_.notify_all();
    const bool done = cv_.wait(lock, stop, [&] { return elapsed_ >= deadline; });
    deadlines_.erase(it);
    cv_.notify_all();
    return done;
  }
  // Wakes every sleeper so each one rechecks its own deadline.
  void advance(duration d) {
    std::lock_guard lock(mu_);
    elapsed_ += d;
    cv_.notify_all();
  }
  duration elapsed() const {
    std::lock_guard lock(mu_);
    return elapsed_;
  }
  // Exactly n sleepers, none of them due.
  bool settled(std::size_t n) const {
    // Example: with elapsed at 12 s and deadlines {12 s}, one sleeper is registered but due, so
    // the answer stays false until it wakes and sleeps again toward a later time.
    std::lock_guard lock(mu_);
    if (deadlines_.size() != n) return false;
    return deadlines_.empty() || *deadlines_.begin() > elapsed_;
  }
  // The earliest registered deadline, as an offset from the zero time point rather than from now.
  std::optional<duration> next_deadline() const {
    std::lock_guard lock(mu_);
    if (deadlines_.empty()) return std::nullopt;
    return *deadlines_.begin();
  }
  std::size_t sleepers() const {
    std::lock_guard lock(mu_);
    return deadlines_.size();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  duration elapsed_{};
  wall_time wall_start_{std::chrono::seconds(1'767'225'600)};  // 2026-01-01 00:00:00 UTC
  std::multiset<duration> deadlines_;
};

// A printer manager whose readings, purges and print results the test decides.
class ScriptedPrinter final : public StationPrinter {
 public:
  // One recorded print_ticket call with all its arguments.
  struct PrintCall {
    std::string raw;
    std::string doc_name;
    std::optional<std::string> text;
    std::optional<std::string> qr_data;
    std::optional<std::string> ticket_number;
    std::optional<ordered_json> template_;
  };

  // Readings are used in order; then the standing reading.
  void queue_readings(std::vector<std::string> readings) {
    // Queued readings are consumed before reading_ and do not replace it.
    std::lock_guard lock(mu_);
    for (auto& r : readings) queued_.push_back(std::move(r));
  }
  void set_reading(std::string reading) {
    std::lock_guard lock(mu_);
    reading_ = std::move(reading);
  }
  void fail_status(bool fail) { fail_status_ = fail; }
  void set_purge_result(int n) { purge_result_ = n; }
  void set_print_result(ordered_json r) {
    std::lock_guard lock(mu_);
    result_ = std::move(r);
  }

  int reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }
  int purges() const { return purges_; }
  std::vector<PrintCall> prints() const {
    std::lock_guard lock(mu_);
    return prints_;
  }

  ordered_json get_status() override { return {{"driver_type", "scripted"}, {"ready", true}}; }
  // Every call counts as a read, even one that throws. A failing query throws before touching the
  // queue, so queued readings survive it.
  std::string get_hardware_status() override {
    std::lock_guard lock(mu_);
    ++reads_;
    if (fail_status_) throw std::runtime_error("status query failed");
    if (!queued_.empty()) {
      std::string r = queued_.front();
      queued_.pop_front();
      return r;
    }
    return reading_;
  }
  int purge_stuck_jobs() override {
    ++purges_;
    return purge_result_;
  }
  // Records the call and returns the scripted result; the current reading plays no part here.
  ordered_json print_ticket(const std::string& raw_bytes, const std::string& doc_name,
                            const std::optional<std::string>& text_content, const std::optional<std::string>& qr_data,
                            const std::optional<std::string>& ticket_number,
                            const std::optional<ordered_json>& template_) override {
    std::lock_guard lock(mu_);
    prints_.push_back({raw_bytes, doc_name, text_content, qr_data, ticket_number, template_});
    return result_;
  }
  ordered_json config() const override { return config_; }

  // Public so that a test can swap the configuration the application reads, as the printer_name
  // check does.
  ordered_json config_ = {{"driver", "windows"}, {"printer_name", "XP-80C"}};

 private:
  mutable std::mutex mu_;
  std::deque<std::string> queued_;
  std::string reading_ = "NORMAL";
  // Atomics let the test thread set these without mu_ while station threads read them.
  std::atomic<bool> fail_status_{false};
  std::atomic<int> purge_result_{0};
  std::atomic<int> purges_{0};
  // Guarded by mu_, unlike the atomic counters.
  int reads_ = 0;
  ordered_json result_ = {{"success", true}, {"printer_name", "XP-80C"}, {"mode", "scripted"}};
  std::vector<PrintCall> prints_;
};

// Each worker flag starts off, so a test meets only the background threads it asks for; workers()
// counts the three worker flags when settling.
struct StationOptions {
  bool heartbeat = false;
  bool monitor = false;
  bool offline_sync = false;
  bool scripted_printer = true;  // false: the agent's PrinterManager from agent_config_path
  bool update_check = false;     // the update check 8 s after each kiosk page load
  bool embedded_agent = false;   // the local WebSocket agent, on agent_port
  std::uint16_t agent_port = 0;
};

class KioskAppTest : public StationFixture {
 protected:
  // Answers the three device endpoints with 200 and an empty object, so heartbeats and error
  // reports always find a route.
  KioskAppTest() {
    ok("POST", "/api/v1/devices/heartbeat/");
    ok("POST", "/api/v1/devices/report-print-error/");
    ok("POST", "/api/v1/devices/report-scanner-error/");
  }
  // Tears the application down before the members it points at are destroyed.
  ~KioskAppTest() override { stop(); }

  void ok(const std::string& method, const std::string& path, const std::string& body = "{}") {
    server_.on(method, path, ScriptedResponse::json(200, body));
  }

  // A paired station talking to the local server.
  void pair(const std::string& org = "so-tu-phap", const std::string& device = "KIOSK-01",
            const std::string& token = "tok") {
    // Empty arguments leave their variable unset, so pair("", "", "") sets only the server URL.
    env_.set("ZAV_SERVER_URL", server_.base_url());
    if (!org.empty()) env_.set("ZAV_ORG_CODE", org);
    if (!device.empty()) env_.set("ZAV_DEVICE_CODE", device);
    if (!token.empty()) env_.set("ZAV_DEVICE_TOKEN", token);
  }

  // Built afresh on each start() from the current options_.
  KioskAppContext context() {
    KioskAppContext c;
    c.toolkit = &toolkit_;
    c.clock = &clock_;
    c.agent_config_path = agent_dir_.file("agent_config.json");
    c.start_heartbeat_worker = options_.heartbeat;
    c.start_printer_monitor = options_.monitor;
    c.start_offline_sync_worker = options_.offline_sync;
    c.check_updates_after_load = options_.update_check;
    c.start_embedded_agent = options_.embedded_agent;
    c.embedded_agent_port = options_.agent_port;
    // An applied update never swaps or ends the test program.
    c.updater_runtime.emplace();
    c.updater_runtime->packaged = false;
    // Records every probe under probe_mu_ and answers server_reachable_, so tests steer
    // reachability without a network.
    c.reachability_probe = [this](const std::string& host, int port, double timeout) {
      std::lock_guard lock(probe_mu_);
      probes_.push_back({host, port, timeout});
      return server_reachable_.load();
    };
    if (options_.scripted_printer) {
      // Records each printer section it is handed and returns the shared printer_, so the test
      // keeps a handle on the printer the application uses. printer_factory_fails_ makes
      // construction throw instead.
      c.printer_factory = [this](const ordered_json& section) -> std::shared_ptr<StationPrinter> {
        printer_sections_.push_back(section);
        if (printer_factory_fails_) throw std::runtime_error("printer is not reachable");
        return printer_;
      };
    }
    return c;
  }

  // Replaces any earlier application. options_ is stored first because context() and workers()
  // read it.
  KioskDesktopApp& start(StationOptions options = {}, std::optional<std::string> org_override = std::nullopt) {
    options_ = options;
    app_ = std::make_unique<KioskDesktopApp>(org_override, std::nullopt, std::nullopt, context());
    settle();
    return *app_;
  }

  void stop() {
    app_.reset();
    // Clearing the global instance keeps the bridge from reaching an application that no longer
    // exists.
    set_kiosk_app_instance(nullptr);
  }

  // Creates the kiosk window without entering the window loop.
  std::shared_ptr<platform::FakeWebWindow> open_windows() {
    // Windows created by run() come after the current count, so the kiosk window is the first one
    // at index before.
    const std::size_t before = toolkit_.windows().size();
    // Stopping the loop first makes run() return once its windows exist instead of blocking the
    // test.
    toolkit_.stop_loop();
    app_->run();
    settle();
    kiosk_ = window(before);
    return kiosk_;
  }

  std::size_t workers() const {
    // Each enabled worker holds one clock sleeper while idle, so settle() expects it in the count.
    return (options_.heartbeat ? 1 : 0) + (options_.monitor ? 1 : 0) + (options_.offline_sync ? 1 : 0);
  }

  // Waits (real time) until every thread of the station sleeps toward a later time
  // or has ended.
  void settle() {
    // Polls every real millisecond for up to 10 s; with no application there is nothing to wait
    // for.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < limit) {
      if (!app_ || clock_.settled(app_->running_tasks() + workers())) return;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the station did not settle: " << clock_.sleepers() << " sleepers, " << app_->running_tasks()
                  << " tasks";
  }

  // Lets d pass, waking every sleeper at its own deadline in order.
  void run_for(Clock::duration d) {
    // Example: from 0, run_for(12s) with a worker due at 12 s advances to 12 s and settles, so the
    // worker runs and sleeps toward a later deadline. That deadline lies beyond the target, so the
    // loop stops and the final advance adds nothing.
    const Clock::duration target = clock_.elapsed() + d;
    while (true) {
      settle();
      auto next = clock_.next_deadline();
      if (!next || *next > target) break;
      clock_.advance(*next - clock_.elapsed());
    }
    // Moves the rest of the way, so elapsed always ends exactly at the target.
    clock_.advance(target - clock_.elapsed());
    settle();
  }

  // Answers nullptr when fewer windows exist.
  std::shared_ptr<platform::FakeWebWindow> window(std::size_t i) const {
    auto all = toolkit_.windows();
    return i < all.size() ? all[i] : nullptr;
  }
  std::shared_ptr<platform::FakeWebWindow> kiosk() const { return kiosk_; }
  std::shared_ptr<platform::FakeWebWindow> newest_window() const {
    auto all = toolkit_.windows();
    return all.empty() ? nullptr : all.back();
  }
  // Scripts run in a window that start with prefix.
  static std::vector<std::string> scripts_with(const std::shared_ptr<platform::FakeWebWindow>& w,
                                               const std::string& prefix) {
    std::vector<std::string> out;
    if (!w) return out;
    for (auto& s : w->scripts()) {
      if (s.rfind(prefix, 0) == 0) out.push_back(s);
    }
    return out;
  }

  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // The default "[]" is the empty argument list; the answer text is parsed so that tests can index
  // its fields.
  ordered_json call(const std::string& method, const std::string& args = "[]") const {
    return parse_json(KioskDesktopBridge{}.dispatch(method, args));
  }

  TestClock clock_;
  platform::FakeWebViewToolkit toolkit_;
  LocalHttpServer server_;
  TempDir agent_dir_{"zav-agent"};
  std::shared_ptr<ScriptedPrinter> printer_ = std::make_shared<ScriptedPrinter>();
  // Printer sections handed to the factory, in order.
  std::vector<ordered_json> printer_sections_;
  bool printer_factory_fails_ = false;
  // What the offline upload worker's reachability probe answers, and what it was asked.
  struct Probe {
    std::string host;
    int port;
    double timeout;
  };
  std::atomic<bool> server_reachable_{true};
  std::mutex probe_mu_;
  std::vector<Probe> probes_;
  StationOptions options_;
  std::shared_ptr<platform::FakeWebWindow> kiosk_;
  std::unique_ptr<KioskDesktopApp> app_;
};

// Paths the constructor answers with 200.
inline constexpr const char* kHeartbeat = "/api/v1/devices/heartbeat/";
inline constexpr const char* kPrintError = "/api/v1/devices/report-print-error/";
inline constexpr const char* kScannerError = "/api/v1/devices/report-scanner-error/";

}  // namespace zav::testing
