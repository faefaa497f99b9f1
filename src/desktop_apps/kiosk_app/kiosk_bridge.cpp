/*
 * Exposes the kiosk desktop app's native operations to its web pages. dispatch takes a method name
 * and a JSON array of arguments, looks the name up in a static table, and checks the argument
 * count and types through Args. It then calls the matching KioskDesktopBridge method. Each method
 * returns an ordered JSON record that dispatch serialises for the page, and failures come back as
 * records rather than exceptions. Most methods fetch the running KioskDesktopApp through
 * kiosk_app_instance and answer with a not-ready record when it is null, so the page may call them
 * before the app is set up.
 */
#include "desktop_apps/kiosk_app/kiosk_bridge.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "agent/cccd_scanner.h"
#include "agent/hardware_status.h"
#include "agent/offline_manager.h"
#include "agent/printer_drivers/windows_driver.h"
#include "build_info.h"
#include "core/log.h"
#include "core/result.h"
#include "core/text.h"
#include "desktop_apps/kiosk_app/components.h"
#include "desktop_apps/kiosk_app/kiosk_app.h"

namespace zav {
namespace {
using namespace std::chrono_literals;

Logger& logger() { return get_logger(KIOSK_LOGGER); }

// Gives the "True"/"False" spelling used in console lines, such as the hard flag of a reload or
// the new fullscreen state.
const char* py_bool(bool b) { return b ? "True" : "False"; }

// Shared message for answers given when kiosk_app_instance returns null, or when a screen
// operation throws.
constexpr const char* kNotReady = "App chưa khởi tạo";

// Builds an object whose keys keep the order they are listed in, so answers serialise in a fixed
// field order. A key listed twice keeps its later value, because each pair is assigned through
// operator[].
ordered_json record(std::initializer_list<std::pair<const char*, ordered_json>> fields) {
  ordered_json r = ordered_json::object();
  for (const auto& [k, v] : fields) r[k] = v;
  return r;
}


// --- arguments of a page call ----------------------------------------------------------

class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thin wrapper so Args reads flags with the same truthiness rule as the rest of the code.
bool truthy(const ordered_json& v) { return json_truthy(v); }

// Checks and converts the positional arguments of one page call. Every accessor throws
// ArgumentError on a wrong type, and dispatch turns that into an "invalid argument" answer naming
// the method. Args keeps only a reference to the array, so it must not outlive the ordered_json it
// was built from; each table entry uses it inside one call.
class Args {
 public:
  // Rejects the call unless the count lies in [required, max]. With required 1 and max 4, an empty
  // array throws and so does a five-element array; when both bounds are equal the message names a
  // single count.
  Args(const ordered_json& values, std::size_t required, std::size_t max) : values_(values) {
    if (values_.size() < required || values_.size() > max) {
      throw ArgumentError("cần " + (required == max ? std::to_string(max)
                                                      : std::to_string(required) + " đến " + std::to_string(max)) +
                          " tham số, nhận " + std::to_string(values_.size()));
    }
  }

  // Optional arguments past the end of the array count as not given, which lets accessors fall
  // back to defaults.
  bool given(std::size_t i) const { return i < values_.size(); }

  // Codes and names: null is empty, numbers their decimal text.
  std::string text(std::size_t i, const std::string& fallback = "") const {
    // A missing argument takes the fallback, but an explicit null becomes an empty string even
    // when the fallback is not empty.
    if (!given(i)) return fallback;
    const ordered_json& v = values_[i];
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    // Numbers become their JSON text, so 42 gives "42" and 1.5 gives "1.5". Booleans, arrays and
    // objects fall through to the throw.
    if (v.is_number()) return v.dump();
    throw ArgumentError("tham số " + std::to_string(i + 1) + " phải là chuỗi");
  }

  // A missing argument gives the fallback. A present one, including null, goes through truthy.
  bool flag(std::size_t i, bool fallback) const { return given(i) ? truthy(values_[i]) : fallback; }

