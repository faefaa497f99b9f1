#pragma once
// The embedded web-view window toolkit: windows showing web pages, their events,
// scripts run in the pages, a bridge from page to program, the screen list and the
// window loop. Every operation may be called from any thread; implementations
// marshal onto their UI thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zav::platform {

struct ScreenInfo {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string name;
};

// One call from the page to the program: the operation name, its arguments as a
// JSON array text, and the origin of the page that made it.
struct BridgeCall {
  std::string method;
  std::string args_json;
  std::string origin;
};
// Returns the JSON text that the page's promise resolves with.
using BridgeHandler = std::function<std::string(const BridgeCall&)>;

struct WindowEvents {
  std::function<bool()> closing;  // false refuses the close
  std::function<void()> minimized;
  std::function<void()> closed;
  std::function<void()> loaded;  // after every completed page load
};

struct WindowOptions {
  std::string title;
  std::string url;
  int x = 0;
  int y = 0;
  int width = 1366;
  int height = 768;
  bool fullscreen = false;
  bool on_top = false;
  bool skip_taskbar = false;
  std::string icon_path;
  BridgeHandler bridge;  // empty: the page gets no bridge
  // Origins (scheme://host[:port], or any URL of them) whose pages may use the bridge.
  // Empty: every page may. Calls from any other origin are answered with a failure
  // record and logged; the handler never sees them.
  std::vector<std::string> bridge_origins;
  WindowEvents events;
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;
  virtual void load_url(const std::string& url) = 0;
  // Runs a script in the page. Throws std::runtime_error when the window is gone.
  virtual void run_script(const std::string& script) = 0;
  virtual void toggle_fullscreen() = 0;
  virtual void minimize() = 0;
  virtual void restore() = 0;
  virtual void destroy() = 0;
  // Taskbar lock-down: show = false hides the window from the taskbar and keeps it above all.
  virtual void set_taskbar_visible(bool show) = 0;
  virtual void set_icon(const std::string& path) = 0;
  virtual bool is_destroyed() const = 0;
};

struct RunOptions {
  std::string storage_path;  // cookies, local storage and cache persist here
  bool private_mode = false;
  bool debug = false;  // developer tools
};

class WebViewToolkit {
 public:
  virtual ~WebViewToolkit() = default;
  virtual std::string name() const = 0;
  virtual std::vector<ScreenInfo> screens() = 0;
  virtual std::shared_ptr<WebWindow> create_window(const WindowOptions& options) = 0;
  // Runs the window loop on the calling thread until the last window has closed.
  virtual void run(const RunOptions& options) = 0;
  // Called (on a thread of the toolkit, not the UI thread) after screens were added,
  // removed or rearranged, once the toolkit has put its windows back on their screens.
  virtual void set_screens_changed_callback(std::function<void()> callback) { (void)callback; }
};

// "scheme://host[:port]" of a URL, lower-cased, without the scheme's default port;
// "null" for URLs without a network origin (about:, data:, file: and malformed ones).
std::string url_origin(const std::string& url);

// Whether a page of this origin may use a bridge restricted to these origins (each an
// origin or a URL). An empty list allows every origin.
bool bridge_origin_allowed(const std::vector<std::string>& allowed, const std::string& origin);

// The answer a page gets when its origin may not use the bridge.
std::string bridge_refusal(const std::string& origin);
// Logs (warning of the logger "zav.webview") a call refused for its origin.
void log_refused_bridge_call(const std::string& method, const std::string& origin);

// The toolkit of this build, or nullptr when the build has none.
std::unique_ptr<WebViewToolkit> make_system_toolkit();

}  // namespace zav::platform
