// The command protocol of admitted clients: one JSON command per message, one
// reply event per command.
#include <cmath>
#include <stdexcept>

#include "agent/cccd_parser.h"
#include "agent/cccd_scanner.h"
#include "agent/config.h"
#include "agent/daemon/hardware_agent.h"
#include "agent/offline_manager.h"
#include "agent/printer/escpos_generator.h"
#include "agent/printer/ticket_template.h"
#include "agent/printer_drivers/printer_manager.h"
#include "agent/printer_drivers/windows_driver.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/env.h"

namespace zav {
namespace {

// Base address for the test slip's QR text, and the sync target when neither the payload nor a
// non-empty BACKEND_URL names one.
constexpr const char* kLocalBackend = "http://127.0.0.1:8002";

// "key" (fallback): the member when present (null stays null), else fallback.
ordered_json field(const ordered_json& obj, const char* key, ordered_json fallback = nullptr) {
  auto it = obj.find(key);
  // A member that is present but null stays null; it does not take the fallback. For example,
  // {"note": null} with fallback "x" gives null.
  return it == obj.end() ? std::move(fallback) : *it;
}

// "a" / "b" (fallback): a when it is truthy, else b, else fallback when b is absent.
ordered_json either(const ordered_json& obj, const char* a, const char* b, ordered_json fallback = nullptr) {
  auto it = obj.find(a);
  // When a is missing or not truthy, b decides, and a present b wins even when it is null. Callers
  // pass "__none__" as b, a key no payload carries, to reach the fallback directly.
  if (it != obj.end() && json_truthy(*it)) return *it;
  return field(obj, b, std::move(fallback));
}

// Text arguments: null is absent, numbers take their JSON form, anything else is
// a payload field of the wrong type.
std::optional<std::string> opt_text(const ordered_json& v, const char* name) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  // Numbers and booleans become their JSON text: a ticket_number of 12 reads as "12", and true
  // reads as "true".
  if (v.is_number() || v.is_boolean()) return v.dump();
  throw std::invalid_argument(std::string("'") + name + "' must be text");
}

// Absent or null reads as the empty string; a wrong type still throws.
std::string text(const ordered_json& v, const char* name) { return opt_text(v, name).value_or(""); }

std::optional<std::int64_t> opt_int(const ordered_json& v, const char* name) {
  if (v.is_null()) return std::nullopt;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // true gives 1 and false gives 0. A finite float is truncated by the cast, so 3.9 gives 3. NaN
  // and infinities fall through to the throw.
  if (v.is_number_float() && std::isfinite(v.get<double>())) return static_cast<std::int64_t>(v.get<double>());
  if (v.is_string()) {
    // A string counts only when parse_whole_number accepts it after trimming, so " 42 " gives 42.
    // Any other string throws.
    if (auto n = parse_whole_number(trim(v.get<std::string>()))) return *n;
  }
  throw std::invalid_argument(std::string("'") + name + "' must be a whole number");
}

std::optional<double> opt_number(const ordered_json& v, const char* name) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    // Unlike opt_int, the text is handed to parse_numeric_text without trimming here.
    if (auto n = parse_numeric_text(v.get<std::string>())) return *n;
  }
  throw std::invalid_argument(std::string("'") + name + "' must be a number");
}

std::string env_or(const char* name, const std::string& fallback) {
  auto v = platform::get_env(name);
  // An environment value that is set but empty counts as unset.
  return v && !v->empty() ? *v : fallback;
}

std::string status_message(const std::string& hw_status) {
  if (hw_status == "PAPER_EMPTY") return "Máy in nhiệt đã hết giấy! Vui lòng nạp thêm cuộn giấy mới.";
  if (hw_status == "PAPER_JAM") return "Máy in nhiệt đang bị kẹt giấy! Vui lòng kiểm tra và gỡ giấy kẹt.";
  if (hw_status == "COVER_OPEN") return "Máy in nhiệt đang mở nắp! Vui lòng kiểm tra và đóng kín nắp máy in.";
  if (hw_status == "ERROR") return "Máy in gặp sự cố phần cứng! Vui lòng kiểm tra thiết bị.";
  if (hw_status == "OFFLINE") return "Máy in đang ngoại tuyến hoặc chưa được bật nguồn.";
  // Operator message for a refused print. Any word without its own text, such as one from a driver
  // outside the five faults, gets the generic message with the word in parentheses.
  return "Máy in chưa sẵn sàng (" + hw_status + ")";
}

