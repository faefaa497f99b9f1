/*
 * Decides where the station keeps its data and finds its resources, manages the start-with-session
 * entry, reads and writes the pairing record and the screen assignment, and builds the kiosk and
 * TV page URLs. Process-wide state (profile folder, resource roots, autostart override,
 * secure-storage flag) lives in the globals below, guarded by g_state_mu. For pairing data,
 * non-empty environment variables beat kiosk_config.json, while screen_config.json beats the
 * environment. Writers of kiosk_config.json serialise through kiosk_config_write_mutex.
 */
#include "desktop_apps/kiosk_app/station_config.h"

#include <algorithm>
#include <filesystem>

#include "build_info.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "desktop_apps/common/secure_storage.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/webview_runtime.h"

namespace zav {
namespace fs = std::filesystem;
namespace {

Logger& logger() { return get_logger(KIOSK_LOGGER); }

// Guards every global below. autostart_store takes it only to choose between the override and the
// system store.
std::mutex g_state_mu;
std::optional<std::string> g_profile_dir;
std::string g_current_dir;
std::string g_base_dir;
platform::AutostartStore* g_autostart_override = nullptr;
bool g_secure_storage = true;

// True only when creation raised no error and the path is a directory afterwards, so a folder that
// already exists also counts as success.
bool make_dir(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return !ec && fs::is_directory(path, ec);
}

std::string env_trimmed(const char* name) {
  auto v = platform::get_env(name);
  return v ? trim(*v) : std::string();
}

// A member that is a string, or nullopt for a missing or wrongly typed one.
std::optional<std::string> string_member(const ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only the exact texts "1", "true" and "True" count as set; "TRUE" or "yes" do not.
bool env_flag_set(const char* name) {
  auto v = platform::get_env(name);
  return v && (*v == "1" || *v == "true" || *v == "True");
}

}  // namespace

std::string default_frontend_url() { return rstrip_char(build::default_frontend_url, '/'); }

ordered_json KioskConfig::to_json() const {
  ordered_json j = ordered_json::object();
  j["server_url"] = server_url;
  j["org_code"] = org_code;
  j["device_code"] = device_code;
  j["device_token"] = device_token;
  return j;
}

std::string get_safe_app_dir(const std::string& name) {
  const auto bases = platform::profile_bases();
  std::string target = (fs::path(bases.primary) / name).string();
  // The primary folder is used only when its full path is ASCII. Otherwise, or when it cannot be
  // created, only the first fallback base is tried, then the temporary folder. Only that last
  // failure throws.
  if (is_ascii(target) && make_dir(target)) return target;

  if (!bases.fallbacks.empty()) {
    std::string fallback = (fs::path(bases.fallbacks.front()) / name).string();
    if (make_dir(fallback)) return fallback;
  }
  std::string last = (fs::path(bases.temp) / name).string();
  std::error_code ec;
  fs::create_directories(last, ec);
  if (ec || !fs::is_directory(last)) {
    throw std::runtime_error("Không thể tạo thư mục dữ liệu: " + last + ": " + ec.message());
  }
  return last;
}

const std::string& profile_dir() {
  std::lock_guard lock(g_state_mu);
  // Computed on the first call and cached; set_profile_dir_for_testing replaces the cached value.
  if (!g_profile_dir) g_profile_dir = get_safe_app_dir(PROFILE_DIR_NAME);
  return *g_profile_dir;
}

void set_profile_dir_for_testing(const std::string& dir) {
  std::lock_guard lock(g_state_mu);
  g_profile_dir = dir;
}

std::string kiosk_config_file() { return (fs::path(profile_dir()) / "kiosk_config.json").string(); }
std::string screen_config_file() { return (fs::path(profile_dir()) / "screen_config.json").string(); }
std::string autostart_marker_file() { return (fs::path(profile_dir()) / "autostart_config.json").string(); }

void set_resource_roots(std::string current_dir, std::string base_dir) {
  std::lock_guard lock(g_state_mu);
  g_current_dir = std::move(current_dir);
  g_base_dir = std::move(base_dir);
}

std::string get_resource_path(const std::string& relative) {
  std::string current, base;
  {
    std::lock_guard lock(g_state_mu);
    current = g_current_dir;
    base = g_base_dir;
  }
  // Candidates in order: the executable's folder (packaged builds only), the current root, then
  // the base root; the first that exists wins. When none exists the current-root path is returned
  // anyway, so callers must handle a missing file.
  std::vector<fs::path> candidates;
  if (build::packaged) {
    std::string exe = platform::executable_path();
    if (!exe.empty()) candidates.push_back(fs::path(exe).parent_path() / relative);
  }
  candidates.push_back(fs::path(current) / relative);
  candidates.push_back(fs::path(base) / relative);
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::exists(c, ec)) return c.string();
  }
  return (fs::path(current) / relative).string();
}

