#pragma once
// Injectable time. Workers sleep through a Clock so tests can drive time by hand.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace zav {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  using wall_time = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;       // monotonic
  virtual wall_time wall_now() const = 0;   // calendar time
  // Sleeps for d; returns false when stop was requested before the time passed.
  virtual bool sleep_for(duration d, std::stop_token stop = {}) = 0;

  std::int64_t unix_seconds() const;
  double unix_time() const;  // seconds with fraction
};

class SystemClock final : public Clock {
 public:
  time_point now() const override;
  wall_time wall_now() const override;
  bool sleep_for(duration d, std::stop_token stop = {}) override;
};

// Time moves only when advance() is called; sleepers wake when their deadline passes.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(wall_time start = wall_time{std::chrono::seconds(1'767'225'600)});
  time_point now() const override;
  wall_time wall_now() const override;
  bool sleep_for(duration d, std::stop_token stop = {}) override;

  void advance(duration d);
  void set_wall(wall_time t);
  // Number of threads currently sleeping, so tests can wait until a worker is parked.
  int sleepers() const;
  // Blocks until at least n threads sleep (or the real time-out passes).
  bool wait_for_sleepers(int n, std::chrono::milliseconds real_timeout = std::chrono::seconds(5)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  duration elapsed_{};
  wall_time wall_start_;
  int sleepers_ = 0;
};

// The process-wide system clock.
Clock& system_clock();

}  // namespace zav
