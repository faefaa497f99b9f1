// The web-view toolkit over WebKitGTK 4.1 (GTK 3).
//
// Threads: GTK is used from one thread only, the one that created the toolkit (the
// UI thread). Every operation called from another thread is queued onto the UI
// thread's main context and waited for while the window loop runs; before the loop
// runs it is queued and happens once it does. Window events other than closing are
// delivered on one event thread of the toolkit, in order, so that a slow handler
// never freezes the windows; closing is asked on the UI thread because its answer
// decides the close. Bridge calls run each on a thread of their own.
//
// Windows created before run() are built when run() starts, because the storage
// settings come with run() and WebKit needs them before its first web view.
#include "platform/gtk/webview_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/json_text.h"
#include "core/log.h"
#include "platform/gtk/bridge_scripts.h"
#include "platform/unicode.h"

namespace zav::platform::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Logger& wlog() { return get_logger("zav.webview"); }

// ---------------------------------------------------------------------------
// The UI thread and its queue

std::thread::id g_ui_thread;
// Set only around gtk_main in run(). on_ui stops waiting once it is false, because queued tasks
// cannot run without a loop.
std::atomic<bool> g_loop_running{false};

// Before make_gtk_toolkit sets g_ui_thread it holds a default id, which equals no thread's id, so
// every caller counts as off the UI thread.
bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

// One queued UI operation. done, when present, is set after fn returns or throws, so a waiting
// caller is released either way.
struct UiTask {
  std::function<void()> fn;
  std::shared_ptr<std::promise<void>> done;
};

// Idle callback on the UI thread. It owns the task so the task is freed in every case, and it
// swallows exceptions so none unwinds through GLib's C frames.
gboolean run_ui_task(gpointer data) {
  std::unique_ptr<UiTask> task(static_cast<UiTask*>(data));
  try {
    task->fn();
  } catch (const std::exception& e) {
    wlog().debug(std::string("Lỗi tác vụ giao diện: ") + e.what());
  } catch (...) {
  }
  if (task->done) task->done->set_value();
  return G_SOURCE_REMOVE;
}

