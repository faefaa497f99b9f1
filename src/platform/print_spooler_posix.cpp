// The print spooler over CUPS. Printer and job states are mapped onto the
// Windows spooler's status bits, which the status logic above reads.
#include <cups/cups.h>
#include <cups/ipp.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "platform/print_spooler.h"

namespace zav::platform {
namespace {

// Upper bound for reaching the scheduler, in milliseconds as httpConnect2 takes it; a down or
// unreachable scheduler fails within it instead of blocking.
constexpr int kConnectTimeoutMs = 5000;
// Bound for each request once connected, in seconds as httpSetTimeout takes it;
// clear_queue_fallback replaces it on its own connection.
constexpr double kRequestTimeoutS = 10.0;

// Closes the connection when its owner goes away, so each early return in the methods below drops
// its connection too.
struct HttpCloser {
  void operator()(http_t* h) const { httpClose(h); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;
// Owns IPP responses from cupsDoRequest; the request passed in is consumed by cupsDoRequest, so
// only responses need this.
struct IppDeleter {
  void operator()(ipp_t* r) const { ippDelete(r); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// Every operation gets its own connection to the scheduler (CUPS_SERVER, client.conf
// or the local default), bounded in time so a hung scheduler cannot block a print.
Http connect_scheduler() {
  // AF_UNSPEC lets the scheduler be reached over IPv4 or IPv6 and 1 makes the connection blocking;
  // on failure the result is null, which callers treat as no spooler.
  Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs, nullptr));
  if (http) httpSetTimeout(http.get(), kRequestTimeoutS, nullptr, nullptr);
  return http;
}

// Empty result means the URI could not be built; open() reports that as not found.
std::string printer_uri(const std::string& name) {
  char uri[HTTP_MAX_URI];
  // The name is escaped into the resource, so it cannot change the request path.
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                       name.c_str()) < HTTP_URI_STATUS_OK) {
    return {};
  }
  return uri;
}

// IPP success codes sit at or below IPP_STATUS_OK_EVENTS_COMPLETE and the error classes are
// numbered above it, so this one comparison separates them.
bool ipp_ok(ipp_status_t s) { return s <= IPP_STATUS_OK_EVENTS_COMPLETE; }

// Asks only for the four attributes map_printer_state reads. Returns null on a transport failure
// or an IPP error status, and cupsLastError() then holds the reason.
Ipp printer_attributes(http_t* http, const std::string& uri) {
  static const char* const kAttrs[] = {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs",
                                       "queued-job-count"};
  ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(sizeof kAttrs / sizeof *kAttrs), nullptr, kAttrs);
  Ipp resp(cupsDoRequest(http, req, "/"));
  if (!resp || !ipp_ok(ippGetStatusCode(resp.get()))) return nullptr;
  return resp;
}

// printer-state-reasons keyword without its severity suffix; empty for reports,
// which are informational.
std::string_view reason_base(std::string_view reason, bool& is_error) {
  is_error = false;
  // The suffix must be strictly shorter than the keyword, so a bare "-error" is kept whole.
  // Examples: "media-jam-error" gives "media-jam" with is_error true, "toner-low-warning" gives
  // "toner-low" with false, "x-report" gives empty.
  for (std::string_view suffix : {"-error", "-warning", "-report"}) {
    if (reason.size() > suffix.size() && reason.substr(reason.size() - suffix.size()) == suffix) {
      if (suffix == "-report") return {};
      is_error = suffix == "-error";
      return reason.substr(0, reason.size() - suffix.size());
    }
  }
  // No severity suffix: the keyword is used whole with is_error false, e.g. "paused".
  return reason;
}

// Attributes missing from the response leave their zero defaults, so a sparse reply reads as a
// ready printer with no jobs.
PrinterState map_printer_state(ipp_t* attrs) {
  PrinterState s;
  if (ipp_attribute_t* a = ippFindAttribute(attrs, "printer-state", IPP_TAG_ENUM)) {
    // A stopped (disabled) queue prints nothing: the same as "work offline".
    if (ippGetInteger(a, 0) == IPP_PSTATE_STOPPED) s.attributes |= printer_bits::attribute_work_offline;
  }
  if (ipp_attribute_t* a = ippFindAttribute(attrs, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
    if (!ippGetBoolean(a, 0)) s.status |= printer_bits::not_available;
  }
  if (ipp_attribute_t* a = ippFindAttribute(attrs, "printer-state-reasons", IPP_TAG_KEYWORD)) {
    for (int i = 0; i < ippGetCount(a); ++i) {
      const char* v = ippGetString(a, i, nullptr);
      if (!v) continue;
      bool is_error = false;
      std::string_view base = reason_base(v, is_error);
      // "none" is the IPP keyword for an empty reason list.
      if (base.empty() || base == "none") continue;
      if (base == "media-empty" || base == "media-needed") {
        s.status |= printer_bits::paper_out;
      } else if (base == "media-jam") {
        s.status |= printer_bits::paper_jam;
      } else if (base == "door-open" || base == "cover-open" || base == "interlock-open") {
        s.status |= printer_bits::door_open;
      } else if (base == "offline") {
        s.status |= printer_bits::offline;
      } else if (base == "paused") {
        s.status |= printer_bits::paused;
      } else if (is_error) {
        s.status |= printer_bits::error;
      }
    }
  }
  if (ipp_attribute_t* a = ippFindAttribute(attrs, "queued-job-count", IPP_TAG_INTEGER)) {
    int n = ippGetInteger(a, 0);
    // A negative count from the scheduler is clamped to 0.
    s.job_count = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  }
  return s;
}

// CUPS times are whole seconds, so millisecond stays 0; a failed gmtime_r returns all fields 0.
SpoolerTime utc_fields(std::time_t t) {
  SpoolerTime out;
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  return out;
}

// Called once per attribute of a job; status bits are ORed, so job-state and job-state-reasons
// both add to the same word, and unknown names are ignored.
void apply_job_attribute(SpoolerJob& job, ipp_attribute_t* a) {
  std::string_view name = ippGetName(a);
  if (name == "job-id") {
    job.id = static_cast<std::uint32_t>(ippGetInteger(a, 0));
  } else if (name == "job-name") {
    if (const char* v = ippGetString(a, 0, nullptr)) job.document = v;
  } else if (name == "job-printer-state-message") {
    if (const char* v = ippGetString(a, 0, nullptr)) job.status_text = v;
  } else if (name == "time-at-creation") {
    job.submitted = utc_fields(static_cast<std::time_t>(ippGetInteger(a, 0)));
  } else if (name == "job-state") {
    switch (ippGetInteger(a, 0)) {
      case IPP_JSTATE_HELD:
        job.status |= job_bits::paused;
        break;
      case IPP_JSTATE_PROCESSING:
        job.status |= job_bits::printing;
        break;
      case IPP_JSTATE_STOPPED:
        job.status |= job_bits::offline;
        break;
      // Pending jobs, and any other state, add no bits: a waiting job reads as status 0.
      default:
        break;
    }
  } else if (name == "job-state-reasons") {
    for (int i = 0; i < ippGetCount(a); ++i) {
      // A null value becomes empty and matches neither reason.
      std::string_view r = ippGetString(a, i, nullptr) ? ippGetString(a, i, nullptr) : "";
      if (r == "printer-stopped") job.status |= job_bits::offline;
      if (r == "processing-to-stop-point") job.status |= job_bits::deleting;
    }
  }
}

// Owns one scheduler connection for its whole life. While a raw job is open (job_id_ nonzero) that
// connection carries the document, so state, jobs and delete_job refuse rather than send requests
// into it; the raw order is start_doc, start_page, write..., end_page, end_doc.
class CupsPrinter final : public SpoolerPrinter {
 public:
  CupsPrinter(Http http, std::string name, std::string uri)
      : http_(std::move(http)), name_(std::move(name)), uri_(std::move(uri)) {}
  ~CupsPrinter() override {
    // Finishes the document if it was started, otherwise cancels the empty job.
    if (job_id_ != 0) end_doc();
  }

  std::optional<PrinterState> state() override {
    if (job_id_ != 0) return std::nullopt;  // the connection carries a document
    Ipp attrs = printer_attributes(http_.get(), uri_);
    // The comma records the error, then the nullopt is returned.
    if (!attrs) return record_error(), std::nullopt;
    return map_printer_state(attrs.get());
  }

  std::optional<std::vector<SpoolerJob>> jobs(std::uint32_t first, std::uint32_t count) override {
    if (job_id_ != 0) return std::nullopt;
    static const char* const kAttrs[] = {"job-id",           "job-name", "job-state", "job-state-reasons",
                                         "job-printer-state-message", "time-at-creation"};
    ipp_t* req = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri_.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // "not-completed" limits the list to jobs still in the queue.
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof kAttrs / sizeof *kAttrs), nullptr, kAttrs);
    Ipp resp(cupsDoRequest(http_.get(), req, "/"));
    if (!resp || !ipp_ok(ippGetStatusCode(resp.get()))) return record_error(), std::nullopt;

    std::vector<SpoolerJob> all;
    bool in_job = false;
    // The response lists each job's attributes as a group, with a separator or another group
    // between jobs; in_job says whether the current group already has its SpoolerJob. Example:
    // operation attributes, job A's attributes, separator, job B's attributes gives two jobs.
    for (ipp_attribute_t* a = ippFirstAttribute(resp.get()); a; a = ippNextAttribute(resp.get())) {
      if (ippGetGroupTag(a) != IPP_TAG_JOB || !ippGetName(a)) {
        in_job = false;  // a separator ends the current job
        continue;
      }
      if (!in_job) {
        all.emplace_back();
        in_job = true;
      }
      apply_job_attribute(all.back(), a);
    }
    std::vector<SpoolerJob> out;
    // Paging is done here over the full list: with 4 jobs, first 2 and count 3 give the jobs at
    // indexes 2 and 3; a first past the end gives an empty list.
    for (std::size_t i = first; i < all.size() && out.size() < count; ++i) out.push_back(std::move(all[i]));
    return out;
  }

