/*
 * Checks the clocks' sleep rules. A ManualClock sleeper wakes only once advance has moved time to
 * its deadline, and a stop request ends a sleep early with false on both ManualClock and the
 * system clock. wait_for_sleepers is called before advancing, so the advance applies to a thread
 * that is already sleeping.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/clock.h"

namespace zav {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleepersWakeWhenTimeIsAdvanced) {
  ManualClock clock;
  bool woke = false;
  std::jthread t([&](std::stop_token st) { woke = clock.sleep_for(3s, st); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(2s);
  // After 2 of the 3 seconds the thread is still sleeping.
  EXPECT_EQ(clock.sleepers(), 1);
  clock.advance(1s);
  t.join();
  EXPECT_TRUE(woke);
}

TEST(ManualClock, StopRequestEndsTheSleep) {
  ManualClock clock;
  bool woke = true;
  std::jthread t([&](std::stop_token st) { woke = clock.sleep_for(1h, st); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  t.request_stop();
  t.join();
  EXPECT_FALSE(woke);
}

TEST(ManualClock, WallTimeMovesWithTheClock) {
  // Wall time starts 1000 s after the Unix epoch; advancing 1.5 s gives 1001 whole seconds and
  // 1001.5 as a fraction.
  ManualClock clock(std::chrono::system_clock::time_point{std::chrono::seconds(1000)});
  clock.advance(1500ms);
  EXPECT_EQ(clock.unix_seconds(), 1001);
  EXPECT_DOUBLE_EQ(clock.unix_time(), 1001.5);
}

TEST(SystemClock, StopRequestEndsTheSleep) {
  std::stop_source source;
  // The stop is requested before the call, so sleep_for returns false at once instead of waiting
  // an hour.
  source.request_stop();
  EXPECT_FALSE(system_clock().sleep_for(1h, source.get_token()));
}

}  // namespace
}  // namespace zav