// Queues fn on the UI thread's main context (never runs it on the caller's thread).
void post_ui(std::function<void()> fn, std::shared_ptr<std::promise<void>> done = nullptr) {
  // A fresh idle source on the default main context can be attached from any thread, which is what
  // lets other threads queue work. Its default priority puts the task on a par with timers instead
  // of behind them.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_ui_task, new UiTask{std::move(fn), std::move(done)}, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Runs fn on the UI thread: directly when already there; otherwise queued and waited
// for while the loop runs (bounded, so a handler that blocks the UI thread on this
// caller cannot deadlock both).
void on_ui(std::function<void()> fn) {
  // Inline on the UI thread: queuing and then waiting there would block the very loop that has to
  // run the task.
  if (on_ui_thread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  post_ui(std::move(fn), done);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls every 20 ms instead of one long wait, so a loop that stops meanwhile, or the 10 s
  // deadline, ends the wait early. The task stays queued and runs whenever a loop dispatches it.
  while (future.wait_for(20ms) != std::future_status::ready) {
    if (!g_loop_running.load() || std::chrono::steady_clock::now() > deadline) return;
  }
}

// ---------------------------------------------------------------------------
// Event thread: window events delivered in order, off the UI thread.

class EventQueue {
 public:
  // The worker starts inside the constructor and uses mu_, cv_ and queue_. These are declared
  // before thread_, so they are built first.
  EventQueue() : thread_([this](std::stop_token st) { loop(st); }) {}
  // Wakes the worker with a stop request; the jthread member then joins it. Events still queued
  // are dropped, because the loop checks the stop flag before taking work.
  ~EventQueue() {
    thread_.request_stop();
    cv_.notify_all();
  }
  void push(std::function<void()> fn) {
    // Empty functions are skipped, so callers can push an unset event handler without checking it
    // first.
    if (!fn) return;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }

 private:
  void loop(std::stop_token st) {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return st.stop_requested() || !queue_.empty(); });
        if (st.stop_requested()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      // The handler runs outside the lock, so it may push further events without deadlocking.
      try {
        fn();
      } catch (const std::exception& e) {
        wlog().warning(std::string("Lỗi xử lý sự kiện cửa sổ: ") + e.what());
      } catch (...) {
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::jthread thread_;
};

// ---------------------------------------------------------------------------
// Helpers

std::string ascii_slug(const std::string& title) {
  // Turns a window title into a file name. NFKD splits accented letters into a base letter plus
  // marks, and the marks are dropped. ASCII letters and digits are kept in lower case, and each
  // run of anything else becomes one dash. Example: "Café No. 5" gives "cafe-no-5"; a title with
  // nothing left gives "window".
  std::string folded = nfkd(title);
  std::string out;
  bool dash = false;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(folded[i]);
    // "đ" and "Đ" have no decomposition.
    if (c == 0xC4 && i + 1 < folded.size() &&
        (static_cast<unsigned char>(folded[i + 1]) == 0x91 || static_cast<unsigned char>(folded[i + 1]) == 0x90)) {
      // The two bytes are C4 91 and C4 90 in UTF-8; both are consumed and a plain d is written.
      out += 'd';
      dash = false;
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if ((c & 0xC0) == 0x80) continue;  // continuation byte of a mark or other letter
      // Combining marks (U+0300..U+036F) are dropped, other letters become a dash.
      if (c == 0xCC || (c == 0xCD && i + 1 < folded.size() && static_cast<unsigned char>(folded[i + 1]) < 0xB0)) {
        continue;
      }
    }
    // The < 0x80 test keeps locale-dependent letters above ASCII out, so the name stays plain
    // ASCII.
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(std::tolower(c));
      dash = false;
    } else if (!dash && !out.empty()) {
      out += '-';
      dash = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? std::string("window") : out;
}

// Both strings land in element text, where escaping < and & is enough to keep them from forming
// markup. The URL also gets > and the double quote escaped.
std::string error_page_html(const std::string& url, const std::string& reason, int retry_seconds) {
  std::string safe_url;
  for (char c : url) {
    if (c == '<') safe_url += "&lt;";
    else if (c == '>') safe_url += "&gt;";
    else if (c == '&') safe_url += "&amp;";
    else if (c == '"') safe_url += "&quot;";
    else safe_url += c;
  }
  std::string safe_reason;
  for (char c : reason) {
    if (c == '<') safe_reason += "&lt;";
    else if (c == '&') safe_reason += "&amp;";
    else safe_reason += c;
  }
  // retry_seconds is the delay schedule_retry has just chosen, so the notice tells when the reload
  // will really happen.
  return "<!doctype html><html lang=\"vi\"><head><meta charset=\"utf-8\"><title>Đang kết nối lại</title>"
         "<style>html,body{height:100%;margin:0}body{display:flex;align-items:center;justify-content:center;"
         "background:#0b3d91;color:#fff;font-family:'DejaVu Sans',sans-serif;text-align:center}"
         "h1{font-size:2.4em;margin:0 0 .5em}p{font-size:1.3em;opacity:.9}small{opacity:.6}</style></head><body>"
         "<div><h1>Không thể kết nối máy chủ</h1><p>Kiosk sẽ tự động thử lại sau " +
         std::to_string(retry_seconds) +
         " giây.</p><p><small>" + safe_url + "<br>" + safe_reason + "</small></p></div></body></html>";
}

// ---------------------------------------------------------------------------

class GtkToolkit;
struct ToolkitState;

// One kiosk window, which can exist before its GTK objects do. Until realize() runs, operations
// only record their effect in options_ or pending_minimize_, and realize() applies that record.
// Public operations may be called from any thread and reach GTK through on_ui, capturing a
// shared_ptr so the object outlives the queued task.
class GtkWebWindow final : public WebWindow, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  GtkWebWindow(std::shared_ptr<ToolkitState> state, WindowOptions options)
      : state_(std::move(state)), options_(std::move(options)), fullscreen_(options_.fullscreen) {}
  ~GtkWebWindow() override = default;

  void load_url(const std::string& url) override;
  void run_script(const std::string& script) override;
  void toggle_fullscreen() override;
  void minimize() override;
  void restore() override;
  void destroy() override;
  void set_taskbar_visible(bool show) override;
  void set_icon(const std::string& path) override;
  bool is_destroyed() const override { return destroyed_.load(); }

  // UI thread.
  void realize(WebKitWebContext* context, const RunOptions& run_options);
  bool realized() const { return window_ != nullptr; }
  void place_on_screen();

 private:
  // GTK signal trampolines whose data is the raw this given at connect time. on_destroy
  // disconnects them all.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);

  void handle_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void apply_fullscreen(bool on);
  void apply_taskbar(bool show);
  void apply_icon(const std::string& path);
  void schedule_retry(const std::string& url, const std::string& reason);
  void schedule_screenshot(unsigned delay_ms);
  void take_screenshot();
  int monitor_index_for_position() const;

  std::shared_ptr<ToolkitState> state_;
  mutable std::mutex mu_;  // options_ while the window is not built yet
  WindowOptions options_;
  // Atomic because other threads read it in run_script and in the queued build while the UI thread
  // sets it.
  std::atomic<bool> destroyed_{false};

  // UI thread only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // The wanted fullscreen state, kept while the window is iconified so restore() can apply it
  // again.
  bool fullscreen_ = false;
  bool iconified_ = false;
  // A minimize asked for before realize(); realize() iconifies the new window when it is set.
  bool pending_minimize_ = false;
  // True while the retry notice is shown, so the notice's own load events are not taken for the
  // page loading or failing.
  bool showing_error_page_ = false;
  // Raised by every new navigation and by destruction. A retry timer carries the value it was
  // scheduled with and does nothing once the two differ.
  unsigned retry_generation_ = 0;
  // Seconds of the last retry wait; 0 after a page finished loading.
  int retry_delay_s_ = 0;
  // Crash backoff state: when the web process last crashed, and the reload delay in milliseconds
  // used then.
  std::chrono::steady_clock::time_point last_crash_{};
  int crash_delay_ms_ = 0;
  std::string screenshot_dir_;
  // Id of the pending screenshot timer, 0 when none, so a new schedule or the destruction can
  // remove it.
  unsigned screenshot_source_ = 0;

  friend struct ToolkitState;
  friend class GtkToolkit;
};

// Shared by the toolkit and every window through shared_ptr, so queued tasks keep it alive past
// the toolkit object. mu guards pending, live, screens and screens_changed; the other members are
// touched on the UI thread only.
struct ToolkitState {
  EventQueue events;
  std::mutex mu;
  std::vector<std::shared_ptr<GtkWebWindow>> pending;  // created before the loop's context exists
  std::set<std::shared_ptr<GtkWebWindow>> live;        // built and not destroyed
  std::vector<ScreenInfo> screens;
  std::function<void()> screens_changed;

  // UI thread only.
  WebKitWebContext* context = nullptr;
  RunOptions run_options;
  unsigned screens_timer = 0;

  // Called from on_destroy. When the last live window goes while gtk_main runs, the loop is quit
  // so that run() returns.
  void window_gone(const std::shared_ptr<GtkWebWindow>& window) {
    bool last = false;
    {
      std::lock_guard lock(mu);
      live.erase(window);
      last = live.empty();
    }
    if (last && gtk_main_level() > 0) gtk_main_quit();
  }
};

// --- window operations -------------------------------------------------------

void GtkWebWindow::load_url(const std::string& url) {
  {
    // Recorded first, so a window not yet built loads this URL in realize(), and a crash reload
    // can fall back to it.
    std::lock_guard lock(mu_);
    options_.url = url;
  }
  auto self = shared_from_this();
  on_ui([self, url] {
    if (!self->view_ || self->destroyed_) return;
    ++self->retry_generation_;  // a newer page replaces any pending retry
    self->showing_error_page_ = false;
    webkit_web_view_load_uri(self->view_, url.c_str());
  });
}

void GtkWebWindow::run_script(const std::string& script) {
  // Throws only when the window is already destroyed. A script for a window not yet built is
  // dropped by the null view_ check.
  if (destroyed_) throw std::runtime_error("window has been destroyed");
  auto self = shared_from_this();
  on_ui([self, script] {
    if (!self->view_ || self->destroyed_) return;
    // No callback is given, so the result and any script error are discarded.
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkWebWindow::toggle_fullscreen() {
  auto self = shared_from_this();
  on_ui([self] {
    // Not built yet: the recorded flag is flipped so that realize() creates the window in the new
    // state.
    if (!self->window_) {
      std::lock_guard lock(self->mu_);
      self->options_.fullscreen = !self->options_.fullscreen;
      self->fullscreen_ = self->options_.fullscreen;
      return;
    }
    self->apply_fullscreen(!self->fullscreen_);
  });
}

void GtkWebWindow::minimize() {
  auto self = shared_from_this();
  on_ui([self] {
    if (!self->window_) {
      self->pending_minimize_ = true;
      return;
    }
    gtk_window_iconify(GTK_WINDOW(self->window_));
  });
}

void GtkWebWindow::restore() {
  auto self = shared_from_this();
  on_ui([self] {
    if (!self->window_) {
      self->pending_minimize_ = false;
      return;
    }
    gtk_window_deiconify(GTK_WINDOW(self->window_));
    // After deiconify and present, fullscreen is requested again when wanted, so a restored kiosk
    // window comes back full screen.
    gtk_window_present(GTK_WINDOW(self->window_));
    if (self->fullscreen_) self->apply_fullscreen(true);
  });
}

void GtkWebWindow::destroy() {
  // exchange makes destroy run once: only the first caller, from any thread, schedules the
  // teardown.
  if (destroyed_.exchange(true)) return;
  auto self = shared_from_this();
  on_ui([self] {
    if (self->window_) {
      gtk_widget_destroy(self->window_);  // on_destroy does the rest
      return;
    }
    // Never built: it only has to leave the pending list and say it closed.
    {
      std::lock_guard lock(self->state_->mu);
      auto& p = self->state_->pending;
      // Leaving pending keeps run() from building the window. The closed event is still delivered,
      // so listeners hear of this window closing too.
      p.erase(std::remove(p.begin(), p.end(), self), p.end());
    }
    std::function<void()> closed;
    {
      std::lock_guard lock(self->mu_);
      closed = self->options_.events.closed;
    }
    self->state_->events.push(closed);
  });
}

void GtkWebWindow::set_taskbar_visible(bool show) {
  auto self = shared_from_this();
  on_ui([self, show] {
    {
      std::lock_guard lock(self->mu_);
      // Hiding from the taskbar also keeps the window above the others; showing it lets it drop
      // back. Both flags are stored for realize().
      self->options_.skip_taskbar = !show;
      self->options_.on_top = !show;
    }
    if (self->window_) self->apply_taskbar(show);
  });
}

void GtkWebWindow::set_icon(const std::string& path) {
  auto self = shared_from_this();
  on_ui([self, path] {
    {
      std::lock_guard lock(self->mu_);
      self->options_.icon_path = path;
    }
    if (self->window_) self->apply_icon(path);
  });
}

// --- building the window ---------------------------------------------------------

int GtkWebWindow::monitor_index_for_position() const {
  // Finds the monitor whose rectangle contains the window's configured top-left point; -1 when
  // none does, for example after that screen was unplugged.
  GdkDisplay* display = gdk_display_get_default();
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    if (options_.x >= g.x && options_.x < g.x + g.width && options_.y >= g.y && options_.y < g.y + g.height) return i;
  }
  return -1;
}

void GtkWebWindow::apply_fullscreen(bool on) {
  fullscreen_ = on;
  {
    std::lock_guard lock(mu_);
    options_.fullscreen = on;
  }
  if (!on) {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
    return;
  }
  // Fullscreen goes to the monitor holding the window's position, so each window of a multi-screen
  // kiosk fills its own screen. Otherwise GTK picks the monitor.
  const int monitor = monitor_index_for_position();
  if (monitor >= 0) {
    gtk_window_fullscreen_on_monitor(GTK_WINDOW(window_), gtk_window_get_screen(GTK_WINDOW(window_)), monitor);
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  }
}

void GtkWebWindow::apply_taskbar(bool show) {
  // The same three hints realize() sets from skip_taskbar and on_top, switched together.
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), !show);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), !show);
  gtk_window_set_keep_above(GTK_WINDOW(window_), !show);
}