  std::optional<bool> optional_flag(std::size_t i) const {
    // Both a missing argument and null mean "leave unchanged", so set_screen_mapping can tell them
    // apart from an explicit false.
    if (!given(i) || values_[i].is_null()) return std::nullopt;
    return truthy(values_[i]);
  }

  // Does not check given(i); callers use it only for indices below the required count, which the
  // constructor has already enforced.
  long long integer(std::size_t i) const {
    const ordered_json& v = values_[i];
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>();
    // Finite floats under 1e15 in magnitude are truncated toward zero, so 2.9 gives 2 and -1.5
    // gives -1. The bound keeps the value well inside long long range; larger, infinite or NaN
    // values throw.
    if (v.is_number_float() && std::isfinite(v.get<double>()) && std::fabs(v.get<double>()) < 1e15) {
      return static_cast<long long>(v.get<double>());
    }
    if (v.is_string()) {
      // Numeric strings are accepted only when parse_whole_number returns a value. Otherwise the
      // call falls through to the throw.
      if (auto n = parse_whole_number(v.get<std::string>())) return *n;
    }
    throw ArgumentError("tham số " + std::to_string(i + 1) + " phải là số nguyên");
  }

  // Payload arguments for printing and offline tickets must be JSON objects; arrays, strings and
  // null are rejected.
  const ordered_json& object(std::size_t i) const {
    if (!values_[i].is_object()) throw ArgumentError("tham số " + std::to_string(i + 1) + " phải là đối tượng JSON");
    return values_[i];
  }

 private:
  const ordered_json& values_;
};

using Operation = std::function<ordered_json(const KioskDesktopBridge&, const ordered_json&)>;

// Maps each page-callable name to a lambda that validates its arguments and calls the bridge. The
// table is a function-local static, built once on the first dispatch. Entries with no arguments
// still build a throwaway Args(v, 0, 0), so extra arguments are rejected rather than ignored.
const std::map<std::string, Operation>& operations() {
  using B = KioskDesktopBridge;
  static const std::map<std::string, Operation> ops = {
      {"get_app_version_info", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.get_app_version_info(); }},
      {"check_for_updates", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.check_for_updates(); }},
      {"perform_app_update", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.perform_app_update(); }},
      {"toggle_tv_screen", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.toggle_tv_screen(); }},
      {"get_screens_info", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.get_screens_info(); }},
      {"set_screen_mapping",
       [](const B& b, const ordered_json& v) {
         // The third argument may be absent or null, and optional_flag passes that on as nullopt.
         Args a(v, 2, 3);
         return b.set_screen_mapping(a.integer(0), a.integer(1), a.optional_flag(2));
       }},
      {"swap_screens", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.swap_screens(); }},
      {"toggle_kiosk_fullscreen",
       [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.toggle_kiosk_fullscreen(); }},
      {"minimize_kiosk", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.minimize_kiosk(); }},
      {"get_kiosk_config", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.get_kiosk_config(); }},
      {"get_config", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.get_config(); }},
      {"save_pairing_config",
       [](const B& b, const ordered_json& v) {
         // One to four strings. Trailing ones that are not given become empty strings through
         // text's default fallback.
         Args a(v, 1, 4);
         return b.save_pairing_config(a.text(0), a.text(1), a.text(2), a.text(3));
       }},
      {"reset_pairing", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.reset_pairing(); }},
      {"reload_kiosk", [](const B& b, const ordered_json& v) { return b.reload_kiosk(Args(v, 0, 1).flag(0, true)); }},
      {"reload_tv", [](const B& b, const ordered_json& v) { return b.reload_tv(Args(v, 0, 1).flag(0, true)); }},
      {"reload_all", [](const B& b, const ordered_json& v) { return b.reload_all(Args(v, 0, 1).flag(0, true)); }},
      {"get_autostart_status",
       [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.get_autostart_status(); }},
      {"set_autostart_enabled",
       [](const B& b, const ordered_json& v) { return b.set_autostart_enabled(Args(v, 1, 1).flag(0, false)); }},
      {"toggle_autostart", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.toggle_autostart(); }},
      {"get_printer_status", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.get_printer_status(); }},
      {"get_hardware_status",
       [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.get_hardware_status(); }},
      {"print_ticket", [](const B& b, const ordered_json& v) { return b.print_ticket(Args(v, 1, 1).object(0)); }},
      {"issue_offline_ticket",
       [](const B& b, const ordered_json& v) { return b.issue_offline_ticket(Args(v, 1, 1).object(0)); }},
      {"issue_ticket",
       [](const B& b, const ordered_json& v) {
         // Both arguments are optional. Missing ones become "default" and "NORMAL", but an
         // explicit null becomes an empty string.
         Args a(v, 0, 2);
         return b.issue_ticket(a.text(0, "default"), a.text(1, "NORMAL"));
       }},
      {"get_offline_stats", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.get_offline_stats(); }},
      {"sync_offline_now", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.sync_offline_now(); }},
      {"test_print", [](const B& b, const ordered_json& v) { return b.test_print(Args(v, 0, 1).text(0, "")); }},
      {"exit_kiosk_app", [](const B& b, const ordered_json& v) { Args(v, 0, 0); return b.exit_kiosk_app(); }},
  };
  return ops;
}