// The result's text member for log lines, or fallback when absent or null.
std::string result_text(const ordered_json& result, const char* key, const std::string& fallback) {
  if (!result.is_object()) return fallback;
  auto it = result.find(key);
  if (it == result.end() || it->is_null()) return fallback;
  // Non-string values appear in their JSON form, so an error of 500 logs as "500".
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string status_text(const ordered_json& result) {
  // Only a success member equal to true counts as success. A non-object result or a missing
  // success logs as failure, with "None" when there is no error.
  if (result.is_object() && result.value("success", false) == true) return "THANH CONG";
  return "THAT BAI (" + result_text(result, "error", "None") + ")";
}

bool is_file_driver(const ordered_json& printer_cfg) {
  // The driver defaults to "windows" and is compared in lower case, so "MOCK" counts. File drivers
  // skip the hardware status check and may report mode "mock" as success.
  std::string driver = to_lower_ascii(text(field(printer_cfg, "driver", "windows"), "driver"));
  return driver == "mock" || driver == "file";
}

ordered_json event(const char* name) {
  // ordered_json keeps insertion order, so "event" is the first member of every reply.
  ordered_json e = ordered_json::object();
  e["event"] = name;
  return e;
}

}  // namespace

MessageOutcome ZavHardwareAgent::handle_message(std::string_view text_in) noexcept {
  MessageOutcome out;
  try {
    ordered_json message;
    try {
      // Bad JSON gets an ERROR reply and the connection stays open. Valid JSON that is not an
      // object closes the connection without a reply.
      message = parse_json(text_in);
    } catch (const std::exception&) {
      ordered_json e = event("ERROR");
      e["error"] = "Dữ liệu không phải JSON hợp lệ";
      out.reply = to_wire_json(e, true);
      return out;
    }
    if (!message.is_object()) {
      out.close = true;
      return out;
    }
    ordered_json action = either(message, "action", "command");
    ordered_json payload_it = field(message, "payload");
    // When "payload" is missing or not an object, the whole message serves as the payload, so flat
    // messages such as {"action":"STATUS"} work.
    const ordered_json& payload = payload_it.is_object() ? payload_it : message;
    // The name as it appears in error texts; a message without one says "null".
    const std::string action_name = action.is_string() ? action.get<std::string>() : action.dump();
    ordered_json reply;
    try {
      // A non-string action still runs with an empty name. run_command then answers ERROR, and
      // that answer is replaced so the error names the dumped value; {"action": 5} yields "…: 5".
      reply = run_command(action.is_string() ? action.get<std::string>() : std::string(), payload, message);
      if (!action.is_string()) {
        reply = event("ERROR");
        reply["error"] = "Hành động không hợp lệ: " + action_name;
      }
    } catch (const std::exception& e) {
      safe_log("[ACTION-ERR] Loi khi xu ly action '" + action_name + "':", e.what());
      reply = event("ACTION_ERROR");
      // The reply echoes the action as received, which may be null or a non-string.
      reply["action"] = action;
      reply["error"] = "Loi xu ly lenh " + action_name + ": " + e.what();
    }
    out.reply = to_wire_json(reply, false);
  } catch (...) {
    // Only an out-of-memory failure of the reply itself gets here.
    out.close = true;
  }
  return out;
}

ordered_json ZavHardwareAgent::run_command(const std::string& action, const ordered_json& payload,
                                           const ordered_json& message) {
  // Names match exactly and are case-sensitive. Only PARSE_CCCD also sees the full message, to
  // read a top-level raw_qr.
  if (action == "PRINT_TICKET") return print_ticket(payload);
  if (action == "TEST_PRINT") return test_print(payload);
  if (action == "GET_PRINTERS") return get_printers();
  if (action == "GET_SERIAL_PORTS") return get_serial_ports();
  if (action == "GET_CONFIG") {
    ordered_json e = event("AGENT_CONFIG");
    e["config"] = config_->config();
    return e;
  }
  if (action == "UPDATE_CONFIG") return update_config(payload);
  if (action == "PARSE_CCCD") return parse_cccd(payload, message);
  if (action == "ISSUE_OFFLINE_TICKET") return issue_offline_ticket(payload);
  if (action == "TRIGGER_SYNC") return trigger_sync(payload);
  if (action == "STATUS") return status();
  ordered_json e = event("ERROR");
  e["error"] = "Hành động không hợp lệ: " + action;
  return e;
}