void GtkWebWindow::apply_icon(const std::string& path) {
  // An empty path keeps the current icon; a file that cannot be loaded is only logged.
  if (path.empty()) return;
  GError* error = nullptr;
  if (!gtk_window_set_icon_from_file(GTK_WINDOW(window_), path.c_str(), &error)) {
    wlog().debug("Không thể đặt biểu tượng cửa sổ " + path + ": " + (error ? error->message : "?"));
    if (error) g_error_free(error);
  }
}

void GtkWebWindow::place_on_screen() {
  if (!window_) return;
  if (monitor_index_for_position() < 0) return;  // its screen is gone; the window manager keeps it visible
  if (fullscreen_) {
    // Runs after the monitor set changed. The window goes back to its configured origin, and
    // fullscreen is requested anew to cover that monitor's current geometry.
    gtk_window_move(GTK_WINDOW(window_), options_.x, options_.y);
    apply_fullscreen(true);
  } else {
    gtk_window_move(GTK_WINDOW(window_), options_.x, options_.y);
  }
}

// Builds the GTK window and web view from a copy of options_ taken under the lock, connects the
// signals and then applies the recorded state. Loading the URL comes last, so every handler is
// connected before loading begins.
void GtkWebWindow::realize(WebKitWebContext* context, const RunOptions& run_options) {
  WindowOptions o;
  {
    std::lock_guard lock(mu_);
    o = options_;
  }
  fullscreen_ = o.fullscreen;

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), o.width, o.height);
  gtk_window_move(GTK_WINDOW(window_), o.x, o.y);
  gtk_window_set_keep_above(GTK_WINDOW(window_), o.on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), o.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), o.skip_taskbar);
  apply_icon(o.icon_path);

  content_ = webkit_user_content_manager_new();
  // Bridge scripts are injected only when a handler is set; a window without one has no window.zav
  // at all.
  if (o.bridge) {
    WebKitUserScript* page = webkit_user_script_new(kBridgePageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(kBridgeRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorldName, nullptr,
                                         nullptr);
    // Both scripts run at document start in the top frame only. The relay lives in
    // kBridgeWorldName, the world the handler is registered for, so only the relay can reach the
    // program.
    webkit_user_content_manager_add_script(content_, relay);
    webkit_user_content_manager_add_script(content_, page);
    // The content manager keeps its own references, so these are released at once.
    webkit_user_script_unref(relay);
    webkit_user_script_unref(page);
    // The detail part of the signal name is the handler name, so only messages to this handler
    // reach on_bridge_message.
    g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
                     G_CALLBACK(on_bridge_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandlerName,
                                                                           kBridgeWorldName);
  }

  // Autoplay is allowed here and the user-gesture requirement is lifted below, so media starts by
  // itself.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                                       "website-policies", policies, nullptr));
  g_object_unref(policies);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, run_options.debug);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Pages cannot open windows by script, and on_create refuses any window a page asks for.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (run_options.debug) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  // The right-click menu is suppressed except in debug mode.
  if (!run_options.debug) g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);

  // Screenshots are on only when this variable is set and not empty.
  if (const char* dir = std::getenv("ZAV_SCREENSHOT_DIR"); dir && *dir) screenshot_dir_ = dir;

  gtk_widget_show_all(window_);
  // Recorded state is applied once the window is shown: fullscreen first, then a minimize asked
  // for before the window existed.
  if (fullscreen_) apply_fullscreen(true);
  if (pending_minimize_) gtk_window_iconify(GTK_WINDOW(window_));
  if (!o.url.empty()) webkit_web_view_load_uri(view_, o.url.c_str());
}

