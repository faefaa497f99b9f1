#include "support/station_fixture.h"

namespace zav::testing {

StationFixture::StationFixture() {
  for (const char* name :
       {"ZAV_SERVER_URL", "ZAV_ORG_CODE", "ZAV_DEVICE_CODE", "ZAV_DEVICE_TOKEN", "ZAV_KIOSK_SCREEN", "ZAV_TV_SCREEN",
        "ZAV_TV_AUTO_START", "ZAV_API_URL", "ZAV_KIOSK_NO_DEFAULT_AUTOSTART", "DEBUG", "LOCALAPPDATA", "PUBLIC",
        "ALLUSERSPROFILE"}) {
    env_.unset(name);
  }
  env_.set("HOME", home_.str());
  env_.set("XDG_CONFIG_HOME", home_.file(".config"));
  env_.set("XDG_DATA_HOME", home_.file(".local/share"));
  // Each test process its own lock: stations started by tests running side by side
  // must not see each other as a running copy.
  env_.set("TMPDIR", tmp_.str());
  set_profile_dir_for_testing(profile_.str());
  set_autostart_store_for_testing(&autostart_);
  set_optional_components(OptionalComponents{});
}

StationFixture::~StationFixture() {
  set_autostart_store_for_testing(nullptr);
  set_optional_components(OptionalComponents{});
}

}  // namespace zav::testing