ordered_json ZavHardwareAgent::print_ticket(const ordered_json& p) {
  // The original JSON value is echoed in replies. Its text form, "A001" by default, is used for
  // logs, the job name and the generator.
  const ordered_json ticket_number = field(p, "ticket_number", "A001");
  const std::string ticket_num = text(ticket_number, "ticket_number");
  const ordered_json printer_cfg = config_->printer();
  const bool file_driver = is_file_driver(printer_cfg);

  std::string hw_status = "NORMAL";
  if (!file_driver) {
    try {
      // A status query that throws is treated as "ERROR", so the print is refused and the command
      // itself does not fail.
      hw_status = printer_manager_->get_hardware_status();
    } catch (const std::exception& e) {
      safe_log("[PRINT-HW-ERR] get_hardware_status:", e.what());
      hw_status = "ERROR";
    }
  }
  if (hw_status != "NORMAL") {
    const std::string err_msg = status_message(hw_status);
    safe_log("[PRINT] >> TU CHOI IN VE [" + ticket_num + "] do loi may in: " + hw_status + " - " + err_msg);
    // Refusal reply: bytes_count is 0 because nothing was generated, and the fault is reported to
    // the backend before returning.
    ordered_json r = event("PRINT_FAILED");
    r["ticket_number"] = ticket_number;
    r["bytes_count"] = 0;
    r["print_result"] = {{"success", false}, {"status", hw_status}, {"error", err_msg}, {"printer_name", "Thermal Printer"}};
    report_printer_error(err_msg);
    return r;
  }

  const ordered_json tmpl = either(p, "template", "ticket_template");
  TicketRawArgs raw;
  // org_name wins when truthy. Otherwise organization_name decides, and "UBND" is used only when
  // that key is absent; a null organization_name leaves the name unset.
  raw.org_name = opt_text(either(p, "org_name", "organization_name", "UBND"), "org_name");
  raw.category_name = opt_text(field(p, "category_name", "Hồ sơ"), "category_name");
  raw.ticket_number = opt_text(ticket_number, "ticket_number");
  raw.waiting_ahead = opt_int(field(p, "waiting_ahead", 0), "waiting_ahead");
  raw.created_at_str = opt_text(field(p, "created_at", ""), "created_at");
  raw.note = opt_text(field(p, "note"), "note");
  raw.counter_name = opt_text(either(p, "counter_name", "target_counter_name"), "counter_name");
  raw.counter_code = opt_text(field(p, "counter_code"), "counter_code");
  raw.priority_text = opt_text(field(p, "priority_text"), "priority_text");
  raw.citizen_name = opt_text(field(p, "citizen_name"), "citizen_name");
  raw.qr_url = opt_text(field(p, "qr_url"), "qr_url");
  raw.qr_data = opt_text(field(p, "qr_data"), "qr_data");
  // Paper width comes from the printer configuration, 80 when absent. A numeric string such as
  // "58" is accepted through opt_number.
  raw.paper_width = opt_number(field(printer_cfg, "paper_width_mm", 80), "paper_width_mm");
  raw.vietnamese_mode = opt_text(field(printer_cfg, "vietnamese_mode", "vietnamese"), "vietnamese_mode");
  raw.cut_paper = field(printer_cfg, "cut_paper", true);
  raw.ticket_template = tmpl;
  const std::string bytes = EscPosGenerator::generate_ticket_raw(raw);

  // The text rendering reuses the raw arguments but takes no paper width, Vietnamese mode, cut
  // flag or qr_data; it gets qr_url only.
  TicketTextArgs txt;
  txt.org_name = raw.org_name;
  txt.category_name = raw.category_name;
  txt.ticket_number = raw.ticket_number;
  txt.waiting_ahead = raw.waiting_ahead;
  txt.created_at_str = raw.created_at_str;
  txt.note = raw.note;
  txt.counter_name = raw.counter_name;
  txt.counter_code = raw.counter_code;
  txt.priority_text = raw.priority_text;
  txt.citizen_name = raw.citizen_name;
  txt.qr_url = raw.qr_url;
  txt.ticket_template = tmpl;
  const std::string text_content = EscPosGenerator::generate_ticket_text(txt);

  const ordered_json qr = either(p, "qr_url", "qr_data");
  // qr_url is used when truthy, else qr_data. Only a truthy value reaches the printer, so an empty
  // string means no QR.
  const std::optional<std::string> qr_target = json_truthy(qr) ? opt_text(qr, "qr_data") : std::nullopt;
  // The log reads counter_name alone, with "Tiep nhan" as its default. The printed ticket also
  // falls back to target_counter_name.
  safe_log("[PRINT] >> Nhan lenh in ve [" + ticket_num + "] - Quay: " +
           text(field(p, "counter_name", "Tiep nhan"), "counter_name") + " | QR: " + (qr_target ? "CO" : "KHONG") +
           "...");

  std::optional<ordered_json> template_arg;
  // The template is passed only when one of the two keys holds a non-null value.
  if (!tmpl.is_null()) template_arg = tmpl;
  ordered_json result = printer_manager_->print_ticket(bytes, "ZAV_Ticket_" + ticket_num, text_content, qr_target,
                                                       ticket_num, template_arg);
  safe_log("[PRINT] << Ket qua in ve [" + ticket_num + "]: " + status_text(result) +
           " | May in: " + result_text(result, "printer_name", "default") +
           " | Che do: " + result_text(result, "mode", "RAW"));

  // Output that went to the file fallback of a real driver was not printed.
  const bool ok = result.is_object() && result.value("success", false) == true &&
                  !(result.contains("fallback_triggered") && result["fallback_triggered"] == true) &&
                  (file_driver || result_text(result, "mode", "") != "mock");
  if (!ok) report_printer_error(result_text(result, "error", "Lỗi in phiếu ra máy in nhiệt"));

  ordered_json r = event(ok ? "PRINT_SUCCESS" : "PRINT_FAILED");
  r["ticket_number"] = ticket_number;
  // Length of the generated ESC/POS byte string, sent whatever the outcome.
  r["bytes_count"] = bytes.size();
  r["print_result"] = result;
  return r;
}

