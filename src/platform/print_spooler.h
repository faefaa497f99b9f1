#pragma once
// The operating system's print spooler: installed printers, their state and job
// queue, job deletion and raw jobs. The Windows spooler's status bits are the
// common language; other spoolers map their printer and job states onto them, so
// the code that turns them into status words is the same everywhere.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zav::platform {

// Printer attribute and status bits (PRINTER_INFO_2).
namespace printer_bits {
inline constexpr std::uint32_t attribute_work_offline = 0x400;
inline constexpr std::uint32_t paused = 0x1;
inline constexpr std::uint32_t error = 0x2;
inline constexpr std::uint32_t paper_jam = 0x8;
inline constexpr std::uint32_t paper_out = 0x10;
inline constexpr std::uint32_t paper_problem = 0x40;
inline constexpr std::uint32_t offline = 0x80;
inline constexpr std::uint32_t not_available = 0x1000;
inline constexpr std::uint32_t user_intervention = 0x100000;
inline constexpr std::uint32_t door_open = 0x400000;
}  // namespace printer_bits

// Job status bits (JOB_INFO_1).
namespace job_bits {
inline constexpr std::uint32_t paused = 0x1;
inline constexpr std::uint32_t error = 0x2;
inline constexpr std::uint32_t deleting = 0x4;
inline constexpr std::uint32_t spooling = 0x8;
inline constexpr std::uint32_t printing = 0x10;
inline constexpr std::uint32_t offline = 0x20;
inline constexpr std::uint32_t paperout = 0x40;
inline constexpr std::uint32_t blocked_devq = 0x200;
inline constexpr std::uint32_t user_intervention = 0x400;
}  // namespace job_bits

struct PrinterState {
  std::uint32_t attributes = 0;
  std::uint32_t status = 0;
  std::uint32_t job_count = 0;
};

// A calendar time in UTC as the spooler reports it; fields may be out of range when
// the spooler gives nonsense.
struct SpoolerTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

struct SpoolerJob {
  std::uint32_t id = 0;
  std::string document;
  std::string status_text;  // the printer driver's text for the job; empty when none
  std::uint32_t status = 0;
  SpoolerTime submitted;
};

// One open printer. Closed when destroyed; a raw job left open is ended first.
class SpoolerPrinter {
 public:
  virtual ~SpoolerPrinter() = default;

  // nullopt when the spooler tells nothing about the printer.
  virtual std::optional<PrinterState> state() = 0;
  // Up to count jobs in queue order from position first; nullopt when the read failed.
  virtual std::optional<std::vector<SpoolerJob>> jobs(std::uint32_t first, std::uint32_t count) = 0;
  virtual bool delete_job(std::uint32_t job_id) = 0;

  // A raw job: the bytes reach the device unchanged. start_doc returns the job id,
  // or 0 on failure; the others return false on failure. last_error() tells why.
  virtual std::uint32_t start_doc(const std::string& doc_name) = 0;
  virtual bool start_page() = 0;
  // Bytes accepted, or nullopt on failure.
  virtual std::optional<std::size_t> write(const std::string& bytes) = 0;
  virtual bool end_page() = 0;
  virtual bool end_doc() = 0;

  // The system's code for the last failed call of this printer.
  virtual long last_error() const = 0;
};

class PrintSpooler {
 public:
  virtual ~PrintSpooler() = default;

  // Whether this system has a spooler the program can use.
  virtual bool available() const = 0;
  virtual std::optional<std::string> default_printer() = 0;
  // Names of the installed printers in the spooler's order; nullopt when the list
  // cannot be read.
  virtual std::optional<std::vector<std::string>> printer_names() = 0;
  // nullptr when the printer cannot be opened; error (when given) receives the
  // system's code.
  virtual std::unique_ptr<SpoolerPrinter> open(const std::string& printer_name, long* error = nullptr) = 0;
  // Last resort when deleting jobs one by one failed: asks the system's own tools
  // to clear the printer's queue, within timeout_ms. Outcome unknown by design.
  virtual void clear_queue_fallback(const std::string& printer_name, int timeout_ms) = 0;
};

// The spooler of this system (winspool on Windows, CUPS elsewhere).
PrintSpooler& system_print_spooler();

// PowerShell single-quoted literal of text: every quote character PowerShell
// accepts as a single quote is doubled and NULs are dropped, so the text can never
// end the literal.
std::string powershell_quoted(const std::string& text);

}  // namespace zav::platform