// Maps a printer status to the text shown on the page. Any status not listed, including
// STATUS_ERROR, gets the connection-problem text.
std::string printer_status_message(const std::string& status) {
  if (status == STATUS_NORMAL) return "Máy in sẵn sàng";
  if (status == STATUS_PAPER_EMPTY) return "Máy in nhiệt hết giấy!";
  if (status == STATUS_PAPER_JAM) return "Máy in nhiệt đang bị kẹt giấy!";
  if (status == STATUS_COVER_OPEN) return "Máy in nhiệt đang mở nắp!";
  return "Máy in gặp sự cố kết nối";
}

// Reports the result of the set call together with the state read back afterwards, which may
// differ from what was requested.
ordered_json autostart_answer(bool success, bool enabled) {
  return record({{"success", success}, {"enabled", enabled}});
}

// Reloads the TV or kiosk window with its current URL. The TV needs both a window and a non-empty
// URL. The kiosk needs only a window and answers success without loading anything when its URL is
// empty.
ordered_json reload_window(bool tv, bool hard) {
  const char* not_ready = tv ? "TV window not ready" : "Kiosk window not ready";
  KioskDesktopApp* app = kiosk_app_instance();
  if (!app) return record({{"success", false}, {"message", not_ready}});
  auto window = tv ? app->tv_window() : app->kiosk_window();
  std::string url = tv ? app->tv_url() : app->kiosk_url();
  if (!window || (tv && url.empty())) return record({{"success", false}, {"message", not_ready}});
  try {
    if (!url.empty()) {
      if (hard) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            app->clock().wall_now().time_since_epoch())
                            .count();
        url += (url.find('?') != std::string::npos ? "&" : "?") + std::string("_ts=") + std::to_string(ms);
      }
      window->load_url(url);
    }
    console_line(std::string("[KIOSK-DESKTOP] >> Đã reload màn hình ") + (tv ? "TV" : "Kiosk") +
                 " (hard=" + py_bool(hard) + ")");
    return record({{"success", true}});
  } catch (const std::exception& e) {
    logger().error(pct(tv ? "Lỗi reload_tv: %s" : "Lỗi reload_kiosk: %s", e.what()));
    return record({{"success", false}, {"message", e.what()}});
  }
}

}  // namespace

