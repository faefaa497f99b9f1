#pragma once
// The station's entry configuration: profile folder, resources, autostart, the
// pairing configuration (kiosk_config.json), page URLs and the screen assignment.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "platform/autostart.h"
#include "platform/webview.h"

namespace zav {

inline constexpr const char* APP_CODE = "kiosk_station";
inline constexpr const char* APP_VERSION = "1.0.122";
inline constexpr const char* APP_NAME = "ZavKioskStation";
inline constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* PROFILE_DIR_NAME = "ZAV_Kiosk_Station_Data";
inline constexpr const char* KIOSK_LOGGER = "zav.kiosk_app";

std::string default_frontend_url();

// The station configuration record.
struct KioskConfig {
  std::string server_url;
  std::string org_code;
  std::string device_code;
  std::string device_token;

  ordered_json to_json() const;
  bool operator==(const KioskConfig&) const = default;
};

// Creates and returns an ASCII-only per-user folder (it is the web view's storage
// folder), falling back to a shared folder and then the temporary folder.
// Throws std::runtime_error when even the last step fails.
std::string get_safe_app_dir(const std::string& name = PROFILE_DIR_NAME);

// The profile folder, computed once; tests point it elsewhere first.
const std::string& profile_dir();
void set_profile_dir_for_testing(const std::string& dir);
std::string kiosk_config_file();
std::string screen_config_file();
std::string autostart_marker_file();

// Roots for resources: the station's own folder and the program folder two levels up.
void set_resource_roots(std::string current_dir, std::string base_dir);
std::string get_resource_path(const std::string& relative);

bool check_webview2_runtime();
void ensure_webview2_runtime();

// The start-with-session entry. Tests swap in a memory store.
platform::AutostartStore& autostart_store();
void set_autostart_store_for_testing(platform::AutostartStore* store);  // nullptr restores the system one
std::string get_autostart_command();
bool is_autostart_enabled();
bool set_autostart_enabled(bool enable);
void ensure_default_autostart();

// Whether the protected storage is available; without it kiosk_config.json is plain JSON.
void set_secure_storage_available(bool available);
bool secure_storage_available();

// Serialises the writers of kiosk_config.json (pairing save, token rotation).
std::mutex& kiosk_config_write_mutex();

KioskConfig load_kiosk_config();
bool save_kiosk_config(const std::string& org_code, const std::string& device_code = "",
                       const std::string& server_url = "", const std::string& device_token = "");

std::pair<std::string, std::string> resolve_kiosk_urls(const KioskConfig& cfg);

std::vector<platform::ScreenInfo> order_screens(std::vector<platform::ScreenInfo> screens);
std::vector<platform::ScreenInfo> get_ordered_screens(platform::WebViewToolkit& toolkit);

ordered_json load_screen_config();
void save_screen_config(const ordered_json& cfg);

std::string get_backend_api_url();

}  // namespace zav
