// The kiosk and TV windows: run, the banner, the close and minimise guards, the
// timed tasks after a page load, the TV toggle, the screen assignment and the
// taskbar lock-down.
#include <algorithm>
#include <filesystem>

#include "core/log.h"
#include "core/text.h"
#include "desktop_apps/common/single_instance.h"
#include "desktop_apps/kiosk_app/kiosk_app.h"
#include "desktop_apps/kiosk_app/page_scripts.h"
#include "platform/single_instance.h"

namespace zav {
namespace {
using namespace std::chrono_literals;

Logger& logger() { return get_logger(KIOSK_LOGGER); }

// Spells booleans the way the console lines expect them, so a banner reads for example "AutoStart
// TV=True".
const char* py_bool(bool b) { return b ? "True" : "False"; }

// The slot of the ordered screen list for a configured index: too large means the
// last screen, negative values count from the end.
int screen_slot(long long index, std::size_t count) {
  // With no screens the slot is 0, and screen_at then hands back a default ScreenInfo instead of
  // indexing an empty list.
  if (count == 0) return 0;
  const auto n = static_cast<long long>(count);
  // Worked through for three screens: index 5 becomes min(5, 2) = 2; index -1 becomes -1 + 3 = 2;
  // index -5 becomes -2 and is raised to 0 by the max below.
  long long i = std::min(index, n - 1);
  if (i < 0) i += n;
  return static_cast<int>(std::max(i, 0LL));
}

platform::ScreenInfo screen_at(const std::vector<platform::ScreenInfo>& screens, int slot) {
  // The caller must pass a slot from screen_slot for the same list, which keeps it in range
  // whenever the list is not empty.
  if (screens.empty()) return platform::ScreenInfo{};
  return screens[static_cast<std::size_t>(slot)];
}

// A screen counts as the primary one only when its origin is at (0, 0); the flag is used just for
// the banner mark.
bool is_primary(const platform::ScreenInfo& s) { return s.x == 0 && s.y == 0; }

// The kiosk URL for the console: the activation token is a credential.
std::string mask_activate_token(const std::string& url) {
  const std::string key = "activate_token=";
  std::string out = url;
  std::size_t pos = 0;
  while ((pos = out.find(key, pos)) != std::string::npos) {
    // Only a real parameter name is masked, at the very start or right after '?' or '&'. A longer
    // name such as "x_activate_token=" is skipped past and left as it is.
    if (pos > 0 && out[pos - 1] != '?' && out[pos - 1] != '&') {
      pos += key.size();
      continue;
    }
    const std::size_t start = pos + key.size();
    // The value ends at the next parameter or fragment. For example
    // "/kiosk?a=1&activate_token=abc#top" becomes "/kiosk?a=1&activate_token=***#top".
    std::size_t end = out.find_first_of("&#", start);
    if (end == std::string::npos) end = out.size();
    out.replace(start, end - start, "***");
    // The search resumes right after the three mask characters, so a repeated parameter is masked
    // too and the loop always moves forward.
    pos = start + 3;
  }
  return out;
}

// Asked for by a later start of the station: show the kiosk window again.
bool raise_kiosk_window() {
  KioskDesktopApp* app = kiosk_app_instance();
  auto window = app ? app->kiosk_window() : nullptr;
  // Returns false when there is no application or its window is already gone, so the caller knows
  // that nothing was raised.
  if (!window || window->is_destroyed()) return false;
  window->restore();
  return true;
}

}  // namespace

std::vector<platform::ScreenInfo> KioskDesktopApp::ordered_screens() const {
  // Without a window toolkit the list is empty, and screen_slot and screen_at then fall back to
  // slot 0 and a default screen.
  if (!context_.toolkit) return {};
  return get_ordered_screens(*context_.toolkit);
}

// kiosk_idx is the slot already resolved by screen_slot, while the TV index is printed and matched
// exactly as it is stored, so a stored TV index outside the list marks no screen.
void KioskDesktopApp::print_banner(const std::vector<platform::ScreenInfo>& screens, int kiosk_idx) {
  const KioskConfig cfg = kiosk_cfg();
  const std::string rule(65, '=');
  // The kiosk URL is masked in both branches below, because the console may be seen by others; the
  // TV URL is printed as it is.
  const std::string kiosk = mask_activate_token(kiosk_url());
  console_line(rule);
  console_line("  KHOI DONG UNG DUNG KIOSK DESKTOP WINDOWS (2 MAN HINH)");
  // A station counts as paired here only when the configured org_code is not empty.
  if (!cfg.org_code.empty()) {
    console_line("  [DA GHEP DOI] Co quan: " + cfg.org_code +
                 " | Thiet bi: " + (cfg.device_code.empty() ? std::string("Mac dinh") : cfg.device_code));
    console_line("  URL Kiosk: " + kiosk);
    console_line("  URL TV:    " + tv_url());
  } else {
    console_line("  [CHUA GHEP DOI] Dang mo Cong Ghep Doi Thiet Bi 6 so (/kiosk)");
    console_line("  URL Kiosk: " + kiosk);
    console_line("  -> Vui long dung tai khoan Quan tri vien truy cap /admin de xac nhan ghep doi.");
  }
  console_line("  Luu tru Persistent Data: " + profile_dir());
  console_line("  Cau hinh man hinh: Kiosk=Man " + std::to_string(kiosk_idx + 1) + ", TV=Man " +
               std::to_string(tv_screen_index_ + 1) + ", AutoStart TV=" + py_bool(tv_auto_start_));
  console_line(std::string("  Khoi dong cung Windows: ") + (is_autostart_enabled() ? "BAT" : "TAT") +
               " (Registry HKCU\\...\\Run)");
  console_line("[*] Phat hien " + std::to_string(screens.size()) + " man hinh Windows.");
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const auto& s = screens[i];
    std::string line = "    - Man " + std::to_string(i + 1) + ": " + std::to_string(s.width) + "x" +
                       std::to_string(s.height) + " at (" + std::to_string(s.x) + ", " + std::to_string(s.y) + ")";
    if (is_primary(s)) line += " [Chinh]";
    if (static_cast<int>(i) == kiosk_idx) line += " [KIOSK]";
    if (static_cast<int>(i) == tv_screen_index_) line += " [TV SẢNH]";
    console_line(line);
  }
  console_line(rule);
}

