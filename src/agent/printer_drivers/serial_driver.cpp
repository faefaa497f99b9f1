/*
 * Drives an ESC/POS printer on a serial port with the same flow as the TCP driver. Under the
 * process-wide lock for this port it asks for paper and offline status, refuses with a message
 * when the answer is bad, then opens the port again and writes the document. Each operation opens
 * its own port handle through the opener, and errors come back as results, not exceptions.
 */
#include "agent/printer_drivers/serial_driver.h"

#include <thread>

#include "agent/printer_drivers/device_lock.h"
#include "agent/printer_drivers/network_driver.h"
#include "core/log.h"

namespace zav {
namespace {
const std::string kPaperSensorRequest("\x10\x04\x04", 3);
const std::string kOfflineCauseRequest("\x10\x04\x02", 3);
constexpr auto kStatusAnswerWait = std::chrono::milliseconds(40);

std::optional<unsigned char> first_byte(const std::string& s) {
  // No byte read becomes nullopt, which the status checks below treat as NORMAL.
  if (s.empty()) return std::nullopt;
  return static_cast<unsigned char>(s[0]);
}
}  // namespace

SerialPrinterDriver::SerialPrinterDriver(std::string port, int baudrate, double timeout,
                                         platform::SerialOpener opener)
    : port_(std::move(port)),
      baudrate_(baudrate),
      timeout_(timeout),
      opener_(opener ? std::move(opener) : platform::SerialOpener(platform::open_serial_port)) {}

std::unique_ptr<platform::SerialPort> SerialPrinterDriver::open(double read_timeout) const {
  platform::SerialSettings settings;
  settings.baudrate = baudrate_;
  // Seconds become whole milliseconds, truncated: 0.8 gives 800 ms and 2.0 gives 2000 ms.
  settings.read_timeout = std::chrono::milliseconds(static_cast<long long>(read_timeout * 1000));
  return opener_(port_, settings);
}

bool SerialPrinterDriver::is_ready() {
  try {
    // Success means only that the port could be opened.
    auto p = open(timeout_);
    p->close();
    return true;
  } catch (...) {
    return false;
  }
}

ordered_json SerialPrinterDriver::get_info() {
  ordered_json info = ordered_json::object();
  info["type"] = "serial";
  info["port"] = port_;
  info["baudrate"] = baudrate_;
  info["ready"] = is_ready();
  return info;
}

std::string SerialPrinterDriver::query_status() {
  try {
    auto p = open(0.8);
    p->write(kPaperSensorRequest);
    std::this_thread::sleep_for(kStatusAnswerWait);
    if (decode_paper_status(first_byte(p->read(1))) == STATUS_PAPER_EMPTY) return STATUS_PAPER_EMPTY;
    p->write(kOfflineCauseRequest);
    std::this_thread::sleep_for(kStatusAnswerWait);
    // A printer that does not answer status requests is taken as ready.
    auto cause = first_byte(p->read(1));
    return cause ? decode_offline_cause(*cause) : STATUS_NORMAL;
  } catch (const std::exception& e) {
    safe_log("[PRINTER-ERR] Serial get_hardware_status exception:", e.what());
    return STATUS_OFFLINE;
  }
}

std::string SerialPrinterDriver::get_hardware_status() {
  std::lock_guard lock(device_lock("serial:" + port_));
  return query_status();
}

ordered_json SerialPrinterDriver::print_raw(const std::string& data, const std::string&,
                                            const std::optional<std::string>&, const PrintOptions&) {
  // The same key for every driver object on this port, held across the check and the write so
  // nothing interleaves.
  std::lock_guard lock(device_lock("serial:" + port_));
  const std::string status = query_status();
  if (status == STATUS_PAPER_EMPTY) {
    return print_failure(status, "Máy in cổng COM " + port_ + " đã hết giấy! Vui lòng nạp thêm cuộn giấy nhiệt.");
  }
  if (status == STATUS_COVER_OPEN) {
    return print_failure(status,
                         "Máy in cổng COM " + port_ + " đang mở nắp! Vui lòng kiểm tra và đóng kín nắp máy in.");
  }
  if (status == STATUS_OFFLINE || status == STATUS_ERROR) {
    return print_failure(status, "Máy in cổng COM " + port_ + " không thể in (Trạng thái: " + status + ").");
  }
  try {
    auto p = open(timeout_);
    p->write(data);
    p->close();
  } catch (const std::exception& e) {
    // Open or write failures here are ERROR, while a port that failed during the status check was
    // already reported as OFFLINE.
    return print_failure(STATUS_ERROR, "Lỗi in qua cổng COM " + port_ + ": " + e.what());
  }
  ordered_json r = ordered_json::object();
  r["success"] = true;
  r["port"] = port_;
  r["bytes_sent"] = data.size();
  return r;
}

}  // namespace zav