ordered_json ZavHardwareAgent::test_print(const ordered_json& p) {
  const ordered_json printer_cfg = config_->printer();
  std::string printer_name =
      text(either(p, "printer_name", "__none__", field(printer_cfg, "printer_name", "default")), "printer_name");
  if (printer_name.empty() || printer_name == "default") {
    auto def = system_.default_printer ? system_.default_printer() : WindowsPrinterDriver::get_default_printer();
    // An empty or "default" name resolves to the spooler default, or to the test hook when one is
    // set. When there is no default the name stays "default".
    printer_name = def.value_or("default");
  }
  // The QR points at the local backend's /test-printer path, with the resolved printer name as p.
  const std::string qr_content = std::string(kLocalBackend) + "/test-printer?p=" + printer_name;
  const std::optional<double> paper_width = opt_number(field(printer_cfg, "paper_width_mm", 80), "paper_width_mm");
  const ordered_json tmpl = either(p, "template", "ticket_template");

  std::string bytes;
  std::string text_content;
  if (json_truthy(tmpl)) {
    // A truthy template must be an object. It yields a sample ticket through the same generators
    // as real tickets; without one, a generic test slip is printed.
    if (!tmpl.is_object()) throw std::invalid_argument("'template' must be an object");
    auto first_text = [](std::initializer_list<ordered_json> values) {
      for (const auto& v : values) {
        if (json_truthy(v)) return text(v, "text");
      }
      return std::string();
    };
    const std::string org =
        first_text({field(p, "organization_name"), field(tmpl, "header_text"), ordered_json("BỘ PHẬN MỘT CỬA")});
    const std::string category = first_text({field(p, "category_name"), ordered_json("Kiểm tra máy in")});
    TicketRawArgs raw;
    raw.org_name = org;
    raw.category_name = category;
    raw.ticket_number = "TEST 001";
    raw.waiting_ahead = 0;
    // Stamped from the agent's clock in local time, so a fake clock in tests fixes the printed
    // time.
    raw.created_at_str = format_local_time(clock_->wall_now(), "%H:%M:%S %d/%m/%Y");
    raw.note = "Phiếu kiểm tra máy in theo mẫu thiết kế";
    raw.counter_name = "Quầy số 01 - Tiếp nhận hồ sơ";
    raw.priority_text = "KIỂM TRA THIẾT BỊ";
    raw.qr_data = qr_content;
    raw.paper_width = paper_width;
    raw.vietnamese_mode = opt_text(field(printer_cfg, "vietnamese_mode", "vietnamese"), "vietnamese_mode");
    raw.cut_paper = field(printer_cfg, "cut_paper", true);
    raw.ticket_template = tmpl;
    bytes = EscPosGenerator::generate_ticket_raw(raw);
    TicketTextArgs txt;
    txt.org_name = raw.org_name;
    txt.category_name = raw.category_name;
    txt.ticket_number = raw.ticket_number;
    txt.waiting_ahead = 0;
    txt.created_at_str = raw.created_at_str;
    txt.note = raw.note;
    txt.counter_name = raw.counter_name;
    txt.priority_text = raw.priority_text;
    txt.qr_url = qr_content;
    txt.ticket_template = tmpl;
    text_content = EscPosGenerator::generate_ticket_text(txt);
  } else {
    // The generic slip needs a numeric width; a configured null reaches this throw.
    if (!paper_width) throw std::invalid_argument("'paper_width_mm' must be a number");
    // The slip always uses "clean_ascii", whatever vietnamese_mode the configuration holds.
    bytes = EscPosGenerator::generate_test_slip(printer_name, *paper_width, "clean_ascii", qr_content, *clock_);
    text_content = EscPosGenerator::generate_test_slip_text(printer_name, 38, *clock_);
  }

  safe_log("[PRINT] >> Yeu cau in phieu TEST toi may in: " + printer_name + " (kem ma QR)...");
  std::optional<ordered_json> template_arg;
  if (!tmpl.is_null()) template_arg = tmpl;
  ordered_json result =
      printer_manager_->print_ticket(bytes, "ZAV_Test_Print", text_content, qr_content, "TEST 001", template_arg);
  safe_log("[PRINT] << Ket qua in TEST: " + status_text(result) +
           " | May in: " + result_text(result, "printer_name", printer_name) +
           " | Che do: " + result_text(result, "mode", "RAW"));
  // Reported as finished whatever the outcome. Unlike print_ticket, there is no success judgement
  // and no error report.
  ordered_json r = event("TEST_PRINT_FINISHED");
  r["result"] = result;
  return r;
}