void KioskDesktopApp::run() {
  // A second start raises this station's window, tells the user and ends here.
  try {
    // The raise handler is registered only when the check returns true; an exception from the
    // check is logged below and the station starts anyway.
    if (ensure_single_instance("ZAV_Kiosk_Station", "ZAV Kiosk Station", "ZAV Kiosk Station")) {
      platform::set_instance_raise_handler(raise_kiosk_window);
    }
  } catch (const std::exception& e) {
    logger().warning(pct("Không thể kiểm tra Single Instance: %s", e.what()));
  }
  platform::WebViewToolkit* toolkit = context_.toolkit;
  // Without a toolkit no window can be made, so run stops after one console line and neither the
  // banner nor autostart happens.
  if (!toolkit) {
    console_line("[KIOSK-DESKTOP] >> Khong co bo giao dien cua so (web view): khong the mo cua so Kiosk/TV.");
    return;
  }
  ensure_default_autostart();

  const auto screens = ordered_screens();
  // The kiosk slot is resolved once, and the same value feeds the banner and the window position
  // below.
  const int kiosk_idx = screen_slot(kiosk_screen_index_, screens.size());
  print_banner(screens, kiosk_idx);

  const KioskConfig cfg = kiosk_cfg();
  const platform::ScreenInfo screen = screen_at(screens, kiosk_idx);
  platform::WindowOptions options;
  options.title = "ZAV Kiosk Station - Bộ Phận Một Cửa" +
                  (cfg.org_code.empty() ? std::string(" (Chờ Ghép Đôi)") : " (" + cfg.org_code + ")");
  options.url = kiosk_url();
  // The window is placed at the chosen screen's origin, so fullscreen mode covers that screen; the
  // 1366x768 size is passed alongside it.
  options.x = screen.x;
  options.y = screen.y;
  options.width = 1366;
  options.height = 768;
  options.fullscreen = true;
  options.on_top = true;
  // The bridge keeps no state: every call goes through the published application.
  // Only pages of the configured frontend server (or the default one) reach the
  // bridge: a kiosk that navigated elsewhere must not hand exit, pairing or
  // autostart to a foreign site. Checked per call, because pairing may move the
  // station to another server.
  options.bridge = [](const platform::BridgeCall& call) {
    // The default frontend is always allowed. The kiosk URL and the configured server are added
    // only while an application instance is published.
    std::vector<std::string> allowed{default_frontend_url()};
    if (KioskDesktopApp* app = kiosk_app_instance()) {
      allowed.push_back(app->kiosk_url());
      const std::string server = app->kiosk_cfg().server_url;
      if (!server.empty()) allowed.push_back(server);
    }
    if (!platform::bridge_origin_allowed(allowed, call.origin)) {
      platform::log_refused_bridge_call(call.method, call.origin);
      return platform::bridge_refusal(call.origin);
    }
    // A fresh, stateless bridge handles each call that passed the origin check.
    return KioskDesktopBridge{}.dispatch(call.method, call.args_json);
  };
  // The handlers capture this, so the application object must outlive the window loop started
  // below.
  options.events.closing = [this] { return kiosk_close_guard(); };
  options.events.minimized = [this] { kiosk_minimize_guard(); };
  options.events.loaded = [this] { on_loaded(); };
  auto window = toolkit->create_window(options);
  {
    // The window is stored under win_mu_, because the timed tasks and the bridge read it from
    // other threads through kiosk_window().
    std::lock_guard lock(win_mu_);
    kiosk_window_ = window;
  }

  ensure_webview2_runtime();
  platform::RunOptions run_options;
  // Pages keep their data in profile_dir across runs, since private mode is off. The loop starts
  // only after the kiosk window has been created and stored.
  run_options.storage_path = profile_dir();
  run_options.private_mode = false;
  run_options.debug = false;
  toolkit->run(run_options);
}

