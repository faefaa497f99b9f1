/*
 * Implements the agent behind the WebSocket server: it decides whether a connection is admitted
 * (origin first, then token), builds the greeting, and owns the CCCD scanner, whose callbacks
 * become events for clients. The constructor checks the secret before creating the offline store,
 * config, printer manager and scanner. Events leave only through the broadcaster function the
 * server installs; it sits behind its own mutex, so it can be replaced or cleared while events
 * fire. stop() detaches the scanner under scanner_mu_ and stops it outside that lock, and the
 * destructor calls it again.
 */
#include "agent/daemon/hardware_agent.h"

#include <stdexcept>

#include "agent/cccd_scanner.h"
#include "agent/config.h"
#include "agent/daemon/admission.h"
#include "agent/daemon/agent_secret.h"
#include "agent/offline_manager.h"
#include "agent/printer/ticket_template.h"
#include "agent/printer_drivers/printer_manager.h"
#include "core/log.h"

namespace zav {

ZavHardwareAgent::ZavHardwareAgent(AgentOptions options)
    : secret_(std::move(options.secret_token)),
      port_(options.port),
      on_cccd_(std::move(options.on_cccd_callback)),
      on_scanner_status_(std::move(options.on_scanner_status_callback)),
      system_(std::move(options.system)),
      clock_(options.clock ? options.clock : &system_clock()),
      serial_opener_(std::move(options.serial_opener)) {
  // Runs first, so an empty or retired secret throws before any store, printer or scanner exists.
  check_agent_secret(secret_);
  offline_ = std::make_unique<OfflineManager>(options.data_dir, *clock_);
  config_ = std::make_unique<AgentConfig>(options.config_path);
  printer_manager_ = std::make_unique<PrinterManager>(config_->printer(), options.fallback_dir);
  const ordered_json scanner_section = config_->cccd_scanner();
  // setup_scanner would treat a non-object section as disabled; checking here makes malformed
  // settings fail construction instead.
  if (!scanner_section.is_object()) throw std::invalid_argument("'cccd_scanner' settings are not an object");
  setup_scanner();
}

ZavHardwareAgent::~ZavHardwareAgent() { stop(); }

AdmissionResult ZavHardwareAgent::admit(std::string_view origin, std::string_view target) const {
  AdmissionResult out;
  // Origin is checked before the token, so a forbidden origin gets 4003 even with a valid token.
  if (!origin_allowed(origin, config_->allowed_origins())) {
    out.close_code = kCloseForbiddenOrigin;
    out.close_reason = kReasonForbiddenOrigin;
    out.frame = forbidden_origin_frame(origin);
    return out;
  }
  TokenCheck check = check_agent_token(query_parameter(target, "token"), secret_, clock_->unix_time());
  // Logs the JWT failure even when the connection is then refused or admitted.
  if (!check.error.empty()) safe_log("[AGENT-AUTH] Loi giai ma chu ky JWT Agent:", check.error);
  if (!check.valid) {
    out.close_code = kCloseUnauthorized;
    out.close_reason = kReasonUnauthorized;
    out.frame = unauthorized_frame();
    return out;
  }
  out.admitted = true;
  return out;
}

std::string ZavHardwareAgent::greeting() {
  ordered_json g = ordered_json::object();
  g["event"] = "AGENT_CONNECTED";
  g["message"] = "Kết nối ZAV Hardware Agent thành công";
  g["printer"] = printer_manager_->get_status();
  g["scanner"] = scanner_record();
  return to_wire_json(g, false);
}

void ZavHardwareAgent::set_broadcaster(std::function<void(const ordered_json&)> broadcaster) {
  std::lock_guard lock(broadcaster_mu_);
  broadcaster_ = std::move(broadcaster);
}

// Copies the function under the lock and calls the copy outside it, so a slow broadcast never
// blocks set_broadcaster; a copy taken just before the server clears it may still run once.
void ZavHardwareAgent::broadcast(const ordered_json& event) {
  std::function<void(const ordered_json&)> b;
  {
    std::lock_guard lock(broadcaster_mu_);
    b = broadcaster_;
  }
  if (b) b(event);
}

namespace {

// A present key is returned as is, even when its value is null; only a missing key gives the
// fallback.
ordered_json member_or(const ordered_json& obj, const char* key, ordered_json fallback) {
  auto it = obj.find(key);
  return it == obj.end() ? std::move(fallback) : *it;
}

// Accepts 2.5 or "2.5"; any other type, or text that does not parse, gives the fallback.
double number_setting(const ordered_json& v, double fallback) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    if (auto n = parse_numeric_text(v.get<std::string>())) return *n;
  }
  return fallback;
}

}  // namespace