// --- signals -------------------------------------------------------------------

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Asks the closing handler on the UI thread, because its answer decides what GTK does. Returning
  // FALSE lets the default handler destroy the window; TRUE stops the close. Without a handler the
  // close always proceeds.
  auto* self = static_cast<GtkWebWindow*>(data);
  std::function<bool()> closing;
  {
    std::lock_guard lock(self->mu_);
    closing = self->options_.events.closing;
  }
  if (!closing) return FALSE;
  bool allow = false;
  try {
    allow = closing();
  } catch (const std::exception& e) {
    // A guard that fails keeps the window: a kiosk must not open up by accident.
    wlog().warning(std::string("Lỗi khi hỏi đóng cửa sổ: ") + e.what());
  }
  // Marked destroyed before GTK runs the destroy, so no new operation is queued to a window that
  // is about to go.
  if (allow) self->destroyed_ = true;
  return allow ? FALSE : TRUE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* raw = static_cast<GtkWebWindow*>(data);
  // This shared_ptr keeps the window alive to the end of the function, even after window_gone
  // drops the live set's reference.
  auto self = raw->shared_from_this();
  self->destroyed_ = true;
  if (self->screenshot_source_) {
    g_source_remove(self->screenshot_source_);
    self->screenshot_source_ = 0;
  }
  // Invalidates any pending retry timer; the screenshot timer was removed outright above.
  ++self->retry_generation_;
  // Disconnected by data because the handlers were connected with the raw pointer.
  if (self->view_) g_signal_handlers_disconnect_by_data(self->view_, raw);
  if (self->content_) {
    g_signal_handlers_disconnect_by_data(self->content_, raw);
    // content_ holds the reference taken at creation and is released here. view_ and window_
    // belong to GTK's widget tree and are only forgotten.
    g_object_unref(self->content_);
    self->content_ = nullptr;
  }
  g_signal_handlers_disconnect_by_data(self->window_, raw);
  self->window_ = nullptr;
  self->view_ = nullptr;
  std::function<void()> closed;
  {
    std::lock_guard lock(self->mu_);
    closed = self->options_.events.closed;
  }
  // closed is queued before window_gone, which may quit the main loop when this was the last
  // window.
  self->state_->events.push(closed);
  self->state_->window_gone(self);
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Only the change into the iconified state raises minimized; further state events while
  // minimized do not.
  const bool iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  const bool was = self->iconified_;
  self->iconified_ = iconified;
  if (iconified && !was) {
    std::function<void()> minimized;
    {
      std::lock_guard lock(self->mu_);
      minimized = self->options_.events.minimized;
    }
    self->state_->events.push(minimized);
  }
  return FALSE;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (self->showing_error_page_) return;  // our own retry page is not the page
  // A real page finished loading, so the next failure starts the backoff again at 3 s.
  self->retry_delay_s_ = 0;
  std::function<void()> loaded;
  {
    std::lock_guard lock(self->mu_);
    loaded = self->options_.events.loaded;
  }
  self->state_->events.push(loaded);
  // The first screenshot is taken 1.5 s after the load; schedule_screenshot does nothing unless a
  // folder is configured.
  self->schedule_screenshot(1500);
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (!error) return FALSE;
  // A newer navigation or a download replaced the page: nothing failed.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return FALSE;
  }
  // A failure of the notice itself does not schedule another retry.
  if (self->showing_error_page_) return FALSE;
  self->schedule_retry(uri ? uri : "", error->message ? error->message : "");
  // TRUE marks the failure as handled, so WebKit shows no error page of its own and the retry
  // notice stands instead.
  return TRUE;
}

