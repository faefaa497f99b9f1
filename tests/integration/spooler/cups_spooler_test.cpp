// The spooler driver against a real CUPS scheduler of its own: private
// configuration, socket and spool folder in a temporary folder, raw queues whose
// device is a loopback thermal printer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "agent/printer_drivers/windows_driver.h"
#include "core/text.h"
#include "support/child_process.h"
#include "support/fake_escpos_printer.h"
#include "support/test_env.h"

namespace zav {
namespace {

using testing::FakeEscPosPrinter;
using testing::TempDir;
namespace fs = std::filesystem;

// Looks for the program in each PATH entry and also in /usr/sbin and /sbin, which a user's PATH
// may leave out.
bool on_path(const std::string& program) {
  for (const auto& dir : split(std::getenv("PATH") ? std::getenv("PATH") : "", ':')) {
    if (!dir.empty() && fs::exists(fs::path(dir) / program)) return true;
  }
  for (const char* dir : {"/usr/sbin", "/sbin"}) {
    if (fs::exists(fs::path(dir) / program)) return true;
  }
  return false;
}

// Returns the full sbin path when the program is there, and otherwise the bare name unchanged.
std::string program_path(const std::string& program) {
  for (const char* dir : {"/usr/sbin", "/sbin"}) {
    if (fs::exists(fs::path(dir) / program)) return (fs::path(dir) / program).string();
  }
  return program;
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class CupsSpooler : public ::testing::Test {
 protected:
  // A missing tool sets skip_reason_ instead of skipping here, so each test's SetUp reports the
  // skip.
  static void SetUpTestSuite() {
    if (!on_path("cupsd") || !on_path("lpadmin") || !fs::exists("/usr/lib/cups/backend/socket")) {
      skip_reason_ = "cupsd, lpadmin or the socket backend is not installed";
      return;
    }
    dir_ = new TempDir("zav-cups");
    const std::string d = dir_->str();
    // These folders are the roots, cache, state and log paths that cups-files.conf below points
    // the scheduler at.
    for (const char* sub : {"spool/tmp", "cache", "state", "log", "ppd"}) fs::create_directories(dir_->path() / sub);
    // The scheduler's helpers run as its unprivileged user and must reach the spool.
    fs::permissions(dir_->path(), fs::perms::all);
    socket_ = d + "/cups.sock";
    // The scheduler listens only on the private socket in the temp folder, with browsing off and
    // no authentication needed.
    testing::write_text_file(d + "/cupsd.conf", "LogLevel debug\nListen " + socket_ +
                                                    "\nBrowsing Off\nDefaultAuthType None\n"
                                                    "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                                    "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n");
    // Every root, spool, cache, state and log path lies under the temp folder; only the helper
    // programs and shared data come from the system install.
    testing::write_text_file(d + "/cups-files.conf",
                             "ServerRoot " + d + "\nRequestRoot " + d + "/spool\nTempDir " + d + "/spool/tmp\nCacheDir " +
                                 d + "/cache\nStateDir " + d + "/state\nServerBin /usr/lib/cups\n"
                                 "DataDir /usr/share/cups\nDocumentRoot /usr/share/cups/doc-root\nAccessLog " + d +
                                 "/log/access_log\nErrorLog " + d + "/log/error_log\nPageLog " + d + "/log/page_log\n");
    // CUPS_SERVER points the command-line tools, and the client library in this process, at the
    // private socket.
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    // The machine user's own default printer must not leak in.
    unsetenv("PRINTER");
    unsetenv("LPDEST");
    // -f keeps cupsd in the foreground, so pid_ is the scheduler itself and the SIGTERM in
    // TearDownTestSuite stops it.
    pid_ = testing::spawn_process({program_path("cupsd"), "-f", "-c", d + "/cupsd.conf", "-s", d + "/cups-files.conf"},
                                  "", d + "/cupsd.out", d + "/cupsd.err");
    // The scheduler counts as ready when the socket file exists and lpstat -r exits 0, within 10
    // s. Otherwise its stderr and error log are kept, so every test can report why it failed.
    bool up = wait_until([] { return fs::exists(socket_) && run({"lpstat", "-r"}) == 0; }, std::chrono::seconds(10));
    if (!up) start_error_ = "cupsd did not start: " + testing::read_text_file(d + "/cupsd.err") + " " +
                            (fs::exists(d + "/log/error_log") ? testing::read_text_file(d + "/log/error_log") : "");
  }

  static void TearDownTestSuite() {
    // pid_ stays -1 when the suite was skipped, so only a started scheduler is signalled and
    // waited for.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      testing::wait_process(pid_);
      pid_ = -1;
    }
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_TRUE(start_error_.empty()) << start_error_;
    // Drops any printer list cached by an earlier test, since each test adds its own queue.
    WindowsPrinterDriver::clear_printers_cache();
  }

  // Runs a command with stdin from /dev/null and its output in cmd.out and cmd.err in the temp
  // folder, and returns its exit status. last_command_error reads that cmd.err.
  static int run(const std::vector<std::string>& args) {
    return testing::wait_process(
        testing::spawn_process(args, "/dev/null", dir_->str() + "/cmd.out", dir_->str() + "/cmd.err"));
  }
  static std::string scheduler_log() {
    std::string path = dir_->str() + "/log/error_log";
    return fs::exists(path) ? testing::read_text_file(path) : std::string();
  }
  static std::string last_command_error() { return testing::read_text_file(dir_->str() + "/cmd.err"); }

  // A raw queue printing to the loopback printer. The loopback printer keeps the
  // connection open after the data, as many thermal printers do, so the queue
  // must not wait for it to hang up before the job counts as done.
  std::string add_queue(const std::string& name, const FakeEscPosPrinter& printer) {
    // -E after -p enables the new queue and lets it accept jobs.
    std::string uri = "socket://127.0.0.1:" + std::to_string(printer.port()) + "/?waiteof=false";
    EXPECT_EQ(run({program_path("lpadmin"), "-p", name, "-E", "-v", uri}), 0) << last_command_error();
    return name;
  }

  // Shared by the whole suite: set in SetUpTestSuite and read by every test.
  static inline TempDir* dir_ = nullptr;
  static inline std::string socket_;
  static inline pid_t pid_ = -1;
  static inline std::string skip_reason_;
  static inline std::string start_error_;
};

std::string wait_for_data(const FakeEscPosPrinter& printer, std::size_t size) {
  // Returns the buffer once it holds size bytes or after 10 s, whichever comes first.
  wait_until([&] { return printer.received_data().size() >= size; }, std::chrono::seconds(10));
  return printer.received_data();
}

TEST_F(CupsSpooler, RawPrintReachesThePrinterByteExact) {
  FakeEscPosPrinter device;
  const std::string queue = add_queue("ZAV_POS_Raw", device);
  // lpadmin -d makes this queue the default, which is the queue the driver's default name must
  // resolve to.
  ASSERT_EQ(run({program_path("lpadmin"), "-d", queue}), 0) << last_command_error();

  WindowsPrinterDriver driver("default");
  EXPECT_EQ(driver.resolve_printer_name(), queue);
  EXPECT_TRUE(driver.is_ready());
  EXPECT_EQ(driver.get_hardware_status(), "NORMAL");

  // The explicit length 19 keeps the NUL and 0xff bytes and the multi-byte UTF-8 letter, and the
  // device must get every byte unchanged.
  std::string data("\x1b@\x1b\x61\x01Số 12\n\x00\xff\x1dV\x42\x00", 19);
  PrintOptions raw;
  raw.print_mode = "raw";
  auto r = driver.print_raw(data, "ZAV_Ticket_A012", std::nullopt, raw);
  ASSERT_EQ(r["success"], true) << r.dump() << "\n" << scheduler_log();
  EXPECT_EQ(r["printer_name"], queue);
  EXPECT_GT(r["job_id"].get<int>(), 0);
  EXPECT_EQ(r["bytes_sent"], data.size());
  EXPECT_EQ(r["mode"], "RAW (Thermal ESC/POS)");
  EXPECT_EQ(wait_for_data(device, data.size()), data);

  // The listing must show the new queue flagged as the default.
  auto list = WindowsPrinterDriver::list_printers(true);
  bool found = false;
  for (const auto& p : list) found = found || (p["name"] == queue && p["is_default"] == true);
  EXPECT_TRUE(found) << list.dump();
}

TEST_F(CupsSpooler, QueueStatesMapToStatusWords) {
  FakeEscPosPrinter device;
  const std::string queue = add_queue("ZAV_POS_State", device);
  WindowsPrinterDriver driver(queue);
  EXPECT_EQ(driver.get_hardware_status(), "NORMAL");

  struct Case {
    std::vector<std::string> command;
    const char* word;
  };
  // cupsdisable stops the queue and cupsreject makes it refuse jobs. The driver maps these to
  // OFFLINE and ERROR, and each matching enable or accept restores NORMAL.
  const Case cases[] = {
      {{program_path("cupsdisable"), queue}, "OFFLINE"},  // stopped queue
      {{program_path("cupsenable"), queue}, "NORMAL"},
      {{program_path("cupsreject"), queue}, "ERROR"},  // not accepting jobs
      {{program_path("cupsaccept"), queue}, "NORMAL"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run(c.command), 0) << c.command[0] << ": " << last_command_error();
    EXPECT_EQ(driver.get_hardware_status(), c.word) << c.command[0];
  }
  // A queue name that does not exist reads as OFFLINE.
  EXPECT_EQ(WindowsPrinterDriver("ZAV_Not_Installed").get_hardware_status(), "OFFLINE");

  // A stopped queue refuses the print before any job is made.
  ASSERT_EQ(run({program_path("cupsdisable"), queue}), 0);
  PrintOptions raw;
  raw.print_mode = "raw";
  // With the queue stopped, print_raw refuses with OFFLINE before any job is created.
  auto r = driver.print_raw("x", "ZAV_Ticket_A013", std::nullopt, raw);
  EXPECT_EQ(r["status"], "OFFLINE");
  EXPECT_EQ(r["error"], "Máy in '" + queue + "' đang ngoại tuyến (Offline) hoặc gặp lỗi phần cứng!");
}

TEST_F(CupsSpooler, PurgeEmptiesTheQueue) {
  FakeEscPosPrinter device;
  const std::string queue = add_queue("ZAV_POS_Purge", device);
  // The stopped queue holds the jobs, so the count and the listing below see all three.
  ASSERT_EQ(run({program_path("cupsdisable"), queue}), 0);
  auto& spooler = platform::system_print_spooler();
  // Each job goes through the spooler's full document sequence. start_doc returns the job id,
  // which must be nonzero.
  for (int i = 0; i < 3; ++i) {
    auto printer = spooler.open(queue);
    ASSERT_TRUE(printer);
    ASSERT_GT(printer->start_doc("ZAV_Ticket_P" + std::to_string(i)), 0u) << printer->last_error();
    ASSERT_TRUE(printer->start_page());
    ASSERT_TRUE(printer->write("ticket"));
    ASSERT_TRUE(printer->end_page());
    ASSERT_TRUE(printer->end_doc()) << printer->last_error();
  }
  auto state = spooler.open(queue)->state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->job_count, 3u);
  // jobs(0, 20) lists up to 20 jobs starting at the first one, and the test expects the first
  // submitted job at index 0.
  auto jobs = spooler.open(queue)->jobs(0, 20);
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 3u);
  EXPECT_EQ((*jobs)[0].document, "ZAV_Ticket_P0");
  // The year check shows only that the submission time was filled in.
  EXPECT_GE((*jobs)[0].submitted.year, 2020);

