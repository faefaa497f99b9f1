/*
 * In-memory spooler for tests. Printers live in a map guarded by the spooler's mutex, and open
 * hands out a Handle that keeps only the printer's name and looks the printer up again on each
 * call, so a printer removed after opening makes later calls fail. A raw job runs start_doc,
 * start_page, write, end_page and end_doc in that order. start_doc adds a spooling queue entry and
 * an empty raw record, write appends bytes to that record, and end_doc counts the job and then
 * either clears its spooling bit or drops it. A failing call stores a numeric code that last_error
 * reports.
 */
#include "platform/fake/fake_print_spooler.h"

#include <algorithm>

namespace zav::platform {

class FakePrintSpooler::Handle final : public SpoolerPrinter {
 public:
  Handle(FakePrintSpooler& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
  // A handle dropped in the middle of a job ends its document, so the raw job is counted and its
  // queue entry settled as if end_doc had been called.
  ~Handle() override {
    if (job_id_ != 0) end_doc();
  }

  std::optional<PrinterState> state() override {
    std::lock_guard lock(owner_.mu_);
    Printer* p = find();
    if (!p || p->state_fails) return std::nullopt;
    PrinterState s = p->state;
    // job_count comes from the live queue and overrides whatever the scripted state holds.
    s.job_count = static_cast<std::uint32_t>(p->jobs.size());
    return s;
  }

  std::optional<std::vector<SpoolerJob>> jobs(std::uint32_t first, std::uint32_t count) override {
    std::lock_guard lock(owner_.mu_);
    Printer* p = find();
    if (!p) return std::nullopt;
    // Reads are counted per printer name across all handles. The hook runs under the spooler's
    // lock, so it must edit the Printer it is given rather than call with() or another accessor.
    // It also runs before the failure check, so it sees reads that then fail.
    int n = ++owner_.reads_[name_];
    if (owner_.hook_) owner_.hook_(*p, n);
    if (p->jobs_read_fails) return std::nullopt;
    std::vector<SpoolerJob> out;
    // first is a position in the queue, not a job id. With 5 jobs, first 3 and count 10, the
    // result is the jobs at positions 3 and 4; a first past the end gives an empty list.
    for (std::size_t i = first; i < p->jobs.size() && out.size() < count; ++i) out.push_back(p->jobs[i]);
    return out;
  }

  bool delete_job(std::uint32_t job_id) override {
    std::lock_guard lock(owner_.mu_);
    Printer* p = find();
    // A missing printer and an undeletable job fail with one code and an unknown id fails with
    // another. Only successful deletions are recorded in deleted_.
    if (!p || p->undeletable.count(job_id)) return fail(5);
    auto it = std::find_if(p->jobs.begin(), p->jobs.end(), [&](const SpoolerJob& j) { return j.id == job_id; });
    if (it == p->jobs.end()) return fail(87);
    p->jobs.erase(it);
    owner_.deleted_.push_back(job_id);
    return true;
  }

  std::uint32_t start_doc(const std::string& doc_name) override {
    std::lock_guard lock(owner_.mu_);
    Printer* p = find();
    // The comma expression stores the error and then returns 0, the id that means no job was
    // started.
    if (!p || p->start_doc_fails) return fail(1804), 0;
    // Ids come from one counter shared by all printers of the spooler, starting at 100, so no two
    // jobs get the same id.
    job_id_ = owner_.next_job_id_++;
    // Remembers this job's slot in raw_jobs; write appends to that slot by index.
    raw_index_ = p->raw_jobs.size();
    p->raw_jobs.emplace_back(doc_name, std::string());
    SpoolerJob job;
    job.id = job_id_;
    job.document = doc_name;
    job.status = job_bits::spooling;
    job.submitted = owner_.submit_time_;
    p->jobs.push_back(job);
    return job_id_;
  }

  bool start_page() override {
    std::lock_guard lock(owner_.mu_);
    Printer* p = find();
    if (!p || job_id_ == 0 || p->start_page_fails) return fail(6);
    return true;
  }

  std::optional<std::size_t> write(const std::string& bytes) override {
    std::lock_guard lock(owner_.mu_);
    Printer* p = find();
    if (!p || job_id_ == 0 || p->write_fails) return fail(1167), std::nullopt;
    p->raw_jobs[raw_index_].second += bytes;
    return bytes.size();
  }

  // Touches no shared state, so it takes no lock and only checks that a job is open.
  bool end_page() override { return job_id_ != 0; }

  bool end_doc() override {
    std::lock_guard lock(owner_.mu_);
    Printer* p = find();
    std::uint32_t id = job_id_;
    // The job is closed before any check, so even a failed end_doc leaves no open job and the
    // destructor will not end it again.
    job_id_ = 0;
    if (!p || id == 0) return fail(6);
    ++p->raw_jobs_ended;
    auto it = std::find_if(p->jobs.begin(), p->jobs.end(), [&](const SpoolerJob& j) { return j.id == id; });
    if (it != p->jobs.end()) {
      if (p->keep_printed_jobs) {
        // A kept job stays in the queue with only its spooling bit cleared, so a test can watch it
        // as printed.
        it->status &= ~job_bits::spooling;
      } else {
        p->jobs.erase(it);
      }
    }
    return true;
  }

  long last_error() const override { return error_; }

 private:
  Printer* find() {
    // Looked up on every call, so edits, replacements and removals of the printer take effect at
    // once.
    auto it = owner_.printers_.find(name_);
    return it == owner_.printers_.end() ? nullptr : &it->second;
  }
  bool fail(long code) {
    error_ = code;
    return false;
  }

  FakePrintSpooler& owner_;
  std::string name_;
  std::uint32_t job_id_ = 0;
  std::size_t raw_index_ = 0;
  long error_ = 0;
};

std::optional<std::string> FakePrintSpooler::default_printer() {
  std::lock_guard lock(mu_);
  return default_;
}

std::optional<std::vector<std::string>> FakePrintSpooler::printer_names() {
  std::lock_guard lock(mu_);
  ++list_calls_;
  if (list_fails_) return std::nullopt;
  return order_;
}

std::unique_ptr<SpoolerPrinter> FakePrintSpooler::open(const std::string& printer_name, long* error) {
  std::lock_guard lock(mu_);
  ++open_calls_;
  // The error pointer is optional, and this is the only path that writes it.
  if (!printers_.count(printer_name)) {
    if (error) *error = 1801;  // invalid printer name
    return nullptr;
  }
  return std::make_unique<Handle>(*this, printer_name);
}

// Records only the printer name; the time-out is ignored.
void FakePrintSpooler::clear_queue_fallback(const std::string& printer_name, int) {
  std::lock_guard lock(mu_);
  fallbacks_.push_back(printer_name);
}

void FakePrintSpooler::set_default(std::optional<std::string> name) {
  std::lock_guard lock(mu_);
  default_ = std::move(name);
}

void FakePrintSpooler::set_list_fails(bool v) {
  std::lock_guard lock(mu_);
  list_fails_ = v;
}

void FakePrintSpooler::add_printer(const std::string& name) { add_printer(name, Printer()); }

void FakePrintSpooler::add_printer(const std::string& name, Printer printer) {
  std::lock_guard lock(mu_);
  // order_ keeps the order of first addition: adding an existing name again replaces its printer
  // but keeps its place in printer_names.
  if (!printers_.count(name)) order_.push_back(name);
  printers_[name] = std::move(printer);
}

void FakePrintSpooler::remove_printer(const std::string& name) {
  std::lock_guard lock(mu_);
  printers_.erase(name);
  order_.erase(std::remove(order_.begin(), order_.end(), name), order_.end());
}

void FakePrintSpooler::with(const std::string& name, const std::function<void(Printer&)>& edit) {
  std::lock_guard lock(mu_);
  // at throws std::out_of_range for an unknown name. edit runs under the lock, so it must not call
  // back into the spooler.
  edit(printers_.at(name));
}

FakePrintSpooler::Printer FakePrintSpooler::printer(const std::string& name) const {
  std::lock_guard lock(mu_);
  // Returns a copy, so the test gets a snapshot that later calls do not change.
  return printers_.at(name);
}

void FakePrintSpooler::on_jobs_read(std::function<void(Printer&, int)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

std::vector<std::uint32_t> FakePrintSpooler::deleted_jobs() const {
  std::lock_guard lock(mu_);
  return deleted_;
}

std::vector<std::string> FakePrintSpooler::fallback_calls() const {
  std::lock_guard lock(mu_);
  return fallbacks_;
}

int FakePrintSpooler::list_calls() const {
  std::lock_guard lock(mu_);
  return list_calls_;
}

int FakePrintSpooler::open_calls() const {
  std::lock_guard lock(mu_);
  return open_calls_;
}

void FakePrintSpooler::set_submit_time(SpoolerTime t) {
  std::lock_guard lock(mu_);
  submit_time_ = t;
}

}  // namespace zav::platform
