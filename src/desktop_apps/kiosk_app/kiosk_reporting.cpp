// Heartbeats and fault reports to the backend, and the scanner callbacks of the
// embedded hardware agent.
#include "agent/daemon/agent_server.h"
#include "agent/hardware_status.h"
#include "core/log.h"
#include "core/text.h"
#include "desktop_apps/kiosk_app/kiosk_app.h"
#include "desktop_apps/kiosk_app/offline_sync.h"
#include "desktop_apps/kiosk_app/page_scripts.h"
#include "platform/env.h"
#include "platform/http_client.h"

namespace zav {
namespace {
using namespace std::chrono_literals;

Logger& logger() { return get_logger(KIOSK_LOGGER); }

// An empty server URL falls back to the default frontend URL. Trailing slashes are stripped before
// a path is appended.
std::string backend_base(const KioskConfig& cfg) {
  return rstrip_char(cfg.server_url.empty() ? default_frontend_url() : cfg.server_url, '/');
}

// Every heartbeat and report body starts with the same three identity fields.
ordered_json device_fields(const KioskConfig& cfg) {
  ordered_json body = ordered_json::object();
  body["device_code"] = cfg.device_code;
  body["device_token"] = cfg.device_token;
  body["org_code"] = cfg.org_code;
  return body;
}

platform::HttpResponse post_device_json(const KioskConfig& cfg, const std::string& path, const ordered_json& body,
                                        double timeout_seconds) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = backend_base(cfg) + path;
  request.headers = {{"Content-Type", "application/json"}};
  // The token is also sent as a header, but only when it is non-empty.
  if (!cfg.device_token.empty()) request.headers.emplace_back("X-Device-Token", cfg.device_token);
  request.body = to_wire_json(body, true);
  request.timeout_seconds = timeout_seconds;
  request.total_timeout_seconds = timeout_seconds;
  return platform::http_request(request);
}

// How a fault report went, in the log.
struct ReportTexts {
  // Takes the subject. The next two texts take the HTTP status and reason, and the failure text
  // takes the exception message.
  const char* ok;
  const char* other_success;
  const char* http_error;
  const char* failure;
};

// Never throws. A 200 logs at info level, any other status logs a warning, and transport
// exceptions log only at debug level.
void post_report(const KioskConfig& cfg, const std::string& path, const ordered_json& body, const ReportTexts& texts,
                 const std::string& subject) {
  try {
    const platform::HttpResponse response = post_device_json(cfg, path, body, 5.0);
    if (response.status == 200) {
      logger().info(pct(texts.ok, subject));
    } else if (response.status < 400) {
      logger().warning(pct(texts.other_success, std::to_string(response.status), response.reason));
    } else {
      logger().warning(pct(texts.http_error, std::to_string(response.status), response.reason));
    }
  } catch (const std::exception& e) {
    logger().debug(pct(texts.failure, e.what()));
  }
}

}  // namespace

void KioskDesktopApp::start_embedded_hardware_agent() {
  if (!context_.start_embedded_agent) return;
  const std::uint16_t port = context_.embedded_agent_port;
  start_task("EmbeddedAgentThread", [this, port](std::stop_token stop) {
    // A stand-alone agent (or another station) already serving the port keeps it.
    bool in_use = false;
    // The port is probed up to twice with a 1 s timeout, sleeping 100 ms after each probe. A stop
    // request during a sleep abandons the start.
    for (int attempt = 0; attempt < 2 && !in_use; ++attempt) {
      in_use = tcp_reachable(kAgentDefaultHost, port, 1.0);
      if (!clock().sleep_for(100ms, stop)) return;
    }
    if (in_use) {
      console_line(pct("[KIOSK-HARDWARE] >> Cổng %s đã có tiến trình chạy. Sử dụng Agent sẵn có.",
                       std::to_string(port)));
      return;
    }
    console_line(pct("[KIOSK-HARDWARE] >> Bắt đầu khởi động Embedded Hardware Agent tại ws://127.0.0.1:%s...",
                     std::to_string(port)));
    try {
      AgentServerOptions options;
      options.port = port;
      options.agent.port = port;
      options.agent.config_path = context_.agent_config_path;
      options.agent.clock = clock_;
      options.agent.on_cccd_callback = [this](const CccdParseResult& parsed, const std::string& raw_qr) {
        _on_embedded_cccd_scanned(parsed, raw_qr);
      };
      options.agent.on_scanner_status_callback = [this](const std::string& st, const std::string& err) {
        _on_embedded_scanner_status(st, err);
      };
      // The agent is published under agent_mu_ only once construction succeeds. Until then,
      // embedded_agent_running answers false.
      auto agent = std::make_shared<AgentServer>(std::move(options));
      std::lock_guard lock(agent_mu_);
      embedded_agent_ = std::move(agent);
    } catch (const std::exception& e) {
      // The station goes on without local clients and scanner forwarding.
      console_line(pct("[KIOSK-HARDWARE] >> Embedded Agent daemon kết thúc: %s", e.what()));
    }
  });
}