bool KioskDesktopApp::kiosk_close_guard() {
  // Returning true lets the window close and false refuses. Only allow_exit opens this path.
  if (allow_exit) return true;
  console_line("[KIOSK-DESKTOP] >> Tu choi thoat ngoai le (Kiosk dang khoa, chi dong qua Menu Ky thuat)");
  return false;
}

void KioskDesktopApp::kiosk_minimize_guard() {
  // Restoring is done only in fullscreen mode and only while exiting is not allowed.
  if (!is_fullscreen || allow_exit) return;
  console_line("[KIOSK-DESKTOP] >> Kiosk bi thu nho (Win+D) -> Tu dong phuc hoi Fullscreen ngay!");
  // The event arrives on the window thread; the short wait must not block it.
  start_task("KioskRestoreThread", [this](std::stop_token stop) {
    // sleep_for returns false when a stop is requested, and the restore is then skipped.
    if (!clock_->sleep_for(100ms, stop)) return;
    try {
      if (auto w = kiosk_window()) w->restore();
    } catch (const std::exception& e) {
      logger().debug(pct("Loi phuc hoi Kiosk: %s", e.what()));
    }
  });
}

bool KioskDesktopApp::tv_close_guard() {
  // allow_tv_close is raised by close_tv_window around its destroy call, so the program's own
  // close passes this guard while a user's close does not.
  if (allow_exit || allow_tv_close) return true;
  console_line("[KIOSK-DESKTOP] >> Tu choi tat TV ngoai le (Chi tat qua Menu Ky thuat)");
  return false;
}

void KioskDesktopApp::tv_minimize_guard() {
  // With no TV window there is nothing to restore.
  if (allow_exit || allow_tv_close || !tv_window()) return;
  console_line("[KIOSK-DESKTOP] >> TV bi thu nho (Win+D) -> Tu dong phuc hoi Fullscreen ngay!");
  start_task("TvRestoreThread", [this](std::stop_token stop) {
    if (!clock_->sleep_for(100ms, stop)) return;
    try {
      if (auto w = tv_window()) w->restore();
    } catch (...) {
    }
  });
}

void KioskDesktopApp::tv_closed(std::uint64_t generation) {
  {
    std::lock_guard lock(win_mu_);
    // A window the program replaced may report its end late: it must not clear the
    // reference to the TV window opened since.
    if (generation != tv_generation_ || !tv_window_) return;
    tv_window_.reset();
  }
  // The flag and the kiosk event are handled after win_mu_ is released; the event tells the kiosk
  // page that the TV is off.
  allow_tv_close = false;
  raise_tv_changed(false);
  console_line("[KIOSK-DESKTOP] >> Cua so TV Sanh da dong.");
}

