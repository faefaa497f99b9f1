/*
 * Drives an ESC/POS printer over raw TCP. Each print first asks the printer for its paper and
 * offline status on one connection, refuses with a message when the answer is bad, and otherwise
 * sends the whole document on a new connection. Both steps run under the process-wide lock for
 * this ip and port, so a status query from get_hardware_status cannot interleave with a print.
 * Connection errors become OFFLINE or ERROR failure records instead of exceptions.
 */
#include "agent/printer_drivers/network_driver.h"

#include <thread>

#include "agent/printer_drivers/device_lock.h"
#include "agent/printer_drivers/tcp_link.h"
#include "core/log.h"

namespace zav {
namespace {

const std::string kPaperSensorRequest("\x10\x04\x04", 3);
const std::string kOfflineCauseRequest("\x10\x04\x02", 3);
constexpr auto kStatusAnswerWait = std::chrono::milliseconds(40);

std::string float_text(double v) { return ordered_json(v).dump(); }  // "8.0", "2.5"

}  // namespace

std::string decode_paper_status(std::optional<unsigned char> paper_sensor) {
  // Both masked bits must be set: 0x60 or 0x7F gives PAPER_EMPTY, 0x20 alone gives NORMAL, and no
  // answer also gives NORMAL.
  return paper_sensor && (*paper_sensor & 0x60) == 0x60 ? STATUS_PAPER_EMPTY : STATUS_NORMAL;
}

std::string decode_offline_cause(unsigned char cause) {
  // The order decides mixed bytes: 0x24 reports PAPER_EMPTY and 0x44 reports COVER_OPEN.
  if (cause & 0x20) return STATUS_PAPER_EMPTY;
  if (cause & 0x04) return STATUS_COVER_OPEN;
  if (cause & 0x40) return STATUS_ERROR;
  return STATUS_NORMAL;
}

NetworkPrinterDriver::NetworkPrinterDriver(std::string ip, int port, double timeout)
    : ip_(std::move(ip)), port_(port), timeout_(timeout) {}

std::string NetworkPrinterDriver::lock_key() const { return "tcp:" + ip_ + ":" + std::to_string(port_); }

bool NetworkPrinterDriver::is_ready() {
  try {
    // Only proves that a connection opens within the limit; paper and cover are not checked.
    TcpLink link(ip_, port_, 2.5);
    return true;
  } catch (...) {
    return false;
  }
}

ordered_json NetworkPrinterDriver::get_info() {
  ordered_json info = ordered_json::object();
  info["type"] = "network";
  info["ip"] = ip_;
  info["port"] = port_;
  info["ready"] = is_ready();
  return info;
}

// Takes no lock itself, because std::mutex is not recursive and print_raw already holds the device
// lock when it calls this; every caller must hold it.
std::string NetworkPrinterDriver::query_status() {
  try {
    TcpLink link(ip_, port_, 1.5);
    link.send_all(kPaperSensorRequest, 1.0);
    std::this_thread::sleep_for(kStatusAnswerWait);
    // A paper-empty answer ends the query before the offline-cause request is sent.
    if (decode_paper_status(link.receive_byte(1.0)) == STATUS_PAPER_EMPTY) return STATUS_PAPER_EMPTY;
    link.send_all(kOfflineCauseRequest, 1.0);
    std::this_thread::sleep_for(kStatusAnswerWait);
    auto cause = link.receive_byte(1.0);
    if (!cause) return STATUS_NORMAL;  // the printer closed the connection
    return decode_offline_cause(*cause);
  } catch (const TcpError&) {
    return STATUS_OFFLINE;
  } catch (const std::exception& e) {
    safe_log("[PRINTER-ERR] TCP get_hardware_status exception:", e.what());
    return STATUS_OFFLINE;
  }
}

std::string NetworkPrinterDriver::get_hardware_status() {
  std::lock_guard lock(device_lock(lock_key()));
  return query_status();
}

ordered_json NetworkPrinterDriver::print_raw(const std::string& data, const std::string&,
                                             const std::optional<std::string>&, const PrintOptions&) {
  // Held across the status check and the send, so no other print or status query reaches this
  // printer between them.
  std::lock_guard lock(device_lock(lock_key()));
  const std::string where = ip_ + ":" + std::to_string(port_);
  const std::string status = query_status();
  if (status == STATUS_PAPER_EMPTY) {
    return print_failure(status, "Máy in mạng " + where + " đã hết giấy! Vui lòng thay cuộn giấy nhiệt mới.");
  }
  if (status == STATUS_COVER_OPEN) {
    return print_failure(status,
                         "Máy in mạng " + where + " đang mở nắp! Vui lòng kiểm tra và đóng kín nắp máy in.");
  }
  if (status == STATUS_OFFLINE || status == STATUS_ERROR) {
    return print_failure(status, "Máy in mạng " + where + " không thể in (Trạng thái: " + status + ").");
  }
  try {
    // A fresh connection with the configured timeout; the status connection above used 1.5 s.
    TcpLink link(ip_, port_, timeout_);
    link.send_all(data, timeout_);
  } catch (const TcpError& e) {
    switch (e.kind()) {
      case TcpError::Kind::timeout:
        // With the default timeout the message reads "Timeout 8.0s", because float_text keeps the
        // decimal.
        return print_failure(STATUS_OFFLINE, "Quá thời gian chờ kết nối máy in mạng " + where + " (Timeout " +
                                                 float_text(timeout_) +
                                                 "s). Máy in có thể đang bận hoặc tắt nguồn.");
      case TcpError::Kind::refused:
        return print_failure(STATUS_OFFLINE, "Máy in từ chối kết nối tại " + where +
                                                 ". Vui lòng kiểm tra địa chỉ IP và cổng 9100.");
      default:
        return print_failure(STATUS_ERROR, "Lỗi kết nối máy in mạng " + where + " - " + e.what());
    }
  } catch (const std::exception& e) {
    return print_failure(STATUS_ERROR, "Lỗi kết nối máy in mạng " + where + " - " + e.what());
  }
  ordered_json r = ordered_json::object();
  r["success"] = true;
  r["ip"] = ip_;
  r["port"] = port_;
  r["bytes_sent"] = data.size();
  return r;
}

}  // namespace zav
