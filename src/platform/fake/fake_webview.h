#pragma once
// A toolkit that opens no windows: it records every call and lets tests fire the
// events a real toolkit would. Also the headless backend of the program.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/webview.h"

namespace zav::platform {

class FakeWebWindow final : public WebWindow {
 public:
  explicit FakeWebWindow(WindowOptions options) : options_(std::move(options)) {}

  void load_url(const std::string& url) override;
  void run_script(const std::string& script) override;
  void toggle_fullscreen() override;
  void minimize() override;
  void restore() override;
  void destroy() override;
  void set_taskbar_visible(bool show) override;
  void set_icon(const std::string& path) override;
  bool is_destroyed() const override;

  // Test side: what happened and the events.
  const WindowOptions& options() const { return options_; }
  std::vector<std::string> calls() const;  // "load_url:<url>", "minimize", ...
  std::vector<std::string> scripts() const;
  std::string url() const;
  bool fullscreen() const;
  bool fire_closing();  // true when the close went ahead (the window is then destroyed)
  void fire_minimized();
  void fire_loaded();
  // Calls the page bridge as a page of the given origin would (refused, like the real
  // toolkit does, when the window restricts the bridge to other origins).
  std::string call_bridge(const std::string& method, const std::string& args_json, const std::string& origin = "");

  bool fail_scripts = false;

 private:
  void record(std::string call);
  mutable std::mutex mu_;
  WindowOptions options_;
  std::vector<std::string> calls_;
  std::vector<std::string> scripts_;
  bool destroyed_ = false;
};

class FakeWebViewToolkit final : public WebViewToolkit {
 public:
  std::string name() const override { return "fake"; }
  std::vector<ScreenInfo> screens() override;
  std::shared_ptr<WebWindow> create_window(const WindowOptions& options) override;
  // Returns at once when no window is open or when stop_loop() is called.
  void run(const RunOptions& options) override;

  void set_screens_changed_callback(std::function<void()> callback) override;

  void set_screens(std::vector<ScreenInfo> screens);
  // What the toolkit does after screens were added or removed: calls the callback.
  void fire_screens_changed();
  std::vector<std::shared_ptr<FakeWebWindow>> windows() const;
  std::vector<RunOptions> runs() const;
  void stop_loop();
  bool fail_screens = false;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ScreenInfo> screens_{{0, 0, 1920, 1080, "fake-0"}};
  std::vector<std::shared_ptr<FakeWebWindow>> windows_;
  std::vector<RunOptions> runs_;
  std::function<void()> screens_changed_;
  bool stop_ = false;
  friend class FakeWebWindow;
};

}  // namespace zav::platform