void KioskDesktopApp::raise_tv_changed(bool active) {
  auto kiosk = kiosk_window();
  if (!kiosk) return;
  // A failure to tell the page is only logged at debug level; the TV state has already changed
  // either way.
  try {
    kiosk->run_script(tv_changed_event_script(active));
  } catch (const std::exception& e) {
    logger().debug(pct("Không thể phát sự kiện tv status: %s", e.what()));
  }
}

void KioskDesktopApp::run_in_kiosk(const std::string& script) {
  auto kiosk = kiosk_window();
  // Throwing here lets each timed task's catch log a window that is not ready instead of silently
  // skipping it.
  if (!kiosk) throw std::runtime_error("kiosk window not ready");
  kiosk->run_script(script);
}

void KioskDesktopApp::on_loaded() {
  // Each loaded event starts these tasks again. Measured from the load, the F9 shortcut comes at 2
  // s, the TV auto-start at 3 s, audio at 1 s, the taskbar lock-down at 0.5 s and 1.7 s, and the
  // update check at 8 s.
  start_task("KioskShortcutThread", [this](std::stop_token stop) {
    if (!clock_->sleep_for(2s, stop)) return;
    try {
      run_in_kiosk(technician_shortcut_script());
    } catch (const std::exception& e) {
      logger().debug(pct("Không thể inject shortcut F9: %s", e.what()));
    }
    // The TV opens by itself only when auto-start is on and more than one screen is found.
    if (!tv_auto_start_ || ordered_screens().size() <= 1) return;
    if (!clock_->sleep_for(1s, stop)) return;
    if (tv_window()) return;
    console_line("[KIOSK-DESKTOP] >> Tu dong bat TV Sanh theo cau hinh auto_start...");
    try {
      // tv_toggle_mu_ is the same lock that toggle_tv_window and set_screen_mapping take, so only
      // one of them opens or closes the TV at a time.
      std::lock_guard lock(tv_toggle_mu_);
      // Looked at again under the lock: F9 may have opened it meanwhile.
      if (!tv_window()) toggle_tv_window_locked();
    } catch (const std::exception& e) {
      logger().warning(pct("Loi tu dong bat TV Sanh: %s", e.what()));
    }
  });
  start_task("KioskTaskbarThread", [this](std::stop_token stop) {
    if (!clock_->sleep_for(500ms, stop)) return;
    // The lock-down is applied twice, at 0.5 s and again 1.2 s later.
    update_taskbar_visibility(false);
    if (!clock_->sleep_for(1200ms, stop)) return;
    update_taskbar_visibility(false);
  });
  start_task("KioskAudioThread", [this](std::stop_token stop) {
    if (!clock_->sleep_for(1s, stop)) return;
    try {
      run_in_kiosk(sound_unlock_script(true));
      console_line("[KIOSK-DESKTOP] >> Da inject mo khoa AudioContext Kiosk thanh cong");
      if (auto tv = tv_window()) {
        tv->run_script(sound_unlock_script(true));
        console_line("[KIOSK-DESKTOP] >> Da inject mo khoa AudioContext TV Sảnh thanh cong");
      }
    } catch (const std::exception& e) {
      logger().debug(pct("Lỗi evaluate_js unlock audio: %s", e.what()));
    }
  });
  // The update task is started only when the context asks for the check after a load.
  if (!context_.check_updates_after_load) return;
  start_task("KioskUpdateCheckThread", [this](std::stop_token stop) {
    if (!clock_->sleep_for(8s, stop)) return;
    check_updates_after_load();
  });
}

bool KioskDesktopApp::close_tv_window(const char* failure_log) {
  auto tv = tv_window();
  if (!tv) return false;
  // The flag lets tv_close_guard accept the destroy below.
  allow_tv_close = true;
  try {
    tv->destroy();
  } catch (const std::exception& e) {
    // A failed destroy is logged with the caller's format, and the method still reports that a
    // window was closed.
    logger().debug(pct(failure_log, e.what()));
  }
  {
    std::lock_guard lock(win_mu_);
    // The reference is cleared only when it still points at this window, since tv_closed may
    // already have cleared it or a newer window may have been stored.
    if (tv_window_ == tv) tv_window_.reset();
  }
  allow_tv_close = false;
  return true;
}

