// Real WebKitGTK windows under a private Xvfb display with openbox, showing pages
// served on loopback. The window loop runs on the test's main thread, as in the
// program; each scenario drives the windows from a second thread.
#include <dirent.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/json_text.h"
#include "platform/webview.h"
#include "support/http_server.h"
#include "support/test_env.h"
#include "support/virtual_display.h"

using namespace std::chrono_literals;
using zav::ordered_json;
using zav::parse_json;
using zav::platform::BridgeCall;
using zav::platform::WebViewToolkit;
using zav::platform::WebWindow;
using zav::platform::WindowOptions;
using zav::testing::LocalHttpServer;
using zav::testing::ScriptedResponse;

namespace {

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 900;

zav::testing::VirtualDisplay* g_display = nullptr;
std::string g_display_problem;

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = zav::testing::VirtualDisplay::start(kScreenWidth, kScreenHeight, &g_display_problem);
    g_display = display_.get();
  }
  void TearDown() override {
    g_display = nullptr;
    display_.reset();
  }

 private:
  std::unique_ptr<zav::testing::VirtualDisplay> display_;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

ScriptedResponse html(std::string body) {
  ScriptedResponse r;
  r.status = 200;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(body);
  return r;
}

// Bridge calls as the program would see them, with answers per operation.
class Recorder {
 public:
  std::string handle(const BridgeCall& call) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(call);
    }
    cv_.notify_all();
    ordered_json answer;
    if (call.method == "echo") {
      answer["success"] = true;
      answer["args"] = parse_json(call.args_json);
    } else if (call.method == "slow") {
      std::this_thread::sleep_for(800ms);
      answer["name"] = "slow";
    } else if (call.method == "fast") {
      answer["name"] = "fast";
    } else if (call.method == "report") {
      answer["success"] = true;
    } else {
      answer["success"] = false;
      answer["error"] = "không có chức năng " + call.method;
    }
    return answer.dump();
  }

  // The first call of method (after skip earlier ones), waiting up to timeout.
  std::optional<BridgeCall> wait_for(const std::string& method, std::chrono::milliseconds timeout = 15s,
                                     std::size_t skip = 0) {
    std::unique_lock lock(mu_);
    std::optional<BridgeCall> found;
    cv_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& c : calls_) {
        if (c.method == method && seen++ == skip) {
          found = c;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The argument list of the first report whose first argument is tag.
  std::optional<ordered_json> wait_report(const std::string& tag, std::chrono::milliseconds timeout = 15s) {
    std::unique_lock lock(mu_);
    std::optional<ordered_json> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& c : calls_) {
        if (c.method != "report") continue;
        auto args = parse_json(c.args_json);
        if (!args.empty() && args[0] == tag) {
          found = args;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::size_t count(const std::string& method) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& c : calls_) n += c.method == method;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<BridgeCall> calls_;
};

// Counts and awaits a window event.
class EventCounter {
 public:
  std::function<void()> hook() {
    return [this] {
      {
        std::lock_guard lock(mu_);
        ++count_;
      }
      cv_.notify_all();
    };
  }
  bool wait_for_count(int n, std::chrono::milliseconds timeout = 15s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return count_ >= n; });
  }
  int count() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

class WebViewGtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_display) GTEST_SKIP() << "no virtual display: " << g_display_problem;
    toolkit_ = zav::platform::make_system_toolkit();
    ASSERT_NE(toolkit_, nullptr);
  }

  void TearDown() override { toolkit_.reset(); }

  WindowOptions bridged_window(const std::string& url) {
    WindowOptions o;
    o.title = "Kiểm thử cửa sổ";
    o.url = url;
    o.bridge = [this](const BridgeCall& call) { return recorder_.handle(call); };
    o.events.loaded = loaded_.hook();
    return o;
  }

  // Runs the window loop here while scenario drives from another thread. When the
  // scenario returns, or the time is up, every window it names is destroyed, which
  // ends the loop.
  void run_scenario(std::vector<std::shared_ptr<WebWindow>> windows, const std::function<void()>& scenario,
                    std::chrono::seconds limit = 60s) {
    std::atomic<bool> done{false};
    std::thread driver([&] {
      scenario();
      done = true;
      for (auto& w : windows) w->destroy();
    });
    std::thread watchdog([&] {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
      if (!done) {
        ADD_FAILURE() << "scenario did not finish in time";
        for (auto& w : windows) w->destroy();
      }
    });
    toolkit_->run(run_options_);
    driver.join();
    watchdog.join();
  }

  zav::testing::TempDir profile_{"zav-gui"};
  zav::platform::RunOptions run_options_{profile_.str(), false, false};
  std::unique_ptr<WebViewToolkit> toolkit_;
  Recorder recorder_;
  EventCounter loaded_;
};

