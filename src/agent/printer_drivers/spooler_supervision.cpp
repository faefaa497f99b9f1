/*
 * Turns what the print spooler reports into status words and supervises ticket jobs.
 * hardware_status_inner reads the printer's state bits first and reads up to 20 queued jobs
 * through status_from_job only when those bits are clean. purge_stuck_jobs deletes queued jobs and
 * records each deletion in a process-wide WatchedJobs table. verify_thermal polls the queue for
 * the target job and watches its ids through a WatchScope, so a job deleted by a concurrent purge
 * is reported as a failure rather than as printed. Keyword rules on the printer name choose
 * between a single status check for office printers and job polling for thermal ones.
 */
#include "agent/printer_drivers/spooler_supervision.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "agent/hardware_status.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/unicode.h"

namespace zav {
namespace {

using namespace std::chrono_literals;
namespace pb = platform::printer_bits;
namespace jb = platform::job_bits;

// These are matched as plain substrings of the lower-cased printer name. is_office_printer checks
// kThermalKeywords first, so a thermal keyword overrides any office keyword.
const char* const kOfficeKeywords[] = {"canon", "hp laser", "laserjet", "deskjet", "inkjet", "epson l",
                                       "brother", "pdf",    "onenote",  "xps",     "fax",     "lbp"};
const char* const kThermalKeywords[] = {"pos", "thermal", "receipt", "xprinter", "xp-",  "tm-",
                                        "t82", "bixolon", "sewoo",   "birch",    "star"};

// Decodes one code point at a time and folds its case, so upper-case accented letters in names and
// status text match the lower-case keyword lists, which ASCII-only lowering would miss.
std::string lower(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) append_utf8(out, platform::fold_case_simple(utf8_decode_one(text, pos)));
  return out;
}

// Plain substring search: a needle matches anywhere, so "empty" in the paper-out group fires on
// any status text that contains that word.
bool contains_any(const std::string& haystack, std::initializer_list<const char*> needles) {
  for (const char* n : needles) {
    if (haystack.find(n) != std::string::npos) return true;
  }
  return false;
}

// Converts fractional seconds to the clock's tick type; duration_cast truncates toward zero, so
// 3.5 becomes as many whole ticks as fit in 3.5 s.
Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Jobs that a watcher follows right now, and whether a purge deleted one of them,
// so the watcher can tell a deleted ticket from a printed one.
class WatchedJobs {
 public:
  // try_emplace leaves an existing entry untouched, so watching the same job again never clears a
  // purged flag that is already set.
  void watch(const std::string& printer, std::uint32_t id) {
    std::lock_guard lock(mu_);
    jobs_.try_emplace({printer, id}, false);
  }
  // Only jobs that someone is watching get flagged; purging an unwatched job leaves no trace here.
  void mark_purged(const std::string& printer, std::uint32_t id) {
    std::lock_guard lock(mu_);
    if (auto it = jobs_.find({printer, id}); it != jobs_.end()) it->second = true;
  }
  // Stops watching; true when a purge deleted the job meanwhile.
  bool release(const std::string& printer, std::uint32_t id) {
    std::lock_guard lock(mu_);
    // An unknown key answers false, which means "not purged".
    auto it = jobs_.find({printer, id});
    if (it == jobs_.end()) return false;
    bool purged = it->second;
    jobs_.erase(it);
    return purged;
  }

