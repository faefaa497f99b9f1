#include "desktop_apps/kiosk_app/printer_monitor.h"

#include "agent/hardware_status.h"

namespace zav {

std::optional<std::string> PrinterStatusDebouncer::feed(const std::string& current) {
  if (is_fault_status(current)) {
    // One counter for all error words: paper-out then cover-open still adds up.
    ++errors_;
    normals_ = 0;
  } else if (current == STATUS_NORMAL) {
    ++normals_;
    errors_ = 0;
  } else {
    // A word the monitor does not know breaks both runs: recovery needs two NORMAL
    // readings that follow each other.
    errors_ = 0;
    normals_ = 0;
  }
  const bool quick_fault = current == STATUS_PAPER_EMPTY || current == STATUS_PAPER_JAM;
  const bool slow_fault = current == STATUS_COVER_OPEN || current == STATUS_ERROR || current == STATUS_OFFLINE;
  std::string effective = last_status_;
  if ((quick_fault && errors_ >= 2) || (slow_fault && errors_ >= 3)) {
    effective = current;
  } else if (current == STATUS_NORMAL && normals_ >= 2) {
    effective = STATUS_NORMAL;
  }
  if (effective == last_status_) return std::nullopt;
  last_status_ = effective;
  return effective;
}

std::string printer_monitor_message(const std::string& status) {
  if (status == STATUS_PAPER_EMPTY) {
    return "Cảnh báo: Máy in nhiệt đã hết giấy! Vui lòng nạp thêm giấy để tiếp tục in phiếu.";
  }
  if (status == STATUS_PAPER_JAM) return "Cảnh báo: Máy in nhiệt đang bị kẹt giấy! Vui lòng kiểm tra và gỡ giấy kẹt.";
  if (status == STATUS_COVER_OPEN) {
    return "Cảnh báo: Máy in nhiệt đang mở nắp! Vui lòng kiểm tra và đóng kín nắp máy in.";
  }
  if (status == STATUS_ERROR || status == STATUS_OFFLINE) {
    return "Cảnh báo: Máy in đang ngoại tuyến (Offline) hoặc gặp lỗi phần cứng!";
  }
  return "";
}

}  // namespace zav
