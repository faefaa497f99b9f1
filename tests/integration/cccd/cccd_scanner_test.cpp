/*
 * Drives CccdComScanner through a socat pseudo-terminal pair: the scanner listens on end A while
 * the test writes card lines into end B. A ManualClock decides when retry sleeps and duplicate
 * windows end, while the wait_* helpers poll in real time. Events gathers under a mutex what
 * on_scanned and on_status_changed deliver on the worker thread. start_connected starts the
 * scanner, waits for its first NORMAL status and only then opens the writing end. The tests cover
 * line splitting, record filtering, de-duplication, callback failures, reports of unavailable
 * ports, replugging, stopping, the status record and the log lines.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/cccd_scanner.h"
#include "core/clock.h"
#include "pty_fixture.h"
#include "support/test_env.h"

namespace zav {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::SocatPair;
using testing::TempDir;
using testing::wait_until;

// Builds a seven-field record separated by "|" with the given id first; the four cards differ only
// in the last digit of the id.
std::string card(const std::string& id) { return id + "|025123456|Nguyễn Văn An|01011990|Nam|Số 1 Hàng Bạc, Hà Nội|15082021"; }

const std::string kCardA = card("001090012341");
const std::string kCardB = card("001090012342");
const std::string kCardC = card("001090012343");
const std::string kCardD = card("001090012344");

// What the callbacks received, for tests on the other thread.
class Events {
 public:
  // Called on the scanner's worker thread; the mutex keeps the test thread from reading a
  // half-appended entry.
  void scanned(const CccdParseResult& record, const std::string& raw) {
    std::lock_guard lock(mu_);
    scans_.emplace_back(record, raw);
  }
  void status(const std::string& word, const std::string& error) {
    std::lock_guard lock(mu_);
    statuses_.emplace_back(word, error);
  }
  // Each accessor returns a copy taken under the lock, so callers inspect it without blocking the
  // worker.
  std::vector<std::string> raw_lines() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& s : scans_) out.push_back(s.second);
    return out;
  }
  std::vector<std::pair<CccdParseResult, std::string>> scans() const {
    std::lock_guard lock(mu_);
    return scans_;
  }
  std::vector<std::pair<std::string, std::string>> statuses() const {
    std::lock_guard lock(mu_);
    return statuses_;
  }
  // The copy comes through statuses(), which locks once by itself, so the non-recursive mutex is
  // never taken twice.
  std::vector<std::string> status_words() const {
    std::vector<std::string> out;
    for (const auto& s : statuses()) out.push_back(s.first);
    return out;
  }
  // Succeeds once at least n scans have arrived, not exactly n, and gives up after wait_until's 10
  // s default.
  bool wait_scans(std::size_t n) {
    return wait_until([&] { return raw_lines().size() >= n; });
  }
  bool wait_statuses(std::size_t n) {
    return wait_until([&] { return statuses().size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<CccdParseResult, std::string>> scans_;
  std::vector<std::pair<std::string, std::string>> statuses_;
};

class CccdScannerTest : public ::testing::Test {
 protected:
  CccdScannerSettings settings(const std::string& port) {
    CccdScannerSettings s;
    s.port = port;
    // The callbacks capture this, so every scanner built from these settings must not outlive the
    // fixture.
    s.on_scanned = [this](const CccdParseResult& r, const std::string& raw) { events_.scanned(r, raw); };
    s.on_status_changed = [this](const std::string& w, const std::string& e) { events_.status(w, e); };
    return s;
  }

  // A listener on the A end, connected, and the B end open for writing.
  std::unique_ptr<CccdComScanner> start_connected() {
    // The fixture's ManualClock is handed in, so retries and duplicate windows move only when the
    // test advances it.
    auto scanner = std::make_unique<CccdComScanner>(settings(pair_.a()), clock_);
    scanner->start();
    // Waiting for NORMAL before opening end B means the scanner already holds its port when the
    // first bytes are written.
    EXPECT_TRUE(events_.wait_statuses(1));
    EXPECT_EQ(events_.status_words(), std::vector<std::string>{"NORMAL"});
    open_device();
    return scanner;
  }

  void open_device() {
    device_ = platform::open_serial_port(pair_.b(), platform::SerialSettings{});
  }
  void send(const std::string& bytes) { device_->write(bytes); }

  // The worker has failed `attempts` times in a row and sleeps before the next try.
  void wait_failed_attempts(const CccdComScanner& scanner, int attempts) {
    // The first check waits for the count, the second rejects an overshoot, and the third confirms
    // the worker sleeps on the clock, so a following advance wakes exactly one retry.
    ASSERT_TRUE(wait_until([&] { return scanner.consecutive_errors() >= attempts; }));
    ASSERT_EQ(scanner.consecutive_errors(), attempts);
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
  }

  // Members are built in this order and destroyed in reverse: socat's links get a directory to
  // live in, and the writing end closes and socat stops before the directory goes.
  TempDir dir_{"zav-cccd"};
  SocatPair pair_{dir_.str()};
  ManualClock clock_;
  Events events_;
  std::unique_ptr<platform::SerialPort> device_;
};

TEST_F(CccdScannerTest, CutsLinesAcrossReadsAndLineEnds) {
  auto scanner = start_connected();
  // One record in two pieces, split inside a multi-byte letter of the name.
  const std::size_t cut = kCardA.find("Nguy") + 5;  // after the first byte of "ễ"
  // The leading spaces here and the space before CR LF below are trimmed, since the raw line
  // delivered must equal kCardA exactly.
  send("  " + kCardA.substr(0, cut));
  std::this_thread::sleep_for(100ms);  // most likely a separate read
  send(kCardA.substr(cut) + " \r\n");
  ASSERT_TRUE(events_.wait_scans(1));

  // CR, LF and CR LF in one write, then the start of the next line.
  send(kCardB + "\n" + kCardC + "\r" + kCardD + "\r\n" + kCardA.substr(0, 20));
  ASSERT_TRUE(events_.wait_scans(4));
  send(kCardA.substr(20) + "\n");
  ASSERT_TRUE(events_.wait_scans(5));

  // The clock never moves in this test, yet kCardA is delivered twice, because three other cards
  // came between the two copies.
  EXPECT_EQ(events_.raw_lines(), (std::vector<std::string>{kCardA, kCardB, kCardC, kCardD, kCardA}));
  const auto scans = events_.scans();
  // The record handed to on_scanned must be exactly what parse_raw_qr gives for the same raw line.
  EXPECT_EQ(scans[0].first, CccdQrParser::parse_raw_qr(kCardA));
  EXPECT_EQ(scans[0].first["full_name"], "Nguyễn Văn An");
  EXPECT_EQ(scans[2].first["cccd_id"], "001090012343");
  EXPECT_EQ(events_.status_words(), std::vector<std::string>{"NORMAL"});
  EXPECT_TRUE(scanner->get_status()["connected"].get<bool>());
}

TEST_F(CccdScannerTest, LinesThatAreNotRecordsAreDropped) {
  auto scanner = start_connected();
  // Lines with fewer than seven fields, empty lines, a bare CR LF and seven empty fields are all
  // dropped without a scan or a status change.
  send("hello\n" "a|b\n" "12345|x|y|z|w|v\n" "\n\r\n" "||||||\n");
  send(kCardB + "\n");
  ASSERT_TRUE(events_.wait_scans(1));
  EXPECT_EQ(events_.raw_lines(), std::vector<std::string>{kCardB});
  EXPECT_EQ(events_.status_words(), std::vector<std::string>{"NORMAL"});
}

TEST_F(CccdScannerTest, SameCardIsDeliveredOncePerWindow) {
  auto scanner = start_connected();
  send(kCardA + "\n" + kCardA + "\n" + kCardB + "\n");  // the repeat of A is dropped
  ASSERT_TRUE(events_.wait_scans(2));
  send(kCardB + "\n" + kCardC + "\n");  // B again within the window: dropped; C at once
  ASSERT_TRUE(events_.wait_scans(3));
  // Without this advance the third C would fall inside the window and be dropped, and
  // wait_scans(4) would run out after 10 s of real time.
  clock_.advance(2500ms);
  send(kCardC + "\n");  // 2.5 s after its delivery
  ASSERT_TRUE(events_.wait_scans(4));
  EXPECT_EQ(events_.raw_lines(), (std::vector<std::string>{kCardA, kCardB, kCardC, kCardC}));
}

TEST_F(CccdScannerTest, CallbackErrorsAreLoggedAndListeningGoesOn) {
  LogCapture log;
  auto s = settings(pair_.a());
  int calls = 0;
  s.on_scanned = [&](const CccdParseResult& r, const std::string& raw) {
    events_.scanned(r, raw);
    // Only the first call throws, so delivery of the second card shows the worker survived the
    // exception.
    if (++calls == 1) throw std::runtime_error("page gone");
  };
  s.on_status_changed = [&](const std::string& w, const std::string& e) {
    events_.status(w, e);
    // This hook throws every time, the first NORMAL included, yet the scanner still connects and
    // scans.
    throw std::runtime_error("hook failed");
  };
  CccdComScanner scanner(std::move(s), clock_);
  scanner.start();
  ASSERT_TRUE(events_.wait_statuses(1));
  open_device();
  send(kCardA + "\n");
  ASSERT_TRUE(events_.wait_scans(1));
  send(kCardB + "\n");
  ASSERT_TRUE(events_.wait_scans(2));
  // Each warning names the callback and carries the exception's message.
  EXPECT_TRUE(log.contains("[WARN] Loi trong callback on_scanned: page gone"));
  EXPECT_TRUE(log.contains("[WARN] Loi callback on_status_changed: hook failed"));
  EXPECT_TRUE(scanner.get_status()["connected"].get<bool>());
  EXPECT_EQ(events_.status_words(), std::vector<std::string>{"NORMAL"});
}

// A port that cannot be opened - missing, or with a setting that cannot be
// converted - is reported at the second attempt, then at most once a minute,
// each time with the latest error.
TEST_F(CccdScannerTest, UnavailablePortIsReportedAtTheSecondAttemptThenOnceAMinute) {
  struct Case {
    const char* name;
    std::string port;
    ordered_json bytesize;
    const char* error_part;
  };
  // The second case names a port that exists, so its failure comes from converting bytesize "abc",
  // not from the device.
  const Case cases[] = {{"missing port", dir_.file("ttyMISSING"), 8, "No such file"},
                        {"data bits not a number", pair_.a(), "abc", "bytesize"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Events events;
    ManualClock clock;
    auto s = settings(c.port);
    s.bytesize = c.bytesize;
    // settings() wires statuses to events_, so they are redirected into this iteration's own
    // Events, while scans still go to events_.
    s.on_status_changed = [&](const std::string& w, const std::string& e) { events.status(w, e); };
    CccdComScanner scanner(std::move(s), clock);
    scanner.start();
    // Each attempt is confirmed by the error count and by the worker sleeping on this case's
    // clock, so the next advance starts exactly one retry.
    auto wait_attempts = [&](int n) {
      ASSERT_TRUE(wait_until([&] { return scanner.consecutive_errors() >= n; }));
      ASSERT_TRUE(clock.wait_for_sleepers(1));
    };
    wait_attempts(1);
    EXPECT_TRUE(events.statuses().empty());  // one failure may be a replug
    auto status = scanner.get_status();
    EXPECT_FALSE(status["connected"].get<bool>());
    EXPECT_NE(status["last_error"].get<std::string>().find(c.error_part), std::string::npos) << status;

    // Retries are 3 s apart on the manual clock, so attempt n runs at t = 3(n - 1): attempt 2 at t
    // = 3 and attempt 22 at t = 63.
    clock.advance(3s);  // t = 3
    wait_attempts(2);
    ASSERT_EQ(events.status_words(), std::vector<std::string>{"DISCONNECTED"});
    EXPECT_NE(events.statuses()[0].second.find(c.error_part), std::string::npos);

    for (int attempt = 3; attempt <= 20; ++attempt) {  // t = 6 .. 57
      clock.advance(3s);
      wait_attempts(attempt);
    }
    // Attempts 3 to 20 fall less than a minute after the report at t = 3, so none of them is
    // reported.
    EXPECT_EQ(events.statuses().size(), 1u);
    clock.advance(3s);  // t = 60: 57 s after the report
    wait_attempts(21);
    EXPECT_EQ(events.statuses().size(), 1u);
    clock.advance(3s);  // t = 63: a minute after the report
    wait_attempts(22);
    // The second report comes at t = 63, exactly 60 s after the first, so a full minute is enough
    // to report again.
    EXPECT_EQ(events.status_words(), (std::vector<std::string>{"DISCONNECTED", "DISCONNECTED"}));
    scanner.stop();
  }
}

TEST_F(CccdScannerTest, ReplugWithinOneRetryReportsNothing) {
  auto scanner = start_connected();
  device_.reset();
  pair_.stop();  // unplugged: the read fails
  wait_failed_attempts(*scanner, 1);
  EXPECT_FALSE(scanner->get_status()["connected"].get<bool>());
  // The replug happens while the worker sleeps after its first failure, so the retry after 3 s
  // succeeds and the single failure is never reported.
  pair_.start();  // plugged back before the retry
  clock_.advance(3s);
  ASSERT_TRUE(wait_until([&] { return scanner->get_status()["connected"].get<bool>(); }));
  EXPECT_EQ(scanner->consecutive_errors(), 0);
  // A successful reconnect resets both the error count and last_error.
  EXPECT_EQ(scanner->get_status()["last_error"], "");
  open_device();
  send(kCardA + "\n");
  ASSERT_TRUE(events_.wait_scans(1));
  // Only the first NORMAL: the short outage produces neither a DISCONNECTED nor a second NORMAL.
  EXPECT_EQ(events_.status_words(), std::vector<std::string>{"NORMAL"});
}

TEST_F(CccdScannerTest, LongUnplugIsReportedAndTheReturnToo) {
  auto scanner = start_connected();
  device_.reset();
  pair_.stop();
  wait_failed_attempts(*scanner, 1);
  clock_.advance(3s);
  wait_failed_attempts(*scanner, 2);
  // As with an unavailable port, the second failed attempt brings the DISCONNECTED report,
  // carrying the error text in its second field.
  ASSERT_EQ(events_.status_words(), (std::vector<std::string>{"NORMAL", "DISCONNECTED"}));
  EXPECT_FALSE(events_.statuses()[1].second.empty());
  pair_.start();
  clock_.advance(3s);
  ASSERT_TRUE(events_.wait_statuses(3));
  // Reconnecting after a report sends NORMAL again, with an empty error.
  EXPECT_EQ(events_.statuses()[2], (std::pair<std::string, std::string>{"NORMAL", ""}));
}

TEST_F(CccdScannerTest, StopFromAnotherThreadEndsTheListener) {
  LogCapture log;
  auto scanner = start_connected();
  scanner->start();  // already running: nothing
  EXPECT_TRUE(scanner->is_running());
  EXPECT_TRUE(scanner->worker_alive());
  std::thread stopper([&] { scanner->stop(); });  // the worker waits in a read
  stopper.join();
  // The end of the worker is polled rather than assumed at the moment stop returns.
  ASSERT_TRUE(wait_until([&] { return !scanner->worker_alive(); }));
  EXPECT_FALSE(scanner->is_running());
  const auto status = scanner->get_status();
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["connected"], false);
  // Closing the port under the read is not a connection failure.
  EXPECT_EQ(events_.status_words(), std::vector<std::string>{"NORMAL"});
  EXPECT_EQ(scanner->consecutive_errors(), 0);
  EXPECT_NO_THROW(scanner->stop());
  // The port was given back.
  EXPECT_NO_THROW(platform::open_serial_port(pair_.a(), platform::SerialSettings{}));
  int starts = 0;
  // rfind from position 0 tests whether the line starts with the prefix, and each true adds 1 to
  // starts.
  for (const auto& line : log.console_lines()) starts += line.rfind("[INFO] CCCD COM Scanner khoi dong", 0) == 0;
  EXPECT_EQ(starts, 1);  // the second start logged nothing
}

TEST_F(CccdScannerTest, StopFromInsideTheCardCallback) {
  std::unique_ptr<CccdComScanner> scanner;
  auto s = settings(pair_.a());
  s.on_scanned = [&](const CccdParseResult& r, const std::string& raw) {
    events_.scanned(r, raw);
    // stop runs on the worker thread itself, inside on_scanned; kCardB came in the same write, so
    // B must not be delivered once stop has been called.
    scanner->stop();
  };
  // The callback captures scanner by reference, so it sees this pointer by the time a card
  // arrives.
  scanner = std::make_unique<CccdComScanner>(std::move(s), clock_);
  scanner->start();
  ASSERT_TRUE(events_.wait_statuses(1));
  open_device();
  send(kCardA + "\n" + kCardB + "\n");
  ASSERT_TRUE(events_.wait_scans(1));
  ASSERT_TRUE(wait_until([&] { return !scanner->worker_alive(); }));
  EXPECT_EQ(events_.raw_lines(), std::vector<std::string>{kCardA});  // nothing after the stop
  EXPECT_FALSE(scanner->is_running());
}

TEST_F(CccdScannerTest, StatusRecordAndLogLines) {
  LogCapture log;
  auto s = settings(pair_.a());
  // The line settings are given as strings and a number, and get_status reports them back in the
  // same form, before start as well.
  s.baudrate = "19200";
  s.bytesize = "8";
  s.parity = "n";
  s.stopbits = 1.5;
  CccdComScanner scanner(std::move(s), clock_);
  const auto before = scanner.get_status();
  EXPECT_EQ(to_wire_json(before, false),
            R"({"enabled": false, "port": ")" + pair_.a() +
                R"(", "baudrate": "19200", "bytesize": "8", "parity": "n", "stopbits": 1.5, "connected": false, "last_error": ""})");
  scanner.start();
  ASSERT_TRUE(events_.wait_statuses(1));
  EXPECT_EQ(scanner.get_status()["enabled"], true);
  EXPECT_EQ(scanner.get_status()["connected"], true);
  // The frame is logged as bytesize, parity and stopbits run together, here 8n1.5.
  EXPECT_TRUE(log.contains("[INFO] CCCD COM Scanner khoi dong tren cong " + pair_.a() + " (baudrate: 19200, 8n1.5)"));
  EXPECT_TRUE(log.contains("[INFO] Ket noi thanh cong may quet CCCD tai cong " + pair_.a()));
}

// A build without serial support records why and waits; it never reports.
TEST_F(CccdScannerTest, WithoutSerialSupport) {
  auto s = settings(pair_.a());
  // With nullptr as the third argument, the worker records an error in last_error and sleeps on
  // the clock, but never calls on_status_changed.
  CccdComScanner scanner(std::move(s), clock_, nullptr);
  scanner.start();
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_FALSE(scanner.get_status()["last_error"].get<std::string>().empty());
  EXPECT_TRUE(events_.statuses().empty());
  EXPECT_FALSE(scanner.get_status()["connected"].get<bool>());
}

}  // namespace
}  // namespace zav