bool check_webview2_runtime() {
  try {
    return platform::webview_runtime_present();
  } catch (...) {
    return true;  // an unexpected failure counts as present
  }
}

// Any failure in the check or the install prompt is swallowed, so start-up continues.
void ensure_webview2_runtime() {
  try {
    if (!check_webview2_runtime()) platform::prompt_webview_runtime_install();
  } catch (...) {
  }
}

platform::AutostartStore& autostart_store() {
  // Created once, on the first call and outside the lock; when an override is set, it is returned
  // instead.
  static std::unique_ptr<platform::AutostartStore> system = platform::make_system_autostart_store();
  std::lock_guard lock(g_state_mu);
  return g_autostart_override ? *g_autostart_override : *system;
}

void set_autostart_store_for_testing(platform::AutostartStore* store) {
  std::lock_guard lock(g_state_mu);
  g_autostart_override = store;
}

std::string get_autostart_command() {
  std::string exe = platform::executable_path();
  // Paths are quoted so that spaces in them survive in the command line.
  if (build::packaged) return "\"" + exe + "\"";
  // Development build: the program started through the console-less launcher.
  std::string launcher = platform::console_less_launcher();
  if (launcher.empty()) return "\"" + exe + "\"";
  return "\"" + launcher + "\" \"" + exe + "\"";
}

bool is_autostart_enabled() {
  try {
    auto v = autostart_store().read(APP_NAME);
    return v && !v->empty();
  } catch (const std::exception& e) {
    logger().debug(pct("Lỗi đọc autostart registry: %s", e.what()));
    return false;
  }
}

bool set_autostart_enabled(bool enable) {
  try {
    auto& store = autostart_store();
    if (enable) {
      std::string cmd = get_autostart_command();
      store.write(APP_NAME, cmd);
      console_line("[KIOSK-DESKTOP] >> Da BAT tu dong khoi dong cung Windows: " + cmd);
    } else if (store.remove(APP_NAME)) {
      console_line("[KIOSK-DESKTOP] >> Da TAT tu dong khoi dong cung Windows");
    }
  } catch (const std::exception& e) {
    logger().warning(pct("Lỗi thiết lập autostart: %s", e.what()));
    return false;
  }
  // The marker is written for both choices, so once autostart is turned off,
  // ensure_default_autostart no longer turns it back on.
  try {
    ordered_json marker = ordered_json::object();
    marker["configured"] = true;
    marker["enabled"] = enable;
    platform::write_file_atomic(autostart_marker_file(), to_wire_json(marker, false));
  } catch (...) {
    // The marker only records that a choice was made; losing it is harmless.
  }
  return true;
}

void ensure_default_autostart() {
  if (env_flag_set("ZAV_KIOSK_NO_DEFAULT_AUTOSTART") || env_flag_set("DEBUG")) {
    console_line(
        "[KIOSK-DESKTOP] >> Bỏ qua bật autostart mặc định do có cờ môi trường "
        "ZAV_KIOSK_NO_DEFAULT_AUTOSTART/DEBUG");
    return;
  }
  std::error_code ec;
  // Autostart is turned on by default only while no marker file exists, that is, before any choice
  // was recorded.
  if (!fs::exists(autostart_marker_file(), ec)) set_autostart_enabled(true);
}

void set_secure_storage_available(bool available) {
  std::lock_guard lock(g_state_mu);
  g_secure_storage = available;
}