// A kiosk that cannot reach its server when it starts (network not up yet, server
// restarting) must come back by itself: it shows a notice and tries again, waiting
// longer each time up to a minute.
void GtkWebWindow::schedule_retry(const std::string& url, const std::string& reason) {
  // Waits 3 s on the first failure, then doubles up to 60: 3, 6, 12, 24, 48, 60, 60 and so on,
  // until a page loads and on_load_changed resets it to 0.
  retry_delay_s_ = retry_delay_s_ == 0 ? 3 : std::min(retry_delay_s_ * 2, 60);
  wlog().warning("Không tải được trang " + url + " (" + reason + "), thử lại sau " + std::to_string(retry_delay_s_) +
                 " giây");
  // Ties the timer to this failure. A load_url or another reload meanwhile raises the generation,
  // and the stale timer then does nothing.
  const unsigned generation = ++retry_generation_;
  showing_error_page_ = true;
  const std::string html = error_page_html(url, reason, retry_delay_s_);
  // The notice is shown with the failed URL as its base and content URI, so the view's address
  // stays that of the page.
  webkit_web_view_load_alternate_html(view_, html.c_str(), url.c_str(), url.c_str());
  struct Retry {
    std::weak_ptr<GtkWebWindow> window;
    unsigned generation;
    std::string url;
  };
  // The timer holds only a weak_ptr, so it never touches a window already freed. The destroy
  // notify frees the Retry whether the timer fired or was removed.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(retry_delay_s_) * 1000,
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Retry*>(p);
        if (auto w = r->window.lock(); w && w->view_ && w->retry_generation_ == r->generation) {
          w->showing_error_page_ = false;
          webkit_web_view_load_uri(w->view_, r->url.c_str());
        }
        return G_SOURCE_REMOVE;
      },
      new Retry{weak_from_this(), generation, url}, [](gpointer p) { delete static_cast<Retry*>(p); });
}

