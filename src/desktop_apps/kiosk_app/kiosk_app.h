#pragma once
// The station's single application object.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json_text.h"
#include "desktop_apps/kiosk_app/kiosk_bridge.h"
#include "desktop_apps/kiosk_app/station_config.h"
#include "platform/webview.h"

namespace zav {

// What the application object works with; tests hand in fakes.
struct KioskAppContext {
  platform::WebViewToolkit* toolkit = nullptr;  // null until the windows are built
  Clock* clock = nullptr;                       // null: the system clock
};

class KioskDesktopApp {
 public:
  KioskDesktopApp(std::optional<std::string> org_override = std::nullopt,
                  std::optional<std::string> device_override = std::nullopt,
                  std::optional<std::string> server_override = std::nullopt, KioskAppContext context = {});
  ~KioskDesktopApp();
  KioskDesktopApp(const KioskDesktopApp&) = delete;
  KioskDesktopApp& operator=(const KioskDesktopApp&) = delete;

  // Reloads the station configuration, applies the command-line overrides and
  // recomputes the page URLs.
  void update_kiosk_config();

  // Starts the hardware layer and its workers.
  void init_hardware();

  KioskConfig kiosk_cfg() const;
  std::string kiosk_url() const;
  std::string tv_url() const;
  ordered_json screen_cfg() const;
  int kiosk_screen_index() const { return kiosk_screen_index_; }
  int tv_screen_index() const { return tv_screen_index_; }
  bool tv_auto_start() const { return tv_auto_start_; }

  KioskDesktopBridge& bridge() { return bridge_; }
  Clock& clock() const { return *clock_; }
  platform::WebViewToolkit* toolkit() const { return context_.toolkit; }

  std::atomic<bool> is_fullscreen{true};
  std::atomic<bool> allow_exit{false};
  std::atomic<bool> allow_tv_close{false};

 private:
  KioskAppContext context_;
  Clock* clock_;
  KioskDesktopBridge bridge_;
  std::optional<std::string> org_override_;
  std::optional<std::string> device_override_;
  std::optional<std::string> server_override_;

  mutable std::mutex cfg_mu_;  // kiosk_cfg_, kiosk_url_, tv_url_, screen_cfg_
  KioskConfig kiosk_cfg_;
  std::string kiosk_url_;
  std::string tv_url_;
  ordered_json screen_cfg_;
  std::atomic<int> kiosk_screen_index_{0};
  std::atomic<int> tv_screen_index_{1};
  std::atomic<bool> tv_auto_start_{false};
};

// The published application object through which the bridge reaches the station;
// null until construction has finished.
KioskDesktopApp* kiosk_app_instance();
void set_kiosk_app_instance(KioskDesktopApp* app);

}  // namespace zav
