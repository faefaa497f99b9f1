#pragma once
// A station with its profile folder, home, temporary folder (where the single-instance
// lock lives) and autostart entry in a temporary place, and every station environment
// variable cleared.
#include <gtest/gtest.h>

#include "desktop_apps/kiosk_app/components.h"
#include "desktop_apps/kiosk_app/station_config.h"
#include "platform/autostart.h"
#include "support/test_env.h"

namespace zav::testing {

class StationFixture : public ::testing::Test {
 protected:
  StationFixture();
  ~StationFixture() override;

  std::string profile_file(const std::string& name) const { return profile_.file(name); }

  TempDir home_{"zav-home"};
  TempDir profile_{"zav-profile"};
  TempDir tmp_{"zav-tmp"};
  EnvGuard env_;
  platform::MemoryAutostartStore autostart_;
};

}  // namespace zav::testing