bool KioskDesktopApp::embedded_agent_running() const {
  std::lock_guard lock(agent_mu_);
  return embedded_agent_ != nullptr;
}

// Without a kiosk window, the scan is dropped.
void KioskDesktopApp::_on_embedded_cccd_scanned(const ordered_json& parsed, const std::string& raw_qr) {
  auto kiosk = kiosk_window();
  if (!kiosk) return;
  try {
    ordered_json payload = ordered_json::object();
    payload["event"] = "CCCD_SCANNED";
    payload["result"] = parsed;
    payload["raw_qr"] = raw_qr;
    kiosk->run_script(page_hook_script("__onCccdScanned", payload));
    std::string full_name;
    if (parsed.is_object()) {
      // The name is used only in the log line. A missing or non-text full_name logs an empty name.
      if (auto it = parsed.find("full_name"); it != parsed.end() && it->is_string()) full_name = it->get<std::string>();
    }
    console_line("[KIOSK-HARDWARE] >> Đã chuyển tiếp CCCD trực tiếp vào Webview Kiosk: " + full_name);
  } catch (const std::exception& e) {
    logger().error(pct("Lỗi evaluate_js CCCD vào Kiosk: %s", e.what()));
  }
}

void KioskDesktopApp::_on_embedded_scanner_status(const std::string& st, const std::string& err_text) {
  // The status is stored first, so heartbeats report it even when no kiosk window exists.
  set_scanner_status(st);
  if (auto kiosk = kiosk_window()) {
    try {
      ordered_json payload = ordered_json::object();
      payload["event"] = "SCANNER_STATUS_CHANGED";
      payload["status"] = st;
      payload["error"] = err_text;
      kiosk->run_script(page_hook_script("__onScannerStatusChanged", payload));
    } catch (const std::exception& e) {
      logger().error(pct("Lỗi evaluate_js ScannerStatus vào Kiosk: %s", e.what()));
    }
  }
  // A non-normal status is reported as a scanner fault. A return to normal sends an immediate
  // heartbeat so the server sees the recovery without waiting for the periodic one.
  if (st != STATUS_NORMAL) {
    report_scanner_error_to_server(err_text.empty() ? std::string("Mất kết nối máy quét CCCD") : err_text);
  } else {
    send_heartbeat_now(std::nullopt, std::string(STATUS_NORMAL));
  }
}

void KioskDesktopApp::send_heartbeat_now(std::optional<std::string> printer_status,
                                         std::optional<std::string> scanner_status) {
  // The heartbeat runs as a background task, so callers such as the printer monitor never wait on
  // the network.
  start_task("InstantHeartbeatThread", [this, printer_status = std::move(printer_status),
                                        scanner_status = std::move(scanner_status)](std::stop_token) {
    const KioskConfig cfg = kiosk_cfg();
    // An unpaired station, one with no device code, sends no heartbeat.
    if (cfg.device_code.empty()) return;
    std::string printer = STATUS_NORMAL;
    if (printer_status) {
      printer = *printer_status;
    } else if (auto mgr = printer_manager()) {
      try {
        // A status read error is reported as normal.
        printer = mgr->get_hardware_status();
      } catch (...) {
        printer = STATUS_NORMAL;
      }
    }
    const std::string scanner = scanner_status ? *scanner_status : this->scanner_status().value_or(STATUS_NORMAL);
    ordered_json body = device_fields(cfg);
    body["printer_status"] = printer;
    body["scanner_status"] = scanner;
    try {
      const platform::HttpResponse response = post_device_json(cfg, "/api/v1/devices/heartbeat/", body, 5.0);
      // Other statuses below 400 are not logged.
      if (response.status == 200) {
        logger().info(pct("[KIOSK-HEARTBEAT] Đã gửi heartbeat tức thì (Auto-resolve): printer=%s, scanner=%s",
                          printer, scanner));
      } else if (response.status >= 400) {
        logger().warning(pct("[KIOSK-HEARTBEAT] Server phản hồi HTTP %s khi gửi heartbeat tức thì: %s",
                             std::to_string(response.status), response.reason));
      }
    } catch (const std::exception& e) {
      logger().debug(pct("[KIOSK-HEARTBEAT] Không thể gửi heartbeat tức thì: %s", e.what()));
    }
  });
}

