#include "support/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace zav::testing {
namespace {

pid_t spawn(const std::vector<std::string>& args, int keep_fd = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  (void)keep_fd;  // pipes are created without O_CLOEXEC on the write end we hand over
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

std::unique_ptr<VirtualDisplay> VirtualDisplay::start(int width, int height, std::string* why) {
  auto fail = [&](const std::string& text) -> std::unique_ptr<VirtualDisplay> {
    if (why) *why = text;
    return nullptr;
  };
  int fds[2];
  if (pipe(fds) != 0) return fail("pipe failed");
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::unique_ptr<VirtualDisplay> d(new VirtualDisplay);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  d->server_pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                          "-noreset", "+extension", "RANDR"},
                         fds[1]);
  close(fds[1]);
  if (d->server_pid_ <= 0) {
    close(fds[0]);
    return fail("Xvfb is not installed");
  }
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 100) > 0) {
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    stop(d->server_pid_);
    d->server_pid_ = -1;
    return fail("Xvfb did not start");
  }
  d->name_ = ":" + number;
  if (const char* old = std::getenv("DISPLAY")) {
    d->had_display_ = true;
    d->old_display_ = old;
  }
  setenv("DISPLAY", d->name_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  d->wm_pid_ = spawn({"openbox", "--sm-disable"});
  // openbox takes the screen within a few hundred milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  if (d->wm_pid_ > 0 && waitpid(d->wm_pid_, nullptr, WNOHANG) == d->wm_pid_) d->wm_pid_ = -1;
  return d;
}

VirtualDisplay::~VirtualDisplay() {
  stop(wm_pid_);
  stop(server_pid_);
  if (had_display_) setenv("DISPLAY", old_display_.c_str(), 1);
  else unsetenv("DISPLAY");
}

}  // namespace zav::testing
