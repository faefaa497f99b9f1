/*
 * Listens to a CCCD QR scanner on a serial port from a worker thread and hands each decoded card
 * record to the configured callback. The configured port values are converted into serial
 * settings; bytes read are cut into lines, holding back a split UTF-8 character, and lines
 * containing "|" are parsed, debounced by card key and passed to on_scanned. Open failures and
 * read failures make the worker retry after a pause, and a status tracker decides when a
 * connection change is reported through on_status_changed. start() and stop() share a State with
 * the worker: a stop source per worker, a mutex-guarded port and a done flag that stop() waits on
 * for up to two seconds after closing the port to break a blocked read.
 */
#include "agent/cccd_scanner.h"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "platform/unicode.h"

namespace zav {

using namespace std::chrono_literals;

namespace {

constexpr const char* kNoSerialSupport = "Thư viện cổng serial chưa được cài đặt trong bản dựng này";
constexpr auto kReadTimeout = 500ms;
constexpr auto kIdlePause = 50ms;
constexpr auto kRetryDelay = 3s;
constexpr auto kNoLibraryDelay = 5s;
// While the scanner is already reported disconnected, further failures are reported again only
// once this much time has passed since the last report.
constexpr auto kReportInterval = 60s;

// How a configured value reads as text in messages and conversions ("8", "N", "1.5").
std::string text_form(const ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_null()) return "None";
  return to_wire_json(v, false);
}

// Integer conversion of a configured value: integers, numbers (cut towards
// zero), booleans, and texts of decimal digits with an optional sign.
int to_int(const ordered_json& v, const char* what) {
  // Declared to return int so it can stand as a return expression; it always throws, naming the
  // setting and its text form.
  auto bad = [&]() -> int { throw std::invalid_argument(std::string("invalid ") + what + " value: " + text_form(v)); };
  auto in_range = [&](long double x) -> int {
    if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return bad();
    return static_cast<int>(x);
  };
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Unsigned numbers also count as integers here, so they are excluded and take the next branch,
  // which reads them as uint64.
  if (v.is_number_integer() && !v.is_number_unsigned()) return in_range(static_cast<long double>(v.get<std::int64_t>()));
  if (v.is_number_unsigned()) return in_range(static_cast<long double>(v.get<std::uint64_t>()));
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return bad();
    // Floats are cut towards zero after the finiteness check: 9600.9 gives 9600, -2.5 gives -2.
    return in_range(std::trunc(static_cast<long double>(d)));
  }
  if (!v.is_string()) return bad();
  std::u32string t = utf8_to_u32(trim(v.get<std::string>()));
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == U'+' || t[i] == U'-')) negative = t[i++] == U'-';
  // A text that is empty after trimming, or is only a sign, is rejected.
  if (i == t.size()) return bad();
  long double n = 0;
  for (; i < t.size(); ++i) {
    auto d = platform::decimal_digit_value(t[i]);
    if (!d) return bad();
    n = n * 10 + *d;
    // Stops a long digit text from growing without bound; anything this large is outside int range
    // anyway.
    if (n > 1e12L) return bad();
  }
  return in_range(negative ? -n : n);
}

platform::SerialParity to_parity(const ordered_json& v) {
  std::string p = platform::to_upper(text_form(v));
  if (p == "E" || p == "EVEN") return platform::SerialParity::even;
  if (p == "O" || p == "ODD") return platform::SerialParity::odd;
  // Any other text, including "N" and "NONE", means no parity.
  return platform::SerialParity::none;
}

