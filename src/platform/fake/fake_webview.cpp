#include "platform/fake/fake_webview.h"

#include <chrono>
#include <stdexcept>

#include "core/log.h"

namespace zav::platform {

void FakeWebWindow::record(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

void FakeWebWindow::load_url(const std::string& url) {
  std::lock_guard lock(mu_);
  options_.url = url;
  calls_.push_back("load_url:" + url);
}

void FakeWebWindow::run_script(const std::string& script) {
  std::lock_guard lock(mu_);
  // A destroyed window refuses scripts before fail_scripts is checked, and a refused script is not
  // recorded.
  if (destroyed_) throw std::runtime_error("window has been destroyed");
  if (fail_scripts) throw std::runtime_error("script failed");
  scripts_.push_back(script);
}

void FakeWebWindow::toggle_fullscreen() {
  std::lock_guard lock(mu_);
  options_.fullscreen = !options_.fullscreen;
  calls_.push_back("toggle_fullscreen");
}

void FakeWebWindow::minimize() { record("minimize"); }
void FakeWebWindow::restore() { record("restore"); }

void FakeWebWindow::destroy() {
  // The callback is called after the lock is released, so the handler can call is_destroyed or
  // calls() on this window without deadlocking on mu_.
  std::function<void()> closed;
  {
    std::lock_guard lock(mu_);
    // A second destroy does nothing, so closed fires at most once and "destroy" is recorded once.
    if (destroyed_) return;
    destroyed_ = true;
    calls_.push_back("destroy");
    closed = options_.events.closed;
  }
  if (closed) closed();
}

void FakeWebWindow::set_taskbar_visible(bool show) { record(show ? "taskbar:show" : "taskbar:hide"); }
void FakeWebWindow::set_icon(const std::string& path) { record("icon:" + path); }

bool FakeWebWindow::is_destroyed() const {
  std::lock_guard lock(mu_);
  return destroyed_;
}

std::vector<std::string> FakeWebWindow::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeWebWindow::scripts() const {
  std::lock_guard lock(mu_);
  return scripts_;
}

std::string FakeWebWindow::url() const {
  std::lock_guard lock(mu_);
  return options_.url;
}

bool FakeWebWindow::fullscreen() const {
  std::lock_guard lock(mu_);
  return options_.fullscreen;
}

bool FakeWebWindow::fire_closing() {
  // A closing handler that returns false vetoes the close and the window stays open; with no
  // handler the window always closes.
  if (options_.events.closing && !options_.events.closing()) return false;
  destroy();
  return true;
}

void FakeWebWindow::fire_minimized() {
  if (options_.events.minimized) options_.events.minimized();
}

void FakeWebWindow::fire_loaded() {
  if (options_.events.loaded) options_.events.loaded();
}

std::string FakeWebWindow::call_bridge(const std::string& method, const std::string& args_json,
                                       const std::string& origin) {
  if (!options_.bridge) throw std::runtime_error("window has no bridge");
  // The window's origin allow-list is checked first: a refused origin is logged and answered with
  // the refusal text, and the bridge function is not called.
  if (!bridge_origin_allowed(options_.bridge_origins, origin)) {
    log_refused_bridge_call(method, origin);
    return bridge_refusal(origin);
  }
  return options_.bridge(BridgeCall{method, args_json, origin});
}

void FakeWebViewToolkit::set_screens_changed_callback(std::function<void()> callback) {
  std::lock_guard lock(mu_);
  screens_changed_ = std::move(callback);
}

void FakeWebViewToolkit::fire_screens_changed() {
  std::function<void()> callback;
  {
    std::lock_guard lock(mu_);
    callback = screens_changed_;
  }
  // Runs outside the lock, so the callback may call screens() or set_screens without deadlocking.
  if (callback) callback();
}

std::vector<ScreenInfo> FakeWebViewToolkit::screens() {
  std::lock_guard lock(mu_);
  // fail_screens lets a test drive callers' error path for an unavailable screen list.
  if (fail_screens) throw std::runtime_error("screen list unavailable");
  return screens_;
}

std::shared_ptr<WebWindow> FakeWebViewToolkit::create_window(const WindowOptions& options) {
  // The window is built before the toolkit lock is taken, and every window is kept for inspection,
  // destroyed or not.
  auto w = std::make_shared<FakeWebWindow>(options);
  std::lock_guard lock(mu_);
  windows_.push_back(w);
  return w;
}

void FakeWebViewToolkit::run(const RunOptions& options) {
  std::unique_lock lock(mu_);
  runs_.push_back(options);
  // done looks at every window ever created, so one that is never destroyed keeps run waiting
  // until stop_loop. With no windows, run returns at once.
  auto done = [&] {
    if (stop_) return true;
    for (auto& w : windows_) {
      if (!w->is_destroyed()) return false;
    }
    return true;
  };
  // Windows do not know their toolkit, so the loop looks again now and then.
  while (!done()) cv_.wait_for(lock, std::chrono::milliseconds(10));
}

void FakeWebViewToolkit::set_screens(std::vector<ScreenInfo> screens) {
  std::lock_guard lock(mu_);
  screens_ = std::move(screens);
}

std::vector<std::shared_ptr<FakeWebWindow>> FakeWebViewToolkit::windows() const {
  std::lock_guard lock(mu_);
  return windows_;
}

std::vector<RunOptions> FakeWebViewToolkit::runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

void FakeWebViewToolkit::stop_loop() {
  std::lock_guard lock(mu_);
  // Setting stop_ under the lock and notifying wakes run at once instead of at its next 10 ms
  // look.
  stop_ = true;
  cv_.notify_all();
}

}  // namespace zav::platform