bool secure_storage_available() {
  std::lock_guard lock(g_state_mu);
  return g_secure_storage;
}

std::mutex& kiosk_config_write_mutex() {
  static std::mutex mu;
  return mu;
}

KioskConfig load_kiosk_config() {
  KioskConfig cfg;
  const auto env_server = platform::get_env("ZAV_SERVER_URL");
  // An unset ZAV_SERVER_URL falls back to the built-in frontend URL; a set but empty one leaves
  // server_url empty unless the file fills it.
  cfg.server_url = rstrip_char(env_server ? *env_server : default_frontend_url(), '/');
  cfg.org_code = env_trimmed("ZAV_ORG_CODE");
  cfg.device_code = env_trimmed("ZAV_DEVICE_CODE");
  cfg.device_token = env_trimmed("ZAV_DEVICE_TOKEN");

  const std::string path = kiosk_config_file();
  std::error_code ec;
  // Without the file the record comes only from the environment and the built-in default.
  if (!fs::exists(path, ec)) return cfg;
  try {
    std::optional<ordered_json> data;
    if (secure_storage_available()) {
      data = load_secure_json(path);
    } else {
      data = parse_json(platform::read_file(path));
    }
    if (!data || !data->is_object()) return cfg;
    // A file value fills a field only when the environment left that field empty and the trimmed
    // value is non-empty, so a non-empty environment value is never replaced.
    auto take = [&](std::string& field, const char* key) {
      auto v = string_member(*data, key);
      if (!v) return;
      std::string t = trim(*v);
      if (field.empty() && !t.empty()) field = t;
    };
    take(cfg.org_code, "org_code");
    take(cfg.device_code, "device_code");
    take(cfg.device_token, "device_token");
    // The file's server_url is used only when ZAV_SERVER_URL is unset or empty.
    if (auto v = string_member(*data, "server_url"); v && !v->empty() && (!env_server || env_server->empty())) {
      cfg.server_url = rstrip_char(*v, '/');
    }
  } catch (const std::exception& e) {
    logger().warning(pct("Không thể đọc kiosk_config.json: %s", e.what()));
  }
  return cfg;
}

bool save_kiosk_config(const std::string& org_code, const std::string& device_code, const std::string& server_url,
                       const std::string& device_token) {
  try {
    std::lock_guard lock(kiosk_config_write_mutex());
    // Starts from the merged current record, so empty arguments keep existing values, and values
    // that came from the environment are written to the file as well.
    KioskConfig cfg = load_kiosk_config();
    if (!org_code.empty()) cfg.org_code = trim(org_code);
    if (!device_code.empty()) cfg.device_code = trim(device_code);
    if (!server_url.empty()) cfg.server_url = rstrip_char(server_url, '/');
    if (!device_token.empty()) cfg.device_token = trim(device_token);

    ordered_json data = cfg.to_json();
    // paired_at goes only into the file; KioskConfig has no field for it, and loading ignores it.
    data["paired_at"] = system_clock().unix_seconds();

    const std::string path = kiosk_config_file();
    if (secure_storage_available()) {
      if (!save_secure_json(path, data)) {
        logger().warning(pct("Không thể lưu kiosk_config.json: %s", "không ghi được tệp bảo mật " + path));
        return false;
      }
    } else {
      platform::write_file_atomic(path, to_file_json(data));
    }
    // Only whether a token exists is printed, never the token itself.
    console_line("[KIOSK-DESKTOP] >> Da luu cau hinh ghep doi an toan: Co quan=[" + cfg.org_code + "], Thiet bi=[" +
                 cfg.device_code + "], Server=[" + cfg.server_url + "], Token=[" +
                 (cfg.device_token.empty() ? "KHONG" : "CO") + "]");
    return true;
  } catch (const std::exception& e) {
    logger().warning(pct("Không thể lưu kiosk_config.json: %s", e.what()));
    return false;
  }
}

