// Two monitors (Xorg with the dummy driver, switched by xrandr): windows open full
// screen on the monitor they are placed on, the toolkit reports monitors coming and
// going, and a window whose monitor comes back returns to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/json_text.h"
#include "platform/webview.h"
#include "support/http_server.h"
#include "support/virtual_display.h"

using namespace std::chrono_literals;
using zav::ordered_json;
using zav::parse_json;
using zav::platform::BridgeCall;
using zav::platform::WindowOptions;
using zav::testing::LocalHttpServer;
using zav::testing::ScriptedResponse;

namespace {

// Stays null when the two-monitor display could not start; g_display_problem then holds the reason
// and the test skips.
zav::testing::VirtualDisplay* g_display = nullptr;
std::string g_display_problem;

// Starts the two-monitor display once before any test and stops it after the last.
class TwoMonitorEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = zav::testing::VirtualDisplay::start_two_monitors(&g_display_problem);
    g_display = display_.get();
  }
  void TearDown() override {
    g_display = nullptr;
    display_.reset();
  }

 private:
  std::unique_ptr<zav::testing::VirtualDisplay> display_;
};

// Registered during static initialisation; gtest owns the environment object from here on.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TwoMonitorEnvironment);

// The latest report of each window (by its tag) and a way to wait for a new one.
class Reports {
 public:
  // Keeps only the latest report per tag (the page path, first argument) and wakes every waiter;
  // the mutex is needed because wait may run on another thread at the same time.
  std::string handle(const BridgeCall& call) {
    auto args = parse_json(call.args_json);
    {
      std::lock_guard lock(mu_);
      latest_[args.at(0).get<std::string>()] = args;
      ++count_;
    }
    cv_.notify_all();
    return R"({"success": true})";
  }
  // Waits for a report of tag satisfying ok.
  std::optional<ordered_json> wait(const std::string& tag, const std::function<bool(const ordered_json&)>& ok,
                                   std::chrono::milliseconds timeout = 15s) {
    std::unique_lock lock(mu_);
    std::optional<ordered_json> found;
    // The predicate is checked on every wake-up but sees only the latest report, so a matching
    // report replaced before the check is missed.
    cv_.wait_for(lock, timeout, [&] {
      auto it = latest_.find(tag);
      if (it != latest_.end() && ok(it->second)) found = it->second;
      return found.has_value();
    });
    if (!found) {
      auto it = latest_.find(tag);
      // On timeout the latest non-matching report is returned, so the caller's has_value passes
      // and its screen check prints the bad values; nullopt means the tag never reported.
      if (it != latest_.end()) return it->second;  // the caller's checks show what it was
    }
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, ordered_json> latest_;
  int count_ = 0;
};

TEST(TwoScreens, WindowsStayOnTheirScreenWhenMonitorsComeAndGo) {
  if (!g_display) GTEST_SKIP() << "no two-monitor display: " << g_display_problem;
  auto toolkit = zav::platform::make_system_toolkit();
  ASSERT_NE(toolkit, nullptr);

  auto screens = toolkit->screens();
  ASSERT_EQ(screens.size(), 2u);
  // Sorting by x makes the checks independent of the order screens are listed: two 1366×768
  // monitors side by side, the second at x 1366.
  std::sort(screens.begin(), screens.end(), [](auto& a, auto& b) { return a.x < b.x; });
  EXPECT_EQ(screens[0].x, 0);
  EXPECT_EQ(screens[1].x, 1366);
  EXPECT_EQ(screens[1].y, 0);
  EXPECT_EQ(screens[1].width, 1366);
  EXPECT_EQ(screens[1].height, 768);

  std::mutex mu;
  std::condition_variable cv;
  // Counts callback calls; wait_changes(n) waits up to 15 s for at least n and returns false on
  // timeout.
  int changes = 0;
  toolkit->set_screens_changed_callback([&] {
    {
      std::lock_guard lock(mu);
      ++changes;
    }
    cv.notify_all();
  });
  auto wait_changes = [&](int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 15s, [&] { return changes >= n; });
  };