// Never throws. An unknown name is answered before the arguments are parsed. Blank or
// whitespace-only argument text counts as an empty array.
std::string KioskDesktopBridge::dispatch(const std::string& method, const std::string& args_json) const noexcept {
  ordered_json answer;
  try {
    try {
      const auto& ops = operations();
      auto it = ops.find(method);
      if (it == ops.end()) {
        answer = failure_record("Không có thao tác: " + method);
      } else {
        ordered_json args = trim(args_json).empty() ? ordered_json::array() : parse_json(args_json);
        // A JSON object or scalar given as arguments is refused here, before any operation sees
        // it.
        if (!args.is_array()) throw ArgumentError("tham số phải là mảng JSON");
        answer = it->second(*this, args);
      }
    } catch (const ArgumentError& e) {
      answer = failure_record("Tham số không hợp lệ cho " + method + ": " + e.what());
    } catch (const ordered_json::parse_error& e) {
      answer = failure_record("Tham số không hợp lệ cho " + method + ": " + e.what());
    } catch (const std::exception& e) {
      logger().error(pct("Lỗi bridge %s: %s", method, e.what()));
      answer = failure_record(e.what());
    }
    return to_wire_json(answer, false);
  } catch (...) {
    return R"({"success": false, "error": "Lỗi không xác định"})";
  }
}

// is_frozen reports whether the build is packaged.
ordered_json KioskDesktopBridge::get_app_version_info() const {
  return record({{"app_code", APP_CODE},
                 {"app_name", "ZAV Kiosk Station"},
                 {"current_version", APP_VERSION},
                 {"is_frozen", build::packaged}});
}

// check_for_updates and perform_app_update: kiosk_updates.cpp.

ordered_json KioskDesktopBridge::toggle_tv_screen() const {
  // The app returns its own answer on success; this method shapes only the not-ready and failure
  // records.
  KioskDesktopApp* app = kiosk_app_instance();
  if (!app) return record({{"active", false}, {"message", kNotReady}});
  try {
    return app->toggle_tv_window();
  } catch (const std::exception& e) {
    logger().error(pct("Loi toggle_tv_screen: %s", e.what()));
    return record({{"active", false}, {"message", kNotReady}});
  }
}

ordered_json KioskDesktopBridge::get_screens_info() const {
  KioskDesktopApp* app = kiosk_app_instance();
  try {
    // Without an app, the list is empty but the answer keeps its shape.
    const auto screens = app ? app->ordered_screens() : std::vector<platform::ScreenInfo>{};
    ordered_json list = ordered_json::array();
    for (std::size_t i = 0; i < screens.size(); ++i) {
      const auto& s = screens[i];
      // A screen counts as primary when its origin is (0,0). That flag sets both is_primary and
      // the label suffix.
      const bool primary = s.x == 0 && s.y == 0;
      list.push_back(record({{"index", i},
                             {"label", "Màn " + std::to_string(i + 1) + ": " + std::to_string(s.width) + "x" +
                                           std::to_string(s.height) + (primary ? " (Chính)" : "")},
                             {"width", s.width},
                             {"height", s.height},
                             {"x", s.x},
                             {"y", s.y},
                             {"is_primary", primary}}));
    }
    // Without an app, the kiosk index defaults to 0 and the TV index to 1. tv_active is true only
    // while a TV window exists.
    return record({{"count", screens.size()},
                   {"screens", list},
                   {"kiosk_screen_index", app ? app->kiosk_screen_index() : 0},
                   {"tv_screen_index", app ? app->tv_screen_index() : 1},
                   {"tv_active", app && app->tv_window() != nullptr},
                   {"tv_auto_start", app ? app->tv_auto_start() : false},
                   {"autostart_enabled", is_autostart_enabled()}});
  } catch (const std::exception& e) {
    logger().error(pct("Loi get_screens_info: %s", e.what()));
    // The failure answer reports count 1 with an empty screen list, and autostart as disabled.
    return record({{"count", 1},
                   {"screens", ordered_json::array()},
                   {"kiosk_screen_index", 0},
                   {"tv_screen_index", 1},
                   {"tv_active", false},
                   {"tv_auto_start", false},
                   {"autostart_enabled", false}});
  }
}

