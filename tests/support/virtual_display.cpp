/*
 * Starts a private X server for window tests and points DISPLAY at it while the object lives. Both
 * start paths spawn the server with -displayfd on a pipe and read the display number it writes
 * once it accepts clients. finish_start then saves the old DISPLAY, switches GTK to X11 and
 * launches openbox. The two-monitor path first writes an Xorg configuration for the dummy driver
 * to a temporary file, and afterwards turns the second output on with xrandr. On a failure the
 * partly built object is dropped, and its destructor stops the children, restores DISPLAY and
 * deletes the configuration files.
 */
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

// Runs a program found on PATH with the current environment and with stdin, stdout and stderr tied
// to /dev/null; returns -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The write end of a -displayfd pipe is inherited: pipes are made without O_CLOEXEC.
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Sends SIGTERM first, then checks up to 100 times 20 ms apart, about 2 s, before SIGKILL and a
// blocking wait, which also reaps the child; non-positive ids are ignored.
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
  // Only the read end is kept from the child; the write end must reach Xvfb as the -displayfd
  // target.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::unique_ptr<VirtualDisplay> d(new VirtualDisplay);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  d->server_pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                          "-noreset", "+extension", "RANDR"});
  // With the parent's write end closed, a server that exits without writing makes read return 0,
  // which ends the wait at once instead of after the full 10 s.
  close(fds[1]);
  if (d->server_pid_ <= 0) {
    close(fds[0]);
    return fail("Xvfb is not installed");
  }
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls in 100 ms slices and stops at the first newline; for example the bytes "5\n" give the
  // number "5" and the name ":5".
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
    // The server may be running but silent, so it is stopped before returning.
    stop(d->server_pid_);
    d->server_pid_ = -1;
    return fail("Xvfb did not start");
  }
  d->name_ = ":" + number;
  d->finish_start();
  return d;
}

void VirtualDisplay::finish_start() {
  if (const char* old = std::getenv("DISPLAY")) {
    had_display_ = true;
    old_display_ = old;
  }
  setenv("DISPLAY", name_.c_str(), 1);
  display_set_ = true;
  // Clears WAYLAND_DISPLAY and forces GDK_BACKEND=x11 so GTK windows open on this X display and
  // not in a host Wayland session.
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  wm_pid_ = spawn({"openbox", "--sm-disable"});
  // openbox takes the screen within a few hundred milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // If openbox has already exited, wm_pid_ becomes -1 and has_window_manager reports false.
  if (wm_pid_ > 0 && waitpid(wm_pid_, nullptr, WNOHANG) == wm_pid_) wm_pid_ = -1;
}

std::unique_ptr<VirtualDisplay> VirtualDisplay::start_two_monitors(std::string* why) {
  auto fail = [&](const std::string& text) -> std::unique_ptr<VirtualDisplay> {
    if (why) *why = text;
    return nullptr;
  };
  if (access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0) return fail("the dummy X driver is not installed");
  std::unique_ptr<VirtualDisplay> d(new VirtualDisplay);
  char path[] = "/tmp/zav-xorg-XXXXXX";
  const int cfd = mkstemp(path);
  if (cfd < 0) return fail("no temporary file");
  // From here on the destructor deletes this file and the .log and .log.old files beside it, which
  // also cleans up after each later failure return.
  d->config_path_ = path;
  // Each output has a monitor section, so that both are switched on at start.
  const std::string config =
      "Section \"ServerFlags\"\n"
      "  Option \"AutoAddDevices\" \"false\"\n"
      "  Option \"AutoAddGPU\" \"false\"\n"
      "EndSection\n"
      "Section \"Device\"\n"
      "  Identifier \"dummy\"\n"
      "  Driver \"dummy\"\n"
      "  VideoRam 256000\n"
      "  Option \"Monitor-DUMMY0\" \"m0\"\n"
      "  Option \"Monitor-DUMMY1\" \"m1\"\n"
      "EndSection\n"
      "Section \"Monitor\"\n"
      "  Identifier \"m0\"\n"
      "  HorizSync 5.0-1000.0\n"
      "  VertRefresh 5.0-200.0\n"
      "  Modeline \"1366x768\" 85.50 1366 1436 1579 1792 768 771 774 798\n"
      "  Option \"PreferredMode\" \"1366x768\"\n"
      "  Option \"Position\" \"0 0\"\n"
      "  Option \"Primary\" \"true\"\n"
      "EndSection\n"
      "Section \"Monitor\"\n"
      "  Identifier \"m1\"\n"
      "  HorizSync 5.0-1000.0\n"
      "  VertRefresh 5.0-200.0\n"
      "  Modeline \"1366x768\" 85.50 1366 1436 1579 1792 768 771 774 798\n"
      "  Option \"PreferredMode\" \"1366x768\"\n"
      "  Option \"Position\" \"1366 0\"\n"
      "  Option \"Enable\" \"true\"\n"
      "EndSection\n"
      "Section \"Screen\"\n"
      "  Identifier \"screen\"\n"
      "  Device \"dummy\"\n"
      "  Monitor \"m0\"\n"
      "  DefaultDepth 24\n"
      "  SubSection \"Display\"\n"
      "    Depth 24\n"
      "    Virtual 2732 768\n"
      "  EndSubSection\n"
      "EndSection\n";
  const bool written = write(cfd, config.data(), config.size()) == static_cast<ssize_t>(config.size());
  close(cfd);
  if (!written) return fail("cannot write the X configuration");

  int fds[2];
  if (pipe(fds) != 0) return fail("pipe failed");
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // Xorg writes its log next to the configuration file, so the destructor can find and delete it.
  d->server_pid_ = spawn({"Xorg", "-displayfd", std::to_string(fds[1]), "-config", d->config_path_, "-noreset",
                          "-nolisten", "tcp", "-logfile", d->config_path_ + ".log"});
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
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
  // If spawn failed, the closed write end gives an immediate end of file and an empty number, so
  // both cases end here.
  if (d->server_pid_ <= 0 || number.empty()) return fail("Xorg with the dummy driver did not start");
  d->name_ = ":" + number;
  d->finish_start();
  // The second output is switched on explicitly after start; on failure d is dropped, which stops
  // the server and window manager and restores DISPLAY.
  if (!d->set_second_monitor(true)) return fail("xrandr could not switch the second monitor on");
  return d;
}

// The shell command carries its own DISPLAY assignment, so it targets this display whatever the
// environment holds; success means exit status 0.
bool VirtualDisplay::set_second_monitor(bool on) {
  const std::string prefix = "DISPLAY=" + name_ + " xrandr ";
  if (on) {
    return std::system((prefix + "--output DUMMY1 --mode 1366x768 --pos 1366x0 >/dev/null 2>&1").c_str()) == 0;
  }
  return std::system((prefix + "--output DUMMY1 --off >/dev/null 2>&1").c_str()) == 0;
}

VirtualDisplay::~VirtualDisplay() {
  // The window manager is stopped before the server it is connected to.
  stop(wm_pid_);
  stop(server_pid_);
  // DISPLAY is touched only if finish_start set it, and then gets its old value back or is removed
  // when there was none.
  if (display_set_) {
    if (had_display_) setenv("DISPLAY", old_display_.c_str(), 1);
    else unsetenv("DISPLAY");
  }
  if (!config_path_.empty()) {
    unlink(config_path_.c_str());
    unlink((config_path_ + ".log").c_str());
    unlink((config_path_ + ".log.old").c_str());
  }
}

}  // namespace zav::testing
