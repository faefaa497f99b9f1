#pragma once
// What the print spooler knows, turned into status words: the printer's status
// word, deletion of jobs that block the queue, and the watch over a submitted
// ticket job until it leaves the queue or shows a fault.
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json_text.h"
#include "platform/print_spooler.h"

namespace zav {

// Office printers (laser, inkjet, PDF, ...) get no stuck-job rule and no time limit
// on their jobs; thermal keywords win over office ones.
bool is_office_printer(const std::optional<std::string>& printer_name);

// The job's status text against the keyword groups (lower-cased before matching).
enum class JobTextGroup { jam, cover, paper_out, error };
bool job_text_matches(const std::string& status_text, JobTextGroup group);

// Status word from the printer's attributes and status bits, or "" when they show
// nothing wrong.
std::string status_from_printer_state(const platform::PrinterState& state);

// Status word the status reader gives one queued job, or "" for a healthy job.
// now is the current calendar time (UTC-based), for the stuck-job age.
std::string status_from_job(const platform::SpoolerJob& job, bool office_printer, Clock::wall_time now);

class SpoolerSupervisor {
 public:
  explicit SpoolerSupervisor(platform::PrintSpooler& spooler, Clock& clock = system_clock());

  // The printer's status word; never throws.
  std::string get_hardware_status(const std::optional<std::string>& printer_name);
  // Deletes every queued job of the printer (absent or empty: the default printer);
  // returns how many were deleted. Never throws.
  int purge_stuck_jobs(const std::optional<std::string>& printer_name);
  // Follows the job (by id when given and not 0, else by document name, else any
  // job) until it leaves the queue, shows a fault or the time runs out.
  // Returns {"success", "status"[, "error"]}. Never throws.
  ordered_json wait_and_verify_job(const std::string& printer_name, const std::string& doc_name = "ZAV Ticket",
                                   double timeout = 3.5, std::uint32_t target_job_id = 0);

 private:
  std::string hardware_status_inner(const std::string& printer_name);
  ordered_json verify_thermal(const std::string& printer_name, const std::string& doc_name, double timeout,
                              std::uint32_t target_job_id);

  platform::PrintSpooler& spooler_;
  Clock& clock_;
};

}  // namespace zav
