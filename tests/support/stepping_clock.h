#pragma once
// A clock for single-threaded tests of code that waits: every sleep moves the
// time forward at once, and the sleeps are recorded.
#include <vector>

#include "core/clock.h"

namespace zav::testing {

class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(wall_time start = wall_time{std::chrono::seconds(1'767'225'600)}) : wall_start_(start) {}
  time_point now() const override { return time_point{} + elapsed_; }
  wall_time wall_now() const override {
    return wall_start_ + std::chrono::duration_cast<wall_time::duration>(elapsed_);
  }
  bool sleep_for(duration d, std::stop_token = {}) override {
    elapsed_ += d;
    sleeps_.push_back(d);
    return true;
  }
  double elapsed_seconds() const { return std::chrono::duration<double>(elapsed_).count(); }
  const std::vector<duration>& sleeps() const { return sleeps_; }

 private:
  wall_time wall_start_;
  duration elapsed_{};
  std::vector<duration> sleeps_;
};

}  // namespace zav::testing