void GtkWebWindow::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // A termination asked for through the API is deliberate and is not followed by a reload.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Reload at once after a first crash; a page that keeps crashing is reloaded less
  // and less often so that the machine stays usable.
  const auto now = std::chrono::steady_clock::now();
  // Example: a crash more than 60 s after the previous one reloads at once (0 ms). Further crashes
  // within 60 s of each other wait 1000, 2000, 4000 and so on, up to 30000 ms.
  if (now - self->last_crash_ > 60s) self->crash_delay_ms_ = 0;
  else self->crash_delay_ms_ = std::min(std::max(self->crash_delay_ms_ * 2, 1000), 30000);
  self->last_crash_ = now;
  const char* uri = webkit_web_view_get_uri(view);
  std::string url = uri ? uri : "";
  // With no URI, or while the notice is shown, the last URL recorded in the options is reloaded
  // instead.
  if (url.empty() || self->showing_error_page_) {
    std::lock_guard lock(self->mu_);
    url = self->options_.url;
  }
  wlog().warning(std::string("Tiến trình trang web bị dừng (") +
                 (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "vượt giới hạn bộ nhớ" : "lỗi") +
                 "), tải lại " + url + " sau " + std::to_string(self->crash_delay_ms_) + " ms");
  struct Reload {
    std::weak_ptr<GtkWebWindow> window;
    std::string url;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(self->crash_delay_ms_),
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Reload*>(p);
        if (auto w = r->window.lock(); w && w->view_) {
          w->showing_error_page_ = false;
          // Raising the generation cancels any retry timer left from before the crash.
          ++w->retry_generation_;
          webkit_web_view_load_uri(w->view_, r->url.c_str());
        }
        return G_SOURCE_REMOVE;
      },
      new Reload{self->weak_from_this(), url}, [](gpointer p) { delete static_cast<Reload*>(p); });
}

gboolean GtkWebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no browser menu (back, reload, inspect) on a locked kiosk
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages open no further windows
}

// --- bridge ---------------------------------------------------------------------

struct PendingReply {
  // Holds one reference each to reply and context, released by deliver_reply on the UI thread.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string answer;
};

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> p(static_cast<PendingReply*>(data));
  // The answer goes back as a JS string; the page script parses it with JSON.parse.
  JSCValue* value = jsc_value_new_string(p->context, p->answer.c_str());
  webkit_script_message_reply_return_value(p->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  return G_SOURCE_REMOVE;
}

// Hands the answer to the UI thread, which alone may touch the reply. Takes over one
// reference to each of reply and context.
void deliver_later(WebKitScriptMessageReply* reply, JSCContext* context, std::string answer) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, deliver_reply, new PendingReply{reply, context, std::move(answer)}, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void reply_later(WebKitScriptMessageReply* reply, JSCContext* context, std::string answer) {
  // Takes the references that deliver_later hands on, for answers given here before any handler
  // thread is started.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  deliver_later(reply, context, std::move(answer));
}

// The shape of a failed operation: a JSON object with success false and the message.
std::string failure_record(const std::string& error) {
  ordered_json answer;
  answer["success"] = false;
  answer["error"] = error;
  return to_wire_json(answer, false);
}

gboolean GtkWebWindow::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data) {
  static_cast<GtkWebWindow*>(data)->handle_bridge_message(value, reply);
  return TRUE;  // the reply is given later, from the call's thread
}

void GtkWebWindow::handle_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Reads method, args (JSON text) and origin from the relay's message. A missing field, a wrong
  // type, or args that are not a JSON array is answered with a failure record, and the handler is
  // not called.
  JSCContext* context = jsc_value_get_context(value);
  BridgeCall call;
  try {
    char* text = jsc_value_to_string(value);
    const ordered_json message = parse_json(text ? text : "");
    g_free(text);
    call.method = message.at("method").get<std::string>();
    call.args_json = message.at("args").get<std::string>();
    call.origin = message.at("origin").get<std::string>();
    // The parse is only a shape check; the handler gets the args as the original text.
    if (!parse_json(call.args_json).is_array()) throw std::runtime_error("arguments are not a list");
  } catch (const std::exception& e) {
    reply_later(reply, context, failure_record(std::string("Lời gọi không hợp lệ: ") + e.what()));
    return;
  }
  BridgeHandler handler;
  std::vector<std::string> allowed;
  {
    std::lock_guard lock(mu_);
    handler = options_.bridge;
    allowed = options_.bridge_origins;
  }
  // The origin checked is the one the relay read from location.origin in its isolated world, not
  // one chosen by the page.
  if (!bridge_origin_allowed(allowed, call.origin)) {
    log_refused_bridge_call(call.method, call.origin);
    reply_later(reply, context, bridge_refusal(call.origin));
    return;
  }
  // The thread outlives this call, so it holds its own references to reply and context;
  // deliver_later passes them to deliver_reply, which releases them.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  // Each call on a thread of its own: an operation may take long (an update download)
  // and the windows must stay responsive meanwhile.
  std::thread([handler = std::move(handler), call = std::move(call), reply, context] {
    std::string answer;
    try {
      answer = handler(call);
    } catch (const std::exception& e) {
      answer = failure_record(e.what());
    } catch (...) {
      answer = failure_record("lỗi không xác định");
    }
    deliver_later(reply, context, std::move(answer));
  }).detach();
}

// --- screenshots -------------------------------------------------------------------