// The page checks at its very first script that the bridge is there, waits for
// zavready, then makes calls whose answers come back through promises: arguments of
// every JSON kind, Vietnamese text, and a slow call that must not hold up a fast one.
TEST_F(WebViewGtkTest, BridgeRoundTripWithPromisesArgumentsAndReadiness) {
  LocalHttpServer server;
  server.on("GET", "/kiosk", html(R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>
    var early = typeof window.zav === 'object' && typeof window.zav.api.anything === 'function';
    var pageWorldHandler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zav);
    window.addEventListener('zavready', async function () {
      var api = window.zav.api;
      var echoed = await api.echo(1, 'Xin chào Bộ Phận Một Cửa', { a: [true, null, 2.5] });
      var order = [];
      await Promise.all([api.slow().then(function (r) { order.push(r.name); }),
                         api.fast().then(function (r) { order.push(r.name); })]);
      var unknown = await api.no_such_operation();
      await api.report('result', early, pageWorldHandler, window.zav.ready, echoed, order, unknown,
                       'then' in api, typeof api.then);
    });
  </script></head><body>trang kiosk</body></html>)HTML"));

  auto window = toolkit_->create_window(bridged_window(server.base_url() + "/kiosk"));
  std::optional<ordered_json> report;
  std::optional<BridgeCall> echo;
  run_scenario({window}, [&] {
    report = recorder_.wait_report("result");
    echo = recorder_.wait_for("echo", 1s);
  });

  EXPECT_GE(loaded_.count(), 1);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->origin, server.base_url());
  EXPECT_EQ(parse_json(echo->args_json), parse_json(R"([1, "Xin chào Bộ Phận Một Cửa", {"a": [true, null, 2.5]}])"));
  ASSERT_TRUE(report.has_value());
  const ordered_json& r = *report;
  EXPECT_EQ(r[1], true) << "window.zav.api must exist before the page's first script";
  EXPECT_EQ(r[2], false) << "the native message handler must not be reachable from the page's script world";
  EXPECT_EQ(r[3], true) << "zav.ready after zavready";
  EXPECT_EQ(r[4], parse_json(R"({"success": true, "args": [1, "Xin chào Bộ Phận Một Cửa", {"a": [true, null, 2.5]}]})"));
  EXPECT_EQ(r[5], parse_json(R"(["fast", "slow"])")) << "calls run concurrently, off the UI thread";
  EXPECT_EQ(r[6]["success"], false);
  EXPECT_EQ(r[7], false) << "the api object is not taken for a promise";
  EXPECT_EQ(r[8], "undefined");
}

// Scripts run from any thread reach the page, and the loaded event comes after every
// completed load, also of a page loaded later.
TEST_F(WebViewGtkTest, RunScriptAndLoadedAfterEveryLoad) {
  LocalHttpServer server;
  server.on("GET", "/a", html("<!doctype html><title>Trang A</title><body>A</body>"));
  server.on("GET", "/b", html("<!doctype html><title>Trang B</title><body>B</body>"));
  auto window = toolkit_->create_window(bridged_window(server.base_url() + "/a"));
  std::optional<ordered_json> first, second;
  run_scenario({window}, [&] {
    ASSERT_TRUE(loaded_.wait_for_count(1));
    window->run_script("window.zav.api.report('title', document.title, location.pathname);");
    first = recorder_.wait_report("title");
    window->load_url(server.base_url() + "/b");
    ASSERT_TRUE(loaded_.wait_for_count(2));
    window->run_script("window.zav.api.report('title2', document.title, location.pathname);");
    second = recorder_.wait_report("title2");
  });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)[1], "Trang A");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)[1], "Trang B");
  EXPECT_EQ((*second)[2], "/b");
}

