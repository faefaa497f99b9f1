/*
 * Implements SystemClock on steady_clock and system_clock, and a ManualClock whose monotonic and
 * calendar time both come from one elapsed counter that only advance() moves. ManualClock's
 * sleep_for, advance and wait_for_sleepers share one mutex and condition variable. So advancing
 * wakes every sleeper to recheck its deadline, and a thread starting to sleep wakes anyone waiting
 * for it to park.
 */
#include "core/clock.h"

#include <thread>

namespace zav {

std::int64_t Clock::unix_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
}

double Clock::unix_time() const {
  return std::chrono::duration<double>(wall_now().time_since_epoch()).count();
}

Clock::time_point SystemClock::now() const { return std::chrono::steady_clock::now(); }
Clock::wall_time SystemClock::wall_now() const { return std::chrono::system_clock::now(); }

// Without a stop source the thread just sleeps. Otherwise it waits on a local condition variable
// that nothing notifies, so only a stop request or the time-out ends the wait. The predicate is
// always false, so wait_for returns false on time-out, and the result is true unless a stop was
// requested.
bool SystemClock::sleep_for(duration d, std::stop_token stop) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(d);
    return true;
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

ManualClock::ManualClock(wall_time start) : wall_start_(start) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mu_);
  return time_point{} + elapsed_;
}

Clock::wall_time ManualClock::wall_now() const {
  std::lock_guard lock(mu_);
  return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

bool ManualClock::sleep_for(duration d, std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The deadline is in the clock's own elapsed time: a 5 s sleep begun at elapsed 10 s ends once
  // advance() has brought elapsed to 15 s.
  const duration deadline = elapsed_ + d;
  ++sleepers_;
  // cv_ is shared with wait_for_sleepers, so this wakes a test waiting for the worker to park.
  cv_.notify_all();
  // Returns false only when stop is requested before elapsed reaches the deadline.
  bool done = cv_.wait(lock, stop, [&] { return elapsed_ >= deadline; });
  --sleepers_;
  return done;
}

void ManualClock::advance(duration d) {
  std::lock_guard lock(mu_);
  elapsed_ += d;
  cv_.notify_all();
}

void ManualClock::set_wall(wall_time t) {
  std::lock_guard lock(mu_);
  // Moves the start back by the elapsed time, so wall_now() returns exactly t now and keeps moving
  // with later advances.
  wall_start_ = t - std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

int ManualClock::sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_;
}

bool ManualClock::wait_for_sleepers(int n, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, real_timeout, [&] { return sleepers_ >= n; });
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace zav