  bool delete_job(std::uint32_t job_id) override {
    if (job_id_ != 0) return false;
    // The last argument 0 cancels without purging the job's history.
    if (!ipp_ok(cupsCancelJob2(http_.get(), name_.c_str(), static_cast<int>(job_id), 0))) return record_error(), false;
    return true;
  }

  std::uint32_t start_doc(const std::string& doc_name) override {
    if (job_id_ != 0) return 0;
    // Kept for start_page, which opens the document; the job is created empty.
    doc_name_ = doc_name;
    int id = cupsCreateJob(http_.get(), name_.c_str(), doc_name.c_str(), 0, nullptr);
    if (id <= 0) return record_error(), 0;
    job_id_ = static_cast<std::uint32_t>(id);
    doc_started_ = false;
    return job_id_;
  }

  bool start_page() override {
    if (job_id_ == 0) return false;
    // Only the first call opens the stream; later calls in the same job succeed without effect, so
    // every page's bytes go into one document. The final 1 marks it as the job's last document.
    if (doc_started_) return true;
    // CUPS has no pages in a raw stream: the document begins with the first page.
    if (cupsStartDocument(http_.get(), name_.c_str(), static_cast<int>(job_id_), doc_name_.c_str(), CUPS_FORMAT_RAW,
                          1) != HTTP_STATUS_CONTINUE) {
      return record_error(), false;
    }
    doc_started_ = true;
    return true;
  }