ordered_json KioskDesktopBridge::set_screen_mapping(long long kiosk_screen_index, long long tv_screen_index,
                                                    std::optional<bool> tv_auto_start) const {
  // Index range checks happen in the app's set_screen_mapping; the bridge only forwards and wraps
  // exceptions.
  KioskDesktopApp* app = kiosk_app_instance();
  if (!app) return record({{"success", false}, {"message", kNotReady}});
  try {
    return app->set_screen_mapping(kiosk_screen_index, tv_screen_index, tv_auto_start);
  } catch (const std::exception& e) {
    logger().error(pct("Loi set_screen_mapping: %s", e.what()));
    return record({{"success", false}, {"message", kNotReady}});
  }
}

// The app builds the swap answer itself; a throw becomes a not-ready failure record.
ordered_json KioskDesktopBridge::swap_screens() const {
  KioskDesktopApp* app = kiosk_app_instance();
  if (!app) return record({{"success", false}, {"message", kNotReady}});
  try {
    return app->swap_screens();
  } catch (const std::exception& e) {
    logger().error(pct("Loi swap_screens: %s", e.what()));
    return record({{"success", false}, {"message", kNotReady}});
  }
}

// Flips the kiosk window, then flips the app's is_fullscreen field to match. The taskbar is shown
// exactly when the kiosk is no longer fullscreen.
ordered_json KioskDesktopBridge::toggle_kiosk_fullscreen() const {
  KioskDesktopApp* app = kiosk_app_instance();
  try {
    auto window = app ? app->kiosk_window() : nullptr;
    if (window) {
      window->toggle_fullscreen();
      const bool fullscreen = !app->is_fullscreen;
      app->is_fullscreen = fullscreen;
      console_line(std::string("[KIOSK-DESKTOP] >> Da chuyen doi Fullscreen Kiosk: ") + py_bool(fullscreen));
      app->update_taskbar_visibility(!fullscreen);
      return record({{"fullscreen", fullscreen}});
    }
  } catch (const std::exception& e) {
    console_line(std::string("[KIOSK-DESKTOP] >> Loi toggle_fullscreen: ") + e.what());
  }
  // Reached when there is no app, no kiosk window, or a throw; all three report fullscreen as
  // true.
  return record({{"fullscreen", true}});
}

ordered_json KioskDesktopBridge::minimize_kiosk() const {
  KioskDesktopApp* app = kiosk_app_instance();
  try {
    auto window = app ? app->kiosk_window() : nullptr;
    if (!window) return record({{"success", false}});
    // The taskbar is made visible before minimising so the window can be restored from it.
    app->update_taskbar_visibility(true);
    window->minimize();
    console_line("[KIOSK-DESKTOP] >> Da thu nho Kiosk xuong Taskbar");
    return record({{"success", true}});
  } catch (const std::exception& e) {
    console_line(std::string("[KIOSK-DESKTOP] >> Loi minimize: ") + e.what());
    return record({{"success", false}});
  }
}

ordered_json KioskDesktopBridge::get_kiosk_config() const {
  try {
    const KioskConfig cfg = load_kiosk_config();
    // paired is derived only from a non-empty org_code, and an empty server_url is replaced by the
    // default frontend URL.
    return record({{"org_code", cfg.org_code},
                   {"device_code", cfg.device_code},
                   {"server_url", cfg.server_url.empty() ? default_frontend_url() : cfg.server_url},
                   {"device_token", cfg.device_token},
                   {"paired", !cfg.org_code.empty()}});
  } catch (const std::exception& e) {
    logger().error(pct("Loi get_kiosk_config: %s", e.what()));
    // On a failed load, the page gets an unpaired record with the default URL instead of an error.
    return record({{"org_code", ""},
                   {"device_code", ""},
                   {"server_url", default_frontend_url()},
                   {"device_token", ""},
                   {"paired", false}});
  }
}

