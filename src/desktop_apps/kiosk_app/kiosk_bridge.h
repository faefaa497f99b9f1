#pragma once
// The page-facing bridge of the kiosk window. It holds no state of its own: every
// operation reaches the station through the published application object, so no
// window or other native object is ever referenced by what the page can see.
#include <optional>
#include <string>

#include "core/json_text.h"

namespace zav {

class KioskDesktopBridge {
 public:
  // One page call: the operation's name and its positional arguments as a JSON
  // array text. Answers the operation's record as JSON text; an unknown operation,
  // bad arguments or any unexpected error give a failure record. Never throws.
  std::string dispatch(const std::string& method, const std::string& args_json) const noexcept;

  ordered_json get_app_version_info() const;
  ordered_json check_for_updates() const;
  ordered_json perform_app_update() const;
  ordered_json toggle_tv_screen() const;
  ordered_json get_screens_info() const;
  ordered_json set_screen_mapping(long long kiosk_screen_index, long long tv_screen_index,
                                  std::optional<bool> tv_auto_start = std::nullopt) const;
  ordered_json swap_screens() const;
  ordered_json toggle_kiosk_fullscreen() const;
  ordered_json minimize_kiosk() const;
  ordered_json get_kiosk_config() const;
  ordered_json get_config() const { return get_kiosk_config(); }
  ordered_json save_pairing_config(const std::string& org_code, const std::string& device_code = "",
                                   const std::string& server_url = "", const std::string& device_token = "") const;
  ordered_json reset_pairing() const;
  ordered_json reload_kiosk(bool hard = true) const;
  ordered_json reload_tv(bool hard = true) const;
  ordered_json reload_all(bool hard = true) const;
  ordered_json get_autostart_status() const;
  ordered_json set_autostart_enabled(bool enable) const;
  ordered_json toggle_autostart() const;
  ordered_json get_printer_status() const;
  ordered_json get_hardware_status() const;
  ordered_json print_ticket(const ordered_json& payload) const;
  ordered_json issue_offline_ticket(const ordered_json& payload) const;
  ordered_json issue_ticket(const std::string& category_id = "default",
                            const std::string& priority_type = "NORMAL") const;
  ordered_json get_offline_stats() const;
  ordered_json sync_offline_now() const;
  ordered_json test_print(const std::string& printer_name = "") const;
  ordered_json exit_kiosk_app() const;
};

}  // namespace zav