std::pair<std::string, std::string> resolve_kiosk_urls(const KioskConfig& cfg) {
  const std::string server = cfg.server_url.empty() ? default_frontend_url() : cfg.server_url;
  if (cfg.org_code.empty()) return {server + "/kiosk", server + "/tv"};

  std::vector<std::string> query;
  if (!cfg.device_code.empty()) query.push_back("device=" + cfg.device_code);
  if (!cfg.device_token.empty()) query.push_back("activate_token=" + cfg.device_token);
  std::string kiosk = server + "/" + cfg.org_code + "/kiosk";
  for (std::size_t i = 0; i < query.size(); ++i) kiosk += (i == 0 ? "?" : "&") + query[i];
  std::string tv = server + "/" + cfg.org_code + "/tv";
  if (!cfg.device_code.empty()) tv += "?kiosk=" + cfg.device_code;
  return {kiosk, tv};
}

std::vector<platform::ScreenInfo> order_screens(std::vector<platform::ScreenInfo> screens) {
  // Primary display (top-left at 0,0) first, then left to right, then top to bottom.
  std::stable_sort(screens.begin(), screens.end(), [](const auto& a, const auto& b) {
    // Example: screens at x -1920, 0 and 1920 (all with y 0) come out as 0, -1920, 1920. The
    // stable sort keeps screens with equal keys in their given order.
    auto key = [](const platform::ScreenInfo& s) {
      return std::tuple(s.x == 0 && s.y == 0 ? 0 : 1, s.x, s.y);
    };
    return key(a) < key(b);
  });
  return screens;
}

std::vector<platform::ScreenInfo> get_ordered_screens(platform::WebViewToolkit& toolkit) {
  std::vector<platform::ScreenInfo> screens;
  try {
    screens = toolkit.screens();
    return order_screens(screens);
  } catch (const std::exception& e) {
    logger().warning(pct("Lỗi sắp xếp màn hình: %s", e.what()));
    // When screens() itself threw this list is empty; when ordering threw, it is the unordered
    // list.
    return screens;
  }
}

ordered_json load_screen_config() {
  ordered_json cfg = ordered_json::object();
  cfg["kiosk_screen_index"] = 0;
  cfg["tv_screen_index"] = 1;
  cfg["tv_auto_start"] = false;
  if (auto v = platform::get_env("ZAV_KIOSK_SCREEN")) {
    if (auto n = parse_whole_number(*v)) cfg["kiosk_screen_index"] = *n;
  }
  if (auto v = platform::get_env("ZAV_TV_SCREEN")) {
    if (auto n = parse_whole_number(*v)) cfg["tv_screen_index"] = *n;
  }
  if (auto v = platform::get_env("ZAV_TV_AUTO_START")) {
    std::string lower = to_lower_ascii(*v);
    // The check is case-insensitive: "1", "true" or "yes" give true, and any other value gives
    // false.
    cfg["tv_auto_start"] = lower == "1" || lower == "true" || lower == "yes";
  }
  const std::string path = screen_config_file();
  std::error_code ec;
  if (!fs::exists(path, ec)) return cfg;
  try {
    ordered_json data = parse_json(platform::read_file(path));
    if (data.is_object()) {
      // Each key in the file replaces the default or environment value, and keys beyond the three
      // defaults are kept too.
      for (auto it = data.begin(); it != data.end(); ++it) cfg[it.key()] = it.value();
    }
  } catch (const std::exception& e) {
    logger().warning(pct("Không thể đọc screen_config.json: %s", e.what()));
  }
  return cfg;
}

void save_screen_config(const ordered_json& cfg) {
  try {
    // Failures are only logged; the caller gets no signal.
    platform::write_file_atomic(screen_config_file(), to_file_json(cfg));
  } catch (const std::exception& e) {
    logger().warning(pct("Không thể lưu screen_config.json: %s", e.what()));
  }
}

std::string get_backend_api_url() {
  // A non-empty ZAV_API_URL wins; otherwise the paired server URL is used, or the built-in
  // frontend URL when that is empty.
  if (auto v = platform::get_env("ZAV_API_URL"); v && !v->empty()) return rstrip_char(*v, '/');
  KioskConfig cfg = load_kiosk_config();
  if (!cfg.server_url.empty()) return cfg.server_url;
  return default_frontend_url();
}

}  // namespace zav