 private:
  std::mutex mu_;
  // The key is the pair (printer name, job id), so the same id on two printers stays separate.
  std::map<std::pair<std::string, std::uint32_t>, bool> jobs_;
};

// A function-local static shared by every SpoolerSupervisor. This matters because callers build a
// new supervisor per call: a purge in one supervisor and a watch in another still meet here.
WatchedJobs& watched_jobs() {
  static WatchedJobs jobs;
  return jobs;
}

// Releases the watcher's jobs on every way out; tells whether any was purged.
class WatchScope {
 public:
  explicit WatchScope(std::string printer) : printer_(std::move(printer)) {}
  ~WatchScope() { release_all(); }
  WatchScope(const WatchScope&) = delete;
  WatchScope& operator=(const WatchScope&) = delete;
  // The local set ensures that repeated watch() calls for the same id register it only once.
  void watch(std::uint32_t id) {
    if (ids_.insert(id).second) watched_jobs().watch(printer_, id);
  }
  bool release_all() {
    bool purged = false;
    // release() is called before the ||, so every id is released even after an earlier one
    // reported purged. Swapping the operands would short-circuit and leave entries behind.
    for (std::uint32_t id : ids_) purged = watched_jobs().release(printer_, id) || purged;
    ids_.clear();
    return purged;
  }

 private:
  std::string printer_;
  std::set<std::uint32_t> ids_;
};

// Submitted time as a calendar time; nullopt when the fields are no date.
std::optional<Clock::wall_time> to_wall_time(const platform::SpoolerTime& t) {
  using namespace std::chrono;
  // Built before validation; the < 1 checks plus ok() reject fields such as month 0 or 2023-02-30.
  year_month_day ymd{year{t.year}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}};
  if (t.month < 1 || t.day < 1 || !ymd.ok()) return std::nullopt;
  // Any clock field out of range, including second 60, makes the whole time unusable rather than
  // clamped.
  if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59 ||
      t.millisecond < 0 || t.millisecond > 999) {
    return std::nullopt;
  }
  // Assembled as a system-clock time point at millisecond precision, then cast to the wall_time
  // duration.
  sys_time<milliseconds> tp = sys_days(ymd) + hours(t.hour) + minutes(t.minute) + std::chrono::seconds(t.second) +
                              milliseconds(t.millisecond);
  return time_point_cast<Clock::wall_time::duration>(tp);
}

bool is_stuck(const platform::SpoolerJob& job, Clock::wall_time now) {
  // Submitted times before 2020 never count as stuck, whatever their age.
  if (job.submitted.year < 2020) return false;
  auto submitted = to_wall_time(job.submitted);
  if (!submitted) return false;
  // Example: a job submitted 25 s before now whose only status bit is printing gives age 25 ≥ 20
  // with neither paused nor spooling set, so it is stuck. A submitted time in the future gives a
  // negative age and is not stuck.
  double age = std::chrono::duration<double>(now - *submitted).count();
  // A printing job is not exempt: only paused and still-spooling jobs are.
  return age >= 20.0 && (job.status & (jb::paused | jb::spooling)) == 0;
}

// The "error" key appears only on failure, so a success record holds exactly success and status.
ordered_json verification(bool success, const std::string& status, const std::string& error = {}) {
  ordered_json r = ordered_json::object();
  r["success"] = success;
  r["status"] = status;
  if (!success) r["error"] = error;
  return r;
}

}  // namespace

// An empty or absent name counts as not office. Example: "Canon POS-80" lower-cases to contain
// "pos" and is thermal despite "canon"; "Microsoft XPS Document Writer" contains only "xps" and is
// office.
bool is_office_printer(const std::optional<std::string>& printer_name) {
  if (!printer_name || printer_name->empty()) return false;
  std::string name = lower(*printer_name);
  for (const char* k : kThermalKeywords) {
    if (name.find(k) != std::string::npos) return false;
  }
  for (const char* k : kOfficeKeywords) {
    if (name.find(k) != std::string::npos) return true;
  }
  return false;
}

bool job_text_matches(const std::string& status_text, JobTextGroup group) {
  std::string text = lower(status_text);
  // Each group mixes English words with phrases both with and without diacritics, so
  // accent-stripped status text also matches.
  switch (group) {
    case JobTextGroup::jam:
      return contains_any(text, {"jam", "kẹt", "ket giay", "paper jam"});
    case JobTextGroup::cover:
      return contains_any(text, {"door", "nắp", "nap", "cover"});
    case JobTextGroup::paper_out:
      return contains_any(text, {"paperout", "paper out", "out of paper", "het giay", "hết giấy", "no paper", "empty"});
    case JobTextGroup::error:
      return contains_any(text, {"error", "offline"});
  }
  return false;
}

