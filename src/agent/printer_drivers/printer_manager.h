#pragma once
// Owns the driver chosen by the printer settings and keeps a file copy of every
// print that fails.
#include <memory>
#include <mutex>

#include "agent/printer_drivers/base_driver.h"
#include "agent/printer_drivers/file_driver.h"

namespace zav {

class PrinterManager {
 public:
  // Throws std::invalid_argument when "driver" is not text, and std::exception when
  // the fallback folder cannot be created.
  explicit PrinterManager(ordered_json config, std::optional<std::string> fallback_dir = std::nullopt);

  // A new driver chosen by the settings.
  std::unique_ptr<BasePrinterDriver> _init_driver() const;
  void reload_config(ordered_json config);

  // Prints through the driver; on failure writes a fallback copy (when enabled) and
  // returns the failure record. Exceptions of the driver pass through.
  ordered_json print_ticket(const std::string& raw_bytes, const std::string& doc_name = "ZAV Ticket",
                            const std::optional<std::string>& text_content = std::nullopt,
                            const std::optional<std::string>& qr_data = std::nullopt,
                            const std::optional<std::string>& ticket_number = std::nullopt,
                            const std::optional<ordered_json>& template_ = std::nullopt);
  ordered_json test_print();
  ordered_json get_status();
  std::string get_hardware_status();
  int purge_stuck_jobs();

  ordered_json config() const;
  std::shared_ptr<BasePrinterDriver> driver() const;
  FileMockPrinterDriver& mock_fallback() { return *mock_fallback_; }

 private:
  std::string setting_text(const char* key, const char* fallback) const;

  mutable std::mutex mu_;  // config_ and driver_ are swapped by reload_config
  ordered_json config_;
  std::shared_ptr<BasePrinterDriver> driver_;
  std::unique_ptr<FileMockPrinterDriver> mock_fallback_;
};

}  // namespace zav
