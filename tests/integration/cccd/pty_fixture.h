#pragma once
// Serial devices for the tests: a socat pseudo-terminal pair (the scanner side
// and the side the test writes to).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace zav::testing {

// Polls cond until it holds or the real time-out passes (external processes and
// devices cannot be driven by a test clock).
inline bool wait_until(const std::function<bool()>& cond,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Two linked pseudo-terminals at dir/A and dir/B: bytes written to one are read
// from the other. socat runs under `timeout`, so a crashed test leaves nothing
// behind for long. stop() and start() again play unplugging and replugging.
class SocatPair {
 public:
  explicit SocatPair(const std::string& dir) : a_(dir + "/A"), b_(dir + "/B"), log_(dir + "/socat.log") { start(); }
  ~SocatPair() { stop(); }
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

  void start() {
    pid_ = spawn_process({"timeout", "300", "socat", "-d", "-d", "pty,raw,echo=0,link=" + a_,
                          "pty,raw,echo=0,link=" + b_},
                         "", "", log_);
    if (!wait_until([&] { return std::filesystem::exists(a_) && std::filesystem::exists(b_); })) {
      stop();
      throw std::runtime_error("socat did not create its pseudo-terminals");
    }
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    wait_process(pid_);
    pid_ = -1;
    // socat removes its links on the way out.
    wait_until([&] { return !std::filesystem::exists(a_) && !std::filesystem::exists(b_); });
  }

 private:
  std::string a_, b_, log_;
  pid_t pid_ = -1;
};

}  // namespace zav::testing
