#pragma once
// ESC/POS thermal printers on a serial port: a real-time status check before
// every print, then the bytes. The port is opened and closed by each operation.
#include "agent/printer_drivers/base_driver.h"
#include "platform/serial_port.h"

namespace zav {

class SerialPrinterDriver final : public BasePrinterDriver {
 public:
  SerialPrinterDriver(std::string port = "COM1", int baudrate = 9600, double timeout = 2.0,
                      platform::SerialOpener opener = nullptr);

  ordered_json print_raw(const std::string& data, const std::string& doc_name = "ZAV Ticket",
                         const std::optional<std::string>& text_content = std::nullopt,
                         const PrintOptions& options = {}) override;
  // The port opens with the configured speed and time-out.
  bool is_ready() override;
  ordered_json get_info() override;
  std::string get_hardware_status() override;

  const std::string& port() const { return port_; }
  int baudrate() const { return baudrate_; }

 private:
  std::unique_ptr<platform::SerialPort> open(double read_timeout) const;
  std::string query_status();
  std::string port_;
  int baudrate_;
  double timeout_;
  platform::SerialOpener opener_;
};

}  // namespace zav
