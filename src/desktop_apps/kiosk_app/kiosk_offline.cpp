// Offline issuing in the station. The offline ticket store is not part of the
// station yet, so issuing and uploading answer their store-absent records.
#include "desktop_apps/kiosk_app/kiosk_app.h"

namespace zav {

bool KioskDesktopApp::has_offline_store() const { return false; }

ordered_json KioskDesktopApp::issue_offline_ticket_native(const ordered_json& request) {
  (void)request;
  ordered_json r = ordered_json::object();
  r["success"] = false;
  r["error"] = "OfflineManager không khả dụng";
  return r;
}

ordered_json KioskDesktopApp::sync_offline_tickets_manual() {
  ordered_json r = ordered_json::object();
  r["success"] = false;
  r["error"] = "OfflineManager chưa sẵn sàng";
  return r;
}

}  // namespace zav
