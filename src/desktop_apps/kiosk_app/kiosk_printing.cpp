// The station's hardware layer: printer manager, printer monitor, native ticket
// printing with the organisation's effective ticket template, and the test print.
#include <filesystem>

#include "agent/config.h"
#include "agent/hardware_status.h"
#include "agent/printer/escpos_generator.h"
#include "core/log.h"
#include "core/text.h"
#include "desktop_apps/common/api_client.h"
#include "desktop_apps/kiosk_app/components.h"
#include "desktop_apps/kiosk_app/kiosk_app.h"
#include "desktop_apps/kiosk_app/page_scripts.h"
#include "desktop_apps/kiosk_app/printer_monitor.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/http_client.h"

namespace zav {
namespace {
using namespace std::chrono_literals;

Logger& logger() { return get_logger(KIOSK_LOGGER); }

constexpr const char* kDefaultDepartment = "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ";

// Truthiness follows json_truthy: null, false, zero and "" are falsy.
bool truthy(const ordered_json& v) { return json_truthy(v); }

// Returns a reference to a static null for a non-object or a missing key. Nested lookups such as
// member(member(p, "a"), "b") therefore never throw.
const ordered_json& member(const ordered_json& obj, const char* key) {
  static const ordered_json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// True even for a member whose value is null. print_ticket_unguarded relies on this: a present
// null category_name prints no category, while an absent one gets the default text.
bool has(const ordered_json& obj, const char* key) { return obj.is_object() && obj.contains(key); }

// Text of a value for the renderers: null is no text, numbers their decimal form.
std::optional<std::string> opt_text(const ordered_json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  // A boolean becomes "True" or "False". Anything else that is not null or text is passed on as
  // its JSON text.
  if (v.is_boolean()) return std::string(v.get<bool>() ? "True" : "False");
  return to_wire_json(v, false);
}

std::string text_of(const ordered_json& v) { return opt_text(v).value_or(""); }

// Booleans become 1 or 0, and floats are truncated, so 2.9 becomes 2. Strings go through
// parse_whole_number. Anything that cannot be read, such as an object, gives no number.
std::optional<std::int64_t> opt_int(const ordered_json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
  if (v.is_string()) {
    if (auto n = parse_whole_number(v.get<std::string>())) return *n;
  }
  return std::nullopt;
}

// A text member that decides a choice: the text when it is a non-empty text.
std::string nonempty_text(const ordered_json& v) { return truthy(v) ? text_of(v) : std::string(); }

std::string org_profile_file() { return (std::filesystem::path(profile_dir()) / "kiosk_org_profile.json").string(); }

// A missing, unreadable or non-object cache file all give an empty object, which leaves the
// effective template at its defaults.
ordered_json read_cached_profile() {
  try {
    std::error_code ec;
    if (!std::filesystem::exists(org_profile_file(), ec)) return ordered_json::object();
    ordered_json data = parse_json(platform::read_file(org_profile_file()));
    if (data.is_object()) return data;
  } catch (...) {
    // an unreadable cache is an empty profile
  }
  return ordered_json::object();
}

// Every printer refusal uses this shape, so the page can read status and ticket_number without
// knowing why printing was refused.
ordered_json refusal(const std::string& status, const std::string& error, const std::string& ticket_number) {
  ordered_json r = ordered_json::object();
  r["success"] = false;
  r["status"] = status;
  r["error"] = error;
  r["ticket_number"] = ticket_number;
  return r;
}

}  // namespace

// This is the base layer that get_effective_ticket_template overlays with the organisation's
// template keys. Any key the organisation omits keeps the value set here. header_text is empty
// here so that the header name is filled from the profile or the org code.
ordered_json default_ticket_template() {
  ordered_json t = ordered_json::object();
  t["orientation"] = "portrait";
  t["paper_width"] = 80;
  t["text_align"] = "center";
  t["ticket_number_size"] = "huge";
  t["margin_top"] = 10;
  t["margin_bottom"] = 8;
  t["margin_left"] = 10;
  t["margin_right"] = 10;
  t["header_font_size"] = "medium";
  t["sub_header_font_size"] = "medium";
  t["show_header"] = true;
  t["header_text"] = "";
  t["show_sub_header"] = true;
  t["sub_header_text"] = kDefaultDepartment;
  t["ticket_title"] = "SỐ THỨ TỰ";
  t["show_counter"] = true;
  t["show_category"] = true;
  t["show_citizen_name"] = true;
  t["citizen_name_label"] = "Kính gửi:";
  t["show_timestamp"] = true;
  t["show_waiting_ahead"] = true;
  t["show_priority_badge"] = true;
  t["show_qr"] = true;
  t["qr_caption"] = "Quét để theo dõi tiến độ trên điện thoại";
  t["show_footer"] = true;
  t["footer_text"] = "Xin quý khách chú ý lắng nghe loa và theo dõi màn hình gọi số tại sảnh!";
  t["divider_style"] = "dashed";
  t["landscape_header_position"] = "right";
  t["cut_paper"] = true;
  return t;
}

// The agent configuration is reloaded from disk on each call. A printer factory supplied in the
// context replaces the built-in one. A null manager throws instead of being published. The
// configuration and manager are published together under hw_mu_, so agent_config() and
// printer_manager() describe the same setup.
std::shared_ptr<StationPrinter> KioskDesktopApp::create_printer_manager() {
  auto cfg = std::make_shared<AgentConfig>(context_.agent_config_path);
  const ordered_json section = cfg->printer();
  std::shared_ptr<StationPrinter> mgr =
      context_.printer_factory ? context_.printer_factory(section) : make_station_printer(section);
  if (!mgr) throw std::runtime_error("printer manager could not be created");
  std::lock_guard lock(hw_mu_);
  agent_config_ = cfg;
  printer_mgr_ = mgr;
  return mgr;
}

void KioskDesktopApp::init_hardware() {
  {
    std::lock_guard lock(hw_mu_);
    // The manager is cleared first, so a failed re-initialisation leaves no stale printer behind.
    printer_mgr_.reset();
  }
  const OptionalComponents components = optional_components();
  if (components.agent_config && components.printer_drivers) {
    try {
      auto mgr = create_printer_manager();
      console_line("[KIOSK-HARDWARE] >> Da kich hoat Printer Manager: " + to_wire_json(mgr->get_status(), false));
    } catch (const std::exception& e) {
      logger().warning(pct("Khong the khoi tao PrinterManager: %s", e.what()));
    }
  } else {
    logger().warning("[KIOSK-HARDWARE] Module agent không khả dụng trên thiết bị này.");
  }
  // The embedded agent and the workers start whether or not a printer manager could be created.
  start_embedded_hardware_agent();
  if (context_.start_heartbeat_worker) start_heartbeat_worker();
  if (context_.start_printer_monitor) start_printer_monitor_worker();
  // The offline store is created after the monitor and heartbeat workers start, and before the
  // sync worker starts.
  create_offline_store();
  // The worker also runs without a store: one created later by an offline issue is
  // picked up at its next pass.
  if (context_.start_offline_sync_worker) start_offline_sync_worker();
}

// Does nothing without a kiosk window. Script errors are logged only at debug level, so a page
// failure never interrupts printing or monitoring.
void KioskDesktopApp::_notify_printer_status(const std::string& status, const std::string& message) {
  auto kiosk = kiosk_window();
  if (!kiosk) return;
  try {
    ordered_json payload = ordered_json::object();
    payload["status"] = status;
    payload["message"] = message;
    kiosk->run_script(page_hook_script("__onPrinterStatusChanged", payload));
  } catch (const std::exception& e) {
    logger().debug(pct("Lỗi push printer status: %s", e.what()));
  }
}

void KioskDesktopApp::start_printer_monitor_worker() {
  monitor_thread_ = std::jthread([this](std::stop_token stop) {
    platform::set_current_thread_name("KioskPrinterMonitorThread");
    printer_monitor_loop(stop);
  });
}

void KioskDesktopApp::printer_monitor_loop(std::stop_token stop) {
  // The page hook needs the kiosk window; give it up to 20 s to appear.
  for (int i = 0; i < 40 && !kiosk_window(); ++i) {
    if (!clock_->sleep_for(500ms, stop)) return;
  }
  // Waits a further 2 s before the first status poll.
  if (!clock_->sleep_for(2s, stop)) return;

  // The loop acts only when feed yields a value, which it treats as the newly confirmed status.
  // Other readings change nothing.
  PrinterStatusDebouncer debouncer;
  {
    std::lock_guard lock(status_mu_);
    // The confirmed status starts as normal, so heartbeats report normal until the debouncer
    // confirms a change.
    confirmed_printer_status_ = STATUS_NORMAL;
  }
  while (!stop.stop_requested()) {
    try {
      if (auto mgr = printer_manager()) {
        const std::string current = mgr->get_hardware_status();
        if (auto changed = debouncer.feed(current)) {
          const std::string status = *changed;
          {
            std::lock_guard lock(status_mu_);
            confirmed_printer_status_ = status;
          }
          const std::string message = printer_monitor_message(status);
          _notify_printer_status(status, message);
          // Only non-normal statuses are reported as faults, with "---" as the ticket number. A
          // heartbeat is sent on every change, so a return to normal also reaches the server.
          if (status != STATUS_NORMAL) report_printer_error_to_server("---", message);
          send_heartbeat_now(status);
          console_line("[KIOSK-HARDWARE] >> Xác nhận trạng thái máy in: " + status +
                       " -> Đã đồng bộ tới giao diện Kiosk");
        }
      }
    } catch (...) {
      // a failed pass is retried at the next one
    }
    // The printer is polled about every 3.5 s, and any stop request ends the wait at once.
    if (!clock_->sleep_for(3500ms, stop)) return;
  }
}

// This failure record has no status field, unlike the refusals built inside
// print_ticket_unguarded.
ordered_json KioskDesktopApp::print_ticket_native(const ordered_json& payload) {
  try {
    return print_ticket_unguarded(payload);
  } catch (const std::exception& e) {
    console_line(std::string("[KIOSK-HARDWARE] >> Loi khi in ve: ") + e.what());
    ordered_json r = ordered_json::object();
    r["success"] = false;
    r["error"] = e.what();
    return r;
  }
}

ordered_json KioskDesktopApp::print_ticket_unguarded(const ordered_json& input) {
  const OptionalComponents components = optional_components();
  // Without the ticket generator, nothing is sent to the printer and the page gets both an error
  // and a message.
  if (!components.ticket_generator) {
    ordered_json r = ordered_json::object();
    r["success"] = false;
    r["error"] = "Module EscPosGenerator không khả dụng.";
    r["message"] = "Không thể in phiếu: Thư viện máy in chưa được nạp.";
    return r;
  }
  if (!input.is_object()) throw std::invalid_argument("dữ liệu phiếu in phải là đối tượng JSON");
  ordered_json payload = input;

  // If init_hardware could not build a manager, one more attempt is made here, but only when both
  // required components are available.
  std::shared_ptr<StationPrinter> mgr = printer_manager();
  if (!mgr) {
    ordered_json r = ordered_json::object();
    r["success"] = false;
    if (!components.agent_config || !components.printer_drivers) {
      r["error"] = "Chưa kết nối máy in hoặc module phần cứng bị tắt.";
      return r;
    }
    try {
      mgr = create_printer_manager();
    } catch (const std::exception& e) {
      r["error"] = std::string("Không thể khởi tạo máy in: ") + e.what();
      return r;
    }
  }

  // An absent ticket_number prints as "A001". A present null gives no ticket number and an empty
  // number_text.
  const ordered_json number_value = has(payload, "ticket_number") ? payload["ticket_number"] : ordered_json("A001");
  const std::optional<std::string> ticket_number = opt_text(number_value);
  const std::string number_text = ticket_number.value_or("");

  std::string status = mgr->get_hardware_status();
  if (status == STATUS_ERROR || status == STATUS_OFFLINE) {
    // A job stuck in the spooler keeps the printer in error; clear it once and look again.
    try {
      if (mgr->purge_stuck_jobs() > 0) {
        // Waits 250 ms after purging before reading the status again.
        clock_->sleep_for(250ms);
        status = mgr->get_hardware_status();
      }
    } catch (const std::exception& e) {
      logger().debug(pct("Lỗi purge_stuck_jobs trước khi in: %s", e.what()));
    }
  }

  // Paper empty, paper jam, cover open, error and offline refuse the print. Any other status goes
  // on to printing.
  std::string refusal_message;
  if (status == STATUS_PAPER_EMPTY) {
    refusal_message = "Máy in nhiệt đã hết giấy! Vui lòng nạp thêm cuộn giấy in nhiệt.";
  } else if (status == STATUS_PAPER_JAM) {
    refusal_message = "Máy in nhiệt đang bị kẹt giấy! Vui lòng kiểm tra và gỡ giấy kẹt.";
  } else if (status == STATUS_COVER_OPEN) {
    refusal_message = "Máy in nhiệt đang mở nắp! Vui lòng kiểm tra và đóng kín nắp máy in.";
  } else if (status == STATUS_ERROR || status == STATUS_OFFLINE) {
    refusal_message = "Máy in đang ở trạng thái Ngoại tuyến hoặc gặp lỗi phần cứng!";
  }
  if (!refusal_message.empty()) {
    console_line("[KIOSK-HARDWARE] >> Từ chối in vé [" + number_text + "]: " + refusal_message);
    _notify_printer_status(status, refusal_message);
    // A refusal notifies the page and the server and returns before any bytes are generated or
    // sent.
    report_printer_error_to_server(number_text, refusal_message);
    return refusal(status, refusal_message, number_text);
  }

  // Templates are chosen in this order: the page's "template", then "ticket_template", then the
  // organisation's effective template. Only the last option fills organization_name, and only when
  // the page gave neither name.
  ordered_json ticket_template = nullptr;
  if (truthy(member(payload, "template"))) {
    ticket_template = payload["template"];
  } else if (truthy(member(payload, "ticket_template"))) {
    ticket_template = payload["ticket_template"];
  } else {
    EffectiveTemplate effective = get_effective_ticket_template();
    ticket_template = effective.template_.is_null() ? ordered_json::object() : effective.template_;
    if (!truthy(member(payload, "org_name")) && !truthy(member(payload, "organization_name"))) {
      payload["organization_name"] = effective.org_name;
    }
  }

  // A truthy org_name wins. Otherwise a present organization_name is used even if it is null,
  // which gives no name. "UBND" is used only when both keys are absent.
  std::optional<std::string> org_name;
  if (truthy(member(payload, "org_name"))) {
    org_name = opt_text(payload["org_name"]);
  } else if (has(payload, "organization_name")) {
    org_name = opt_text(payload["organization_name"]);
  } else {
    org_name = "UBND";
  }
  // An absent key gets a default: "Hồ sơ", zero waiting ahead, or an empty timestamp. A present
  // null gives no value at all.
  const std::optional<std::string> category_name =
      has(payload, "category_name") ? opt_text(payload["category_name"]) : std::optional<std::string>("Hồ sơ");
  const std::optional<std::int64_t> waiting_ahead =
      has(payload, "waiting_ahead") ? opt_int(payload["waiting_ahead"]) : std::optional<std::int64_t>(0);
  const std::optional<std::string> created_at =
      has(payload, "created_at") ? opt_text(payload["created_at"]) : std::optional<std::string>("");
  // A falsy counter_name falls back to target_counter_name, which may itself be absent.
  const std::optional<std::string> counter_name = truthy(member(payload, "counter_name"))
                                                      ? opt_text(payload["counter_name"])
                                                      : opt_text(member(payload, "target_counter_name"));
  const std::optional<std::string> note = opt_text(member(payload, "note"));
  const std::optional<std::string> counter_code = opt_text(member(payload, "counter_code"));
  const std::optional<std::string> priority_text = opt_text(member(payload, "priority_text"));
  const std::optional<std::string> citizen_name = opt_text(member(payload, "citizen_name"));
  const std::optional<std::string> qr_url = opt_text(member(payload, "qr_url"));
  const std::optional<std::string> qr_data = opt_text(member(payload, "qr_data"));

  // Paper settings come from the printer section of the agent configuration. A non-numeric width
  // defaults to 80 mm.
  const std::shared_ptr<AgentConfig> agent_cfg = agent_config();
  const ordered_json printer = agent_cfg ? agent_cfg->printer() : ordered_json::object();
  const ordered_json& width_value = member(printer, "paper_width_mm");
  const ordered_json& mode_value = member(printer, "vietnamese_mode");

  TicketRawArgs raw;
  raw.org_name = org_name;
  raw.category_name = category_name;
  raw.ticket_number = ticket_number;
  raw.waiting_ahead = waiting_ahead;
  raw.created_at_str = created_at;
  raw.note = note;
  raw.counter_name = counter_name;
  raw.counter_code = counter_code;
  raw.priority_text = priority_text;
  raw.citizen_name = citizen_name;
  raw.qr_url = qr_url;
  raw.qr_data = qr_data;
  raw.paper_width = width_value.is_number() ? width_value.get<double>() : 80.0;
  // A present vietnamese_mode key is used as text even when it is null, which gives "". Only an
  // absent key gives "vietnamese".
  raw.vietnamese_mode = has(printer, "vietnamese_mode") ? text_of(mode_value) : std::string("vietnamese");
  raw.cut_paper = has(printer, "cut_paper") ? printer["cut_paper"] : ordered_json(true);
  raw.ticket_template = ticket_template;
  // The same fields are rendered twice, as raw printer bytes and as plain text. The manager
  // receives both, together with the QR content and the template.
  const std::string bytes = EscPosGenerator::generate_ticket_raw(raw);

  TicketTextArgs text;
  text.org_name = org_name;
  text.category_name = category_name;
  text.ticket_number = ticket_number;
  text.waiting_ahead = waiting_ahead;
  text.created_at_str = created_at;
  text.note = note;
  text.counter_name = counter_name;
  text.counter_code = counter_code;
  text.priority_text = priority_text;
  text.citizen_name = citizen_name;
  text.qr_url = qr_url;
  text.ticket_template = ticket_template;
  const std::string text_content = EscPosGenerator::generate_ticket_text(text);

  // A truthy qr_url is preferred. Otherwise qr_data is used, and it may be empty.
  const std::optional<std::string> qr = truthy(member(payload, "qr_url")) ? qr_url : qr_data;
  ordered_json result =
      mgr->print_ticket(bytes, "ZAV_Ticket_" + number_text, text_content, qr, ticket_number, ticket_template);
  console_line("[KIOSK-HARDWARE] >> In ve [" + number_text + "] ket qua: " + to_wire_json(result, false));

  // Anything other than a literal true success counts as a failure. A missing status falls back to
  // STATUS_ERROR, and a missing error falls back to a generic text.
  if (member(result, "success") != ordered_json(true)) {
    const std::string fail_status = truthy(member(result, "status")) ? text_of(result["status"]) : STATUS_ERROR;
    const std::string fail_text = truthy(member(result, "error")) ? text_of(result["error"]) : "Lỗi in phiếu";
    _notify_printer_status(fail_status, fail_text);
    report_printer_error_to_server(number_text, fail_text);
  } else {
    // Clears a warning shown by the page at once, without waiting for the monitor.
    _notify_printer_status(STATUS_NORMAL, "");
  }
  return result;
}

// The cached profile is used by default. A successful server answer replaces it, but only if the
// answer looks like an organisation, meaning it has a truthy id or name. Any fetch error keeps the
// cached profile.
EffectiveTemplate KioskDesktopApp::get_effective_ticket_template() {
  ordered_json profile = read_cached_profile();
  const KioskConfig cfg = kiosk_cfg();
  const std::string server = rstrip_char(cfg.server_url, '/');
  const std::string org_code = trim(cfg.org_code);
  if (!server.empty() && !org_code.empty()) {
    try {
      platform::HttpRequest request;
      request.method = "GET";
      // One path segment whatever the code holds: it may come from a page (offline issue).
      request.url = server + "/api/v1/orgs/" + percent_encode(org_code, "") + "/config/";
      request.headers = {{"User-Agent", "ZAV-Kiosk-Station/1.0"}};
      // Both limits are 3 s, so a slow server delays printing by at most about that long.
      request.timeout_seconds = 3.0;
      request.total_timeout_seconds = 3.0;
      const platform::HttpResponse response = platform::http_request(request);
      if (response.status != 200) {
        throw std::runtime_error("HTTP " + std::to_string(response.status) + " " + response.reason);
      }
      ordered_json data = parse_json(response.body);
      if (data.is_object() && (truthy(member(data, "id")) || truthy(member(data, "name")))) {
        profile = std::move(data);
        try {
          // The fresh profile is written atomically, so a crash cannot leave a half-written cache
          // for read_cached_profile.
          platform::write_file_atomic(org_profile_file(), to_file_json(profile));
        } catch (...) {
          // the cache only serves when the server cannot answer
        }
      }
    } catch (const std::exception& e) {
      logger().debug(pct("Không thể fetch profile cơ quan từ server: %s", e.what()));
    }
  }

  const ordered_json& theme = member(profile, "theme_config");
  const ordered_json& org_template = member(theme, "ticket_template");
  // Only top-level keys are merged. An organisation template of {"show_qr": false} changes that
  // one key and keeps every other default.
  ordered_json merged = default_ticket_template();
  if (org_template.is_object()) {
    for (auto it = org_template.begin(); it != org_template.end(); ++it) merged[it.key()] = it.value();
  }

  EffectiveTemplate out;
  // The header name is taken from the first of these that is non-empty: header_text, the profile
  // name, the org code, then the fixed text. For example, an empty header_text with a profile name
  // "X" gives "X".
  out.org_name = nonempty_text(member(merged, "header_text"));
  if (out.org_name.empty()) out.org_name = nonempty_text(member(profile, "name"));
  if (out.org_name.empty()) out.org_name = org_code;
  if (out.org_name.empty()) out.org_name = "BỘ PHẬN MỘT CỬA";
  out.department = nonempty_text(member(merged, "sub_header_text"));
  if (out.department.empty()) out.department = nonempty_text(member(profile, "department"));
  if (out.department.empty()) out.department = kDefaultDepartment;
  // The chosen names are written back, so the returned template's header and sub-header are never
  // empty and always match out.org_name and out.department.
  merged["header_text"] = out.org_name;
  merged["sub_header_text"] = out.department;
  out.template_ = std::move(merged);
  return out;
}

ordered_json KioskDesktopApp::test_print_native(const std::string& printer_name) {
  // The slip goes to the configured printer whatever name the page gives.
  (void)printer_name;
  EffectiveTemplate effective = get_effective_ticket_template();
  const KioskConfig cfg = kiosk_cfg();
  ordered_json payload = ordered_json::object();
  payload["ticket_number"] = "TEST-01";
  payload["org_name"] = effective.org_name;
  payload["organization_name"] = effective.org_name;
  payload["category_name"] = "Kiểm tra máy in nhiệt";
  payload["counter_name"] = "Quầy số 01 - Tiếp nhận hồ sơ";
  payload["counter_code"] = cfg.device_code.empty() ? std::string("KIOSK-01") : cfg.device_code;
  payload["waiting_ahead"] = 0;
  // The timestamp uses local time, formatted as hours:minutes:seconds day/month/year.
  payload["created_at"] = format_local_time(clock_->wall_now(), "%H:%M:%S %d/%m/%Y");
  payload["note"] = "Máy in phần cứng hoạt động hoàn hảo!";
  payload["priority_text"] = "KIỂM TRA THIẾT BỊ";
  // Both template keys are set, so print_ticket_unguarded takes the first branch and does not
  // fetch the profile again.
  payload["template"] = effective.template_;
  payload["ticket_template"] = effective.template_;
  return print_ticket_native(payload);
}

}  // namespace zav