ordered_json ZavHardwareAgent::get_printers() {
  // Hooks in AgentSystem replace the Windows driver calls when set.
  ordered_json printers = system_.list_printers ? system_.list_printers() : WindowsPrinterDriver::list_printers();
  auto def = system_.default_printer ? system_.default_printer() : WindowsPrinterDriver::get_default_printer();
  safe_log("[PRINTERS] Kiosk yeu cau danh sach may in (" + std::to_string(printers.size()) + " may in phat hien)");
  ordered_json r = event("PRINTERS_LIST");
  r["printers"] = printers;
  r["default_printer"] = def ? ordered_json(*def) : ordered_json(nullptr);
  // The configured printer name, or null when the configuration has none.
  r["current_configured"] = field(config_->printer(), "printer_name");
  return r;
}

ordered_json ZavHardwareAgent::get_serial_ports() {
  ordered_json r = event("SERIAL_PORTS_LIST");
  r["ports"] = system_.list_serial_ports ? system_.list_serial_ports() : list_available_com_ports();
  r["scanner_config"] = config_->cccd_scanner();
  return r;
}

ordered_json ZavHardwareAgent::update_config(const ordered_json& p) {
  const ordered_json printer = field(p, "printer");
  // Only a non-empty object updates a section. The section is written before reloading, so the
  // printer manager reads the merged values.
  if (printer.is_object() && !printer.empty()) {
    config_->update("printer", printer);
    printer_manager_->reload_config(config_->printer());
  }
  const ordered_json scanner = field(p, "cccd_scanner");
  if (scanner.is_object() && !scanner.empty()) {
    config_->update("cccd_scanner", scanner);
    // After its section changes, the scanner is started, restarted or dropped to match.
    setup_scanner();
  }
  ordered_json r = event("CONFIG_UPDATED");
  r["config"] = config_->config();
  // The reply carries the whole configuration, so a payload with neither section simply reads it
  // back.
  r["printer_status"] = printer_manager_->get_status();
  return r;
}