void ZavHardwareAgent::setup_scanner() {
  const ordered_json section = config_->cccd_scanner();
  // Only a JSON true enables the scanner.
  const bool enabled = section.is_object() && member_or(section, "enabled", false) == true;
  // Declared before the lock, so the replaced scanner is destroyed after the lock is released.
  std::unique_ptr<CccdComScanner> old;
  std::lock_guard lock(scanner_mu_);
  if (!enabled) {
    old = std::move(scanner_);
    if (old) old->stop();
    return;
  }
  if (scanner_) {
    // Stop failures of the old scanner are ignored so the new one can still start.
    try {
      scanner_->stop();
    } catch (...) {
    }
    scanner_.reset();
  }
  CccdScannerSettings s;
  ordered_json port = member_or(section, "port", "COM3");
  s.port = port.is_string() ? port.get<std::string>() : port.dump();
  s.baudrate = member_or(section, "baudrate", 9600);
  s.bytesize = member_or(section, "bytesize", 8);
  s.parity = member_or(section, "parity", "N");
  s.stopbits = member_or(section, "stopbits", 1);
  s.debounce_seconds = number_setting(member_or(section, "debounce_seconds", 2.5), 2.5);
  // These callbacks capture this; stop(), called by the destructor, ends the scanner before the
  // agent goes away.
  s.on_scanned = [this](const CccdParseResult& parsed, const std::string& raw) { on_cccd_scanned(parsed, raw); };
  s.on_status_changed = [this](const std::string& st, const std::string& err) { on_scanner_status(st, err); };
  scanner_ = std::make_unique<CccdComScanner>(std::move(s), *clock_, serial_opener_);
  scanner_->start();
}

ordered_json ZavHardwareAgent::scanner_record() const {
  std::lock_guard lock(scanner_mu_);
  // Without a scanner, the status is {"enabled": false}.
  if (!scanner_) return ordered_json{{"enabled", false}};
  return scanner_->get_status();
}

std::string ZavHardwareAgent::scanner_status() const {
  std::lock_guard lock(scanner_status_mu_);
  return scanner_status_;
}

void ZavHardwareAgent::on_scanner_status(const std::string& status, const std::string& error) {
  {
    // Stored before any callback runs, so scanner_status() reflects the change even if a later
    // step throws.
    std::lock_guard lock(scanner_status_mu_);
    scanner_status_ = status;
  }
  if (on_scanner_status_) {
    try {
      on_scanner_status_(status, error);
    } catch (const std::exception& e) {
      safe_log("[AGENT-SCANNER-STATUS-ERR]", e.what());
    }
  }
  // Errors from building or sending the event are logged and do not keep the system hooks below
  // from running.
  try {
    ordered_json event = ordered_json::object();
    event["event"] = "SCANNER_STATUS_CHANGED";
    event["status"] = status;
    event["error"] = error;
    event["timestamp"] = clock_->unix_time();
    broadcast(event);
  } catch (const std::exception& e) {
    safe_log("[AGENT-SCANNER-WS-BROADCAST-ERR]", e.what());
  }
  if (status != kScannerNormal) {
    // An empty error is replaced with a default message so the report is never blank.
    if (system_.report_scanner_error) system_.report_scanner_error(error.empty() ? "Mất kết nối máy quét CCCD" : error);
  } else if (system_.heartbeat_now) {
    system_.heartbeat_now(kScannerNormal);
  }
}

void ZavHardwareAgent::on_cccd_scanned(const CccdParseResult& parsed, const std::string& raw_qr) {
  // The host callback runs first; if it throws, the error is logged and the event is still
  // broadcast.
  if (on_cccd_) {
    try {
      on_cccd_(parsed, raw_qr);
    } catch (const std::exception& e) {
      safe_log("[AGENT-CB-ERR]", e.what());
    }
  }
  ordered_json event = ordered_json::object();
  event["event"] = "CCCD_SCANNED";
  event["result"] = parsed;
  event["raw_qr"] = raw_qr;
  broadcast(event);
}

void ZavHardwareAgent::report_printer_error(const std::string& detail) {
  // A no-op when no printer-error hook is set.
  if (system_.report_printer_error) system_.report_printer_error(detail);
}

void ZavHardwareAgent::stop() {
  std::unique_ptr<CccdComScanner> scanner;
  {
    std::lock_guard lock(scanner_mu_);
    // Moved out under the lock and stopped outside it; a repeated call finds no scanner and does
    // nothing.
    scanner = std::move(scanner_);
  }
  if (scanner) {
    try {
      scanner->stop();
    } catch (...) {
    }
  }
}

}  // namespace zav
