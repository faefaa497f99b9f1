#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "agent/printer_drivers/file_driver.h"
#include "agent/printer_drivers/network_driver.h"
#include "agent/printer_drivers/printer_manager.h"
#include "agent/printer_drivers/serial_driver.h"
#include "core/clock.h"
#include "support/fake_escpos_printer.h"
#include "support/test_env.h"

namespace zav {
namespace {

using testing::FakeEscPosPrinter;
using testing::TempDir;
namespace fs = std::filesystem;

// The printer side reads on its own thread: wait until it has what was sent.
std::string wait_for_data(const FakeEscPosPrinter& printer, std::size_t size) {
  // Polls every 5 ms for at most 5 s. On timeout it still returns the partial buffer, so the
  // caller's EXPECT shows what arrived instead of hanging.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (printer.received_data().size() < size && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return printer.received_data();
}

std::size_t count_ticket_files(const std::string& dir) {
  std::size_t n = 0;
  // rfind with position 0 can only match at the start, so this is a prefix test for ticket_. The
  // bool adds 1 per match, and other files in the folder are not counted.
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().rfind("ticket_", 0) == 0;
  return n;
}

// Each case pairs raw printer bytes with the readable text the driver must derive from them. The
// strings carry explicit lengths so the embedded NUL and high bytes stay part of the input, and
// empty input must give empty text.
TEST(FileDriver, TextFromBytes) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {std::string("\x1b\x61\x01" "A\x0c" "B", 6), "aA\n[FORM-FEED: END OF PAGE]\nB"},
      {std::string("x\r\ny\x00\x7f\xc3\xa1", 8), "x\r\ny"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FileMockPrinterDriver::text_from_bytes(c.bytes), c.text);
}

TEST(FileDriver, WritesPairsKeepsNewestFiftyAndNeverOverwrites) {
  TempDir dir;
  ManualClock clock;
  // The clock moves only when the test advances it, so the first two prints fall in the same
  // second, as the comment below relies on.
  FileMockPrinterDriver driver(dir.str(), &clock);
  EXPECT_EQ(driver.get_hardware_status(), "NORMAL");

  // The optional third argument is the readable text, stored beside the byte file in a .txt with
  // the same stem, which the next checks read back.
  auto r = driver.print_raw("AB", "doc", std::string("Số 1"));
  ASSERT_TRUE(r["success"]);
  EXPECT_EQ(r["mode"], "mock");
  EXPECT_EQ(r["bytes_sent"], 2);
  const std::string first_bin = r["file_path"];
  EXPECT_EQ(testing::read_text_file(first_bin), "AB");
  // Dropping the last four characters of the byte file's path and adding .txt gives the other file
  // of the same pair.
  EXPECT_EQ(testing::read_text_file(first_bin.substr(0, first_bin.size() - 4) + ".txt"), "Số 1");

  // A second print within the same second keeps the first copy.
  auto second = driver.print_raw("CD");
  EXPECT_NE(second["file_path"], first_bin);
  EXPECT_EQ(testing::read_text_file(first_bin), "AB");

  // The first pair is the oldest by far.
  const std::string first_txt = first_bin.substr(0, first_bin.size() - 4) + ".txt";
  // Backdating both files of the first pair by an hour makes them the oldest by modification time,
  // so pruning must pick them whatever their names.
  fs::last_write_time(first_bin, fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(first_txt, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Thirty more prints, one clock second apart, make 32 prints in all, which pushes the folder
  // past the 50 files the test expects it to keep.
  for (int i = 0; i < 30; ++i) {
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(driver.print_raw("x")["success"]);
  }
  EXPECT_EQ(count_ticket_files(dir.str()), 50u);
  EXPECT_FALSE(fs::exists(first_bin));  // the oldest pair went first
}

TEST(FileDriver, UnwritableFolderGivesFailureRecord) {
  TempDir dir;
  FileMockPrinterDriver driver(dir.file("out"));
  // The driver is built while the folder path is free, then a plain file takes that path, so the
  // write fails at print time rather than at construction.
  fs::remove_all(dir.file("out"));
  testing::write_text_file(dir.file("out"), "not a folder");
  auto r = driver.print_raw("x");
  EXPECT_EQ(r["success"], false);
  // rfind at 0 checks only that the error starts with the driver's fixed prefix; the rest comes
  // from the system's message and is not compared.
  EXPECT_EQ(r["error"].get<std::string>().rfind("Loi luu file mock print: ", 0), 0u);
}

TEST(PrinterManager, DriverChoice) {
  TempDir dir;
  struct Case {
    const char* config;
    const char* type;
  };
  // Driver names match without regard to case, file maps to the mock driver, and an empty or
  // unknown name falls back to the spooler driver, whose type reads windows.
  const Case cases[] = {
      {R"({"driver": "MOCK"})", "mock"},
      {R"({"driver": "file"})", "mock"},
      {R"({"driver": "Network", "network_ip": "127.0.0.1", "network_port": "1"})", "network"},
      {R"({"driver": "serial", "serial_port": "/dev/zav-missing"})", "serial"},
      {R"({})", "windows"},
      {R"({"driver": "laser", "printer_name": "XP-80"})", "windows"},
  };
  for (const auto& c : cases) {
    PrinterManager mgr(ordered_json::parse(c.config), dir.str());
    auto info = mgr.driver()->get_info();
    EXPECT_EQ(info["type"], c.type) << c.config;
    if (std::string(c.config).find("laser") != std::string::npos) {
      EXPECT_EQ(info["target_configured"], "default");
    }
  }
  // A driver value that is not a string is rejected with invalid_argument instead of falling back.
  EXPECT_THROW(PrinterManager(ordered_json::parse(R"({"driver": 3})"), dir.str()), std::invalid_argument);
}

TEST(PrinterManager, FailureRecordAndFallbackCopy) {
  TempDir dir;
  FakeEscPosPrinter printer;
  // refuse() makes the fake turn connections away, so the network driver sees the printer as
  // OFFLINE.
  printer.refuse();
  // Builds the network config for the fake's port; the two managers below differ only in
  // auto_fallback_mock.
  const auto net = [&](bool fallback) {
    ordered_json cfg = {{"driver", "network"},     {"network_ip", "127.0.0.1"},   {"network_port", printer.port()},
                        {"printer_name", "Quầy 1"}, {"auto_fallback_mock", fallback}};
    return cfg;
  };
  {
    PrinterManager mgr(net(true), dir.file("copies"));
    auto r = mgr.print_ticket("TICKET", "ZAV_Ticket_A1", std::string("A1"));
    // ordered_json keeps insertion order, so this checks that success is the first key of the
    // failure record.
    EXPECT_EQ(r.begin().key(), "success");
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["status"], "OFFLINE");
    EXPECT_EQ(r["error"], "Máy in mạng 127.0.0.1:" + std::to_string(printer.port()) +
                              " không thể in (Trạng thái: OFFLINE).");
    EXPECT_EQ(r["printer_name"], "Quầy 1");
    EXPECT_EQ(r["fallback_triggered"], true);
    EXPECT_EQ(r["driver"], "network");
    // With fallback on, the ticket bytes are saved by the mock driver in the manager's folder, and
    // that file's path is returned in mock_file.
    ASSERT_TRUE(r["mock_file"].is_string());
    EXPECT_EQ(testing::read_text_file(r["mock_file"]), "TICKET");
  }
  {
    PrinterManager mgr(net(false), dir.file("none"));
    auto r = mgr.print_ticket("TICKET");
    EXPECT_EQ(r["fallback_triggered"], true);
    // fallback_triggered still reads true with fallback off, but mock_file is null and no ticket
    // file is written.
    EXPECT_TRUE(r["mock_file"].is_null());
    EXPECT_EQ(count_ticket_files(dir.file("none")), 0u);
  }
  {
    // The spooler driver's failure carries no status: the record says ERROR.
    PrinterManager mgr(ordered_json::object(), dir.file("w"));
    // An empty config selects the spooler driver with the default printer name. The test expects
    // its print to fail here, with status ERROR, a null driver field, and nothing for purge to
    // remove.
    auto r = mgr.print_ticket("x");
    EXPECT_EQ(r["status"], "ERROR");
    EXPECT_EQ(r["printer_name"], "default");
    EXPECT_TRUE(r["driver"].is_null());
    EXPECT_EQ(mgr.get_hardware_status(), "ERROR");
    EXPECT_EQ(mgr.purge_stuck_jobs(), 0);
  }
}

TEST(PrinterManager, SuccessIsTheDriversOwnRecordAndTestPrintWorks) {
  TempDir dir;
  PrinterManager mgr({{"driver", "mock"}, {"printer_name", "XP-80"}}, dir.str());
  auto r = mgr.print_ticket("ABC");
  EXPECT_EQ(r["success"], true);
  // On success the manager returns the driver's record as it is, so none of the fallback keys are
  // added.
  EXPECT_FALSE(r.contains("fallback_triggered"));
  auto t = mgr.test_print();
  EXPECT_EQ(t["success"], true);
  const std::string txt = t["file_path"].get<std::string>();
  // The test page's text must name the configured printer, which shows that printer_name reaches
  // the test print.
  EXPECT_NE(testing::read_text_file(txt.substr(0, txt.size() - 4) + ".txt").find("XP-80"), std::string::npos);
  auto status = mgr.get_status();
  EXPECT_EQ(status["driver_type"], "mock");
  EXPECT_EQ(status["ready"], true);
  EXPECT_EQ(status["hardware_status"], "NORMAL");
  EXPECT_EQ(status["info"]["type"], "mock");
  // auto_fallback_mock is absent from the config yet reads true, so fallback defaults to on.
  EXPECT_EQ(status["auto_fallback_mock"], true);
}

TEST(NetworkDriver, StatusDecoding) {
  struct Case {
    std::uint8_t paper, cause;
    const char* want;
  };
  // Each case sets the two bytes the fake gives in answer to status requests, together with the
  // word the driver must derive. On failure the message prints both bytes.
  const Case cases[] = {
      {0x60, 0x00, "PAPER_EMPTY"}, {0x7E, 0x00, "PAPER_EMPTY"}, {0x20, 0x00, "NORMAL"}, {0x00, 0x04, "COVER_OPEN"},
      {0x00, 0x24, "PAPER_EMPTY"}, {0x00, 0x40, "ERROR"},       {0x00, 0x44, "COVER_OPEN"}, {0x00, 0x08, "NORMAL"},
      {0x12, 0x12, "NORMAL"},
  };
  FakeEscPosPrinter printer;
  NetworkPrinterDriver driver("127.0.0.1", printer.port());
  for (const auto& c : cases) {
    printer.set_paper_sensor(c.paper);
    printer.set_offline_cause(c.cause);
    EXPECT_EQ(driver.get_hardware_status(), c.want) << int(c.paper) << "/" << int(c.cause);
  }
  // Paper end is known from the first answer; the second request is not sent.
  printer.set_paper_sensor(0x60);
  // The change in the request counter shows how many status exchanges one get_hardware_status call
  // made. Only one is expected when the first answer already settles the status.
  int before = printer.status_requests();
  driver.get_hardware_status();
  EXPECT_EQ(printer.status_requests() - before, 1);
}

TEST(NetworkDriver, PrintsAfterStatusAndRefusesFaults) {
  FakeEscPosPrinter printer;
  NetworkPrinterDriver driver("127.0.0.1", printer.port());
  // The explicit length 10 keeps the final NUL byte in the ticket.
  const std::string ticket("\x1b@Hello\x1dV\x00", 10);
  // print_raw checks status first and only then sends the ticket. The wire JSON fixes both the
  // keys and their order.
  auto r = driver.print_raw(ticket);
  EXPECT_EQ(to_wire_json(r), R"({"success": true, "ip": "127.0.0.1", "port": )" + std::to_string(printer.port()) +
                                 R"(, "bytes_sent": 10})");
  EXPECT_EQ(wait_for_data(printer, ticket.size()), ticket);

  const std::string where = "127.0.0.1:" + std::to_string(printer.port());
  struct Case {
    std::uint8_t paper, cause;
    const char* status;
    std::string error;
  };
  // Each fault makes print_raw refuse with a status word and a message naming ip:port, and the
  // printer must receive no bytes.
  const Case cases[] = {
      {0x60, 0, "PAPER_EMPTY", "Máy in mạng " + where + " đã hết giấy! Vui lòng thay cuộn giấy nhiệt mới."},
      {0, 0x04, "COVER_OPEN", "Máy in mạng " + where + " đang mở nắp! Vui lòng kiểm tra và đóng kín nắp máy in."},
      {0, 0x40, "ERROR", "Máy in mạng " + where + " không thể in (Trạng thái: ERROR)."},
  };
  for (const auto& c : cases) {
    printer.set_paper_sensor(c.paper);
    printer.set_offline_cause(c.cause);
    auto f = driver.print_raw("x");
    EXPECT_EQ(f["success"], false);
    EXPECT_EQ(f["status"], c.status);
    EXPECT_EQ(f["error"], c.error);
  }
  EXPECT_EQ(printer.received_data(), ticket);  // nothing more was printed
}

TEST(NetworkDriver, SilenceAndClosedPrinters) {
  FakeEscPosPrinter printer;
  NetworkPrinterDriver driver("127.0.0.1", printer.port());
  // In silent mode the fake does not answer status requests. The driver reads the missing answer
  // as OFFLINE and does not send the data.
  printer.set_mode(FakeEscPosPrinter::Mode::silent);
  EXPECT_EQ(driver.get_hardware_status(), "OFFLINE");
  auto r = driver.print_raw("data");
  EXPECT_EQ(r["status"], "OFFLINE");
  EXPECT_EQ(printer.received_data(), "");

  printer.set_mode(FakeEscPosPrinter::Mode::normal);
  EXPECT_TRUE(driver.is_ready());
  EXPECT_EQ(driver.get_info()["ready"], true);
  // After refuse() the connection itself fails, which is_ready and get_hardware_status both
  // report.
  printer.refuse();
  EXPECT_FALSE(driver.is_ready());
  EXPECT_EQ(driver.get_hardware_status(), "OFFLINE");
}

TEST(NetworkDriver, ConcurrentPrintsDoNotInterleave) {
  FakeEscPosPrinter printer;
  const std::string a(20000, 'a');
  const std::string b(20000, 'b');
  // Two separate driver objects on two threads each open their own connection. The writes are
  // large, so any mixing of the two streams would be caught by the check below.
  std::thread t1([&] { NetworkPrinterDriver("127.0.0.1", printer.port()).print_raw(a); });
  std::thread t2([&] { NetworkPrinterDriver("127.0.0.1", printer.port()).print_raw(b); });
  t1.join();
  t2.join();
  // Connections may be served in any order, but each ticket arrives whole.
  const std::string got = wait_for_data(printer, 40000);
  // Only the two whole concatenations pass; any interleaving of a and b bytes fails.
  EXPECT_TRUE(got == a + b || got == b + a);
}

// A pty pair from socat: the driver opens one end, the test plays the printer on the other.
class PtyPair {
 public:
  // Both links live in the pair's temp folder and are the two sides that socat joins.
  PtyPair() {
    a_ = dir_.file("printer");
    b_ = dir_.file("device");
    pid_ = ::fork();
    // In the child, exec replaces the process with socat. _exit(127) runs only if exec fails, so
    // the child never returns into the test.
    if (pid_ == 0) {
      ::execlp("socat", "socat", ("pty,raw,echo=0,link=" + a_).c_str(), ("pty,raw,echo=0,link=" + b_).c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Waits up to 500 × 10 ms = 5 s for socat to create both links. A failed start leaves ready()
    // false instead of aborting here.
    for (int i = 0; i < 500 && !(fs::exists(a_) && fs::exists(b_)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Stops socat and reaps it so no zombie outlives the test. dir_ is destroyed after this body
  // runs, removing the links' folder.
  ~PtyPair() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return fs::exists(a_) && fs::exists(b_); }
  const std::string& driver_end() const { return a_; }
  const std::string& device_end() const { return b_; }

 private:
  TempDir dir_;
  std::string a_, b_;
  pid_t pid_ = -1;
};

TEST(SerialDriver, StatusExchangeAndPrint) {
  PtyPair pty;
  ASSERT_TRUE(pty.ready()) << "socat did not start";
  platform::SerialSettings settings;
  // A short read timeout lets the printer loop below check the stop flag every 50 ms instead of
  // blocking.
  settings.read_timeout = std::chrono::milliseconds(50);
  auto device = platform::open_serial_port(pty.device_end(), settings);

  std::atomic<bool> stop{false};
  std::atomic<std::uint8_t> cause{0x00};
  std::string received;
  std::mutex received_mu;
  // Plays the printer. A byte 0x10 starts a three-byte request that gets a one-byte answer; every
  // other byte is ticket data, collected under the mutex.
  std::thread printer([&] {
    std::string pending;
    while (!stop) {
      pending += device->read(64);
      while (!pending.empty()) {
        if (pending[0] == 0x10) {
          if (pending.size() < 3) break;  // the rest of the request is on its way
          // When the third byte is 0x04 the answer is always 0x12. Any other request gets the
          // current cause, which the test changes to make the printer refuse.
          std::uint8_t answer = pending[2] == 0x04 ? 0x12 : cause.load();
          device->write(std::string(1, static_cast<char>(answer)));
          pending.erase(0, 3);
          continue;
        }
        std::lock_guard lock(received_mu);
        received += pending[0];
        pending.erase(0, 1);
      }
    }
  });

  SerialPrinterDriver driver(pty.driver_end(), 9600);
  EXPECT_EQ(driver.get_hardware_status(), "NORMAL");
  auto r = driver.print_raw("TICKET-1");
  EXPECT_EQ(to_wire_json(r), R"({"success": true, "port": ")" + pty.driver_end() + R"(", "bytes_sent": 8})");
  // From here the fake's answer makes the driver report COVER_OPEN, so TICKET-2 must not be
  // written.
  cause = 0x04;
  auto refused = driver.print_raw("TICKET-2");
  EXPECT_EQ(refused["status"], "COVER_OPEN");
  EXPECT_EQ(refused["error"], "Máy in cổng COM " + pty.driver_end() +
                                  " đang mở nắp! Vui lòng kiểm tra và đóng kín nắp máy in.");
  // Gives the loop time to read any bytes still in transit before it stops, so a stray TICKET-2
  // would be caught.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  printer.join();
  std::lock_guard lock(received_mu);
  EXPECT_EQ(received, "TICKET-1");
}

TEST(SerialDriver, SilentPrinterIsNormalAndMissingPortIsOffline) {
  PtyPair pty;
  ASSERT_TRUE(pty.ready());
  SerialPrinterDriver driver(pty.driver_end(), 9600);
  EXPECT_EQ(driver.get_hardware_status(), "NORMAL");  // nobody answers on the other end
  EXPECT_TRUE(driver.is_ready());

  // A path with no device makes the open fail. The driver logs the exception and reports OFFLINE
  // rather than throwing, and the log capture starts before that call.
  SerialPrinterDriver missing("/dev/zav-no-such-port", 9600);
  testing::LogCapture logs;
  EXPECT_EQ(missing.get_hardware_status(), "OFFLINE");
  EXPECT_TRUE(logs.contains("[PRINTER-ERR] Serial get_hardware_status exception:"));
  EXPECT_FALSE(missing.is_ready());
  auto r = missing.print_raw("x");
  EXPECT_EQ(r["status"], "OFFLINE");
  EXPECT_EQ(r["error"], "Máy in cổng COM /dev/zav-no-such-port không thể in (Trạng thái: OFFLINE).");
}

}  // namespace
}  // namespace zav
