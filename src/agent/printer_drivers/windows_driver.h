#pragma once
// Printers installed in the operating system's print spooler (winspool on
// Windows, CUPS elsewhere), printed raw or as a drawn page, each job followed in
// the queue until it leaves or shows a fault.
#include <cstdint>

#include "agent/printer_drivers/base_driver.h"
#include "core/clock.h"
#include "platform/print_spooler.h"

namespace zav {

class WindowsPrinterDriver final : public BasePrinterDriver {
 public:
  // spooler and clock default to the system's.
  explicit WindowsPrinterDriver(std::string target_printer_name = "default", platform::PrintSpooler* spooler = nullptr,
                                Clock* clock = nullptr);

  ordered_json print_raw(const std::string& data, const std::string& doc_name = "ZAV Ticket",
                         const std::optional<std::string>& text_content = std::nullopt,
                         const PrintOptions& options = {}) override;
  bool is_ready() override;
  ordered_json get_info() override;
  // Status word of the resolved printer.
  std::string get_hardware_status() override;
  std::string get_hardware_status(const std::optional<std::string>& printer_name);

  // The printer to use: the configured name, or the system default for "default".
  std::optional<std::string> resolve_printer_name();

  // Process-wide operations.
  static std::optional<std::string> get_default_printer(platform::PrintSpooler& spooler = platform::system_print_spooler());
  // Printer records; answered from memory for 3 s unless force_refresh.
  static ordered_json list_printers(bool force_refresh = false,
                                    platform::PrintSpooler& spooler = platform::system_print_spooler(),
                                    Clock& clock = system_clock());
  static void clear_printers_cache();
  static int purge_stuck_jobs(const std::optional<std::string>& printer_name = std::nullopt,
                              platform::PrintSpooler& spooler = platform::system_print_spooler());
  static ordered_json wait_and_verify_job(const std::string& printer_name, const std::string& doc_name = "ZAV Ticket",
                                          double timeout = 3.5, std::uint32_t target_job_id = 0,
                                          platform::PrintSpooler& spooler = platform::system_print_spooler(),
                                          Clock& clock = system_clock());
  static bool is_office_printer(const std::optional<std::string>& printer_name);

  // Draws the lines as a page and prints it (graphic mode).
  ordered_json _print_via_gdi_graphics(const std::string& printer_name, const std::vector<std::string>& text_lines,
                                       const std::string& doc_name, const std::optional<std::string>& qr_data,
                                       const std::optional<std::string>& ticket_number,
                                       const std::optional<ordered_json>& template_, int paper_width);
  // A separate raw job that feeds and cuts; true once the printer could be opened.
  bool _send_cut_command(const std::string& printer_name);

  const std::string& target_name() const { return target_name_; }
  bool spooler_loaded() const { return spooler_->available(); }
  std::optional<std::string> print_mode;  // "raw" selects the raw mode for every call

 private:
  ordered_json print_raw_job(const std::string& printer_name, const std::string& data, const std::string& doc_name);

  std::string target_name_;
  platform::PrintSpooler* spooler_;
  Clock* clock_;
};

// The spooler document name: NULs removed, empty becomes "ZAV Ticket", cut to 64
// characters.
std::string spooler_doc_name(const std::string& doc_name);
// Text lines of a ticket for the drawn page: split at every line boundary, trimmed,
// empty lines dropped.
std::vector<std::string> ticket_lines(const std::string& text);
// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_replacing(const std::string& bytes);

}  // namespace zav