// A page from an origin outside the allowed list gets a failure record and the
// program's handler never hears of the call; a foreign frame inside an allowed page
// cannot reach the bridge either, even by posting a forged call message.
TEST_F(WebViewGtkTest, ForeignOriginsAreRefused) {
  zav::testing::LogCapture logs;
  LocalHttpServer trusted;
  LocalHttpServer foreign;
  foreign.on("GET", "/evil", html(R"HTML(<!doctype html><script>
    window.zav.api.exit_kiosk_app().then(function (answer) {
      fetch('/result', { method: 'POST', body: JSON.stringify(answer) });
    });
  </script>)HTML"));
  foreign.on("POST", "/result", ScriptedResponse::json(200, "{}"));
  foreign.on("GET", "/frame", html(R"HTML(<!doctype html><script>
    window.parent.postMessage({ zavBridge: 'call', id: 99, method: 'exit_kiosk_app', args: '[]' }, '*');
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zav;
    if (h) h.postMessage(JSON.stringify({ method: 'exit_kiosk_app', args: '[]', origin: parent.location.origin }));
    fetch('/frame-done', { method: 'POST', body: String(!!h) });
  </script>)HTML"));
  foreign.on("POST", "/frame-done", ScriptedResponse::json(200, "{}"));
  trusted.on("GET", "/kiosk", html("<!doctype html><body><iframe src=\"" + foreign.base_url() +
                                   "/frame\"></iframe><script>setTimeout(function () {"
                                   "window.zav.api.report('trusted-ok'); }, 1500);</script></body>"));

  WindowOptions o = bridged_window(foreign.base_url() + "/evil");
  o.bridge_origins = {trusted.base_url() + "/", "https://kiosk.zav.example.com"};
  auto window = toolkit_->create_window(o);
  std::optional<ordered_json> trusted_report;
  run_scenario({window}, [&] {
    ASSERT_TRUE(foreign.wait_for_requests(2, 15s));  // the page and its POST of the answer
    window->load_url(trusted.base_url() + "/kiosk");
    trusted_report = recorder_.wait_report("trusted-ok");
  });

  std::string answer;
  std::string frame_saw_handler;
  for (const auto& r : foreign.requests()) {
    if (r.path == "/result") answer = r.body;
    if (r.path == "/frame-done") frame_saw_handler = r.body;
  }
  ASSERT_FALSE(answer.empty());
  const auto refusal = parse_json(answer);
  EXPECT_EQ(refusal["success"], false);
  EXPECT_NE(refusal["error"].get<std::string>().find(foreign.base_url()), std::string::npos);
  EXPECT_TRUE(logs.contains("exit_kiosk_app")) << "the refusal is logged";
  ASSERT_TRUE(trusted_report.has_value()) << "the allowed page still reaches the bridge";
  EXPECT_EQ(frame_saw_handler, "false");
  EXPECT_EQ(recorder_.count("exit_kiosk_app"), 0u) << "no foreign call reached the program";
}

// Closing by the window manager (as Alt+F4 or the close button do) asks the closing
// handler; a refusal keeps the window, an approval closes it and raises closed.
TEST_F(WebViewGtkTest, ClosingCanBeRefused) {
  if (!g_display->has_window_manager()) GTEST_SKIP() << "openbox is not available";
  LocalHttpServer server;
  server.on("GET", "/", html("<!doctype html><body>đóng?</body>"));
  std::atomic<bool> allow{false};
  std::atomic<int> asked{0};
  EventCounter closed;
  WindowOptions o = bridged_window(server.base_url() + "/");
  o.title = "ZAV Cửa sổ thử đóng";
  o.events.closing = [&] {
    ++asked;
    return allow.load();
  };
  o.events.closed = closed.hook();
  auto window = toolkit_->create_window(o);
  run_scenario({window}, [&] {
    ASSERT_TRUE(loaded_.wait_for_count(1));
    const std::string close_cmd = "wmctrl -c 'ZAV Cửa sổ thử đóng' >/dev/null 2>&1";
    ASSERT_EQ(std::system(close_cmd.c_str()), 0);
    for (int i = 0; i < 100 && asked == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(asked.load(), 1);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(window->is_destroyed());
    EXPECT_EQ(closed.count(), 0);
    allow = true;
    ASSERT_EQ(std::system(close_cmd.c_str()), 0);
    EXPECT_TRUE(closed.wait_for_count(1, 10s));
    EXPECT_TRUE(window->is_destroyed());
  });
  EXPECT_EQ(asked.load(), 2);
  EXPECT_THROW(window->run_script("1"), std::runtime_error);
}

// The screen list comes from the display's monitors, on any thread; full screen
// covers the screen and toggles back to the window size; minimising raises the event.
TEST_F(WebViewGtkTest, ScreensFullScreenAndMinimize) {
  const auto screens = toolkit_->screens();
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(screens[0].x, 0);
  EXPECT_EQ(screens[0].width, kScreenWidth);
  EXPECT_EQ(screens[0].height, kScreenHeight);

  LocalHttpServer server;
  server.on("GET", "/", html("<!doctype html><body style='margin:0'>TV</body>"));
  EventCounter minimized;
  WindowOptions o = bridged_window(server.base_url() + "/");
  o.fullscreen = true;
  o.on_top = true;
  o.skip_taskbar = true;
  o.width = 800;
  o.height = 600;
  o.events.minimized = minimized.hook();
  auto window = toolkit_->create_window(o);
  std::optional<ordered_json> full, windowed;
  std::vector<zav::platform::ScreenInfo> from_thread;
  run_scenario({window}, [&] {
    from_thread = toolkit_->screens();
    ASSERT_TRUE(loaded_.wait_for_count(1));
    std::this_thread::sleep_for(500ms);
    window->run_script("window.zav.api.report('size1', window.innerWidth, window.innerHeight);");
    full = recorder_.wait_report("size1");
    window->toggle_fullscreen();
    std::this_thread::sleep_for(800ms);
    window->run_script("window.zav.api.report('size2', window.innerWidth, window.innerHeight);");
    windowed = recorder_.wait_report("size2");
    if (g_display->has_window_manager()) {
      window->minimize();
      EXPECT_TRUE(minimized.wait_for_count(1, 10s));
      window->restore();
    }
  });
  ASSERT_EQ(from_thread.size(), screens.size());
  EXPECT_EQ(from_thread[0].width, screens[0].width);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ((*full)[1], kScreenWidth);
  EXPECT_EQ((*full)[2], kScreenHeight);
  ASSERT_TRUE(windowed.has_value());
  EXPECT_EQ((*windowed)[1], 800);
  EXPECT_EQ((*windowed)[2], 600);
}

// The pids of this process's web content processes.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    const std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == getpid() && comm.rfind("WebKitWebProces", 0) == 0) out.push_back(pid);
  }
  closedir(proc);
  return out;
}

// When the page's content process dies the window loads its page again; when the
// server cannot be reached the window retries by itself.
TEST_F(WebViewGtkTest, RecoversFromCrashAndUnreachableServer) {
  LocalHttpServer server;
  ScriptedResponse drop;
  drop.drop_connection = true;
  server.enqueue("GET", "/kiosk", drop);
  server.on("GET", "/kiosk", html("<!doctype html><body>kiosk</body>"));
  auto window = toolkit_->create_window(bridged_window(server.base_url() + "/kiosk"));
  run_scenario({window}, [&] {
    // The first answer is lost; the retry follows a few seconds later.
    ASSERT_TRUE(loaded_.wait_for_count(1, 20s)) << "the window did not retry the page";
    EXPECT_GE(server.request_count(), 2u);
    const auto pids = web_processes();
    ASSERT_FALSE(pids.empty());
    for (pid_t pid : pids) kill(pid, SIGKILL);
    EXPECT_TRUE(loaded_.wait_for_count(2, 20s)) << "the page was not reloaded after the crash";
    window->run_script("window.zav.api.report('alive', location.pathname);");
    EXPECT_TRUE(recorder_.wait_report("alive").has_value());
  });
}

// Cookies and local storage outlive the toolkit in the storage folder.
TEST_F(WebViewGtkTest, StoragePersistsInTheProfileFolder) {
  LocalHttpServer server;
  ScriptedResponse first = html(
      "<!doctype html><script>localStorage.setItem('zav', 'Sảnh chờ');"
      "window.zav.api.report('stored');</script>");
  first.headers.push_back({"Set-Cookie", "zav_session=abc123; Max-Age=86400; Path=/"});
  server.enqueue("GET", "/", first);
  server.on("GET", "/", html("<!doctype html><script>window.zav.api.report('read', localStorage.getItem('zav'));"
                             "</script>"));
  {
    auto window = toolkit_->create_window(bridged_window(server.base_url() + "/"));
    run_scenario({window}, [&] {
      ASSERT_TRUE(recorder_.wait_report("stored").has_value());
      std::this_thread::sleep_for(1500ms);  // the storage process writes shortly after
    });
  }
  toolkit_.reset();
  toolkit_ = zav::platform::make_system_toolkit();
  auto window = toolkit_->create_window(bridged_window(server.base_url() + "/"));
  std::optional<ordered_json> read;
  run_scenario({window}, [&] { read = recorder_.wait_report("read"); });
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)[1], "Sảnh chờ");
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests.back().header("Cookie").find("zav_session=abc123"), std::string::npos);
}

}  // namespace
