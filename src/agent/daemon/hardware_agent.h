#pragma once
// The hardware agent's service object: the agent secret, the configuration, the
// printer manager, the offline store and the scanner, with connection admission,
// the greeting and the command protocol. It knows nothing of sockets: the
// WebSocket server (agent_server.h) feeds it requests and messages and hands it a
// way to broadcast.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/cccd_parser.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "platform/serial_port.h"

namespace zav {

class AgentConfig;
class CccdComScanner;
class OfflineManager;
class PrinterManager;

inline constexpr std::uint16_t kAgentDefaultPort = 18899;
inline constexpr const char* kAgentDefaultHost = "127.0.0.1";

// Native callbacks of the station, called on the scanner's thread.
using CccdCallback = std::function<void(const CccdParseResult& parsed, const std::string& raw_qr)>;
using ScannerStatusCallback = std::function<void(const std::string& status, const std::string& error)>;

// What the agent asks of the machine and of the backend; empty members take the
// real ones (or do nothing, for the reports). Tests put fakes here.
struct AgentSystem {
  std::function<ordered_json()> list_printers;                    // spooler printer list
  std::function<std::optional<std::string>()> default_printer;    // spooler default printer
  std::function<ordered_json()> list_serial_ports;                // serial port records
  // Reports to the backend; the monitoring side fills these in.
  std::function<void(const std::string& detail)> report_printer_error;
  std::function<void(const std::string& detail)> report_scanner_error;
  std::function<void(const std::string& scanner_status)> heartbeat_now;
};

struct AgentOptions {
  std::string secret_token;
  std::uint16_t port = kAgentDefaultPort;
  std::optional<std::string> data_dir;     // offline store; default folder when absent
  std::optional<std::string> config_path;  // agent_config.json; the agent's own when absent
  std::optional<std::string> fallback_dir; // copies of failed prints; data/mock_prints when absent
  CccdCallback on_cccd_callback;
  ScannerStatusCallback on_scanner_status_callback;
  AgentSystem system;
  Clock* clock = nullptr;  // system clock when null
  platform::SerialOpener serial_opener = platform::open_serial_port;
};

// How a new connection is answered.
struct AdmissionResult {
  bool admitted = false;
  std::uint16_t close_code = 0;  // 4003 or 4001 when refused
  std::string close_reason;
  std::string frame;  // the JSON text sent before closing
};

// What to do after one received message.
struct MessageOutcome {
  std::optional<std::string> reply;  // one text frame
  bool close = false;                // end the connection (no reply)
};

class ZavHardwareAgent {
 public:
  // Throws std::invalid_argument for an empty or retired secret, and whatever the
  // offline store, the configuration or the printer manager throw when they
  // cannot be set up.
  explicit ZavHardwareAgent(AgentOptions options);
  ~ZavHardwareAgent();
  ZavHardwareAgent(const ZavHardwareAgent&) = delete;
  ZavHardwareAgent& operator=(const ZavHardwareAgent&) = delete;

  // Origin check, then token check, for an opening request with this Origin
  // header (empty when absent) and request target (path with query).
  AdmissionResult admit(std::string_view origin, std::string_view target) const;
  // The "AGENT_CONNECTED" greeting text. Throws when the printer status fails.
  std::string greeting();
  // Runs one client message to its end. Never throws.
  MessageOutcome handle_message(std::string_view text) noexcept;

  // Where broadcasts go (the server posts them to its loop); any thread.
  void set_broadcaster(std::function<void(const ordered_json&)> broadcaster);
  void broadcast(const ordered_json& event);

  // Starts, restarts or drops the scanner listener after the "cccd_scanner" section.
  void setup_scanner();
  // The scanner's status record, or {"enabled": false} without a scanner.
  ordered_json scanner_record() const;
  std::string scanner_status() const;
  // Releases the hardware: stops the scanner and frees its port.
  void stop();

  std::uint16_t port() const { return port_; }
  AgentConfig& config() { return *config_; }
  PrinterManager& printer_manager() { return *printer_manager_; }
  OfflineManager& offline() { return *offline_; }
  Clock& clock() { return *clock_; }

 private:
  // Command handlers; they throw, handle_message turns that into "ACTION_ERROR".
  ordered_json run_command(const std::string& action, const ordered_json& payload, const ordered_json& message);
  ordered_json print_ticket(const ordered_json& payload);
  ordered_json test_print(const ordered_json& payload);
  ordered_json get_printers();
  ordered_json get_serial_ports();
  ordered_json update_config(const ordered_json& payload);
  ordered_json parse_cccd(const ordered_json& payload, const ordered_json& message);
  ordered_json issue_offline_ticket(const ordered_json& payload);
  ordered_json trigger_sync(const ordered_json& payload);
  ordered_json status();

  void report_printer_error(const std::string& detail);
  void on_scanner_status(const std::string& status, const std::string& error);
  void on_cccd_scanned(const CccdParseResult& parsed, const std::string& raw_qr);

  std::string secret_;
  std::uint16_t port_;
  CccdCallback on_cccd_;
  ScannerStatusCallback on_scanner_status_;
  AgentSystem system_;
  Clock* clock_;
  platform::SerialOpener serial_opener_;

  mutable std::mutex scanner_status_mu_;
  std::string scanner_status_ = "NORMAL";

  std::unique_ptr<OfflineManager> offline_;
  std::unique_ptr<AgentConfig> config_;
  std::unique_ptr<PrinterManager> printer_manager_;

  mutable std::mutex scanner_mu_;  // set-up runs on workers, status reads anywhere
  std::unique_ptr<CccdComScanner> scanner_;

  mutable std::mutex broadcaster_mu_;
  std::function<void(const ordered_json&)> broadcaster_;
};

}  // namespace zav
