/*
 * Prints through the operating system's print spooler. The constructor fixes the target printer:
 * an empty name becomes "default", which is resolved to the spooler's default printer on each
 * call. It also falls back to the system spooler and clock. print_raw asks a fresh
 * SpoolerSupervisor for the hardware status, purges queued jobs and rechecks once on a fault, and
 * refuses through gate_refusal on a fault word. It then either submits the bytes as a raw job
 * watched by wait_and_verify_job or takes the drawn-page path. Static helpers serve callers
 * without a driver object and share a process-wide printer list cache.
 */
#include "agent/printer_drivers/windows_driver.h"

#include <chrono>
#include <mutex>

#include "agent/printer_drivers/spooler_supervision.h"
#include "core/log.h"
#include "core/text.h"

namespace zav {
namespace {

using namespace std::chrono_literals;

// User-facing messages returned in result records; the first is also logged at construction.
const char* const kSpoolerUnavailable = "winspool.drv không khả dụng trên hệ điều hành này";
const char* const kNoPrinter = "Không tìm thấy máy in mặc định hoặc máy in cấu hình trên Windows";

// Guarded by mu. fetched stays empty until the first listing and again after clear_printers_cache.
struct PrintersCache {
  std::mutex mu;
  ordered_json list = ordered_json::array();
  std::optional<Clock::time_point> fetched;
};

PrintersCache& printers_cache() {
  static PrintersCache cache;
  return cache;
}

// Every entry is labelled type "Local", whatever driver and port texts are given.
ordered_json printer_record(const std::string& name, bool is_default, const char* driver, const char* port) {
  ordered_json r = ordered_json::object();
  r["name"] = name;
  r["is_default"] = is_default;
  r["driver"] = driver;
  r["port"] = port;
  r["type"] = "Local";
  return r;
}

// print_failure builds the base record; the printer name is added so callers can tell which
// printer refused.
ordered_json failure_for(const std::string& printer, const std::string& status, const std::string& error) {
  ordered_json r = print_failure(status, error);
  r["printer_name"] = printer;
  return r;
}

// The refusal of the status gate for a fault word; empty record for a word that
// lets the print go on.
std::optional<ordered_json> gate_refusal(const std::string& status, const std::string& printer) {
  // STATUS_NORMAL, and any word not listed here, gives nullopt and lets printing go on. OFFLINE
  // and ERROR share one message.
  if (status == STATUS_PAPER_EMPTY) {
    return failure_for(printer, status, "Máy in '" + printer + "' đã hết giấy! Vui lòng nạp thêm cuộn giấy in nhiệt.");
  }
  if (status == STATUS_PAPER_JAM) {
    return failure_for(printer, status, "Máy in '" + printer + "' đang bị kẹt giấy! Vui lòng kiểm tra và gỡ giấy kẹt.");
  }
  if (status == STATUS_COVER_OPEN) {
    return failure_for(printer, status,
                       "Máy in nhiệt '" + printer + "' đang mở nắp! Vui lòng kiểm tra và đóng kín nắp máy in.");
  }
  if (status == STATUS_ERROR || status == STATUS_OFFLINE) {
    return failure_for(printer, status, "Máy in '" + printer + "' đang ngoại tuyến (Offline) hoặc gặp lỗi phần cứng!");
  }
  return std::nullopt;
}

// Line ends are LF, CR, vertical tab, form feed, the separators 0x1C to 0x1E, NEL, and the Unicode
// line and paragraph separators.
bool is_line_boundary(char32_t cp) {
  return cp == U'\n' || cp == U'\r' || cp == 0x0B || cp == 0x0C || cp == 0x1C || cp == 0x1D || cp == 0x1E ||
         cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::string spooler_doc_name(const std::string& doc_name) {
  // An empty name becomes "ZAV Ticket"; NUL bytes are stripped, and then cp_cut limits the result
  // to 64.
  std::string name = doc_name.empty() ? std::string("ZAV Ticket") : doc_name;
  name = replace_all(name, std::string_view("\0", 1), "");
  return cp_cut(name, 64);
}

// Round-trips through UTF-32, so the returned string is re-encoded by u32_to_utf8.
std::string decode_utf8_replacing(const std::string& bytes) { return u32_to_utf8(utf8_to_u32(bytes)); }

// Example: "A\r\n\r\n B " flushes "A", three empty pieces and " B ", so the result after trimming
// and dropping empties is {"A", "B"}.
std::vector<std::string> ticket_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::u32string all = utf8_to_u32(text);
  std::u32string current;
  auto flush = [&] {
    std::string line = trim(u32_to_utf8(current));
    if (!line.empty()) lines.push_back(std::move(line));
    current.clear();
  };
  for (char32_t cp : all) {
    if (is_line_boundary(cp)) {
      flush();  // CR LF gives an empty line in between, which is dropped anyway
    } else {
      current.push_back(cp);
    }
  }
  flush();
  return lines;
}

WindowsPrinterDriver::WindowsPrinterDriver(std::string target_printer_name, platform::PrintSpooler* spooler,
                                           Clock* clock)
    : target_name_(target_printer_name.empty() ? "default" : std::move(target_printer_name)),
      spooler_(spooler ? spooler : &platform::system_print_spooler()),
      clock_(clock ? clock : &system_clock()) {
  // Construction still succeeds without the spooler; the warning is only logged, and later calls
  // report the failure.
  if (!spooler_->available()) safe_log(std::string("[WARN] Khong the nap winspool.drv: ") + kSpoolerUnavailable);
}

std::optional<std::string> WindowsPrinterDriver::get_default_printer(platform::PrintSpooler& spooler) {
  try {
    // An exception or an empty default name ends as nullopt, so callers see "no default printer".
    if (!spooler.available()) return std::nullopt;
    auto name = spooler.default_printer();
    if (!name || name->empty()) return std::nullopt;
    return name;
  } catch (...) {
    return std::nullopt;
  }
}

ordered_json WindowsPrinterDriver::list_printers(bool force_refresh, platform::PrintSpooler& spooler, Clock& clock) {
  auto& cache = printers_cache();
  if (!force_refresh) {
    std::lock_guard lock(cache.mu);
    // A cache hit needs a non-empty list younger than 3 s. An empty result is stored but never
    // served, so a system with no printers is asked again on every call.
    if (!cache.list.empty() && cache.fetched && clock.now() - *cache.fetched < 3s) return cache.list;
  }
  // The lock is not held during spooler calls, so two callers may list at once; whichever finishes
  // last writes the cache.
  auto def = get_default_printer(spooler);
  if (!spooler.available()) return ordered_json::array();
  ordered_json list = ordered_json::array();
  try {
    if (auto names = spooler.printer_names()) {
      for (const auto& name : *names) {
        if (name.empty()) continue;
        list.push_back(printer_record(name, def && name == *def, "Windows Driver", "Spooler"));
      }
    }
  } catch (...) {
    // A failure partway through discards the partial entries rather than returning half a list.
    list = ordered_json::array();
  }
  // When no printer names came back but a default exists, that one printer is listed with distinct
  // driver and port labels.
  if (list.empty() && def) list.push_back(printer_record(*def, true, "Default Driver", "USB/Spooler"));
  std::lock_guard lock(cache.mu);
  cache.list = list;
  cache.fetched = clock.now();
  return list;
}

void WindowsPrinterDriver::clear_printers_cache() {
  auto& cache = printers_cache();
  std::lock_guard lock(cache.mu);
  cache.list = ordered_json::array();
  cache.fetched.reset();
}

int WindowsPrinterDriver::purge_stuck_jobs(const std::optional<std::string>& printer_name,
                                           platform::PrintSpooler& spooler) {
  // Uses a temporary supervisor with the default clock. The purge flags that watchers read live in
  // the supervision code's shared table, not in this object.
  return SpoolerSupervisor(spooler).purge_stuck_jobs(printer_name);
}

ordered_json WindowsPrinterDriver::wait_and_verify_job(const std::string& printer_name, const std::string& doc_name,
                                                       double timeout, std::uint32_t target_job_id,
                                                       platform::PrintSpooler& spooler, Clock& clock) {
  return SpoolerSupervisor(spooler, clock).wait_and_verify_job(printer_name, doc_name, timeout, target_job_id);
}

bool WindowsPrinterDriver::is_office_printer(const std::optional<std::string>& printer_name) {
  return zav::is_office_printer(printer_name);
}

std::optional<std::string> WindowsPrinterDriver::resolve_printer_name() {
  // "default" is matched case-insensitively; for example, "DEFAULT" resolves through the spooler's
  // default printer.
  if (target_name_.empty() || to_lower_ascii(target_name_) == "default") return get_default_printer(*spooler_);
  return target_name_;
}

bool WindowsPrinterDriver::is_ready() {
  auto name = resolve_printer_name();
  return name && !name->empty() && spooler_->available();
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

std::string WindowsPrinterDriver::get_hardware_status() { return get_hardware_status(std::nullopt); }

std::string WindowsPrinterDriver::get_hardware_status(const std::optional<std::string>& printer_name) {
  // An explicit name is passed on as is, even an empty one, which the supervisor answers with
  // STATUS_ERROR.
  auto name = printer_name ? printer_name : resolve_printer_name();
  return SpoolerSupervisor(*spooler_, *clock_).get_hardware_status(name);
}

ordered_json WindowsPrinterDriver::print_raw(const std::string& data, const std::string& doc_name,
                                             const std::optional<std::string>& text_content,
                                             const PrintOptions& options) {
  if (!spooler_->available()) {
    ordered_json r = ordered_json::object();
    r["success"] = false;
    r["error"] = kSpoolerUnavailable;
    return r;
  }
  auto resolved = resolve_printer_name();
  if (!resolved || resolved->empty()) {
    ordered_json r = ordered_json::object();
    r["success"] = false;
    r["error"] = kNoPrinter;
    return r;
  }
  const std::string printer = *resolved;

  // Mode precedence is options.print_mode, then the driver's print_mode member, then "graphics";
  // empty strings count as unset.
  std::string mode = "graphics";
  if (options.print_mode && !options.print_mode->empty()) {
    mode = *options.print_mode;
  } else if (print_mode && !print_mode->empty()) {
    mode = *print_mode;
  }

  SpoolerSupervisor supervisor(*spooler_, *clock_);
  std::string status = supervisor.get_hardware_status(printer);
  // A fault triggers one purge. The status is read again, after 200 ms, only if that purge deleted
  // at least one job. If nothing was deleted, the first fault word stands and is refused below.
  if (is_fault_status(status)) {
    // Stuck jobs are the usual cause; clearing them lets a fixed printer print at once.
    if (supervisor.purge_stuck_jobs(printer) > 0) {
      clock_->sleep_for(200ms);
      status = supervisor.get_hardware_status(printer);
    }
  }
  if (auto refusal = gate_refusal(status, printer)) return *refusal;

  // Raw mode sends data unchanged; the other path splits the text into lines.
  if (mode == "raw") return print_raw_job(printer, data, doc_name);

  // Text comes from text_content when it is non-empty, otherwise from data decoded as UTF-8.
  std::string text = text_content && !text_content->empty() ? *text_content : decode_utf8_replacing(data);
  // Width precedence is paper_width, then paper_width_mm, then 80.
  int paper_width = options.paper_width ? *options.paper_width : options.paper_width_mm ? *options.paper_width_mm : 80;
  ordered_json result = _print_via_gdi_graphics(printer, ticket_lines(text), doc_name, options.qr_data,
                                                options.ticket_number, options.template_, paper_width);
  if (result.value("success", false) == true && options.force_raw_cut && !is_office_printer(printer)) {
    try {
      _send_cut_command(printer);
    } catch (...) {
      // the ticket is printed; a missing cut is not a failure
    }
  }
  return result;
}

ordered_json WindowsPrinterDriver::print_raw_job(const std::string& printer_name, const std::string& data,
                                                 const std::string& doc_name) {
  // Filled by open with the spooler's error code, which the message reports when opening fails.
  long open_error = 0;
  auto printer = spooler_->open(printer_name, &open_error);
  if (!printer) {
    return print_failure(STATUS_OFFLINE,
                         "Khong the mo may in '" + printer_name + "' (Ma loi: " + std::to_string(open_error) + ")");
  }
  std::uint32_t job_id = printer->start_doc(spooler_doc_name(doc_name));
  // start_doc returns the new job id; 0 means the document could not be started.
  if (job_id == 0) {
    return print_failure(STATUS_ERROR, "Khong the tao tac vu in StartDocPrinterW (Ma loi: " +
                                           std::to_string(printer->last_error()) + ")");
  }
  std::optional<ordered_json> failure;
  std::size_t written = 0;
  if (!printer->start_page()) {
    failure = print_failure(STATUS_ERROR, "StartPagePrinter that bai (Ma loi: " + std::to_string(printer->last_error()) + ")");
  } else if (auto n = printer->write(data); !n) {
    failure = print_failure(STATUS_ERROR, "WritePrinter that bai (Ma loi: " + std::to_string(printer->last_error()) + ")");
  } else {
    written = *n;
    printer->end_page();
  }
  // Called whenever start_doc succeeded, including after a failed page start or write, so the
  // document is closed before any failure is returned. end_page runs only after a successful
  // write.
  printer->end_doc();
  if (failure) return *failure;

  // The handle stays open while the job is watched.
  ordered_json check = SpoolerSupervisor(*spooler_, *clock_).wait_and_verify_job(printer_name, doc_name, 3.5, job_id);
  // The check's status and error are copied when they are strings; otherwise "ERROR" and a generic
  // message fill in.
  if (check.value("success", false) != true) {
    ordered_json r = ordered_json::object();
    r["success"] = false;
    r["status"] = check.contains("status") && check["status"].is_string() ? check["status"] : ordered_json("ERROR");
    r["error"] = check.contains("error") && check["error"].is_string() ? check["error"] : ordered_json("Lỗi in phiếu");
    r["printer_name"] = printer_name;
    return r;
  }
  ordered_json r = ordered_json::object();
  r["success"] = true;
  r["printer_name"] = printer_name;
  // This is the id start_doc returned, which is also the id the check watched.
  r["job_id"] = job_id;
  r["bytes_sent"] = written;
  r["mode"] = "RAW (Thermal ESC/POS)";
  return r;
}

bool WindowsPrinterDriver::_send_cut_command(const std::string& printer_name) {
  try {
    if (!spooler_->available()) return false;
    auto printer = spooler_->open(printer_name);
    if (!printer) return false;
    // A fixed 7-byte sequence is written as its own document named ZAV_Cut; the result of write is
    // not checked.
    if (printer->start_doc("ZAV_Cut") != 0) {
      if (printer->start_page()) {
        printer->write(std::string("\x0a\x0a\x0a\x1d\x56\x42\x00", 7));
        printer->end_page();
      }
      printer->end_doc();
    }
    // Returns true once the printer opened and nothing threw, whether or not the document started.
    return true;
  } catch (...) {
    return false;
  }
}

ordered_json WindowsPrinterDriver::_print_via_gdi_graphics(const std::string& printer_name,
                                                           const std::vector<std::string>&, const std::string&,
                                                           const std::optional<std::string>&,
                                                           const std::optional<std::string>&,
                                                           const std::optional<ordered_json>&, int) {
  // The drawn page is not part of this build yet; say so instead of pretending.
  ordered_json r = ordered_json::object();
  r["success"] = false;
  r["error"] = "Lỗi thực thi GDI: chưa hỗ trợ in đồ họa trên hệ thống này";
  (void)printer_name;
  return r;
}

}  // namespace zav
