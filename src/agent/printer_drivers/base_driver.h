#pragma once
// The contract every printer driver keeps: one result shape and one set of
// status words for the spooler, network, serial and file drivers.
#include <optional>
#include <string>

#include "agent/hardware_status.h"
#include "core/json_text.h"

namespace zav {

// Named options of a print; drivers that do not need one ignore it.
struct PrintOptions {
  std::optional<std::string> qr_data;
  std::optional<std::string> ticket_number;
  std::optional<ordered_json> template_;  // the ticket template
  std::optional<std::string> print_mode;  // "raw" selects raw spooler jobs
  std::optional<int> paper_width;
  std::optional<int> paper_width_mm;
  bool force_raw_cut = false;
};

class BasePrinterDriver {
 public:
  virtual ~BasePrinterDriver() = default;

  // Sends one rendered document (ESC/POS bytes) to the device; returns the print result.
  virtual ordered_json print_raw(const std::string& data, const std::string& doc_name = "ZAV Ticket",
                                 const std::optional<std::string>& text_content = std::nullopt,
                                 const PrintOptions& options = {}) = 0;
  virtual bool is_ready() = 0;
  virtual ordered_json get_info() = 0;
  // "NORMAL" when ready, "ERROR" otherwise, unless the driver knows better.
  virtual std::string get_hardware_status() { return is_ready() ? STATUS_NORMAL : STATUS_ERROR; }
};

// A failed print result: {"success": false, "status": status, "error": error}.
ordered_json print_failure(const std::string& status, const std::string& error);

}  // namespace zav