  std::optional<std::size_t> write(const std::string& bytes) override {
    // Fails before start_page. cupsWriteRequestData sends all bytes or fails, so the full size is
    // reported.
    if (!doc_started_) return std::nullopt;
    if (cupsWriteRequestData(http_.get(), bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
      return record_error(), std::nullopt;
    }
    return bytes.size();
  }

  // Pages are not marked in a raw stream, so this only reports whether a document is open.
  bool end_page() override { return doc_started_; }

  bool end_doc() override {
    if (job_id_ == 0) return false;
    const std::uint32_t id = job_id_;
    // Cleared before the scheduler calls, so even a failed end leaves the printer usable for
    // queries and the destructor does not end it again.
    job_id_ = 0;
    if (doc_started_) {
      doc_started_ = false;
      // cupsFinishDocument reads the scheduler's reply to the whole document; on failure the error
      // is recorded and false returned.
      return ipp_ok(cupsFinishDocument(http_.get(), name_.c_str())) || (record_error(), false);
    }
    // A job without a document would wait for one until the scheduler gives up.
    cupsCancelJob2(http_.get(), name_.c_str(), static_cast<int>(id), 0);
    return true;
  }

  long last_error() const override { return error_; }

 private:
  // CUPS keeps the last IPP status per thread and any later request replaces it, so this must run
  // right after the failing call.
  void record_error() { error_ = static_cast<long>(cupsLastError()); }

  Http http_;
  std::string name_;
  std::string uri_;
  std::string doc_name_;
  // 0 means no open job; cupsCreateJob ids are positive.
  std::uint32_t job_id_ = 0;
  // True from a successful start_page until end_doc.
  bool doc_started_ = false;
  long error_ = 0;
};

class CupsSpooler final : public PrintSpooler {
 public:
  bool available() const override { return true; }

