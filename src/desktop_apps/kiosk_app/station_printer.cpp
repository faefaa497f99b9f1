/*
 * Adapts the agent's PrinterManager to the StationPrinter interface, so the rest of the station
 * depends only on that interface. ManagedPrinter owns one manager and forwards every call to it
 * unchanged; make_station_printer builds one and hands it out as a shared StationPrinter.
 */
#include "desktop_apps/kiosk_app/station_printer.h"

#include "agent/printer_drivers/printer_manager.h"

namespace zav {
namespace {

class ManagedPrinter final : public StationPrinter {
 public:
  // The manager is built here from the printer section, so whatever its constructor throws leaves
  // make_station_printer through this call.
  ManagedPrinter(const ordered_json& section, const std::optional<std::string>& fallback_dir)
      : manager_(section, fallback_dir) {}

  ordered_json get_status() override { return manager_.get_status(); }
  std::string get_hardware_status() override { return manager_.get_hardware_status(); }
  int purge_stuck_jobs() override { return manager_.purge_stuck_jobs(); }
  ordered_json print_ticket(const std::string& raw_bytes, const std::string& doc_name,
                            const std::optional<std::string>& text_content, const std::optional<std::string>& qr_data,
                            const std::optional<std::string>& ticket_number,
                            const std::optional<ordered_json>& template_) override {
    return manager_.print_ticket(raw_bytes, doc_name, text_content, qr_data, ticket_number, template_);
  }
  ordered_json config() const override { return manager_.config(); }

 private:
  PrinterManager manager_;
};

}  // namespace

std::shared_ptr<StationPrinter> make_station_printer(const ordered_json& printer_section,
                                                     const std::optional<std::string>& fallback_dir) {
  return std::make_shared<ManagedPrinter>(printer_section, fallback_dir);
}

}  // namespace zav
