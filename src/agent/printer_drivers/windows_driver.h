#pragma once
// Printers installed in the operating system's print spooler.
#include "agent/printer_drivers/base_driver.h"

namespace zav {

class WindowsPrinterDriver final : public BasePrinterDriver {
 public:
  explicit WindowsPrinterDriver(std::string target_printer_name = "default");

  ordered_json print_raw(const std::string& data, const std::string& doc_name = "ZAV Ticket",
                         const std::optional<std::string>& text_content = std::nullopt,
                         const PrintOptions& options = {}) override;
  bool is_ready() override;
  ordered_json get_info() override;
  std::string get_hardware_status() override;

  // The printer to use: the configured name, or the system default for "default".
  std::optional<std::string> resolve_printer_name();
  static std::optional<std::string> get_default_printer();
  static ordered_json list_printers(bool force_refresh = false);
  static int purge_stuck_jobs(const std::optional<std::string>& printer_name = std::nullopt);

  const std::string& target_name() const { return target_name_; }
  bool spooler_loaded() const { return spooler_loaded_; }

 private:
  std::string target_name_;
  bool spooler_loaded_ = false;
};

}  // namespace zav