// The order sets priority when several bits are set. The work-offline attribute beats everything,
// then come paper, door, user intervention (also reported as cover open), jam, and finally the
// generic error bits. For example, paper_out together with door_open yields STATUS_PAPER_EMPTY.
std::string status_from_printer_state(const platform::PrinterState& s) {
  if (s.attributes & pb::attribute_work_offline) return STATUS_OFFLINE;
  if (s.status & (pb::paper_out | pb::paper_problem)) return STATUS_PAPER_EMPTY;
  if (s.status & pb::door_open) return STATUS_COVER_OPEN;
  if (s.status & pb::user_intervention) return STATUS_COVER_OPEN;
  if (s.status & pb::paper_jam) return STATUS_PAPER_JAM;
  if (s.status & (pb::error | pb::offline | pb::not_available)) return STATUS_ERROR;
  return "";
}

// Jam comes first and is recognised only from the status text. Cover, paper-out and error accept
// either a job bit or matching text. The age-based stuck rule runs last and only for printers not
// classed as office.
std::string status_from_job(const platform::SpoolerJob& job, bool office_printer, Clock::wall_time now) {
  if (job_text_matches(job.status_text, JobTextGroup::jam)) return STATUS_PAPER_JAM;
  if ((job.status & jb::user_intervention) || job_text_matches(job.status_text, JobTextGroup::cover)) {
    return STATUS_COVER_OPEN;
  }
  if ((job.status & jb::paperout) || job_text_matches(job.status_text, JobTextGroup::paper_out)) {
    return STATUS_PAPER_EMPTY;
  }
  if ((job.status & (jb::error | jb::offline | jb::blocked_devq)) || job_text_matches(job.status_text, JobTextGroup::error)) {
    return STATUS_ERROR;
  }
  if (!office_printer && is_stuck(job, now)) return STATUS_ERROR;
  return "";
}

SpoolerSupervisor::SpoolerSupervisor(platform::PrintSpooler& spooler, Clock& clock) : spooler_(spooler), clock_(clock) {}

std::string SpoolerSupervisor::get_hardware_status(const std::optional<std::string>& printer_name) {
  // An empty name or a missing spooler answers STATUS_ERROR without touching the queue.
  if (!printer_name || printer_name->empty() || !spooler_.available()) return STATUS_ERROR;
  try {
    return hardware_status_inner(*printer_name);
  } catch (const std::exception& e) {
    safe_log(std::string("[PRINTER-ERR] get_hardware_status exception: ") + e.what());
    return STATUS_ERROR;
  }
}

std::string SpoolerSupervisor::hardware_status_inner(const std::string& printer_name) {
  auto printer = spooler_.open(printer_name);
  // A printer that cannot be opened is reported as offline, not as an error.
  if (!printer) return STATUS_OFFLINE;
  auto state = printer->state();
  if (!state) return STATUS_NORMAL;  // the printer exists but tells nothing
  std::string word = status_from_printer_state(*state);
  if (!word.empty()) return word;
  // Clean state bits with an empty queue are enough for NORMAL; jobs are read only when some are
  // queued.
  if (state->job_count == 0) return STATUS_NORMAL;
  // At most 20 jobs are inspected; for example, job_count 35 reads jobs 0 to 19. The first job
  // that gives a non-empty word decides the result.
  auto jobs = printer->jobs(0, std::min<std::uint32_t>(state->job_count, 20));
  if (!jobs) return STATUS_NORMAL;
  // Computed once per call, since every job shares the same printer name and the same now.
  const bool office = is_office_printer(printer_name);
  const auto now = clock_.wall_now();
  for (const auto& job : *jobs) {
    word = status_from_job(job, office, now);
    if (!word.empty()) return word;
  }
  return STATUS_NORMAL;
}