// Takes the same four values whether or not the app exists. With an app, pairing goes through the
// app; without one, the config file is written directly.
ordered_json KioskDesktopBridge::save_pairing_config(const std::string& org_code, const std::string& device_code,
                                                     const std::string& server_url,
                                                     const std::string& device_token) const {
  KioskDesktopApp* app = kiosk_app_instance();
  const bool success = app ? app->save_pairing(org_code, device_code, server_url, device_token)
                           : save_kiosk_config(org_code, device_code, server_url, device_token);
  // After a successful save, both windows load their URLs again so they pick up the new pairing. A
  // failed reload is only logged and does not change the success reported.
  if (success && app) {
    const std::string kiosk_url = app->kiosk_url();
    if (auto kiosk = app->kiosk_window(); kiosk && !kiosk_url.empty()) {
      try {
        kiosk->load_url(kiosk_url);
      } catch (const std::exception& e) {
        logger().warning(pct("Không thể reload màn hình Kiosk: %s", e.what()));
      }
    }
    const std::string tv_url = app->tv_url();
    if (auto tv = app->tv_window(); tv && !tv_url.empty()) {
      try {
        tv->load_url(tv_url);
      } catch (const std::exception& e) {
        logger().warning(pct("Không thể reload màn hình TV: %s", e.what()));
      }
    }
  }
  return record({{"success", success}});
}

// Only the kiosk window is reloaded after an app reset. Without an app, deleting the config file
// stands in for the reset, and a missing file still counts as success.
ordered_json KioskDesktopBridge::reset_pairing() const {
  try {
    KioskDesktopApp* app = kiosk_app_instance();
    if (app) {
      app->reset_pairing();
      if (auto kiosk = app->kiosk_window()) kiosk->load_url(app->kiosk_url());
    } else {
      const std::string path = kiosk_config_file();
      if (std::filesystem::exists(path)) std::filesystem::remove(path);
    }
    return record({{"success", true}, {"message", "Đã xóa cấu hình ghép đôi"}});
  } catch (const std::exception& e) {
    return record({{"success", false}, {"message", e.what()}});
  }
}

ordered_json KioskDesktopBridge::reload_kiosk(bool hard) const { return reload_window(false, hard); }
ordered_json KioskDesktopBridge::reload_tv(bool hard) const { return reload_window(true, hard); }

// The top-level success comes only from the kiosk reload; the TV result appears only inside the
// nested tv record.
ordered_json KioskDesktopBridge::reload_all(bool hard) const {
  ordered_json kiosk = reload_kiosk(hard);
  ordered_json tv = reload_tv(hard);
  return record({{"success", kiosk.value("success", false)}, {"kiosk", kiosk}, {"tv", tv}});
}

// A throw from reading the state is answered as disabled, with the error text attached.
ordered_json KioskDesktopBridge::get_autostart_status() const {
  try {
    return record({{"enabled", is_autostart_enabled()}});
  } catch (const std::exception& e) {
    logger().error(pct("Loi get_autostart_status: %s", e.what()));
    return record({{"enabled", false}, {"error", e.what()}});
  }
}

// The enabled field is read back after the change rather than copied from enable.
ordered_json KioskDesktopBridge::set_autostart_enabled(bool enable) const {
  try {
    const bool success = zav::set_autostart_enabled(enable);
    return autostart_answer(success, is_autostart_enabled());
  } catch (const std::exception& e) {
    logger().error(pct("Loi set_autostart_enabled: %s", e.what()));
    return record({{"success", false}, {"enabled", false}, {"error", e.what()}});
  }
}

// Reads the current state, writes its negation, then reads again. Two quick calls therefore
// restore the original state.
ordered_json KioskDesktopBridge::toggle_autostart() const {
  try {
    const bool success = zav::set_autostart_enabled(!is_autostart_enabled());
    return autostart_answer(success, is_autostart_enabled());
  } catch (const std::exception& e) {
    logger().error(pct("Loi toggle_autostart: %s", e.what()));
    return record({{"success", false}, {"enabled", false}, {"error", e.what()}});
  }
}

