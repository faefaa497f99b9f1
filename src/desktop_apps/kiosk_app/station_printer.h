#pragma once
// The station's printer manager, seen through the operations the station uses, so
// tests can script the readings of a printer.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json_text.h"

namespace zav {

class StationPrinter {
 public:
  virtual ~StationPrinter() = default;
  virtual ordered_json get_status() = 0;
  virtual std::string get_hardware_status() = 0;
  // Number of stuck spooler jobs removed.
  virtual int purge_stuck_jobs() = 0;
  virtual ordered_json print_ticket(const std::string& raw_bytes, const std::string& doc_name,
                                    const std::optional<std::string>& text_content,
                                    const std::optional<std::string>& qr_data,
                                    const std::optional<std::string>& ticket_number,
                                    const std::optional<ordered_json>& template_) = 0;
  // The printer settings the manager was made with.
  virtual ordered_json config() const = 0;
};

// Makes the printer manager from the agent configuration's printer section; throws
// when the section cannot give one.
using PrinterFactory = std::function<std::shared_ptr<StationPrinter>(const ordered_json& printer_section)>;

// The PrinterManager of the agent. fallback_dir is the folder of the copies of failed
// prints (the agent's own folder when not given).
std::shared_ptr<StationPrinter> make_station_printer(const ordered_json& printer_section,
                                                     const std::optional<std::string>& fallback_dir = std::nullopt);

}  // namespace zav
