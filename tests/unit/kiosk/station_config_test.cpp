/*
 * Tests how the kiosk station reads and writes its settings. Pairing config is built from
 * defaults, then the JSON file, then environment variables, then constructor overrides, with each
 * value trimmed and trailing slashes removed. Screen config gives the file priority over the
 * environment. The file also covers the kiosk and TV URLs built from a config, screen ordering,
 * the autostart entry and its marker file, backend URL resolution, the app-folder fallback, and
 * whole-number parsing. Most tests are case tables run in a loop: an EnvGuard scopes the
 * environment and the config file is removed and rewritten for each case.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "desktop_apps/common/secure_storage.h"
#include "desktop_apps/kiosk_app/kiosk_app.h"
#include "desktop_apps/kiosk_app/station_config.h"
#include "platform/fake/fake_webview.h"
#include "platform/files.h"
#include "support/station_fixture.h"

namespace zav {
namespace {

using testing::StationFixture;
using testing::write_text_file;
using testing::read_text_file;

class StationConfigTest : public StationFixture {};

TEST_F(StationConfigTest, ConfigPrecedence) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> file;
    KioskConfig want;
  };
  const std::string def = default_frontend_url();
  const std::vector<Case> cases = {
      {"defaults", {}, std::nullopt, {def, "", "", ""}},
      {"file only",
       {},
       R"({"server_url": "https://a.vn//", "org_code": " hcm ", "device_code": "K1", "device_token": "t", "paired_at": 5, "x": 1})",
       {"https://a.vn", "hcm", "K1", "t"}},
      {"environment beats file",
       {{"ZAV_ORG_CODE", " env-org "}, {"ZAV_SERVER_URL", "https://env.vn/"}},
       R"({"server_url": "https://a.vn", "org_code": "file-org", "device_code": "K1"})",
       {"https://env.vn", "env-org", "K1", ""}},
      {"empty ZAV_SERVER_URL lets the file speak",
       {{"ZAV_SERVER_URL", ""}},
       R"({"server_url": "https://a.vn", "org_code": "o"})",
       {"https://a.vn", "o", "", ""}},
      {"empty ZAV_SERVER_URL and no file value", {{"ZAV_SERVER_URL", ""}}, R"({"org_code": "o"})", {"", "o", "", ""}},
      {"white-space environment counts as empty",
       {{"ZAV_DEVICE_CODE", "   "}},
       R"({"device_code": "K9"})",
       {def, "", "K9", ""}},
      {"not JSON", {{"ZAV_ORG_CODE", "e"}}, "{oops", {def, "e", "", ""}},
      {"not an object", {}, R"(["a"])", {def, "", "", ""}},
      {"wrongly typed members are skipped",
       {},
       R"({"org_code": 12, "device_code": null, "server_url": ["x"], "device_token": "tok"})",
       {def, "", "", "tok"}},
      {"empty file values keep the environment",
       {{"ZAV_DEVICE_TOKEN", "et"}},
       R"({"device_token": "ft", "org_code": ""})",
       {def, "", "", "et"}},
  };
  for (const auto& c : cases) {
    testing::EnvGuard env;
    for (const auto& [k, v] : c.env) env.set(k, v);
    // Removing the file first keeps one case's file from leaking into the next case that has none.
    std::filesystem::remove(kiosk_config_file());
    if (c.file) write_text_file(kiosk_config_file(), *c.file);
    EXPECT_EQ(load_kiosk_config(), c.want) << c.name;
  }
}

TEST_F(StationConfigTest, CommandLineOverridesWinAndAreTakenAsTyped) {
  env_.set("ZAV_ORG_CODE", "env-org");
  write_text_file(kiosk_config_file(), R"({"org_code": "file-org", "device_code": "K1"})");
  // Constructor overrides beat the environment and are stored untrimmed; the empty second argument
  // lets device_code come from the file.
  KioskDesktopApp app(std::string("cli-org"), std::nullopt, std::string("http://127.0.0.1:9//"));
  KioskConfig cfg = app.kiosk_cfg();
  EXPECT_EQ(cfg.org_code, "cli-org");
  EXPECT_EQ(cfg.device_code, "K1");
  EXPECT_EQ(cfg.server_url, "http://127.0.0.1:9//");
  // The untouched double slash carries into the URL, which gives three slashes before the org
  // segment.
  EXPECT_EQ(app.kiosk_url(), "http://127.0.0.1:9///cli-org/kiosk?device=K1");
  EXPECT_EQ(kiosk_app_instance(), &app);
}

TEST_F(StationConfigTest, SaveKeepsFieldsAndNeverPrintsTheToken) {
  testing::LogCapture logs;
  ASSERT_TRUE(save_kiosk_config("hcm", "K1", "https://a.vn/", "secret-token"));
  // Empty arguments keep the stored fields, so only the token changes.
  ASSERT_TRUE(save_kiosk_config("", "", "", "rotated"));
  auto saved = load_secure_json(kiosk_config_file());
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["org_code"], "hcm");
  EXPECT_EQ((*saved)["device_code"], "K1");
  EXPECT_EQ((*saved)["server_url"], "https://a.vn");
  EXPECT_EQ((*saved)["device_token"], "rotated");
  EXPECT_TRUE((*saved)["paired_at"].is_number_integer());
  EXPECT_TRUE(platform::is_owner_only(kiosk_config_file()));
  // The token value never reaches the log; the line shows a fixed marker in its place.
  EXPECT_FALSE(logs.contains("secret-token"));
  EXPECT_TRUE(logs.contains(
      "[KIOSK-DESKTOP] >> Da luu cau hinh ghep doi an toan: Co quan=[hcm], Thiet bi=[K1], Server=[https://a.vn], "
      "Token=[CO]"));
}

TEST_F(StationConfigTest, SaveWritesEnvironmentValuesAndPlainJsonWithoutSecureStorage) {
  OptionalComponents c;
  c.secure_storage = false;
  set_optional_components(c);
  env_.set("ZAV_DEVICE_CODE", "ENV-DEV");
  // device_code is not passed, so the saved file takes it from ZAV_DEVICE_CODE.
  ASSERT_TRUE(save_kiosk_config("org"));
  auto text = read_text_file(kiosk_config_file());
  auto j = ordered_json::parse(text);
  EXPECT_EQ(j["device_code"], "ENV-DEV");
  // Without secure storage the file is plain JSON with server_url as its first key and two-space
  // indentation.
  EXPECT_EQ(j.begin().key(), "server_url");
  EXPECT_NE(text.find("\n  \"org_code\": \"org\""), std::string::npos);
}

TEST_F(StationConfigTest, SaveFailsCleanlyWhenTheFolderIsNotWritable) {
  // A profile folder below a regular file cannot be written, whoever runs the test.
  write_text_file(profile_.file("blocker"), "x");
  set_profile_dir_for_testing(profile_.file("blocker/profile"));
  testing::LogCapture logs;
  // The save reports failure through its return value and a log line.
  EXPECT_FALSE(save_kiosk_config("org"));
  EXPECT_TRUE(logs.contains("Không thể lưu kiosk_config.json"));
}

TEST(ResolveKioskUrls, Table) {
  struct Case {
    KioskConfig cfg;
    std::string kiosk, tv;
  };
  const std::string def = default_frontend_url();
  // A query appears only when there is an org: device= and activate_token= on the kiosk page, and
  // kiosk= on the TV page, which never gets the token. Values are not URL-encoded, as the "K 1"
  // and "t&k" case shows.
  const Case cases[] = {
      {{"https://s.vn", "", "K1", "tok"}, "https://s.vn/kiosk", "https://s.vn/tv"},
      {{"", "", "", ""}, def + "/kiosk", def + "/tv"},
      {{"https://s.vn", "org", "", ""}, "https://s.vn/org/kiosk", "https://s.vn/org/tv"},
      {{"https://s.vn", "org", "", "tok"}, "https://s.vn/org/kiosk?activate_token=tok", "https://s.vn/org/tv"},
      {{"https://s.vn", "org", "K 1", "t&k"}, "https://s.vn/org/kiosk?device=K 1&activate_token=t&k",
       "https://s.vn/org/tv?kiosk=K 1"},
      {{"", "org", "K1", ""}, def + "/org/kiosk?device=K1", def + "/org/tv?kiosk=K1"},
  };
  for (const auto& c : cases) {
    auto [kiosk, tv] = resolve_kiosk_urls(c.cfg);
    EXPECT_EQ(kiosk, c.kiosk);
    EXPECT_EQ(tv, c.tv);
  }
}

TEST(OrderScreens, PrimaryFirstThenLeftToRight) {
  using S = platform::ScreenInfo;
  struct Case {
    std::vector<S> in;
    std::vector<std::string> want;
  };
  // Going by the expected order, the screen at (0, 0) comes first and the rest follow by x and
  // then y. Equal positions keep their input order, and an empty list stays empty.
  const Case cases[] = {
      {{{1920, 0, 1, 1, "r"}, {-1920, 0, 1, 1, "l"}, {0, 0, 1, 1, "p"}}, {"p", "l", "r"}},
      {{{0, 0, 1, 1, "p"}, {-1920, 0, 1, 1, "l"}, {1920, 0, 1, 1, "r"}}, {"p", "l", "r"}},
      {{{5, 5, 1, 1, "a"}, {5, 5, 1, 1, "b"}}, {"a", "b"}},
      {{{0, 0, 1, 1, "a"}, {0, 0, 1, 1, "b"}}, {"a", "b"}},
      {{{0, 900, 1, 1, "below"}, {0, -900, 1, 1, "above"}}, {"above", "below"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& s : order_screens(c.in)) got.push_back(s.name);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(StationConfigTest, ScreenListFailureKeepsTheToolkitOrder) {
  platform::FakeWebViewToolkit toolkit;
  toolkit.fail_screens = true;
  testing::LogCapture logs;
  // If the toolkit cannot list screens, the result is an empty list plus a log line.
  EXPECT_TRUE(get_ordered_screens(toolkit).empty());
  EXPECT_TRUE(logs.contains("Lỗi sắp xếp màn hình"));
}

TEST_F(StationConfigTest, ScreenConfigPrecedence) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> file;
    std::string want;
  };
  // Environment indexes are trimmed and must be whole numbers, and only a value like "YES" turns
  // auto-start on. Unknown file keys such as "extra" are kept, and an unreadable file leaves the
  // environment values in force.
  const Case cases[] = {
      {"defaults", {}, std::nullopt, R"({"kiosk_screen_index": 0, "tv_screen_index": 1, "tv_auto_start": false})"},
      {"environment",
       {{"ZAV_KIOSK_SCREEN", " 2 "}, {"ZAV_TV_SCREEN", "-1"}, {"ZAV_TV_AUTO_START", "YES"}},
       std::nullopt,
       R"({"kiosk_screen_index": 2, "tv_screen_index": -1, "tv_auto_start": true})"},
      {"file beats environment",
       {{"ZAV_TV_SCREEN", "2"}},
       R"({"tv_screen_index": 0, "extra": "kept"})",
       R"({"kiosk_screen_index": 0, "tv_screen_index": 0, "tv_auto_start": false, "extra": "kept"})"},
      {"not whole numbers are ignored",
       {{"ZAV_TV_SCREEN", "1.5"}, {"ZAV_KIOSK_SCREEN", "abc"}, {"ZAV_TV_AUTO_START", "on"}},
       std::nullopt,
       R"({"kiosk_screen_index": 0, "tv_screen_index": 1, "tv_auto_start": false})"},
      {"unreadable file keeps the environment",
       {{"ZAV_KIOSK_SCREEN", "1"}},
       "not json",
       R"({"kiosk_screen_index": 1, "tv_screen_index": 1, "tv_auto_start": false})"},
  };
  for (const auto& c : cases) {
    testing::EnvGuard env;
    for (const auto& [k, v] : c.env) env.set(k, v);
    std::filesystem::remove(screen_config_file());
    if (c.file) write_text_file(screen_config_file(), *c.file);
    EXPECT_EQ(to_wire_json(load_screen_config()), c.want) << c.name;
  }
}

TEST_F(StationConfigTest, ScreenConfigRoundTripAndWrongTypesFallBackInTheApp) {
  ordered_json cfg = load_screen_config();
  cfg["kiosk_screen_index"] = 1;
  cfg["tv_auto_start"] = true;
  cfg["label"] = "Sảnh A";
  // The saved text keeps key order, uses two-space indentation, and writes non-ASCII characters as
  // they are.
  save_screen_config(cfg);
  EXPECT_EQ(read_text_file(screen_config_file()),
            "{\n  \"kiosk_screen_index\": 1,\n  \"tv_screen_index\": 1,\n  \"tv_auto_start\": true,\n"
            "  \"label\": \"Sảnh A\"\n}");
  // Values of the wrong type in the file make the app fall back to indexes 0 and 1 with auto-start
  // off.
  write_text_file(screen_config_file(), R"({"kiosk_screen_index": "x", "tv_auto_start": "yes"})");
  KioskDesktopApp app;
  EXPECT_EQ(app.kiosk_screen_index(), 0);
  EXPECT_EQ(app.tv_screen_index(), 1);
  EXPECT_FALSE(app.tv_auto_start());
}

TEST_F(StationConfigTest, AutostartMarkerLogic) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> marker;
    bool want_enabled;
  };
  // With no marker, ensure_default_autostart turns autostart on unless DEBUG is exactly "True" or
  // the opt-out flag is "1".
  const Case cases[] = {
      {"never configured", {}, std::nullopt, true},
      {"marker says disabled", {}, R"({"configured": true, "enabled": false})", false},
      {"debug flag", {{"DEBUG", "True"}}, std::nullopt, false},
      {"opt-out flag", {{"ZAV_KIOSK_NO_DEFAULT_AUTOSTART", "1"}}, std::nullopt, false},
      {"other flag values do not count", {{"DEBUG", "yes"}}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    testing::EnvGuard env;
    for (const auto& [k, v] : c.env) env.set(k, v);
    autostart_.entries.clear();
    std::filesystem::remove(autostart_marker_file());
    if (c.marker) write_text_file(autostart_marker_file(), *c.marker);
    ensure_default_autostart();
    EXPECT_EQ(is_autostart_enabled(), c.want_enabled) << c.name;
  }
}

TEST_F(StationConfigTest, SetAutostartWritesEntryAndMarker) {
  testing::LogCapture logs;
  // Enabling writes the autostart command under APP_NAME and records the choice in the marker
  // file.
  ASSERT_TRUE(set_autostart_enabled(true));
  EXPECT_EQ(autostart_.entries.at(APP_NAME), get_autostart_command());
  EXPECT_EQ(read_text_file(autostart_marker_file()), R"({"configured": true, "enabled": true})");
  ASSERT_TRUE(set_autostart_enabled(false));
  EXPECT_FALSE(is_autostart_enabled());
  EXPECT_EQ(read_text_file(autostart_marker_file()), R"({"configured": true, "enabled": false})");
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Da TAT tu dong khoi dong cung Windows"));

  // Turning off what is already off prints nothing and still succeeds.
  auto before = logs.console_lines().size();
  // Disabling something already disabled adds no console line and still returns true.
  EXPECT_TRUE(set_autostart_enabled(false));
  EXPECT_EQ(logs.console_lines().size(), before);

  // When the autostart store fails, set_autostart_enabled returns false and writes no marker.
  autostart_.fail = true;
  std::filesystem::remove(autostart_marker_file());
  EXPECT_FALSE(set_autostart_enabled(true));
  EXPECT_FALSE(std::filesystem::exists(autostart_marker_file()));
  EXPECT_FALSE(is_autostart_enabled());
  EXPECT_TRUE(logs.contains("Lỗi thiết lập autostart"));
}

TEST_F(StationConfigTest, AutostartCommandQuotesTheProgram) {
  std::string cmd = get_autostart_command();
  ASSERT_FALSE(cmd.empty());
  // The command is wrapped in double quotes so a program path with spaces stays one argument.
  EXPECT_EQ(cmd.front(), '"');
  EXPECT_EQ(cmd.back(), '"');
}

TEST_F(StationConfigTest, BackendApiUrl) {
  // The URL comes from ZAV_API_URL if set, else from the file's server_url, else the default, with
  // trailing slashes removed each time.
  EXPECT_EQ(get_backend_api_url(), default_frontend_url());
  write_text_file(kiosk_config_file(), R"({"server_url": "https://file.vn/"})");
  EXPECT_EQ(get_backend_api_url(), "https://file.vn");
  env_.set("ZAV_API_URL", "https://api.vn//");
  EXPECT_EQ(get_backend_api_url(), "https://api.vn");
}

TEST_F(StationConfigTest, SafeAppDirFallsBackFromNonAsciiBase) {
  testing::TempDir root;
  const std::string non_ascii = root.file("Người dùng");
  const std::string shared = root.file("public");
  env_.set("LOCALAPPDATA", non_ascii);
  env_.set("PUBLIC", shared);
  // A non-ASCII LOCALAPPDATA is not used, and the app folder goes under PUBLIC instead.
  EXPECT_EQ(get_safe_app_dir("X"), shared + "/X");

  env_.set("LOCALAPPDATA", root.file("ascii"));
  EXPECT_EQ(get_safe_app_dir("X"), root.file("ascii") + "/X");
  // An ASCII base is used as given, and the folder is created.
  EXPECT_TRUE(std::filesystem::is_directory(root.file("ascii/X")));
}

TEST(ParseWholeNumber, Table) {
  struct Case {
    const char* in;
    std::optional<long long> want;
  };
  // The parser trims outer spaces, allows one leading sign, and allows underscores only between
  // digits. It rejects decimals, blank text, hex and anything beyond the range of long long.
  const Case cases[] = {{"0", 0},       {" 12 ", 12},   {"-3", -3},         {"+4", 4},           {"1_000", 1000},
                        {"1.0", {}},    {"", {}},       {" ", {}},          {"_1", {}},          {"1_", {}},
                        {"0x1", {}},    {"--1", {}},    {"99999999999999999999", {}}};
  for (const auto& c : cases) EXPECT_EQ(parse_whole_number(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zav