  // Each page reports where it is, twice a second.
  LocalHttpServer server;
  ScriptedResponse page;
  page.content_type = "text/html; charset=utf-8";
  // Every 500 ms the page sends path, screenX, innerWidth and innerHeight through the bridge.
  page.body = "<!doctype html><body style='margin:0'><script>setInterval(function () {"
              "window.zav.api.report(location.pathname, window.screenX, window.innerWidth, window.innerHeight);"
              "}, 500);</script></body>";
  server.on("GET", "/kiosk", page);
  server.on("GET", "/tv", page);
  Reports reports;
  auto make = [&](const std::string& path, int x) {
    WindowOptions o;
    o.title = "ZAV " + path;
    o.url = server.base_url() + path;
    o.x = x;
    o.y = 0;
    o.fullscreen = true;
    o.on_top = true;
    o.skip_taskbar = true;
    // Captures reports by reference; it outlives the windows because run returns only after the
    // last window has closed.
    o.bridge = [&](const BridgeCall& c) { return reports.handle(c); };
    return toolkit->create_window(o);
  };
  auto kiosk = make("/kiosk", 0);
  auto tv = make("/tv", 1366);

  auto on_screen = [](int x) {
    // A report is [path, screenX, width, height]; a full 1366×768 at the given x means full screen
    // on that monitor.
    return [x](const ordered_json& r) { return r[1] == x && r[2] == 1366 && r[3] == 768; };
  };
  std::optional<ordered_json> kiosk_first, tv_first, tv_back;
  std::size_t screens_without = 0, screens_with = 0;
  std::atomic<bool> done{false};
  // run blocks the main thread, so all waiting happens here: first reports of both windows, remove
  // the monitor and wait for change 1, count screens, restore it and wait for change 2, count
  // again, then wait for the TV's report.
  std::thread driver([&] {
    kiosk_first = reports.wait("/kiosk", on_screen(0));
    tv_first = reports.wait("/tv", on_screen(1366));
    if (g_display->set_second_monitor(false) && wait_changes(1)) {
      screens_without = toolkit->screens().size();
      std::this_thread::sleep_for(1s);
      if (g_display->set_second_monitor(true) && wait_changes(2)) {
        screens_with = toolkit->screens().size();
        std::this_thread::sleep_for(1s);  // reports from before the return do not count
        tv_back = reports.wait("/tv", on_screen(1366));
      }
    }
    // Set before the windows are destroyed, so the watchdog, once it sees it, leaves them to the
    // driver.
    done = true;
    tv->destroy();
    kiosk->destroy();
  });
  std::thread watchdog([&] {
    // 1200 steps of 50 ms cap the test at 60 s; destroying the windows makes run return, so a
    // stuck driver fails the test instead of hanging it.
    for (int i = 0; i < 1200 && !done; ++i) std::this_thread::sleep_for(50ms);
    if (!done) {
      tv->destroy();
      kiosk->destroy();
    }
  });
  // No storage path, private mode, no developer tools.
  toolkit->run({"", true, false});
  // Joined after run so every result the driver wrote is complete before the checks below read it.
  driver.join();
  watchdog.join();

  ASSERT_TRUE(kiosk_first.has_value());
  EXPECT_TRUE(on_screen(0)(*kiosk_first)) << kiosk_first->dump();
  ASSERT_TRUE(tv_first.has_value());
  EXPECT_TRUE(on_screen(1366)(*tv_first)) << "the TV opens full screen on the second monitor: " << tv_first->dump();
  // Stays 0 when the screens-changed callback never arrived within its wait.
  EXPECT_EQ(screens_without, 1u);
  EXPECT_EQ(screens_with, 2u);
  ASSERT_TRUE(tv_back.has_value());
  EXPECT_TRUE(on_screen(1366)(*tv_back)) << "the TV goes back to its monitor: " << tv_back->dump();
}

}  // namespace