  std::optional<std::string> default_printer() override {
    Http http = connect_scheduler();
    if (!http) return std::nullopt;
    // A null name asks for the default destination.
    cups_dest_t* dest = cupsGetNamedDest(http.get(), nullptr, nullptr);
    if (!dest) return std::nullopt;
    std::string name = dest->name ? dest->name : "";
    cupsFreeDests(1, dest);
    if (name.empty()) return std::nullopt;
    return name;
  }

  std::optional<std::vector<std::string>> printer_names() override {
    Http http = connect_scheduler();
    if (!http) return std::nullopt;
    cups_dest_t* dests = nullptr;
    int n = cupsGetDests2(http.get(), &dests);
    // Zero destinations with a success status is an empty list, not a failure.
    if (n == 0 && !ipp_ok(cupsLastError())) return std::nullopt;
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      // Instances are saved option sets of a printer, not printers of their own.
      if (dests[i].instance || !dests[i].name) continue;
      names.emplace_back(dests[i].name);
    }
    cupsFreeDests(n, dests);
    return names;
  }

  std::unique_ptr<SpoolerPrinter> open(const std::string& printer_name, long* error) override {
    auto fail = [&](long code) -> std::unique_ptr<SpoolerPrinter> {
      if (error) *error = code;
      return nullptr;
    };
    std::string uri = printer_uri(printer_name);
    // Both an empty name and a URI that cannot be built are reported as not found.
    if (printer_name.empty() || uri.empty()) return fail(IPP_STATUS_ERROR_NOT_FOUND);
    Http http = connect_scheduler();
    // The error is errno from the failed connect when set, otherwise the IPP service-unavailable
    // status, so this code can be either kind.
    if (!http) return fail(errno ? errno : static_cast<long>(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE));
    // Opening checks that the printer exists, as the Windows spooler does.
    if (!printer_attributes(http.get(), uri)) return fail(static_cast<long>(cupsLastError()));
    return std::make_unique<CupsPrinter>(std::move(http), printer_name, std::move(uri));
  }

  void clear_queue_fallback(const std::string& printer_name, int timeout_ms) override {
    Http http = connect_scheduler();
    if (!http) return;
    // Replaces the per-request bound with the caller's, converted from milliseconds: 3000 becomes
    // 3.0 seconds.
    httpSetTimeout(http.get(), timeout_ms / 1000.0, nullptr, nullptr);
    // CUPS_JOBID_ALL cancels every job of that printer; the outcome is not checked.
    cupsCancelJob2(http.get(), printer_name.c_str(), CUPS_JOBID_ALL, 0);
  }
};

}  // namespace

// One spooler per process, built on the first call.
PrintSpooler& system_print_spooler() {
  static CupsSpooler spooler;
  return spooler;
}

}  // namespace zav::platform