void GtkWebWindow::schedule_screenshot(unsigned delay_ms) {
  // Inactive unless ZAV_SCREENSHOT_DIR was set when the window was built.
  if (screenshot_dir_.empty() || !view_) return;
  // A new schedule replaces the pending one, so each window has at most one screenshot timer.
  if (screenshot_source_) g_source_remove(screenshot_source_);
  struct Shot {
    std::weak_ptr<GtkWebWindow> window;
  };
  screenshot_source_ = g_timeout_add_full(
      G_PRIORITY_LOW, delay_ms,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<Shot*>(p);
        if (auto w = s->window.lock(); w && w->view_) {
          // Cleared first, because returning G_SOURCE_REMOVE ends this source and the call below
          // must not remove it a second time.
          w->screenshot_source_ = 0;
          w->take_screenshot();
          w->schedule_screenshot(5000);  // and again now and then, to show what changed
        }
        return G_SOURCE_REMOVE;
      },
      new Shot{weak_from_this()}, [](gpointer p) { delete static_cast<Shot*>(p); });
}

void GtkWebWindow::take_screenshot() {
  std::string title;
  {
    std::lock_guard lock(mu_);
    title = options_.title;
  }
  struct Target {
    std::string path;
  };
  std::error_code ec;
  // The folder is created for each shot, so one removed meanwhile comes back. Errors show up only
  // as a failed PNG write.
  fs::create_directories(screenshot_dir_, ec);
  // The file is named after the title's slug, so titles that fold to the same slug share one file.
  auto* target = new Target{(fs::path(screenshot_dir_) / (ascii_slug(title) + ".png")).string()};
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Target> t(static_cast<Target*>(p));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          if (error) g_error_free(error);
          return;
        }
        // Written to a side file and then renamed, so nobody reads a half-written PNG; a failed
        // write leaves the previous picture in place.
        const std::string tmp = t->path + ".tmp";
        if (cairo_surface_write_to_png(surface, tmp.c_str()) == CAIRO_STATUS_SUCCESS) {
          std::error_code ec;
          fs::rename(tmp, t->path, ec);
        }
        cairo_surface_destroy(surface);
      },
      target);
}

// --- the toolkit ---------------------------------------------------------------------

std::vector<ScreenInfo> read_screens() {
  // Geometry of each monitor in display order. The name is the monitor's model, or monitor-<index>
  // when the model is unknown. The list is empty when there is no display.
  std::vector<ScreenInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    ScreenInfo s;
    s.x = g.x;
    s.y = g.y;
    s.width = g.width;
    s.height = g.height;
    const char* model = gdk_monitor_get_model(monitor);
    s.name = model && *model ? model : "monitor-" + std::to_string(i);
    out.push_back(std::move(s));
  }
  return out;
}