// The text form with at most one "." removed must be all digits to count as a
// number; anything else means one stop bit.
platform::SerialStopBits to_stop_bits(const ordered_json& v) {
  std::u32string t = utf8_to_u32(text_form(v));
  std::string ascii;
  bool dot = false;
  for (char32_t cp : t) {
    if (cp == U'.' && !dot) {
      dot = true;
      ascii += '.';
      continue;
    }
    auto d = platform::decimal_digit_value(cp);
    if (!d) return platform::SerialStopBits::one;
    ascii += static_cast<char>('0' + *d);
  }
  if (ascii.empty() || ascii == ".") return platform::SerialStopBits::one;
  // "1.5" gives one_point_five, and a full-width "２" becomes "2" and gives two; "1.5.0" is already
  // one, because the second dot is not a digit.
  double value = std::strtod(ascii.c_str(), nullptr);
  if (value == 1.5) return platform::SerialStopBits::one_point_five;
  if (value == 2.0) return platform::SerialStopBits::two;
  return platform::SerialStopBits::one;
}

// The number of bytes the UTF-8 sequence led by b takes (1 for anything that
// cannot lead one, so it is decoded - and dropped - at once).
std::size_t sequence_length(unsigned char b) {
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

void log_callback_error(const char* prefix, const char* what) { console_line(std::string(prefix) + what); }

}  // namespace

platform::SerialSettings scanner_serial_settings(const CccdScannerSettings& s) {
  platform::SerialSettings out;
  out.baudrate = to_int(s.baudrate, "baudrate");
  int bits = to_int(s.bytesize, "bytesize");
  // A byte size outside 5 to 8 falls back to 8, while a bad baudrate throws; listen() calls this,
  // so that throw counts as a connection failure and is retried.
  out.bytesize = bits >= 5 && bits <= 8 ? bits : 8;
  out.parity = to_parity(s.parity);
  out.stopbits = to_stop_bits(s.stopbits);
  out.flow_control = platform::SerialFlowControl::none;
  out.read_timeout = kReadTimeout;
  return out;
}

// ---------------------------------------------------------------------------
// ScannerLineBuffer

std::vector<std::string> ScannerLineBuffer::feed(std::string_view bytes) {
  // Bytes held back by the previous feed go first, completing the character they started.
  std::string data = carry_;
  data.append(bytes);
  carry_.clear();
  // Keep a multi-byte character whose last bytes have not arrived yet for the
  // next read; at 9600 baud a name often straddles two reads.
  std::size_t lead = data.size();
  // Looks back at most three bytes for the last byte that is not a UTF-8 continuation byte
  // (10xxxxxx), which leads the final character.
  for (std::size_t back = 1; back <= 3 && back <= data.size(); ++back) {
    auto b = static_cast<unsigned char>(data[data.size() - back]);
    if ((b & 0xC0) != 0x80) {
      lead = data.size() - back;
      break;
    }
  }
  // If the data ends with 0xE1 0xBB, the first two of a three-byte character, lead points at 0xE1,
  // and 3 > 2 carries both bytes to the next feed.
  if (lead < data.size() && sequence_length(static_cast<unsigned char>(data[lead])) > data.size() - lead) {
    carry_ = data.substr(lead);
    data.resize(lead);
  }
  // Invalid bytes are dropped, so text_ only ever holds valid UTF-8.
  text_ += utf8_drop_invalid(data);

  std::vector<std::string> lines;
  if (text_.find_first_of("\r\n") == std::string::npos) return lines;
  std::string joined = replace_all(text_, "\r", "\n");
  const bool ends_line = joined.back() == '\n';
  std::vector<std::string> pieces = split(joined, '\n');
  text_.clear();
  // Without a line end at the very end, the last piece is an unfinished line and stays in text_
  // for later reads.
  if (!ends_line) {
    text_ = pieces.back();
    pieces.pop_back();
  }
  for (auto& p : pieces) lines.push_back(trim(p));
  return lines;
}

std::optional<std::string> ScannerLineBuffer::take_unterminated_record() {
  std::size_t bars = 0;
  for (char c : text_) bars += c == '|';
  // Five "|" is the fewest a full record has (ID, old ID, name, date of birth, gender, address),
  // so shorter unterminated text keeps waiting.
  if (bars < 5) return std::nullopt;
  std::string line = trim(text_);
  text_.clear();
  return line;
}