void KioskDesktopApp::report_printer_error_to_server(const std::string& ticket_number,
                                                     const std::string& error_detail) {
  start_task("ReportPrintErrorThread", [this, ticket_number, error_detail](std::stop_token) {
    const KioskConfig cfg = kiosk_cfg();
    // Nothing is reported without a device code or a backend address.
    if (cfg.device_code.empty() || backend_base(cfg).empty()) return;
    ordered_json body = device_fields(cfg);
    body["ticket_number"] = ticket_number.empty() ? std::string("---") : ticket_number;
    body["error"] = error_detail.empty() ? std::string("Lỗi máy in nhiệt") : error_detail;
    static const ReportTexts texts{"[KIOSK-REPORT] Báo cáo lỗi máy in thành công: %s",
                                   "[KIOSK-REPORT] HTTP %s khi báo lỗi máy in: %s",
                                   "[KIOSK-REPORT] Server phản hồi HTTP %s khi báo lỗi máy in: %s",
                                   "Lỗi report_printer_error_to_server: %s"};
    // The log subject is the ticket number after its "---" fallback.
    post_report(cfg, "/api/v1/devices/report-print-error/", body, texts, body["ticket_number"].get<std::string>());
  });
}

void KioskDesktopApp::report_scanner_error_to_server(const std::string& error_detail) {
  start_task("ReportScannerErrorThread", [this, error_detail](std::stop_token) {
    const KioskConfig cfg = kiosk_cfg();
    if (cfg.device_code.empty() || backend_base(cfg).empty()) return;
    ordered_json body = device_fields(cfg);
    body["error"] = error_detail.empty() ? std::string("Lỗi máy quét CCCD / QR") : error_detail;
    static const ReportTexts texts{"[KIOSK-REPORT] Báo cáo lỗi máy quét thành công: %s",
                                   "[KIOSK-REPORT] HTTP %s khi báo lỗi máy quét: %s",
                                   "[KIOSK-REPORT] Server phản hồi HTTP %s khi báo lỗi máy quét: %s",
                                   "Lỗi report_scanner_error_to_server: %s"};
    post_report(cfg, "/api/v1/devices/report-scanner-error/", body, texts, body["error"].get<std::string>());
  });
}

void KioskDesktopApp::start_heartbeat_worker() {
  heartbeat_thread_ = std::jthread([this](std::stop_token stop) {
    platform::set_current_thread_name("KioskHeartbeatThread");
    heartbeat_loop(stop);
  });
}

void KioskDesktopApp::heartbeat_loop(std::stop_token stop) {
  // Waits 3 s after start, then sends a heartbeat about every 30 s until a stop is requested.
  if (!clock_->sleep_for(3s, stop)) return;
  while (!stop.stop_requested()) {
    try {
      heartbeat_cycle();
    } catch (...) {
      // a failed cycle is simply the next cycle's to repeat
    }
    if (!clock_->sleep_for(30s, stop)) return;
  }
}

void KioskDesktopApp::heartbeat_cycle() {
  const KioskConfig cfg = kiosk_cfg();
  if (cfg.device_code.empty()) return;
  std::string printer;
  // The debounced status from the printer monitor is preferred over a live reading. This keeps
  // heartbeats consistent with what the page was told.
  if (auto confirmed = confirmed_printer_status(); confirmed && !confirmed->empty()) {
    printer = *confirmed;
  } else if (auto mgr = printer_manager()) {
    try {
      printer = mgr->get_hardware_status();
    } catch (...) {
      printer = STATUS_NORMAL;
    }
  } else {
    printer = STATUS_NORMAL;
  }
  ordered_json body = device_fields(cfg);
  body["printer_status"] = printer;
  body["scanner_status"] = scanner_status().value_or(STATUS_NORMAL);
  // An error thrown by the post escapes to heartbeat_loop's catch. Any answer other than 200
  // leaves the token unchanged.
  const platform::HttpResponse response = post_device_json(cfg, "/api/v1/devices/heartbeat/", body, 6.0);
  if (response.status != 200) return;
  try {
    const ordered_json answer = parse_json(response.body);
    if (!answer.is_object()) return;
    auto it = answer.find("device_token");
    if (it == answer.end() || !it->is_string()) return;
    const std::string token = it->get<std::string>();
    // Rotation happens only when the server returns a non-empty token that differs from the one
    // sent.
    if (!token.empty() && token != cfg.device_token) rotate_device_token(cfg, token);
  } catch (...) {
    // an answer that is not JSON changes nothing
  }
}

void KioskDesktopApp::rotate_device_token(const KioskConfig& sent, const std::string& new_token) {
  // pairing_mu_ is taken before cfg_mu_, which is held only for the in-memory update.
  std::lock_guard lock(pairing_mu_);
  // A pairing saved or reset while the heartbeat was under way wins: the new token
  // belongs to the pairing it was sent with, whose fields must not come back.
  if (kiosk_cfg() != sent) return;
  logger().info("[KIOSK-HEARTBEAT] Tu dong dong bo token moi tu may chu");
  // The new token is saved with the exact fields that were sent, then copied into the in-memory
  // configuration, so the stored and running pairings agree.
  save_kiosk_config(sent.org_code, sent.device_code, sent.server_url, new_token);
  std::lock_guard cfg_lock(cfg_mu_);
  kiosk_cfg_.device_token = new_token;
}

}  // namespace zav