// The missing-app and missing-manager cases are answered without asking the hardware.
ordered_json KioskDesktopBridge::get_printer_status() const {
  KioskDesktopApp* app = kiosk_app_instance();
  if (!app) {
    return record({{"success", false},
                   {"ready", false},
                   {"hardware_status", "UNKNOWN"},
                   {"error", "Kiosk Station chưa sẵn sàng hoặc chưa khởi tạo xong"}});
  }
  auto mgr = app->printer_manager();
  if (!mgr) {
    return record({{"success", false},
                   {"ready", false},
                   {"hardware_status", "UNKNOWN"},
                   {"error", "Máy in chưa được cấu hình trên Kiosk này"}});
  }
  try {
    const std::string status = mgr->get_hardware_status();
    const ordered_json cfg = mgr->config();
    std::string printer_name = "default";
    // printer_name stays "default" unless the manager's config holds a string under that key.
    if (auto it = cfg.find("printer_name"); it != cfg.end() && it->is_string()) printer_name = it->get<std::string>();
    // Only STATUS_NORMAL counts as ready; paper, cover and jam states give ready false with a
    // specific message.
    const bool ready = status == STATUS_NORMAL;
    return record({{"success", true},
                   {"ready", ready},
                   {"hardware_status", status},
                   {"printer_name", printer_name},
                   {"message", printer_status_message(status)}});
  } catch (const std::exception& e) {
    return record({{"success", false}, {"ready", false}, {"hardware_status", STATUS_ERROR}, {"error", e.what()}});
  }
}

// Gathers printers, COM ports, printer state and scanner state for the technician screen. Each
// hardware part is queried only when its optional component is present.
ordered_json KioskDesktopBridge::get_hardware_status() const {
  try {
    const OptionalComponents components = optional_components();
    ordered_json printers = ordered_json::array();
    std::string default_printer;
    if (components.printer_drivers) {
      // Without the printer drivers, the list stays empty and default_printer stays an empty
      // string.
      printers = WindowsPrinterDriver::list_printers();
      default_printer = WindowsPrinterDriver::get_default_printer().value_or("");
    }
    ordered_json com_ports = components.com_port_lister ? list_available_com_ports() : ordered_json::array();

    // Fail-open: this is the technician's overview, not the gate before printing.
    std::string hardware_status = STATUS_NORMAL;
    KioskDesktopApp* app = kiosk_app_instance();
    if (auto mgr = app ? app->printer_manager() : nullptr) {
      try {
        // A throwing status query is read as normal, the same as having no printer manager.
        hardware_status = mgr->get_hardware_status();
      } catch (...) {
        hardware_status = STATUS_NORMAL;
      }
    }
    std::string scanner_status = STATUS_NORMAL;
    // A scanner with no reported status counts as normal.
    if (app) scanner_status = app->scanner_status().value_or(STATUS_NORMAL);
    // embedded and connected both mirror whether the printer drivers component is present.
    return record({{"success", true},
                   {"embedded", components.printer_drivers},
                   {"connected", components.printer_drivers},
                   {"printers", printers},
                   {"default_printer", default_printer},
                   {"com_ports", com_ports},
                   {"hardware_status", hardware_status},
                   {"printer_ready", hardware_status == STATUS_NORMAL},
                   {"scanner_status", scanner_status},
                   {"scanner_ready", scanner_status == STATUS_NORMAL}});
  } catch (const std::exception& e) {
    // The failure record keeps empty printer and port lists so the page can still render them.
    return record({{"success", false},
                   {"error", e.what()},
                   {"printers", ordered_json::array()},
                   {"com_ports", ordered_json::array()}});
  }
}

ordered_json KioskDesktopBridge::print_ticket(const ordered_json& payload) const {
  KioskDesktopApp* app = kiosk_app_instance();
  if (!app) return failure_record(kNotReady);
  try {
    // The page receives the app's own print answer; this method adds only the not-ready and
    // exception records.
    return app->print_ticket_native(payload);
  } catch (const std::exception& e) {
    logger().error(pct("Loi print_ticket: %s", e.what()));
    return failure_record(e.what());
  }
}