// ---------------------------------------------------------------------------
// CardDebouncer, ScannerStatusTracker

bool CardDebouncer::accept(const std::string& key, Clock::time_point now) {
  // last_time_ changes only when a key is accepted, so a card scanned again and again is accepted
  // once per window_, counted from its last accepted scan.
  if (!last_key_.empty() && key == last_key_ && now - last_time_ < window_) return false;
  last_key_ = key;
  last_time_ = now;
  return true;
}

bool ScannerStatusTracker::opened() {
  consecutive_errors_ = 0;
  // Returns true only when the status changes to NORMAL, so one report is made per reconnection.
  if (last_status_ == kScannerNormal) return false;
  last_status_ = kScannerNormal;
  return true;
}

bool ScannerStatusTracker::failed(Clock::time_point now) {
  ++consecutive_errors_;
  const bool confirmed = consecutive_errors_ >= 2;
  // The first error alone is not reported, the second in a row is; once disconnected, the report
  // repeats at most every kReportInterval, e.g. errors at 0 s and 3 s report at 3 s and the next
  // report comes at 63 s or later.
  const bool report = last_status_ == kScannerDisconnected ? now - last_error_time_ >= kReportInterval : confirmed;
  if (!report) return false;
  last_status_ = kScannerDisconnected;
  last_error_time_ = now;
  return true;
}

// ---------------------------------------------------------------------------
// CccdComScanner

struct CccdComScanner::State {
  State(CccdScannerSettings s, Clock& c, platform::SerialOpener o)
      : settings(std::move(s)), clock(c), opener(std::move(o)) {}

  const CccdScannerSettings settings;
  Clock& clock;
  const platform::SerialOpener opener;

  // running is the start/stop intent and is checked by the worker's loops; connected says whether
  // the worker has a port open.
  std::atomic<bool> running{false};
  std::atomic<bool> connected{false};
  std::atomic<int> consecutive_errors{0};
  mutable std::mutex mu;  // guards last_error, port and done
  std::string last_error;
  std::shared_ptr<platform::SerialPort> port;

  // One per started worker, so a worker that outlives stop() by a moment is
  // told apart from the next one.
  std::stop_source stop;
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Replaced on every start(); the worker sets its flag on exit, and stop() and worker_alive()
  // read it.
  std::shared_ptr<Done> done;
};

namespace {

using State = CccdComScanner::State;

class Worker {
 public:
  // sp_ holds a reference so the State outlives the scanner if the thread was detached.
  Worker(std::shared_ptr<State> state, std::stop_token stop)
      : sp_(std::move(state)), s_(*sp_), stop_(std::move(stop)), debouncer_(s_.settings.debounce_seconds) {}

  void run() {
    while (live()) {
      if (!s_.opener) {
        {
          std::lock_guard lock(s_.mu);
          s_.last_error = kNoSerialSupport;
        }
        s_.connected = false;
        s_.clock.sleep_for(kNoLibraryDelay, stop_);
        continue;
      }
      try {
        listen();
        // listen() returns normally only once live() is false.
        break;  // stopped
      } catch (const std::exception& e) {
        if (!live()) break;  // stop() closed the port under the read
        on_failure(e.what());
      } catch (...) {
        if (!live()) break;
        on_failure("unknown error");
      }
      s_.clock.sleep_for(kRetryDelay, stop_);
    }
  }

 private:
  bool live() const { return s_.running.load() && !stop_.stop_requested(); }

