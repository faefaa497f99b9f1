// A second start of the station program while a first one holds the single-instance
// lock: it asks the first one to show its window, prints the notice and ends with
// status 0 without opening a window. Needs an X display for the station to reach its
// window start (Xvfb with openbox).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "desktop_apps/common/single_instance.h"
#include "platform/single_instance.h"
#include "support/test_env.h"
#include "support/virtual_display.h"

extern char** environ;

namespace zav {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Finished {
  int status = -1;  // exit status; -1 when it did not end in time
  std::chrono::milliseconds took{0};
};

// Starts the program with output to log and waits for its end; kills it after timeout.
Finished run_program(const std::string& exe, const std::string& log, std::chrono::seconds timeout,
                     const std::function<void()>& while_running = {}) {
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Finished f;
  if (rc != 0) return f;
  if (while_running) while_running();
  const auto deadline = start + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      f.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return f;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return f;
}

class StationSecondStart : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* runtime = std::getenv("ZAV_TEST_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    exe_ = std::string(runtime) + "/zav-kiosk-station";
    if (!fs::exists(exe_)) GTEST_SKIP() << exe_ << " is not built";
    std::string why;
    display_ = testing::VirtualDisplay::start(1024, 768, &why);
    if (!display_) GTEST_SKIP() << "no virtual display: " << why;
    fs::create_directories(home_.file("tmp"));
    env_.set("TMPDIR", home_.file("tmp"));
    env_.set("HOME", home_.str());
    env_.set("XDG_DATA_HOME", home_.file("data"));
    env_.set("XDG_CONFIG_HOME", home_.file("config"));
    env_.unset("LOCALAPPDATA");
    env_.unset("ZAV_SERVER_URL");
    env_.set("ZAV_KIOSK_NO_DEFAULT_AUTOSTART", "1");
    env_.set("ASAN_OPTIONS", "detect_leaks=0");  // GTK keeps caches until exit
    // This test process is the running station.
    ASSERT_TRUE(ensure_single_instance("ZAV_Kiosk_Station", "ZAV Kiosk Station"));
    platform::set_instance_raise_handler([this] {
      ++raised_;
      return true;
    });
  }
  void TearDown() override { platform::set_instance_raise_handler(nullptr); }

  std::string exe_;
  testing::TempDir home_{"zav-second-start"};
  testing::EnvGuard env_;
  std::unique_ptr<testing::VirtualDisplay> display_;
  std::atomic<int> raised_{0};
};

TEST_F(StationSecondStart, EndsWithStatusZeroAndRaisesTheRunningOne) {
  env_.set("ZAV_NO_DIALOG", "1");
  const std::string log = home_.file("second.log");
  const Finished f = run_program(exe_, log, 60s);
  const std::string out = testing::read_text_file(log);
  ASSERT_EQ(f.status, 0) << out;
  EXPECT_EQ(raised_.load(), 1) << "the running station was asked to show its window";
  EXPECT_NE(out.find("  [CANH BAO] UNG DUNG 'ZAV KIOSK STATION' DANG CHAY!"), std::string::npos) << out;
  EXPECT_EQ(out.find("KHOI DONG UNG DUNG KIOSK"), std::string::npos) << "no banner, no window: " << out;
  RecordProperty("second_start_ms", static_cast<int>(f.took.count()));
  // Generous: under the sanitizers the start itself takes most of it.
  EXPECT_LT(f.took, 20s);
}

TEST_F(StationSecondStart, NoticeBoxShowsAndClosesByItself) {
  env_.unset("ZAV_NO_DIALOG");
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const std::string log = home_.file("second.log");
  bool seen = false;
  const Finished f = run_program(exe_, log, 60s, [&] {
    for (int i = 0; i < 300 && !seen; ++i) {
      seen = std::system("xdotool search --name 'ZAV Kiosk Station - Ứng Dụng Đang Chạy' >/dev/null 2>&1") == 0;
      if (!seen) std::this_thread::sleep_for(50ms);
    }
  });
  ASSERT_EQ(f.status, 0) << testing::read_text_file(log);
  EXPECT_TRUE(seen) << "the notice box was not on the display";
  EXPECT_GE(f.took, 3500ms) << "the box stays about 4 s";
}

}  // namespace
}  // namespace zav