ordered_json KioskDesktopBridge::issue_offline_ticket(const ordered_json& payload) const {
  KioskDesktopApp* app = kiosk_app_instance();
  if (!app) return failure_record(kNotReady);
  try {
    // The app issues the ticket itself; this method only checks for the app and wraps any throw as
    // a failure.
    return app->issue_offline_ticket_native(payload);
  } catch (const std::exception& e) {
    logger().error(pct("Lỗi bridge issue_offline_ticket: %s", e.what()));
    return failure_record(e.what());
  }
}

// Builds a payload with fixed offline citizen and organisation names and hands it to
// issue_offline_ticket. It therefore shares that method's not-ready and exception handling.
ordered_json KioskDesktopBridge::issue_ticket(const std::string& category_id, const std::string& priority_type) const {
  ordered_json payload = ordered_json::object();
  payload["category_id"] = category_id;
  payload["priority_type"] = priority_type;
  payload["citizen_name"] = "Khách ngoại tuyến";
  payload["org_name"] = "HỆ THỐNG NGOẠI TUYẾN";
  return issue_offline_ticket(payload);
}

ordered_json KioskDesktopBridge::get_offline_stats() const {
  KioskDesktopApp* app = kiosk_app_instance();
  if (!app) return failure_record(kNotReady);
  try {
    std::shared_ptr<OfflineManager> store = app->offline_manager();
    // Having no offline store counts as success with zero unsynced tickets, and file_path is left
    // out.
    if (!store) return record({{"success", true}, {"unsynced_count", 0}});
    return record({{"success", true},
                   {"unsynced_count", store->get_unsynced_tickets().size()},
                   {"file_path", store->tickets_file()}});
  } catch (const std::exception& e) {
    return record({{"success", false}, {"error", e.what()}, {"unsynced_count", 0}});
  }
}

ordered_json KioskDesktopBridge::sync_offline_now() const {
  KioskDesktopApp* app = kiosk_app_instance();
  if (!app) return failure_record(kNotReady);
  try {
    return app->sync_offline_tickets_manual();
  } catch (const std::exception& e) {
    return failure_record(e.what());
  }
}

// An empty printer_name is passed through as is; the app decides which printer that means.
ordered_json KioskDesktopBridge::test_print(const std::string& printer_name) const {
  KioskDesktopApp* app = kiosk_app_instance();
  if (!app) return failure_record(kNotReady);
  try {
    return app->test_print_native(printer_name);
  } catch (const std::exception& e) {
    logger().error(pct("Loi test_print: %s", e.what()));
    return failure_record(e.what());
  }
}

ordered_json KioskDesktopBridge::exit_kiosk_app() const {
  KioskDesktopApp* app = kiosk_app_instance();
  // Exit is refused unless the kiosk window exists. The TV window is not required.
  if (!app || !app->kiosk_window()) return record({{"success", false}});
  console_line("[KIOSK-DESKTOP] >> Ky thuat vien xac nhan dong ung dung Kiosk.");
  // Both allow flags are set before the task destroys either window.
  app->allow_exit = true;
  app->allow_tv_close = true;
  // The page gets its answer before the windows go; the waits are not cut short by
  // the application ending, because the process must end with them.
  app->start_task("KioskExitThread", [app](std::stop_token) {
    app->clock().sleep_for(300ms);
    try {
      if (auto tv = app->tv_window()) tv->destroy();
    } catch (...) {
    }
    try {
      if (auto kiosk = app->kiosk_window()) kiosk->destroy();
    } catch (...) {
    }
    app->clock().sleep_for(500ms);
    // std::_Exit ends the process at once without running destructors or atexit handlers.
    std::_Exit(0);
  });
  return record({{"success", true}});
}

}  // namespace zav