  void listen() {
    // Opening, or converting the settings, may throw; run() turns that into on_failure and tries
    // again after kRetryDelay.
    std::shared_ptr<platform::SerialPort> port = s_.opener(s_.settings.port, scanner_serial_settings(s_.settings));
    {
      std::lock_guard lock(s_.mu);
      // Checked under mu, which stop() also takes to remove the port: either stop() takes this
      // port and closes it, or the worker sees the stop here and closes it itself.
      if (!live()) {
        port->close();
        return;
      }
      s_.port = port;
      s_.last_error.clear();
      s_.connected = true;
    }
    const bool report = tracker_.opened();
    s_.consecutive_errors = 0;
    if (report) {
      console_line("[INFO] Ket noi thanh cong may quet CCCD tai cong " + s_.settings.port);
      report_status(kScannerNormal, "");
    }

    ScannerLineBuffer buffer;
    while (live()) {
      std::size_t waiting = port->bytes_waiting();
      // Asking for at least one byte makes the read wait for data up to the port's read timeout
      // instead of spinning.
      std::string bytes = port->read(waiting > 0 ? waiting : 1);
      if (bytes.empty()) {
        // An empty read means the line went quiet, so a complete record sent without a line end is
        // handled now.
        if (auto record = buffer.take_unterminated_record()) process(*record);
        system_clock().sleep_for(kIdlePause, stop_);
        continue;
      }
      for (const auto& line : buffer.feed(bytes)) process(line);
    }
    {
      std::lock_guard lock(s_.mu);
      // Only clears the shared port if it is still this one.
      if (s_.port == port) s_.port.reset();
    }
    port->close();
  }

  void on_failure(const std::string& error) {
    {
      std::lock_guard lock(s_.mu);
      s_.port.reset();
      s_.last_error = error;
      s_.connected = false;
    }
    const bool report = tracker_.failed(s_.clock.now());
    s_.consecutive_errors = tracker_.consecutive_errors();
    if (report) report_status(kScannerDisconnected, error);
  }

  void process(const std::string& line) {
    if (!live()) return;  // the rest of a read that arrived as stop() came
    if (line.empty() || line.find('|') == std::string::npos) return;
    CccdParseResult record = CccdQrParser::parse_raw_qr(line);
    // Invalid records are dropped silently; the debounce key is the ID, otherwise canonical_qr,
    // otherwise the raw line.
    if (!record.value("valid", false)) return;
    std::string key = record.value("cccd_id", "");
    if (key.empty()) key = record.value("canonical_qr", "");
    if (key.empty()) key = line;
    if (!debouncer_.accept(key, s_.clock.now())) return;
    // Checked again because stop() may have come while the line was being parsed.
    if (!live() || !s_.settings.on_scanned) return;
    // A throwing callback is logged and the read loop goes on.
    try {
      s_.settings.on_scanned(record, line);
    } catch (const std::exception& e) {
      log_callback_error("[WARN] Loi trong callback on_scanned: ", e.what());
    } catch (...) {
      log_callback_error("[WARN] Loi trong callback on_scanned: ", "unknown error");
    }
  }

  void report_status(const std::string& status, const std::string& error) {
    if (!live() || !s_.settings.on_status_changed) return;
    try {
      s_.settings.on_status_changed(status, error);
    } catch (const std::exception& e) {
      log_callback_error("[WARN] Loi callback on_status_changed: ", e.what());
    } catch (...) {
      log_callback_error("[WARN] Loi callback on_status_changed: ", "unknown error");
    }
  }

  std::shared_ptr<State> sp_;
  State& s_;
  std::stop_token stop_;
  CardDebouncer debouncer_;
  ScannerStatusTracker tracker_;
};

}  // namespace

CccdComScanner::CccdComScanner(CccdScannerSettings settings, Clock& clock, platform::SerialOpener opener)
    : state_(std::make_shared<State>(std::move(settings), clock, std::move(opener))) {}

CccdComScanner::~CccdComScanner() {
  stop();
  // A worker still busy in a callback after the wait holds its own reference
  // to the state and ends by itself.
  if (thread_.joinable()) thread_.detach();
}

