#pragma once
// The ID-card QR scanner on a serial port: a background listener that cuts the
// incoming characters into lines, parses each as a citizen ID record, drops
// repeated reads of the same card and reports connection changes.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/cccd_parser.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "platform/serial_port.h"

namespace zav {

inline constexpr const char* kScannerNormal = "NORMAL";
inline constexpr const char* kScannerDisconnected = "DISCONNECTED";

struct CccdScannerSettings {
  std::string port = "COM3";
  // Line settings as the configuration gives them (a number or a text); they are
  // converted at every open, and a value that cannot be converted fails the open.
  ordered_json baudrate = 9600;
  ordered_json bytesize = 8;
  ordered_json parity = "N";
  ordered_json stopbits = 1;
  double debounce_seconds = 2.5;
  // Called on the listener's thread with (parsed record, trimmed line).
  std::function<void(const CccdParseResult&, const std::string&)> on_scanned;
  // Called on the listener's thread with ("NORMAL" or "DISCONNECTED", error text).
  std::function<void(const std::string&, const std::string&)> on_status_changed;
};

// Port parameters from the configured values. Throws std::invalid_argument when
// the speed or the data bits are not integers.
platform::SerialSettings scanner_serial_settings(const CccdScannerSettings& settings);

// Cuts the bytes of successive reads into lines. Each read is decoded as UTF-8
// with invalid sequences dropped; a character split between two reads is kept
// whole. CR, LF and CR LF all end a line.
class ScannerLineBuffer {
 public:
  // Appends one read; returns the completed lines, trimmed, in order (empty
  // lines included, callers skip them).
  std::vector<std::string> feed(std::string_view bytes);
  // After a quiet spell: a held text that already has the six fields of a record
  // (five "|") is handed over without waiting for a line end, for scanners
  // set up to send no terminator.
  std::optional<std::string> take_unterminated_record();
  const std::string& pending() const { return text_; }

 private:
  std::string carry_;  // the start of a UTF-8 sequence cut off by the read
  std::string text_;
};

// Drops repeated reads of the same card within the window. A dropped repeat does
// not move the window's start, so a card held in front of a scanner that reads
// continuously comes again once per window.
class CardDebouncer {
 public:
  explicit CardDebouncer(double window_seconds) : window_(window_seconds) {}
  // True when the card is to be delivered (and remembered as the last one).
  bool accept(const std::string& key, Clock::time_point now);

 private:
  std::chrono::duration<double> window_;
  std::string last_key_;
  Clock::time_point last_time_{};
};

// Which connection changes are worth reporting: the first open and every open
// after a "DISCONNECTED" report give "NORMAL"; one failed attempt followed by a
// good reopen (a replugged cable) gives nothing; a lasting failure gives
// "DISCONNECTED" at the second attempt and then at most once a minute.
class ScannerStatusTracker {
 public:
  // The port opened; true when "NORMAL" is to be reported.
  bool opened();
  // An attempt failed at now; true when "DISCONNECTED" is to be reported.
  bool failed(Clock::time_point now);
  int consecutive_errors() const { return consecutive_errors_; }
  // "UNKNOWN" until the first report, then the last word reported.
  const std::string& last_status() const { return last_status_; }

 private:
  std::string last_status_ = "UNKNOWN";
  Clock::time_point last_error_time_{};
  int consecutive_errors_ = 0;
};

class CccdComScanner {
 public:
  // opener == nullptr stands for a build without serial support: the listener
  // then only records that and waits.
  explicit CccdComScanner(CccdScannerSettings settings, Clock& clock = system_clock(),
                          platform::SerialOpener opener = platform::open_serial_port);
  ~CccdComScanner();
  CccdComScanner(const CccdComScanner&) = delete;
  CccdComScanner& operator=(const CccdComScanner&) = delete;

  // Starts the "CccdScannerWorker" thread; nothing when already running.
  void start();
  // Stops the listener: closes the port (which ends a waiting read) and waits
  // up to 2 s for the thread. No callback is made once stop has begun.
  void stop();
  bool is_running() const;
  // True while the worker thread has not ended (the agent's watchdog restarts
  // a listener whose thread has ended).
  bool worker_alive() const;
  // {"enabled", "port", "baudrate", "bytesize", "parity", "stopbits", "connected", "last_error"}
  ordered_json get_status() const;
  // Failed open or read attempts since the port last opened.
  int consecutive_errors() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::mutex control_mu_;  // one start or stop at a time
  std::thread thread_;
};

// The serial ports of this machine as records {"device", "description"}.
ordered_json list_available_com_ports();

}  // namespace zav
