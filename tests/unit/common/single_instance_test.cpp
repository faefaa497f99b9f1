#include "desktop_apps/common/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>

#include "platform/single_instance.h"
#include "support/test_env.h"

namespace zav {
namespace {

using testing::EnvGuard;
using testing::LogCapture;
using testing::TempDir;

constexpr int kPrimaryExit = 7;  // a child that won the lock ends with this

// Every test gets its own temporary folder, so the lock files never meet.
class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() {
    env_.set("TMPDIR", tmp_.str());
    env_.set("ZAV_NO_DIALOG", "1");
  }
  ~SingleInstanceTest() override { platform::set_instance_raise_handler(nullptr); }

  // Runs fn in a forked child and returns its exit status (128 + signal when killed).
  template <class Fn>
  static int in_child(Fn fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      fn();
      std::_Exit(99);
    }
    return wait_status(pid);
  }
  static int wait_status(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // A child that tries to become the station: exits 0 as a duplicate, kPrimaryExit as the first.
  static void try_start(const char* app_id) {
    ensure_single_instance(app_id, "Thử Nghiệm", std::nullopt, std::nullopt, true, false);
    std::_Exit(kPrimaryExit);
  }

  TempDir tmp_{"zav-single"};
  EnvGuard env_;
};

TEST_F(SingleInstanceTest, NamesTrimmingAndTexts) {
  struct Case {
    const char* app_id;
    const char* display;
    std::optional<std::string> search;
    std::optional<std::string> custom;
    const char* want_id;
    const char* want_display;
    const char* want_search;
  };
  const Case cases[] = {
      {"ZAV_Kiosk_Station", "ZAV Kiosk Station", "ZAV Kiosk Station", std::nullopt, "ZAV_Kiosk_Station",
       "ZAV Kiosk Station", "ZAV Kiosk Station"},
      {"  ZAV_Officer \t", "  Bàn Cán Bộ  ", std::nullopt, std::nullopt, "ZAV_Officer", "Bàn Cán Bộ", "Bàn Cán Bộ"},
      {"A", "Tên", std::string(""), std::string(""), "A", "Tên", "Tên"},
      {"A", "Tên", std::string("cửa sổ"), std::string("Đang chạy rồi."), "A", "Tên", "cửa sổ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_id);
    SingleInstanceGuard g(c.app_id, c.display, c.search, c.custom);
    EXPECT_EQ(g.app_id(), c.want_id);
    EXPECT_EQ(g.app_display_name(), c.want_display);
    EXPECT_EQ(g.window_search_text(), c.want_search);
    EXPECT_FALSE(g.is_primary());
    EXPECT_EQ(g.lock_name(), tmp_.file(std::string(c.want_id) + ".lock"));
    EXPECT_EQ(g.dialog_title(), std::string(c.want_display) + " - Ứng Dụng Đang Chạy");
    if (c.custom && !c.custom->empty()) {
      EXPECT_EQ(g.dialog_body(), *c.custom);
    } else {
      EXPECT_EQ(g.dialog_body(),
                "Ứng dụng '" + std::string(c.want_display) +
                    "' hiện ĐANG CHẠY trên máy tính!\n\n"
                    "• Vui lòng kiểm tra thanh Taskbar hoặc khay hệ thống (System Tray ở góc dưới bên phải màn "
                    "hình).\n"
                    "• Để đảm bảo đồng bộ ca trực, phiên làm việc và thiết bị ngoại vi, hệ thống chỉ cho phép chạy "
                    "duy nhất 1 phiên tại một thời điểm.");
    }
  }
  EXPECT_EQ(platform::instance_mutex_name("ZAV_Kiosk_Station"), "Local\\ZAV_Kiosk_Station_SingleInstanceMutex");
}

TEST_F(SingleInstanceTest, DuplicatePrintsTheBlockAndTheWinnerStaysFirst) {
  // Another holder of the lock (a second guard object stands for another copy).
  SingleInstanceGuard other("ZAV_Same", "x");
  ASSERT_TRUE(other.acquire());
  const std::size_t guards = active_instance_guards();
  LogCapture logs;
  EXPECT_FALSE(ensure_single_instance("  ZAV_Same ", "  zav kiosk đẹp  ", std::nullopt, std::nullopt, false));
  EXPECT_EQ(active_instance_guards(), guards) << "a duplicate is not kept";
  const std::string rule(65, '=');
  const std::vector<std::string> want{"", rule, "  [CANH BAO] UNG DUNG 'ZAV KIOSK ĐẸP' DANG CHAY!",
                                      "  He thong chi cho phep chay duy nhat 1 phien ung dung.",
                                      "  Da tu dong kich hoat cua so dang chay len man hinh.", rule, ""};
  EXPECT_EQ(logs.console_lines(), want);
  // The holder's pid is in the lock file.
  EXPECT_EQ(testing::read_text_file(tmp_.file("ZAV_Same.lock")), std::to_string(::getpid()) + "\n");

  // The process that won asks again (the station's run twice in one process): still first.
  ASSERT_TRUE(ensure_single_instance("ZAV_Again", "Again"));
  EXPECT_TRUE(ensure_single_instance("ZAV_Again", "Again"));
  EXPECT_EQ(active_instance_guards(), guards + 1);
}

TEST_F(SingleInstanceTest, LaterStartRaisesTheFirstOneThroughItsHandler) {
  ASSERT_TRUE(ensure_single_instance("ZAV_Raise", "Raise"));
  std::atomic<int> raised{0};
  SingleInstanceGuard second("ZAV_Raise", "Raise");
  ASSERT_FALSE(second.acquire());
  EXPECT_FALSE(second.bring_existing_window_to_front()) << "no window to show yet";
  platform::set_instance_raise_handler([&] {
    ++raised;
    return true;
  });
  EXPECT_TRUE(second.bring_existing_window_to_front());
  EXPECT_EQ(raised.load(), 1);
  platform::set_instance_raise_handler([]() -> bool { throw std::runtime_error("window gone"); });
  EXPECT_FALSE(second.bring_existing_window_to_front());
  // Nobody holds this one: nothing to raise, and no error.
  LogCapture logs;
  EXPECT_FALSE(SingleInstanceGuard("ZAV_Nobody", "Nobody").bring_existing_window_to_front());
  EXPECT_TRUE(logs.console_lines().empty());
}

TEST_F(SingleInstanceTest, LockAcrossProcessesEndsWithTheHolder) {
  // The holder: wins, reports raises on a pipe, and waits to be killed.
  int ready[2];
  int raised[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(raised), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const bool primary = ensure_single_instance("ZAV_Cross", "Cross", std::nullopt, std::nullopt, true, false);
    platform::set_instance_raise_handler([fd = raised[1]] { return ::write(fd, "R", 1) == 1; });
    const char b = primary ? 'P' : 'D';
    if (::write(ready[1], &b, 1) != 1) std::_Exit(98);
    for (;;) ::pause();
  }
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  ASSERT_EQ(b, 'P');

  EXPECT_FALSE(SingleInstanceGuard("ZAV_Cross", "Cross").acquire());
  EXPECT_EQ(in_child([] { try_start("ZAV_Cross"); }), 0) << "a duplicate ends with status 0";
  ASSERT_EQ(::read(raised[0], &b, 1), 1) << "the duplicate asked the holder to show its window";
  EXPECT_EQ(b, 'R');

  // An abrupt end leaves nothing behind that blocks the next start.
  ::kill(holder, SIGKILL);
  EXPECT_EQ(wait_status(holder), 128 + SIGKILL);
  EXPECT_EQ(in_child([] { try_start("ZAV_Cross"); }), kPrimaryExit);
  for (int fd : {ready[0], ready[1], raised[0], raised[1]}) ::close(fd);
}

TEST_F(SingleInstanceTest, WithoutStandardOutputNothingIsPrintedAndTheLockFileStaysClean) {
  // Primary with standard output closed: the lock file must not take its place.
  EXPECT_EQ(in_child([] {
              ::close(STDOUT_FILENO);
              if (!ensure_single_instance("ZAV_NoOut", "NoOut")) std::_Exit(1);
              guarded_print("guarded line");
              console_line("plain console line");
              std::_Exit(platform::console_output_available() ? 2 : 0);
            }),
            0);
  EXPECT_EQ(testing::read_text_file(tmp_.file("ZAV_NoOut.lock")).find("line"), std::string::npos);

  // Duplicate with standard output closed: quiet, still status 0. The holder is a
  // process of its own: forking beside a holder's listening thread could copy a
  // lock that thread holds into the child.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    SingleInstanceGuard guard("ZAV_NoOut2", "NoOut");
    const char b = guard.acquire() ? 'P' : 'D';
    if (::write(ready[1], &b, 1) != 1) std::_Exit(98);
    for (;;) ::pause();
  }
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  EXPECT_EQ(b, 'P');
  EXPECT_EQ(in_child([] {
              ::close(STDOUT_FILENO);
              try_start("ZAV_NoOut2");
            }),
            0);
  ::kill(holder, SIGKILL);
  wait_status(holder);
  for (int fd : ready) ::close(fd);
}

TEST_F(SingleInstanceTest, LockFileIsNotFollowedThroughALink) {
  // A link planted at the lock's place must not make the program write elsewhere.
  const std::string victim = tmp_.file("victim.txt");
  testing::write_text_file(victim, "precious");
  ASSERT_EQ(::symlink(victim.c_str(), tmp_.file("ZAV_Link.lock").c_str()), 0);
  SingleInstanceGuard g("ZAV_Link", "Link");
  EXPECT_FALSE(g.acquire());
  EXPECT_EQ(testing::read_text_file(victim), "precious");
}

}  // namespace
}  // namespace zav