ordered_json ZavHardwareAgent::parse_cccd(const ordered_json& p, const ordered_json& message) {
  // The payload's raw_qr when truthy, else the message's top-level raw_qr, else "". Without a
  // payload object both lookups read the same member.
  const ordered_json raw = either(p, "raw_qr", "__none__", field(message, "raw_qr", ""));
  ordered_json r = event("CCCD_PARSED");
  r["result"] = CccdQrParser::parse_raw_qr(text(raw, "raw_qr"));
  return r;
}

ordered_json ZavHardwareAgent::issue_offline_ticket(const ordered_json& p) {
  OfflineTicketRequest req;
  // category_id, citizen_id_hash and citizen_birth_year pass through as raw JSON; the last two are
  // null when absent.
  req.category_id = field(p, "category_id", "default");
  req.category_prefix = text(field(p, "category_prefix", "A"), "category_prefix");
  req.citizen_name = text(field(p, "citizen_name", OFFLINE_DEFAULT_CITIZEN_NAME), "citizen_name");
  req.priority_type = text(field(p, "priority_type", "NORMAL"), "priority_type");
  req.citizen_id_hash = field(p, "citizen_id_hash");
  req.citizen_birth_year = field(p, "citizen_birth_year");
  // The store assigns the number and persists the record before printing. A print that fails or
  // throws does not undo the stored ticket.
  const ordered_json ticket = offline_->issue_offline_ticket(req);

  const ordered_json printer_cfg = config_->printer();
  TicketRawArgs raw;
  raw.org_name = opt_text(field(p, "org_name", "HỆ THỐNG NGOẠI TUYẾN"), "org_name");
  raw.category_name = opt_text(field(p, "category_name", "Tiếp nhận"), "category_name");
  // Number and time are taken from the stored record, so the slip matches what a later sync
  // uploads.
  raw.ticket_number = opt_text(field(ticket, "ticket_number"), "ticket_number");
  raw.waiting_ahead = 0;
  raw.created_at_str = opt_text(field(ticket, "created_at"), "created_at");
  raw.note = "PHIẾU NGOẠI TUYẾN - HỢP LỆ";
  raw.cut_paper = field(printer_cfg, "cut_paper", true);
  const std::string bytes = EscPosGenerator::generate_ticket_raw(raw);
  // Offline slips carry no template or QR. From the printer configuration only cut_paper is
  // applied.
  ordered_json result = printer_manager_->print_ticket(bytes, "ZAV_Offline_" + raw.ticket_number.value_or(""));

  ordered_json r = event("OFFLINE_TICKET_ISSUED");
  r["ticket"] = ticket;
  r["bytes_printed"] = bytes.size();
  r["print_result"] = result;
  return r;
}

ordered_json ZavHardwareAgent::trigger_sync(const ordered_json& p) {
  // backend_url is read from the payload, else BACKEND_URL, else the local backend.
  const std::string backend_url = text(field(p, "backend_url", env_or("BACKEND_URL", kLocalBackend)), "backend_url");
  const std::string org_id = text(field(p, "org_id", ""), "org_id");
  const std::string device_code = text(field(p, "device_code", OFFLINE_DEFAULT_DEVICE_CODE), "device_code");
  const ordered_json token = field(p, "device_token");
  // A non-truthy device_token falls back to DEVICE_TOKEN. An empty token leaves the batch
  // signature empty.
  const std::string device_token = json_truthy(token) ? text(token, "device_token") : env_or("DEVICE_TOKEN", "");
  ordered_json r = event("SYNC_FINISHED");
  // sync_to_backend turns its own failures into a failure record, so SYNC_FINISHED is sent on
  // failure too. Only bad argument types here raise ACTION_ERROR.
  r["result"] = offline_->sync_to_backend(backend_url, org_id, device_code, device_token);
  return r;
}

ordered_json ZavHardwareAgent::status() {
  // Counted through the store's lenient read, so a ticket file that cannot be read counts as zero
  // instead of failing the status.
  const std::size_t unsynced = offline_->get_unsynced_tickets().size();
  ordered_json r = event("AGENT_STATUS");
  r["printer"] = printer_manager_->get_status();
  // {"enabled": false} when no scanner is configured.
  r["scanner"] = scanner_record();
  r["offline_unsynced_count"] = unsynced;
  return r;
}

}  // namespace zav