void CccdComScanner::start() {
  std::lock_guard control(control_mu_);
  State& s = *state_;
  // exchange makes a second start() while running a no-op.
  if (s.running.exchange(true)) return;
  if (thread_.joinable()) thread_.detach();  // an earlier worker that is ending
  // A fresh source gives the new worker its own token, so a worker from an earlier start stays
  // stopped.
  s.stop = std::stop_source();
  auto done = std::make_shared<State::Done>();
  {
    std::lock_guard lock(s.mu);
    s.done = done;
  }
  // The thread holds the State, its token and its Done by value, so none of them depends on the
  // scanner object staying alive.
  thread_ = std::thread([state = state_, token = s.stop.get_token(), done] {
    try {
      Worker(state, token).run();
    } catch (...) {
      // Nothing may escape a worker thread.
    }
    {
      std::lock_guard lock(done->mu);
      done->done = true;
    }
    done->cv.notify_all();
  });
  const auto& c = s.settings;
  console_line("[INFO] CCCD COM Scanner khoi dong tren cong " + c.port + " (baudrate: " + text_form(c.baudrate) + ", " +
               text_form(c.bytesize) + text_form(c.parity) + text_form(c.stopbits) + ")");
}

void CccdComScanner::stop() {
  std::lock_guard control(control_mu_);
  State& s = *state_;
  s.running = false;
  s.connected = false;
  // The port is closed before the wait so that a blocked read returns and the worker can see the
  // stop.
  s.stop.request_stop();
  std::shared_ptr<platform::SerialPort> port;
  {
    std::lock_guard lock(s.mu);
    port = std::move(s.port);
  }
  if (port) {
    try {
      port->discard_input();
    } catch (...) {
      // Not every port can discard; closing is what matters.
    }
    port->close();  // ends a read that is waiting on the worker
  }
  if (!thread_.joinable()) return;
  // A thread cannot join itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // called from a callback: the worker ends on its own
    return;
  }
  std::shared_ptr<State::Done> done;
  {
    std::lock_guard lock(s.mu);
    done = s.done;
  }
  bool ended = false;
  if (done) {
    std::unique_lock lock(done->mu);
    // Waits at most two seconds; a worker still running stays joinable and is detached by a later
    // start() or by the destructor.
    ended = done->cv.wait_for(lock, 2s, [&] { return done->done; });
  }
  if (ended) thread_.join();
}

bool CccdComScanner::is_running() const { return state_->running.load(); }

// True from start() until the worker thread sets its done flag, even after stop() if the worker
// has not yet ended.
bool CccdComScanner::worker_alive() const {
  std::shared_ptr<State::Done> done;
  {
    std::lock_guard lock(state_->mu);
    done = state_->done;
  }
  if (!done) return false;
  std::lock_guard lock(done->mu);
  return !done->done;
}

ordered_json CccdComScanner::get_status() const {
  const State& s = *state_;
  ordered_json r;
  r["enabled"] = s.running.load();
  r["port"] = s.settings.port;
  // The configured values are reported as given, not as converted for the port.
  r["baudrate"] = s.settings.baudrate;
  r["bytesize"] = s.settings.bytesize;
  r["parity"] = s.settings.parity;
  r["stopbits"] = s.settings.stopbits;
  r["connected"] = s.connected.load();
  std::lock_guard lock(s.mu);
  r["last_error"] = s.last_error;
  return r;
}

int CccdComScanner::consecutive_errors() const { return state_->consecutive_errors.load(); }

ordered_json list_available_com_ports() {
  ordered_json out = ordered_json::array();
  std::string error;
  for (const auto& p : platform::list_serial_ports(&error)) {
    ordered_json r;
    r["device"] = p.device;
    r["description"] = p.description;
    out.push_back(std::move(r));
  }
  // A listing error is only logged; any ports found are still returned.
  if (!error.empty()) console_line("[WARN] Loi doc cong COM tu Registry: " + error);
  return out;
}

}  // namespace zav