ordered_json KioskDesktopApp::toggle_tv_window() {
  // The public entry takes the toggle lock; the _locked variant expects its caller to hold it
  // already.
  std::lock_guard lock(tv_toggle_mu_);
  return toggle_tv_window_locked();
}

ordered_json KioskDesktopApp::toggle_tv_window_locked() {
  ordered_json answer = ordered_json::object();
  // Any open TV window means the toggle turns it off.
  if (close_tv_window("Lỗi khi đóng tv_window: %s")) {
    console_line("[KIOSK-DESKTOP] >> Da tat Cua so Man hinh TV Sanh");
    raise_tv_changed(false);
    answer["active"] = false;
    answer["message"] = "Đã tắt TV sảnh";
    return answer;
  }
  platform::WebViewToolkit* toolkit = context_.toolkit;
  // A missing toolkit is thrown as an exception, which the callers catch and log.
  if (!toolkit) throw std::runtime_error("no window toolkit");

  const auto screens = ordered_screens();
  console_line("[KIOSK-DESKTOP] >> Phat hien " + std::to_string(screens.size()) + " man hinh Windows.");
  const int tv_idx = screen_slot(tv_screen_index_, screens.size());
  // Fullscreen is used only with more than one screen; with a single screen the TV opens windowed
  // at slot 0.
  const bool fullscreen = screens.size() > 1;
  const platform::ScreenInfo screen = screen_at(screens, tv_idx);
  console_line("[KIOSK-DESKTOP] >> Mo TV Sanh tren Man " + std::to_string(tv_idx + 1) + " (" +
               std::to_string(screen.width) + "x" + std::to_string(screen.height) + " at " + std::to_string(screen.x) +
               "," + std::to_string(screen.y) + ") (Fullscreen: " + py_bool(fullscreen) + ")...");

  const KioskConfig cfg = kiosk_cfg();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(win_mu_);
    // The generation is raised before the window is made, so a closed event from any earlier TV
    // window no longer matches it in tv_closed.
    generation = ++tv_generation_;
  }
  platform::WindowOptions options;
  options.title =
      std::string("ZAV TV Sảnh - Gọi Số Tập Trung") + (cfg.org_code.empty() ? "" : " (" + cfg.org_code + ")");
  options.url = tv_url();
  options.x = screen.x;
  options.y = screen.y;
  options.width = 1366;
  options.height = 768;
  options.fullscreen = fullscreen;
  options.on_top = true;
  options.events.closing = [this] { return tv_close_guard(); };
  options.events.minimized = [this] { tv_minimize_guard(); };
  // Each window carries its own generation into tv_closed.
  options.events.closed = [this, generation] { tv_closed(generation); };
  options.events.loaded = [this] {
    start_task("TvAudioThread", [this](std::stop_token stop) {
      if (!clock_->sleep_for(1200ms, stop)) return;
      auto tv = tv_window();
      if (!tv) return;
      try {
        tv->run_script(sound_unlock_script(false));
        console_line("[KIOSK-DESKTOP] >> Da inject mo khoa AudioContext TV Sảnh thanh cong");
      } catch (const std::exception& e) {
        logger().debug(pct("Loi unlock audio tv_window: %s", e.what()));
      }
    });
  };
  auto window = toolkit->create_window(options);
  {
    std::lock_guard lock(win_mu_);
    // The new window is stored only when no later open has raised the generation in the meantime.
    if (tv_generation_ == generation) tv_window_ = window;
  }

  start_task("TvTaskbarThread", [this](std::stop_token stop) {
    if (!clock_->sleep_for(500ms, stop)) return;
    update_tv_taskbar_visibility(false);
    if (!clock_->sleep_for(1200ms, stop)) return;
    update_tv_taskbar_visibility(false);
  });

  // The kiosk page is told that the TV is on only after the window has been created.
  raise_tv_changed(true);
  answer["active"] = true;
  answer["message"] = "Đã bật TV sảnh trên Màn " + std::to_string(tv_idx + 1);
  return answer;
}

