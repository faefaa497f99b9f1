#include <gtest/gtest.h>

#include <filesystem>

#include "desktop_apps/kiosk_app/entry.h"
#include "desktop_apps/kiosk_app/station_config.h"
#include "support/station_fixture.h"

namespace zav {
namespace {

using testing::StationFixture;

std::optional<KioskCommandLine> parse(std::vector<const char*> args, int& code) {
  args.insert(args.begin(), "zav-kiosk-station");
  return parse_kiosk_command_line(static_cast<int>(args.size()), args.data(), code);
}

TEST(KioskCommandLine, Table) {
  struct Case {
    std::vector<const char*> args;
    bool parsed;
    int exit_code;
  };
  const Case cases[] = {
      {{}, true, 0},
      {{"--org", "hcm", "--device", "KIOSK-02", "--server", "http://x//"}, true, 0},
      {{"--reset-pairing", "--autostart", "--no-autostart"}, true, 0},
      {{"--help"}, false, 0},
      {{"-h"}, false, 0},
      {{"--bogus"}, false, 2},
      {{"--org"}, false, 2},
      {{"stray"}, false, 2},
  };
  for (const auto& c : cases) {
    int code = -1;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto got = parse(c.args, code);
    std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.has_value(), c.parsed) << out;
    if (!c.parsed) {
      EXPECT_EQ(code, c.exit_code) << out;
      EXPECT_NE(out.find("--reset-pairing"), std::string::npos) << "usage is shown";
    }
  }
  int code = 0;
  auto cmd = parse({"--org", "hcm", "--server", "http://x//"}, code);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->org, "hcm");
  EXPECT_FALSE(cmd->device);
  EXPECT_EQ(cmd->server, "http://x//");
}

TEST(KioskCommandLine, HelpIsVietnamese) {
  int code = -1;
  ::testing::internal::CaptureStdout();
  parse({"--help"}, code);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ZAV Kiosk Station Desktop"), std::string::npos);
  EXPECT_NE(out.find("Mã định danh cơ quan (slug)"), std::string::npos);
  EXPECT_NE(out.find("Bật tự động khởi động cùng Windows (Registry HKCU)"), std::string::npos);
}

class EntryTest : public StationFixture {};

TEST_F(EntryTest, ResetPairingDeletesTheFileAndAutostartWins) {
  testing::write_text_file(kiosk_config_file(), R"({"org_code": "hcm"})");
  testing::LogCapture logs;
  KioskCommandLine cmd;
  cmd.reset_pairing = true;
  cmd.autostart = true;
  cmd.no_autostart = true;
  apply_kiosk_command_line(cmd);
  EXPECT_FALSE(std::filesystem::exists(kiosk_config_file()));
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Đã xóa cấu hình ghép đôi (reset-pairing)"));
  EXPECT_TRUE(is_autostart_enabled());

  // The environment still pairs a station whose file was deleted.
  env_.set("ZAV_ORG_CODE", "env-org");
  EXPECT_EQ(load_kiosk_config().org_code, "env-org");
}

TEST_F(EntryTest, ResetPairingThatCannotDeleteSaysSoAndGoesOn) {
  // A non-empty folder in the file's place cannot be removed as a file.
  std::filesystem::create_directories(kiosk_config_file() + "/locked");
  testing::LogCapture logs;
  KioskCommandLine cmd;
  cmd.reset_pairing = true;
  cmd.no_autostart = true;
  autostart_.entries[APP_NAME] = "\"x\"";
  apply_kiosk_command_line(cmd);
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Không thể xóa cấu hình ghép đôi (reset-pairing)"));
  EXPECT_FALSE(is_autostart_enabled());
}

}  // namespace
}  // namespace zav
