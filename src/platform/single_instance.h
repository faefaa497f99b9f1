#pragma once
// One running copy of a program per user session: the instance lock, raising the
// running copy's window and the self-closing notice box.
#include <functional>
#include <memory>
#include <string>

namespace zav::platform {

// The lock that marks the first running copy of a program. Windows: a named mutex in
// the session's namespace. Elsewhere: an exclusive advisory lock on a file in the
// temporary folder, plus a local socket beside it on which the first copy hears
// raise requests from later ones.
class InstanceLock {
 public:
  explicit InstanceLock(std::string app_id);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this process now holds the lock (it is the first copy). Never throws;
  // a failure to open or lock counts as "another copy runs" except where the
  // platform says otherwise (Windows: a mutex that cannot be made at all).
  bool acquire() noexcept;
  // Windows: give the mutex back. Elsewhere the lock lasts as long as the process.
  void release() noexcept;
  bool held() const noexcept;

  // "Local\<app_id>_SingleInstanceMutex" or "<temp folder>/<app_id>.lock".
  std::string name() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Mutex and lock-file names for an app id.
std::string instance_mutex_name(const std::string& app_id);
std::string instance_lock_path(const std::string& app_id);

// How the first copy shows its window when a later copy asks (elsewhere than
// Windows, where the later copy finds the window itself). Returns whether a window
// was shown. Process-wide; empty clears it.
void set_instance_raise_handler(std::function<bool()> handler);

// Brings the window of the running copy to the front. Windows: the first top-level
// window whose title contains search_text (case-insensitive). Elsewhere: asks the
// copy holding app_id's lock over its socket. False when nothing was raised; throws
// std::runtime_error on a failure worth reporting.
bool raise_running_instance(const std::string& app_id, const std::string& search_text);

// Shows an information box that closes by itself after timeout_ms (where the system
// allows). False when no box could be shown (no display); throws std::runtime_error
// on a failure worth reporting.
bool show_notice_box(const std::string& title, const std::string& body, int timeout_ms);

// Whether the process has somewhere to write console output (a windowed program on
// Windows has none; elsewhere standard output may have been closed).
bool console_output_available() noexcept;

}  // namespace zav::platform