ordered_json KioskDesktopApp::set_screen_mapping(long long kiosk_index, long long tv_index,
                                                 std::optional<bool> tv_auto_start) {
  std::lock_guard lock(tv_toggle_mu_);
  const auto screens = ordered_screens();
  // Out-of-range indexes are clamped rather than counted from the end as in screen_slot. With two
  // screens, 5 becomes 1 and -1 becomes 0; with none, both become 0.
  const long long highest = std::max<long long>(0, static_cast<long long>(screens.size()) - 1);
  const int kiosk = static_cast<int>(std::clamp(kiosk_index, 0LL, highest));
  const int tv = static_cast<int>(std::clamp(tv_index, 0LL, highest));
  kiosk_screen_index_ = kiosk;
  tv_screen_index_ = tv;
  // Auto-start changes only when a value is given, and the value saved is always the current one.
  if (tv_auto_start) tv_auto_start_ = *tv_auto_start;
  const bool auto_start = tv_auto_start_;

  ordered_json saved = ordered_json::object();
  saved["kiosk_screen_index"] = kiosk;
  saved["tv_screen_index"] = tv;
  saved["tv_auto_start"] = auto_start;
  {
    std::lock_guard cfg_lock(cfg_mu_);
    // The in-memory copy is updated under cfg_mu_ and then written to disk by save_screen_config.
    screen_cfg_ = saved;
  }
  save_screen_config(saved);
  console_line("[KIOSK-DESKTOP] >> Da luu cau hinh man hinh: Kiosk=Man " + std::to_string(kiosk + 1) + ", TV=Man " +
               std::to_string(tv + 1) + ", AutoStart=" + py_bool(auto_start));

  bool moved = false;
  // An open TV is closed and reopened at once, so the toggle sees no window and opens it on the
  // new screen. The kiosk itself moves only at the next start.
  if (close_tv_window("Lỗi khi đóng tv cũ: %s")) {
    toggle_tv_window_locked();
    moved = true;
  }
  std::string message = "Đã lưu: Kiosk ở Màn " + std::to_string(kiosk + 1) + ", TV ở Màn " + std::to_string(tv + 1) + ".";
  message += moved ? " Đã chuyển TV Sảnh sang màn hình mới!" : " Vị trí Kiosk sẽ áp dụng ở lần khởi động tới.";

  ordered_json answer = ordered_json::object();
  answer["success"] = true;
  answer["message"] = message;
  answer["kiosk_screen_index"] = kiosk;
  answer["tv_screen_index"] = tv;
  answer["tv_auto_start"] = auto_start;
  return answer;
}

ordered_json KioskDesktopApp::swap_screens() {
  // The stored indexes are swapped, and the current auto-start setting is passed on unchanged.
  return set_screen_mapping(tv_screen_index_, kiosk_screen_index_, static_cast<bool>(tv_auto_start_));
}

namespace {

void lock_down(const std::shared_ptr<platform::WebWindow>& window, bool show, const char* label,
               const char* failure_log) {
  try {
    // A missing or already destroyed window is skipped, and any exception in the steps below is
    // logged at debug level, never thrown.
    if (!window || window->is_destroyed()) return;
    const std::string icon = get_resource_path("icon.ico");
    std::error_code ec;
    // The error_code overload keeps a failed lookup from throwing. A failure to set the icon is
    // ignored, so it never stops the taskbar change.
    if (std::filesystem::exists(icon, ec)) {
      try {
        window->set_icon(icon);
      } catch (...) {
      }
    }
    window->set_taskbar_visible(show);
    console_line(std::string("[KIOSK-DESKTOP] >> ") + label + " Taskbar Lockdown: ShowInTaskbar=" + py_bool(show) +
                 ", TopMost=" + py_bool(!show));
  } catch (const std::exception& e) {
    logger().debug(pct(failure_log, e.what()));
  }
}

}  // namespace

void KioskDesktopApp::update_taskbar_visibility(bool show) {
  // Used by the kiosk's timed lock-down with show = false, which hides the window from the
  // taskbar.
  lock_down(kiosk_window(), show, "Kiosk", "Loi update_taskbar_visibility: %s");
}

void KioskDesktopApp::update_tv_taskbar_visibility(bool show) {
  // Used by the TV's timed lock-down after it opens. The window is read at call time, so a TV
  // closed meanwhile is skipped.
  lock_down(tv_window(), show, "TV Sảnh", "Loi update_tv_taskbar_visibility: %s");
}

}  // namespace zav