int SpoolerSupervisor::purge_stuck_jobs(const std::optional<std::string>& printer_name) {
  // Without a spooler nothing can be deleted, so the answer is 0.
  if (!spooler_.available()) return 0;
  int deleted = 0;
  bool had_jobs = false;
  std::string name;
  try {
    if (printer_name && !printer_name->empty()) {
      name = *printer_name;
    } else {
      // With no name given, the spooler's default printer is used; if there is no default, there
      // is nothing to purge.
      auto def = spooler_.default_printer();
      if (!def || def->empty()) return 0;
      name = *def;
    }
    auto printer = spooler_.open(name);
    if (!printer) return 0;
    // Reads up to 50 jobs and tries to delete each one; failed deletions are simply not counted.
    auto jobs = printer->jobs(0, 50);
    // An unreadable queue counts as one with jobs, so the fallback still runs.
    had_jobs = !jobs || !jobs->empty();
    if (jobs) {
      for (const auto& job : *jobs) {
        if (printer->delete_job(job.id)) {
          // Flags the job for any verify_thermal currently watching it, so that watcher reports
          // the ticket as deleted instead of printed.
          watched_jobs().mark_purged(name, job.id);
          ++deleted;
        }
      }
    }
  } catch (const std::exception& e) {
    // An exception stops the loop but keeps the count so far. had_jobs may already be set, which
    // still lets the fallback run below.
    safe_log(std::string("[WARN] purge_stuck_jobs error: ") + e.what());
  }
  // The fallback runs only when jobs were seen, or the list was unreadable, but none could be
  // deleted; for example, 4 queued jobs whose 4 delete_job calls all failed.
  if (had_jobs && deleted == 0 && !name.empty()) {
    try {
      spooler_.clear_queue_fallback(name, 3000);
    } catch (...) {
      // the fallback's outcome is not reported
    }
  }
  return deleted;
}

ordered_json SpoolerSupervisor::wait_and_verify_job(const std::string& printer_name, const std::string& doc_name,
                                                    double timeout, std::uint32_t target_job_id) {
  try {
    // Without a spooler there is nothing to observe, so the job is taken as fine.
    if (!spooler_.available()) return verification(true, STATUS_NORMAL);
    // Office printers get no job tracking: after a half-second pause, a single status check
    // decides the result.
    if (is_office_printer(printer_name)) {
      clock_.sleep_for(500ms);
      std::string hw = get_hardware_status(printer_name);
      if (is_fault_status(hw)) {
        return verification(false, hw, "Máy in '" + printer_name + "' gặp sự cố (" + hw + ")");
      }
      return verification(true, STATUS_NORMAL);
    }
    return verify_thermal(printer_name, doc_name, timeout, target_job_id);
  } catch (const std::exception& e) {
    // Spooler calls report failures by value; this only guards against the unexpected.
    safe_log(std::string("[PRINTER-ERR] wait_and_verify_job exception: ") + e.what());
    return verification(false, STATUS_ERROR, e.what());
  }
}

