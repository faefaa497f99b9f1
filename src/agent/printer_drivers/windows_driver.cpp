#include "agent/printer_drivers/windows_driver.h"

#include "core/log.h"
#include "core/text.h"

namespace zav {
namespace {
const char* const kSpoolerUnavailable = "winspool.drv không khả dụng trên hệ điều hành này";
}

// This build carries no spooler connection yet: the driver behaves as on a system
// where the spooler library cannot be loaded.
WindowsPrinterDriver::WindowsPrinterDriver(std::string target_printer_name)
    : target_name_(target_printer_name.empty() ? "default" : std::move(target_printer_name)) {
  safe_log(std::string("[WARN] Khong the nap winspool.drv: ") + kSpoolerUnavailable);
}

std::optional<std::string> WindowsPrinterDriver::get_default_printer() { return std::nullopt; }

ordered_json WindowsPrinterDriver::list_printers(bool) { return ordered_json::array(); }

int WindowsPrinterDriver::purge_stuck_jobs(const std::optional<std::string>&) { return 0; }

std::optional<std::string> WindowsPrinterDriver::resolve_printer_name() {
  if (target_name_.empty() || to_lower_ascii(target_name_) == "default") return get_default_printer();
  return target_name_;
}

bool WindowsPrinterDriver::is_ready() {
  auto name = resolve_printer_name();
  return name && !name->empty() && spooler_loaded_;
}

ordered_json WindowsPrinterDriver::get_info() {
  ordered_json info = ordered_json::object();
  info["type"] = "windows";
  info["target_configured"] = target_name_;
  auto resolved = resolve_printer_name();
  info["resolved_printer"] = resolved ? ordered_json(*resolved) : ordered_json(nullptr);
  info["ready"] = is_ready();
  return info;
}

std::string WindowsPrinterDriver::get_hardware_status() { return STATUS_ERROR; }

ordered_json WindowsPrinterDriver::print_raw(const std::string&, const std::string&,
                                             const std::optional<std::string>&, const PrintOptions&) {
  ordered_json r = ordered_json::object();
  r["success"] = false;
  r["error"] = kSpoolerUnavailable;
  return r;
}

}  // namespace zav
