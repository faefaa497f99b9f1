// Self-update of the station: the check after each kiosk page load, and the bridge's
// on-demand check and update (download with progress events, then apply).
#include "core/log.h"
#include "core/result.h"
#include "core/text.h"
#include "desktop_apps/common/updater.h"
#include "desktop_apps/kiosk_app/components.h"
#include "desktop_apps/kiosk_app/kiosk_app.h"
#include "desktop_apps/kiosk_app/page_scripts.h"

namespace zav {
namespace {

Logger& logger() { return get_logger(KIOSK_LOGGER); }

constexpr const char* kUpdaterAbsent = "Module updater không khả dụng";

// A server value in a console line: texts bare, a missing value as "None".
std::string shown(const ordered_json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "None";
  if (it->is_string()) return it->get<std::string>();
  return to_wire_json(*it, false);
}

// Read as the updater's download step reads them, so the page is told of exactly
// the updates that perform_app_update would install.
bool flag(const ordered_json& record, const char* key) {
  if (!record.is_object()) return false;
  auto it = record.find(key);
  return it != record.end() && json_truthy(*it);
}

}  // namespace

ZavAppUpdater make_station_updater(const std::optional<ZavAppUpdater::Runtime>& runtime) {
  ZavAppUpdater updater(APP_CODE, APP_VERSION, "", get_backend_api_url());
  if (runtime) updater.set_runtime(*runtime);
  return updater;
}

ZavAppUpdater KioskDesktopApp::make_updater() const { return make_station_updater(context_.updater_runtime); }

void KioskDesktopApp::check_updates_after_load() {
  if (!optional_components().updater) return;
  try {
    const ordered_json result = make_updater().check_for_update();
    if (!flag(result, "success") || !flag(result, "has_update")) return;
    console_line("[KIOSK-UPDATE] >> Phat hien phien ban moi: v" + shown(result, "latest_version") +
                 " (Hien tai: v" + APP_VERSION + ")");
    // The page decides whether and when to update (perform_app_update).
    if (auto kiosk = kiosk_window()) kiosk->run_script(update_available_event_script(result));
  } catch (const std::exception& e) {
    logger().debug(pct("Lỗi check auto update kiosk: %s", e.what()));
  }
}

ordered_json KioskDesktopBridge::check_for_updates() const {
  if (!optional_components().updater) {
    ordered_json r = failure_record(kUpdaterAbsent);
    r["has_update"] = false;
    return r;
  }
  try {
    KioskDesktopApp* app = kiosk_app_instance();
    return (app ? app->make_updater() : make_station_updater()).check_for_update();
  } catch (const std::exception& e) {
    logger().warning(pct("Lỗi kiểm tra cập nhật: %s", e.what()));
    ordered_json r = failure_record(e.what());
    r["has_update"] = false;
    return r;
  }
}

ordered_json KioskDesktopBridge::perform_app_update() const {
  if (!optional_components().updater) return failure_record(kUpdaterAbsent);
  try {
    KioskDesktopApp* app = kiosk_app_instance();
    ZavAppUpdater updater = app ? app->make_updater() : make_station_updater();
    // Runs on this call's thread for every downloaded block.
    auto progress = [](int pct_done, std::uint64_t downloaded, std::uint64_t total) {
      KioskDesktopApp* current = kiosk_app_instance();
      auto kiosk = current ? current->kiosk_window() : nullptr;
      if (!kiosk) return;
      try {
        kiosk->run_script(update_progress_event_script(pct_done, downloaded, total));
      } catch (...) {
      }
    };
    const ordered_json download = updater.download_update(std::nullopt, std::nullopt, std::nullopt, progress);
    if (!flag(download, "success")) return download;
    // In the packaged program a successful apply ends the process here.
    return updater.apply_update_and_restart(download);
  } catch (const std::exception& e) {
    logger().error(pct("Lỗi thực hiện cập nhật: %s", e.what()));
    return failure_record(e.what());
  }
}

}  // namespace zav
