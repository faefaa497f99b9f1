#pragma once
// A print spooler held in memory for tests: printers, queues and failures are
// scripted by the test, and every deletion and raw job is recorded.
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/print_spooler.h"

namespace zav::platform {

class FakePrintSpooler final : public PrintSpooler {
 public:
  struct Printer {
    PrinterState state;
    std::vector<SpoolerJob> jobs;
    bool state_fails = false;          // state() answers nullopt
    bool jobs_read_fails = false;      // jobs() answers nullopt
    std::set<std::uint32_t> undeletable;
    bool start_doc_fails = false;
    bool start_page_fails = false;
    bool write_fails = false;
    bool keep_printed_jobs = true;     // a finished raw job stays queued (false: it leaves at once)
    // Raw jobs in the order they were started: document name and bytes.
    std::vector<std::pair<std::string, std::string>> raw_jobs;
    int raw_jobs_ended = 0;
  };

  bool available() const override { return available_; }
  std::optional<std::string> default_printer() override;
  std::optional<std::vector<std::string>> printer_names() override;
  std::unique_ptr<SpoolerPrinter> open(const std::string& printer_name, long* error = nullptr) override;
  void clear_queue_fallback(const std::string& printer_name, int timeout_ms) override;

  // Test side. Every accessor takes the spooler's lock; edit a printer through with().
  void set_available(bool v) { available_ = v; }
  void set_default(std::optional<std::string> name);
  void set_list_fails(bool v);
  void add_printer(const std::string& name);
  void add_printer(const std::string& name, Printer printer);
  void remove_printer(const std::string& name);
  void with(const std::string& name, const std::function<void(Printer&)>& edit);
  Printer printer(const std::string& name) const;
  // Called before each job read of a printer with the number of that read (1, 2, ...),
  // so a test can change the queue between the looks of a watcher.
  void on_jobs_read(std::function<void(Printer&, int)> hook);
  std::vector<std::uint32_t> deleted_jobs() const;
  std::vector<std::string> fallback_calls() const;
  int list_calls() const;
  int open_calls() const;
  // Time stamped on jobs made by raw jobs.
  void set_submit_time(SpoolerTime t);

 private:
  class Handle;
  mutable std::mutex mu_;
  bool available_ = true;
  std::optional<std::string> default_;
  bool list_fails_ = false;
  std::vector<std::string> order_;
  std::map<std::string, Printer> printers_;
  std::map<std::string, int> reads_;
  std::function<void(Printer&, int)> hook_;
  std::vector<std::uint32_t> deleted_;
  std::vector<std::string> fallbacks_;
  int list_calls_ = 0;
  int open_calls_ = 0;
  std::uint32_t next_job_id_ = 100;
  SpoolerTime submit_time_{2026, 1, 1, 0, 0, 0, 0};
};

}  // namespace zav::platform