ordered_json SpoolerSupervisor::verify_thermal(const std::string& printer_name, const std::string& doc_name,
                                               double timeout, std::uint32_t target_job_id) {
  // start is taken before the 350 ms pause, so the pause counts against the time-out. With 3.5 s
  // and instant polls, the loop polls about 11 times, at 0.35, 0.65, … 3.35 s.
  const auto start = clock_.now();
  const auto limit = seconds(timeout);
  clock_.sleep_for(350ms);
  auto printer = spooler_.open(printer_name);
  // A printer that cannot be opened here cannot be watched, and the job is reported as successful.
  if (!printer) return verification(true, STATUS_NORMAL);

  // An id of 0 together with an empty doc name makes every job a target. Otherwise a job matches
  // by id or by name, whichever is given, and either match is enough when both are given.
  auto is_target = [&](const platform::SpoolerJob& job) {
    if (target_job_id != 0 && job.id == target_job_id) return true;
    if (!doc_name.empty() && job.document == doc_name) return true;
    return target_job_id == 0 && doc_name.empty();
  };
  // Declared before any return, so its destructor releases every watched id on every path,
  // including the fault and time-out returns.
  WatchScope watch(printer_name);
  // A target that left because a purge deleted it was never printed.
  auto left_queue = [&]() {
    if (watch.release_all()) {
      return verification(false, STATUS_ERROR,
                          "Phiếu in đã bị xóa khỏi hàng đợi của máy in '" + printer_name + "' trước khi in xong.");
    }
    return verification(true, STATUS_NORMAL);
  };
  const std::string who = "Máy in nhiệt '" + printer_name + "' ";

  while (clock_.now() - start < limit) {
    auto jobs = printer->jobs(0, 20);
    // An empty queue means the target has left; left_queue still reports failure if a purge
    // removed it. An unreadable queue (nullopt) is simply polled again.
    if (jobs && jobs->empty()) return left_queue();
    if (jobs) {
      bool any_target = false;
      for (const auto& job : *jobs) {
        if (!is_target(job)) continue;
        any_target = true;
        watch.watch(job.id);
        std::string status, error;
        // The check order here differs from status_from_job: cover comes before paper-out, which
        // comes before jam. blocked_devq is not consulted, and there is no stuck-age rule.
        if ((job.status & jb::user_intervention) || job_text_matches(job.status_text, JobTextGroup::cover)) {
          status = STATUS_COVER_OPEN;
          error = who + "đang mở nắp! Vui lòng kiểm tra và đóng kín nắp máy in.";
        } else if ((job.status & jb::paperout) || job_text_matches(job.status_text, JobTextGroup::paper_out)) {
          status = STATUS_PAPER_EMPTY;
          error = who + "đã hết giấy in nhiệt! Vui lòng nạp thêm cuộn giấy mới.";
        } else if (job_text_matches(job.status_text, JobTextGroup::jam)) {
          status = STATUS_PAPER_JAM;
          error = who + "đang bị kẹt giấy! Vui lòng kiểm tra và gỡ giấy kẹt.";
        } else if ((job.status & (jb::error | jb::offline)) || job_text_matches(job.status_text, JobTextGroup::error)) {
          status = STATUS_ERROR;
          error = who + "đang ngoại tuyến (Offline) hoặc gặp lỗi phần cứng!";
        }
        if (!status.empty()) {
          // The faulty job is deleted before the failure is returned, so it does not stay queued
          // behind the reported fault; the result of the delete is ignored.
          printer->delete_job(job.id);
          return verification(false, status, error);
        }
      }
      // Jobs are present but none is the target, so the target has already left the queue.
      if (!any_target) return left_queue();
    }
    clock_.sleep_for(300ms);
  }

  // Cancel the ticket now so a printer fixed later does not print a pile of old ones.
  if (target_job_id != 0 || !doc_name.empty()) {
    // Uses the explicit id/name match rather than is_target, so the catch-all case (no id and no
    // name) deletes nothing.
    if (auto jobs = printer->jobs(0, 20)) {
      for (const auto& job : *jobs) {
        if ((target_job_id != 0 && job.id == target_job_id) || (!doc_name.empty() && job.document == doc_name)) {
          printer->delete_job(job.id);
        }
      }
    }
  }
  // A target still queued when time runs out is reported as STATUS_COVER_OPEN, with a message
  // naming both an open cover and paper out.
  return verification(false, STATUS_COVER_OPEN,
                       who + "không nhả giấy (nắp máy in đang mở hoặc hết giấy). Vui lòng kiểm tra và đóng nắp máy in!");
}

}  // namespace zav