  // purge_stuck_jobs returns how many jobs it deleted.
  EXPECT_EQ(WindowsPrinterDriver::purge_stuck_jobs(queue), 3);
  EXPECT_EQ(spooler.open(queue)->jobs(0, 20)->size(), 0u);
  EXPECT_EQ(device.received_data(), "") << "deleted jobs are never printed";
}

TEST_F(CupsSpooler, TicketThatCannotReachThePrinterIsCancelled) {
  FakeEscPosPrinter device;
  const std::string queue = add_queue("ZAV_POS_Dead", device);
  device.refuse();  // the printer is switched off: the job stays queued
  PrintOptions raw;
  raw.print_mode = "raw";
  auto start = std::chrono::steady_clock::now();
  // The job cannot finish. The test expects a failure with COVER_OPEN in under 8 s, not a wait for
  // the printer.
  auto r = WindowsPrinterDriver(queue).print_raw("ticket", "ZAV_Ticket_A014", std::nullopt, raw);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["status"], "COVER_OPEN") << r.dump();
  EXPECT_LT(took, std::chrono::seconds(8));
  // The stuck job must then leave the queue within 5 s.
  EXPECT_TRUE(wait_until([&] { return platform::system_print_spooler().open(queue)->jobs(0, 20)->empty(); },
                         std::chrono::seconds(5)))
      << "the ticket is cancelled so it never prints later";
}

}  // namespace
}  // namespace zav