class GtkToolkit final : public WebViewToolkit {
 public:
  // Runs on the UI thread from make_gtk_toolkit. The signal data is state_.get(), so the handlers
  // reach the shared state without the toolkit object.
  GtkToolkit() : state_(std::make_shared<ToolkitState>()) {
    state_->screens = read_screens();
    GdkDisplay* display = gdk_display_get_default();
    GdkScreen* screen = gdk_display_get_default_screen(display);
    g_signal_connect(display, "monitor-added", G_CALLBACK(on_monitors_changed), state_.get());
    g_signal_connect(display, "monitor-removed", G_CALLBACK(on_monitors_changed), state_.get());
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_screen_monitors_changed), state_.get());
  }

  // Teardown runs on the UI thread, at once or queued. The lambda holds its own copy of state_, so
  // the state outlives the toolkit object.
  ~GtkToolkit() override {
    GdkDisplay* display = gdk_display_get_default();
    auto teardown = [state = state_, display] {
      g_signal_handlers_disconnect_by_data(display, state.get());
      g_signal_handlers_disconnect_by_data(gdk_display_get_default_screen(display), state.get());
      if (state->screens_timer) {
        g_source_remove(state->screens_timer);
        state->screens_timer = 0;
      }
      std::vector<std::shared_ptr<GtkWebWindow>> live;
      {
        std::lock_guard lock(state->mu);
        live.assign(state->live.begin(), state->live.end());
        state->pending.clear();
      }
      for (auto& w : live) {
        // destroyed_ is set first. gtk_widget_destroy then runs on_destroy, which queues closed
        // and removes the window from live.
        w->destroyed_ = true;
        if (w->window_) gtk_widget_destroy(w->window_);
      }
      if (state->context) {
        g_object_unref(state->context);
        state->context = nullptr;
      }
    };
    if (on_ui_thread()) teardown();
    else post_ui(teardown);
  }

  std::string name() const override { return "webkitgtk"; }

  std::vector<ScreenInfo> screens() override {
    // On the UI thread the list is read fresh and cached. Other threads get the cached copy,
    // because GDK is used from the UI thread only.
    if (on_ui_thread()) {
      auto fresh = read_screens();
      std::lock_guard lock(state_->mu);
      state_->screens = fresh;
      return fresh;
    }
    std::lock_guard lock(state_->mu);
    return state_->screens;
  }

  std::shared_ptr<WebWindow> create_window(const WindowOptions& options) override {
    auto window = std::make_shared<GtkWebWindow>(state_, options);
    auto state = state_;
    // Runs on the UI thread. Before run() has made the web context, the window waits in pending
    // for run() to build it; afterwards it joins live and is built at once.
    auto build = [state, window] {
      // A window destroyed before this task runs is never built.
      if (window->destroyed_) return;
      if (!state->context) {
        std::lock_guard lock(state->mu);
        state->pending.push_back(window);
        return;
      }
      {
        std::lock_guard lock(state->mu);
        state->live.insert(window);
      }
      window->realize(state->context, state->run_options);
    };
    if (on_ui_thread()) build();
    else post_ui(build);  // queued: the caller gets the window at once
    return window;
  }

  void run(const RunOptions& options) override {
    if (!on_ui_thread()) throw std::logic_error("the window loop must run on the thread that created the toolkit");
    // The web context is made once, with the storage settings of the first run(); later runs keep
    // them.
    if (!state_->context) {
      state_->run_options = options;
      state_->context = make_context(options);
    }
    std::vector<std::shared_ptr<GtkWebWindow>> pending;
    {
      std::lock_guard lock(state_->mu);
      // pending is swapped out under the lock, and the windows are built after the lock is
      // released, so realize's GTK work never runs while holding mu.
      pending.swap(state_->pending);
      for (auto& w : pending) {
        if (!w->destroyed_) state_->live.insert(w);
      }
    }
    for (auto& w : pending) {
      if (!w->destroyed_) w->realize(state_->context, state_->run_options);
    }
    {
      std::lock_guard lock(state_->mu);
      // With no live window the loop is not entered, because only a closing window would quit it.
      if (state_->live.empty()) return;
    }
    g_loop_running = true;
    // Returns once the loop is quit; window_gone does this when the last live window closes.
    gtk_main();
    g_loop_running = false;
  }

  void set_screens_changed_callback(std::function<void()> callback) override {
    std::lock_guard lock(state_->mu);
    state_->screens_changed = std::move(callback);
  }

 private:
  static WebKitWebContext* make_context(const RunOptions& options) {
    WebKitWebsiteDataManager* manager = nullptr;
    // Private mode, or no storage path, gives an ephemeral manager that keeps cookies and site
    // data in memory for this run only.
    if (options.private_mode || options.storage_path.empty()) {
      manager = webkit_website_data_manager_new_ephemeral();
    } else {
      // Site data, cache and a SQLite cookie store all go under <storage_path>/webkitgtk. Errors
      // creating the folders are ignored.
      const fs::path base = fs::path(options.storage_path) / "webkitgtk";
      std::error_code ec;
      fs::create_directories(base / "data", ec);
      fs::create_directories(base / "cache", ec);
      manager = webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(), "base-cache-directory",
                                                (base / "cache").c_str(), nullptr);
      webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                   (base / "cookies.sqlite").c_str(),
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The context keeps its own reference to the manager.
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    return context;
  }

  static void on_monitors_changed(GdkDisplay*, GdkMonitor*, gpointer data) { screens_changed(data); }
  static void on_screen_monitors_changed(GdkScreen*, gpointer data) { screens_changed(data); }

  // Several signals come for one change: act once things have settled.
  static void screens_changed(gpointer data) {
    auto* state = static_cast<ToolkitState*>(data);
    // Each signal restarts a 300 ms timer. A burst of monitor-added, monitor-removed and
    // monitors-changed signals therefore ends in a single refresh.
    if (state->screens_timer) g_source_remove(state->screens_timer);
    state->screens_timer = g_timeout_add(
        300,
        [](gpointer p) -> gboolean {
          auto* s = static_cast<ToolkitState*>(p);
          s->screens_timer = 0;
          auto fresh = read_screens();
          std::vector<std::shared_ptr<GtkWebWindow>> live;
          std::function<void()> callback;
          {
            std::lock_guard lock(s->mu);
            s->screens = fresh;
            live.assign(s->live.begin(), s->live.end());
            callback = s->screens_changed;
          }
          wlog().info("Danh sách màn hình thay đổi: " + std::to_string(fresh.size()) + " màn hình");
          // The windows move back onto their configured screens, and the listener is told through
          // the event thread only after the cached list was updated.
          for (auto& w : live) w->place_on_screen();
          s->events.push(callback);
          return G_SOURCE_REMOVE;
        },
        state);
  }

  std::shared_ptr<ToolkitState> state_;
};

}  // namespace

std::unique_ptr<WebViewToolkit> make_gtk_toolkit() {
  // gtk_init_check runs once per process. Its result and the thread that ran it are kept, so later
  // calls fail the same way or must come from that same thread.
  static std::once_flag once;
  static bool ok = false;
  static std::thread::id owner;
  std::call_once(once, [] {
    // A program name is set only when none was set yet, before GTK initializes.
    if (g_get_prgname() == nullptr) g_set_prgname("zav-kiosk-station");
    ok = gtk_init_check(nullptr, nullptr);
    owner = std::this_thread::get_id();
  });
  if (!ok) throw std::runtime_error("không mở được màn hình (DISPLAY chưa đặt hoặc máy chủ X từ chối)");
  if (std::this_thread::get_id() != owner) {
    throw std::logic_error("the toolkit must be created on the thread that first created it");
  }
  g_ui_thread = owner;
  return std::make_unique<GtkToolkit>();
}

}  // namespace zav::platform::gtk
