#pragma once
// ESC/POS thermal printers on a raw TCP port (9100): a real-time status check
// (DLE EOT 4 and 2) before every print, then the bytes on a fresh connection.
#include "agent/printer_drivers/base_driver.h"

namespace zav {

class NetworkPrinterDriver final : public BasePrinterDriver {
 public:
  NetworkPrinterDriver(std::string ip = "192.168.1.200", int port = 9100, double timeout = 8.0);

  ordered_json print_raw(const std::string& data, const std::string& doc_name = "ZAV Ticket",
                         const std::optional<std::string>& text_content = std::nullopt,
                         const PrintOptions& options = {}) override;
  // A connection opens within 2.5 s.
  bool is_ready() override;
  ordered_json get_info() override;
  std::string get_hardware_status() override;

  const std::string& ip() const { return ip_; }
  int port() const { return port_; }
  double timeout() const { return timeout_; }

 private:
  std::string query_status();
  std::string lock_key() const;
  std::string ip_;
  int port_;
  double timeout_;
};

// Decodes the two status answers: paper end needs both sensor bits; then paper,
// cover and error from the offline-cause byte, in that order.
std::string decode_paper_status(std::optional<unsigned char> paper_sensor);
std::string decode_offline_cause(unsigned char cause);

}  // namespace zav
