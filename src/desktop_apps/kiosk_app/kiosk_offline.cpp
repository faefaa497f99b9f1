// Offline issuing in the station: tickets numbered and stored while the server is
// unreachable, printed natively, and uploaded by a background worker or on demand.
#include <filesystem>

#include "agent/offline_manager.h"
#include "core/log.h"
#include "core/result.h"
#include "core/text.h"
#include "desktop_apps/kiosk_app/components.h"
#include "desktop_apps/kiosk_app/kiosk_app.h"
#include "platform/env.h"

namespace zav {
namespace {

Logger& logger() { return get_logger(KIOSK_LOGGER); }

// A request field as text: absent, null, false, zero and "" give the fallback.
std::string field_text(const ordered_json& request, const char* key, const std::string& fallback) {
  // A missing or falsy field returns the fallback before any conversion, so `"category_prefix": 0`
  // or `""` gives "A", the same as leaving the field out.
  auto it = request.find(key);
  if (it == request.end() || !json_truthy(*it)) return fallback;
  if (it->is_string()) return it->get<std::string>();
  // Only true reaches this branch, because false is falsy and already took the fallback, so a
  // boolean field always yields "True" here.
  if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
  // Numbers, arrays and objects are passed on as their JSON text. For example, `"category_prefix":
  // 5` gives "5".
  return to_wire_json(*it, false);
}

}  // namespace

// The member is reset first, so a failed creation below leaves no manager from an earlier call.
// The manager is built outside offline_mu_ and published under it, so readers never see one that
// is half made.
void KioskDesktopApp::create_offline_store() {
  {
    std::lock_guard lock(offline_mu_);
    offline_mgr_.reset();
  }
  // Without the optional offline store component, the manager stays null and has_offline_store
  // answers false. issue_offline_unguarded then returns a failure record instead of creating one.
  if (!optional_components().offline_store) return;
  try {
    // Tickets are kept in an offline_data folder inside the profile directory.
    const std::string dir = (std::filesystem::path(profile_dir()) / "offline_data").string();
    auto mgr = std::make_shared<OfflineManager>(dir, *clock_);
    console_line("[KIOSK-OFFLINE] >> Đã kích hoạt Offline Manager: " + mgr->tickets_file());
    std::lock_guard lock(offline_mu_);
    offline_mgr_ = std::move(mgr);
  } catch (const std::exception& e) {
    logger().warning(pct("Không thể khởi tạo OfflineManager: %s", e.what()));
  }
}

// Returns a shared copy, so a caller keeps a working manager even if create_offline_store resets
// the member meanwhile.
std::shared_ptr<OfflineManager> KioskDesktopApp::offline_manager() const {
  std::lock_guard lock(offline_mu_);
  return offline_mgr_;
}

bool KioskDesktopApp::has_offline_store() const { return offline_manager() != nullptr; }

void KioskDesktopApp::adopt_org_code(const std::string& org_code) {
  // One field under the configuration lock: the workers read kiosk_cfg meanwhile.
  std::lock_guard lock(cfg_mu_);
  // A code that is already set, by pairing or by an earlier offline issue, is never replaced. Only
  // the first non-empty code reaches an unpaired station.
  if (kiosk_cfg_.org_code.empty()) kiosk_cfg_.org_code = org_code;
}

// Errors from validation, the store or the print step become a failure record, so the page always
// gets a JSON answer.
ordered_json KioskDesktopApp::issue_offline_ticket_native(const ordered_json& request) {
  try {
    return issue_offline_unguarded(request);
  } catch (const std::exception& e) {
    logger().error(pct("Lỗi issue_offline_ticket_native: %s", e.what()));
    return failure_record(e.what());
  }
}

ordered_json KioskDesktopApp::issue_offline_unguarded(const ordered_json& input) {
  std::shared_ptr<OfflineManager> mgr;
  {
    std::lock_guard lock(offline_mu_);
    // The check and the lazy creation both run under offline_mu_, so two concurrent issues create
    // at most one manager.
    if (!offline_mgr_) {
      if (!optional_components().offline_store) return failure_record("OfflineManager không khả dụng");
      // The profile's folder could not be used at start-up: fall back to the store's own.
      offline_mgr_ = std::make_shared<OfflineManager>(std::nullopt, *clock_);
    }
    mgr = offline_mgr_;
  }

  // A null request counts as an empty object, and every field takes its fallback. Any other
  // non-object throws, and the guarded wrapper turns that into a failure record.
  const ordered_json request = input.is_null() ? ordered_json::object() : input;
  if (!request.is_object()) throw std::invalid_argument("yêu cầu cấp số phải là đối tượng JSON");

  // The category id is kept as JSON rather than text, so a numeric id such as 3 reaches the store
  // as a number.
  auto category_id = request.find("category_id");
  const std::string category_prefix = field_text(request, "category_prefix", "A");
  const std::string citizen_name = field_text(request, "citizen_name", OFFLINE_DEFAULT_CITIZEN_NAME);
  const std::string priority_type = field_text(request, "priority_type", "NORMAL");
  const std::string org_name = field_text(request, "org_name", "HỆ THỐNG NGOẠI TUYẾN");
  const std::string category_name = field_text(request, "category_name", "Tiếp nhận hồ sơ");
  // org_id is used only when org_code is absent or falsy. The result is trimmed, so " X1 " becomes
  // "X1", and a blank code is treated as no code.
  const std::string org_code = trim(field_text(request, "org_code", field_text(request, "org_id", "")));

  if (!org_code.empty()) adopt_org_code(org_code);
  // The device code is read from a copy of the configuration. An unpaired station issues under
  // OFFLINE_DEFAULT_DEVICE_CODE.
  std::string device_code = kiosk_cfg().device_code;
  if (device_code.empty()) device_code = OFFLINE_DEFAULT_DEVICE_CODE;

  OfflineTicketRequest ticket_request;
  ticket_request.category_id =
      category_id != request.end() && json_truthy(*category_id) ? *category_id : ordered_json("default");
  ticket_request.category_prefix = category_prefix;
  ticket_request.citizen_name = citizen_name;
  ticket_request.priority_type = priority_type;
  ticket_request.org_code = org_code;
  ticket_request.device_code = device_code;
  // The store assigns the ticket number and created_at. The printed payload and the log read both
  // back from the store's record.
  ordered_json ticket = mgr->issue_offline_ticket(ticket_request);

  // A record without ticket_number logs an empty number instead of throwing.
  const std::string ticket_number = ticket.value("ticket_number", std::string());
  console_line("[KIOSK-OFFLINE] >> Đã cấp số ngoại tuyến: " + ticket_number + " cho " + citizen_name);

  ordered_json payload = ordered_json::object();
  payload["ticket_number"] = ticket["ticket_number"];
  payload["org_name"] = org_name;
  payload["category_name"] = category_name;
  // Offline tickets always print zero people waiting ahead.
  payload["waiting_ahead"] = 0;
  payload["citizen_name"] = citizen_name;
  payload["note"] = "PHIẾU NGOẠI TUYẾN - HỢP LỆ (MẤT MẠNG)";
  payload["created_at"] = ticket["created_at"];
  ordered_json print_result;
  // The ticket is already stored when printing starts. This catch makes sure an exception escaping
  // the print path cannot turn a stored ticket into a failure answer.
  try {
    print_result = print_ticket_native(payload);
  } catch (const std::exception& e) {
    print_result = failure_record(e.what());
  }

  // Stored is issued: the page reads print_result to tell the citizen.
  ordered_json r = ordered_json::object();
  // Success is reported even when the print failed, because the print outcome travels separately
  // in print_result.
  r["success"] = true;
  r["ticket"] = std::move(ticket);
  r["print_result"] = std::move(print_result);
  return r;
}

KioskDesktopApp::OfflineUpload KioskDesktopApp::choose_offline_upload(const ordered_json& unsynced) const {
  const KioskConfig cfg = kiosk_cfg();
  OfflineUpload up;
  // An empty server URL falls back to the default frontend URL. Trailing slashes are stripped so
  // that paths appended later join with exactly one slash.
  up.server_url = rstrip_char(cfg.server_url.empty() ? default_frontend_url() : cfg.server_url, '/');
  up.device_code = cfg.device_code.empty() ? std::string(OFFLINE_DEFAULT_DEVICE_CODE) : cfg.device_code;
  up.device_token = cfg.device_token;
  up.org_code = cfg.org_code;
  // This scan runs only when the configuration has no org code. Tickets are checked in order, and
  // the first non-empty string org_code wins. Non-object entries and non-string codes are skipped.
  if (up.org_code.empty() && unsynced.is_array()) {
    // An unpaired station uploads under the code its tickets were issued with.
    for (const auto& t : unsynced) {
      auto it = t.is_object() ? t.find("org_code") : t.end();
      if (t.is_object() && it != t.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        up.org_code = it->get<std::string>();
        break;
      }
    }
  }
  // The last source is the code derived from the kiosk URL. The result may still be empty, and
  // both callers then skip the upload.
  if (up.org_code.empty()) {
    const std::string url = kiosk_url();
    if (!url.empty()) up.org_code = org_code_from_kiosk_url(url);
  }
  return up;
}

void KioskDesktopApp::start_offline_sync_worker() {
  offline_sync_thread_ = std::jthread([this](std::stop_token stop) {
    platform::set_current_thread_name("OfflineSyncWorkerThread");
    offline_sync_loop(stop);
  });
}

void KioskDesktopApp::offline_sync_loop(std::stop_token stop) {
  // A sleep that returns false ends the worker. That applies to this first wait and to the wait
  // after each cycle.
  if (!clock_->sleep_for(OFFLINE_SYNC_FIRST_WAIT, stop)) return;
  // Counts consecutive failed passes. It is reset only after a successful upload and sets the
  // length of the backoff.
  int failures = 0;
  while (!stop.stop_requested()) {
    const Clock::duration interval = offline_sync_cycle(failures);
    if (!clock_->sleep_for(interval, stop)) return;
  }
}

Clock::duration KioskDesktopApp::offline_sync_cycle(int& failures) {
  try {
    std::shared_ptr<OfflineManager> mgr = offline_manager();
    // With no store, nothing pending or no upload target, the pass waits the normal interval and
    // leaves the failure count untouched.
    if (!mgr) return OFFLINE_SYNC_INTERVAL;
    const ordered_json unsynced = mgr->get_unsynced_tickets();
    if (unsynced.empty()) return OFFLINE_SYNC_INTERVAL;
    const OfflineUpload up = choose_offline_upload(unsynced);
    if (up.server_url.empty() || up.org_code.empty()) return OFFLINE_SYNC_INTERVAL;

    // A TCP probe runs first, so an unreachable server costs only the short probe timeout instead
    // of a full upload attempt.
    const ProbeTarget target = offline_probe_target(up.server_url);
    const bool reachable =
        context_.reachability_probe
            ? context_.reachability_probe(target.host, target.port, OFFLINE_PROBE_TIMEOUT_SECONDS)
            : tcp_reachable(target.host, target.port, OFFLINE_PROBE_TIMEOUT_SECONDS);
    // Each unreachable pass lengthens the wait. For example, the third failure in a row waits
    // offline_backoff_interval(3).
    if (!reachable) return offline_backoff_interval(++failures);

    const ordered_json result = mgr->sync_to_backend(up.server_url, up.org_code, up.device_code, up.device_token);
    // Only a literal JSON true counts as success. A missing field, or a string "true", takes the
    // backoff path.
    if (result.value("success", ordered_json()) != ordered_json(true)) return offline_backoff_interval(++failures);
    failures = 0;
    const ordered_json count = result.value("synced_count", ordered_json(0));
    // The log line appears only for a positive numeric count.
    if (count.is_number() && count.get<double>() > 0) {
      console_line("[OFFLINE-SYNC] >> Đã đồng bộ thành công " + to_wire_json(count, false) +
                   " vé ngoại tuyến lên máy chủ!");
    }
    return OFFLINE_SYNC_INTERVAL;
  } catch (const std::exception& e) {
    logger().debug(pct("Lỗi trong offline sync loop: %s", e.what()));
    // An exception in any step counts as one more consecutive failure, just like an unreachable
    // server.
    return offline_backoff_interval(++failures);
  }
}

ordered_json KioskDesktopApp::sync_offline_tickets_manual() {
  try {
    std::shared_ptr<OfflineManager> mgr = offline_manager();
    if (!mgr) return failure_record("OfflineManager chưa sẵn sàng");
    const ordered_json unsynced = mgr->get_unsynced_tickets();
    // Nothing pending is a success with a count of zero, not a failure.
    if (unsynced.empty()) {
      ordered_json r = ordered_json::object();
      r["success"] = true;
      r["synced_count"] = 0;
      r["message"] = "Không có vé nào cần đồng bộ";
      return r;
    }
    const OfflineUpload up = choose_offline_upload(unsynced);
    // Without a server URL or any org code, the manual sync stops here, before any network call.
    if (up.server_url.empty() || up.org_code.empty()) return failure_record("Thiếu cấu hình server_url hoặc org_code");
    // The technician asked for it: no reachability probe first.
    return mgr->sync_to_backend(up.server_url, up.org_code, up.device_code, up.device_token);
  } catch (const std::exception& e) {
    logger().error(pct("Lỗi sync_offline_tickets_manual: %s", e.what()));
    return failure_record(e.what());
  }
}

}  // namespace zav
