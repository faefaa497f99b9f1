/*
 * Turns the printer settings into one driver and keeps settings and driver behind a mutex, so
 * reload_config can swap both while other threads print. print_ticket sends bytes through the
 * current driver and, when that fails, can save a copy through a separate file driver before
 * returning one failure record. Status and test helpers work on copies of the settings taken under
 * the lock.
 */
#include "agent/printer_drivers/printer_manager.h"

#include <cmath>
#include <stdexcept>

#include "agent/printer/escpos_generator.h"
#include "agent/printer_drivers/network_driver.h"
#include "agent/printer_drivers/serial_driver.h"
#include "agent/printer_drivers/windows_driver.h"
#include "core/log.h"
#include "core/text.h"

namespace zav {
namespace {

std::string text_or(const ordered_json& cfg, const char* key, const std::string& fallback) {
  auto it = cfg.find(key);
  if (it == cfg.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  // Non-text values come back as JSON text: 9100 gives "9100" and true gives "true".
  return it->dump();
}

// Integer settings may arrive as numbers or as digit text.
long long int_setting(const ordered_json& cfg, const char* key, long long fallback) {
  auto it = cfg.find(key);
  if (it == cfg.end() || it->is_null()) return fallback;
  // Booleans count as 1 or 0, floats are truncated toward zero (9600.9 gives 9600, -1.5 gives -1),
  // and text goes through parse_whole_number; anything else, arrays and objects included, throws.
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_float()) return static_cast<long long>(std::trunc(it->get<double>()));
  if (it->is_string()) {
    if (auto n = parse_whole_number(it->get<std::string>())) return *n;
  }
  throw std::invalid_argument(std::string("invalid literal for int(): '") + key + "'");
}

// Follows Python truthiness: a missing key gives the fallback, null gives false, 0 and 0.0 give
// false, and a non-empty string such as "false" gives true.
bool truthy_setting(const ordered_json& cfg, const char* key, bool fallback) {
  auto it = cfg.find(key);
  if (it == cfg.end()) return fallback;
  const ordered_json& v = *it;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_null()) return false;
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return fallback;
}

}  // namespace

PrinterManager::PrinterManager(ordered_json config, std::optional<std::string> fallback_dir)
    : config_(std::move(config)) {
  if (!config_.is_object()) throw std::invalid_argument("printer settings are not an object");
  // The driver is built before the fallback folder, so a bad driver setting throws before any
  // folder is created.
  driver_ = _init_driver();
  mock_fallback_ = std::make_unique<FileMockPrinterDriver>(fallback_dir);
}

std::unique_ptr<BasePrinterDriver> PrinterManager::_init_driver() const {
  // Works on a copy so the driver is built without holding mu_; reload_config calls this while not
  // holding the lock.
  ordered_json cfg;
  {
    std::lock_guard lock(mu_);
    cfg = config_;
  }
  auto it = cfg.find("driver");
  std::string driver = "windows";
  if (it != cfg.end()) {
    if (!it->is_string()) throw std::invalid_argument("'driver' must be text");
    driver = it->get<std::string>();
  }
  // Names match case-insensitively, so "Network" selects the network driver; a missing key means
  // windows.
  driver = to_lower_ascii(driver);
  if (driver == "windows") return std::make_unique<WindowsPrinterDriver>(text_or(cfg, "printer_name", "default"));
  if (driver == "network") {
    return std::make_unique<NetworkPrinterDriver>(text_or(cfg, "network_ip", "192.168.1.200"),
                                                  static_cast<int>(int_setting(cfg, "network_port", 9100)), 8.0);
  }
  if (driver == "serial") {
    return std::make_unique<SerialPrinterDriver>(text_or(cfg, "serial_port", "COM1"),
                                                 static_cast<int>(int_setting(cfg, "baudrate", 9600)), 2.0);
  }
  // This driver uses its default folder, not the fallback_dir given to the constructor.
  if (driver == "file" || driver == "mock") return std::make_unique<FileMockPrinterDriver>();
  // Unknown names print to the system's default printer.
  return std::make_unique<WindowsPrinterDriver>("default");
}

void PrinterManager::reload_config(ordered_json config) {
  // Checked before any state changes, so a non-object leaves the old settings and driver in place.
  if (!config.is_object()) throw std::invalid_argument("printer settings are not an object");
  ordered_json previous;
  {
    std::lock_guard lock(mu_);
    previous = config_;
    config_ = std::move(config);
  }
  try {
    std::shared_ptr<BasePrinterDriver> driver = _init_driver();
    std::lock_guard lock(mu_);
    driver_ = std::move(driver);
  } catch (...) {
    std::lock_guard lock(mu_);
    config_ = std::move(previous);
    throw;
  }
}

ordered_json PrinterManager::config() const {
  std::lock_guard lock(mu_);
  return config_;
}

std::shared_ptr<BasePrinterDriver> PrinterManager::driver() const {
  std::lock_guard lock(mu_);
  // A shared copy keeps the current driver alive for a print in progress even if reload_config
  // replaces driver_ meanwhile.
  return driver_;
}

std::string PrinterManager::setting_text(const char* key, const char* fallback) const {
  std::lock_guard lock(mu_);
  return text_or(config_, key, fallback);
}

ordered_json PrinterManager::print_ticket(const std::string& raw_bytes, const std::string& doc_name,
                                          const std::optional<std::string>& text_content,
                                          const std::optional<std::string>& qr_data,
                                          const std::optional<std::string>& ticket_number,
                                          const std::optional<ordered_json>& template_) {
  PrintOptions options;
  options.qr_data = qr_data;
  options.ticket_number = ticket_number;
  options.template_ = template_;
  ordered_json result = driver()->print_raw(raw_bytes, doc_name, text_content, options);
  // Only a literal true counts; a result without success is treated as a failure.
  if (result.value("success", false) == true) return result;

  ordered_json cfg = config();
  std::string err_msg = "Lỗi in phiếu ra máy in vật lý";
  if (auto e = result.find("error"); e != result.end() && e->is_string() && !e->get<std::string>().empty()) {
    err_msg = e->get<std::string>();
  }
  ordered_json driver_value = cfg.contains("driver") ? cfg["driver"] : ordered_json(nullptr);
  ordered_json mock_file = nullptr;
  // Enabled unless the setting is present and falsy.
  if (truthy_setting(cfg, "auto_fallback_mock", true)) {
    safe_log("[WARN] In qua driver " + text_or(cfg, "driver", "None") + " that bai: " + err_msg +
             ". Luu ban sao du phong sang Mock Printer.");
    try {
      // A failed copy leaves mock_file null, since that driver's failure result carries no
      // file_path.
      ordered_json copy = mock_fallback_->print_raw(raw_bytes, doc_name, text_content, options);
      if (auto p = copy.find("file_path"); p != copy.end() && p->is_string()) mock_file = *p;
    } catch (...) {
      // the copy is a courtesy; the failure below is what the caller needs
    }
  }
  ordered_json r = ordered_json::object();
  r["success"] = false;
  // Status, error and printer name come from the driver's result where present, else "ERROR", the
  // default message and the printer_name setting.
  r["status"] = result.contains("status") && !result["status"].is_null() ? result["status"] : ordered_json("ERROR");
  r["error"] = err_msg;
  if (result.contains("printer_name") && !result["printer_name"].is_null()) {
    r["printer_name"] = result["printer_name"];
  } else {
    r["printer_name"] = text_or(cfg, "printer_name", "default");
  }
  // Set on every failure; whether a copy exists shows only in mock_file.
  r["fallback_triggered"] = true;
  r["mock_file"] = mock_file;
  r["driver"] = driver_value;
  return r;
}

ordered_json PrinterManager::test_print() {
  try {
    ordered_json cfg = config();
    const std::string printer_name = text_or(cfg, "printer_name", "default");
    // A bad paper_width_mm setting throws here and ends as a failure record without a status.
    const auto paper_width = static_cast<double>(int_setting(cfg, "paper_width_mm", 80));
    const std::string mode = text_or(cfg, "vietnamese_mode", "clean_ascii");
    std::string slip = EscPosGenerator::generate_test_slip(printer_name, paper_width, mode);
    // The text copy is laid out 38 columns wide, whatever the paper width.
    std::string text = EscPosGenerator::generate_test_slip_text(printer_name, 38);
    // Going through print_ticket means a failed test slip also gets a fallback copy.
    return print_ticket(slip, "ZAV_Test_Slip", text, std::nullopt, std::string("TEST 001"));
  } catch (const std::exception& e) {
    ordered_json r = ordered_json::object();
    r["success"] = false;
    r["error"] = e.what();
    return r;
  }
}

std::string PrinterManager::get_hardware_status() {
  try {
    return driver()->get_hardware_status();
  } catch (const std::exception& e) {
    safe_log(std::string("[PRINTER-MGR-ERR] driver.get_hardware_status exception: ") + e.what());
    // Driver exceptions become ERROR after a log line, so status callers never see them.
    return STATUS_ERROR;
  }
}

ordered_json PrinterManager::get_status() {
  auto drv = driver();
  ordered_json cfg = config();
  ordered_json info = drv->get_info();
  std::string hw = get_hardware_status();
  // Ready needs both checks; for network and serial drivers get_info already called is_ready, so
  // the device is probed again here.
  bool ready = drv->is_ready() && hw == STATUS_NORMAL;
  ordered_json r = ordered_json::object();
  // Reports the configured value as is, so an unknown name shows even though a default windows
  // driver was built.
  r["driver_type"] = cfg.contains("driver") ? cfg["driver"] : ordered_json("windows");
  r["ready"] = ready;
  r["hardware_status"] = hw;
  r["info"] = info;
  r["auto_fallback_mock"] = cfg.contains("auto_fallback_mock") ? cfg["auto_fallback_mock"] : ordered_json(true);
  return r;
}

int PrinterManager::purge_stuck_jobs() {
  auto drv = driver();
  if (auto* windows = dynamic_cast<WindowsPrinterDriver*>(drv.get())) {
    // For a Windows driver the name it resolves is used; other drivers use the printer_name
    // setting, or nullopt when that is missing, empty or not text.
    return WindowsPrinterDriver::purge_stuck_jobs(windows->resolve_printer_name());
  }
  auto cfg = config();
  auto it = cfg.find("printer_name");
  if (it == cfg.end() || !it->is_string() || it->get<std::string>().empty()) {
    return WindowsPrinterDriver::purge_stuck_jobs(std::nullopt);
  }
  return WindowsPrinterDriver::purge_stuck_jobs(it->get<std::string>());
}

}  // namespace zav
