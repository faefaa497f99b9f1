/*
 * Checks how resolve_backend_url picks the backend address: the three environment variables first,
 * then JSON files whose locations depend on the program name, then the build's default. The
 * fixture unsets the variables, points LOCALAPPDATA at a temporary appdata folder and moves the
 * process into a temporary cwd folder, restoring the old folder on teardown. Each case empties
 * both folders and writes only its own files, and every expected result has its trailing slashes
 * removed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "build_info.h"
#include "core/text.h"
#include "desktop_apps/common/api_client.h"
#include "support/test_env.h"

namespace zav {
namespace {
namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

// A clean environment: no URL variables, the per-user data folder and the current
// folder both inside a temporary folder.
class BackendUrlTest : public ::testing::Test {
 protected:
  // The variables are unset and LOCALAPPDATA is redirected before any case runs, so the resolver
  // sees only files the cases write.
  void SetUp() override {
    for (const char* v : {"ZAV_BACKEND_URL", "ZAV_SERVER_URL", "ZAV_API_URL"}) env_.unset(v);
    fs::create_directories(app_data());
    fs::create_directories(cwd());
    env_.set("LOCALAPPDATA", app_data());
    old_cwd_ = fs::current_path();
    fs::current_path(cwd());
  }
  // Puts the process back in its earlier folder; otherwise it would stay inside the temporary
  // folder for later tests.
  void TearDown() override { fs::current_path(old_cwd_); }

  // Empties both folders (the current folder itself must stay).
  void clear_folders() {
    // Only the entries are removed, because deleting cwd itself would leave the process in a
    // folder that no longer exists.
    for (const auto& dir : {app_data(), cwd()}) {
      for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    }
  }
  std::string app_data() const { return tmp_.file("appdata"); }
  std::string cwd() const { return tmp_.file("cwd"); }
  // "appdata/..." or "cwd/..." inside the temporary folder.
  void put(const std::string& relative, const std::string& content) {
    // relative begins with appdata or cwd, the two folder names above, so each file lands inside
    // one of the prepared folders.
    fs::path p = tmp_.path() / relative;
    fs::create_directories(p.parent_path());
    testing::write_text_file(p.string(), content);
  }

  TempDir tmp_{"zav-backend-url"};
  EnvGuard env_;
  fs::path old_cwd_;
};

// Marker meaning the build default, replaced by that default without its trailing slash before
// comparing.
const std::string kDefault = "<default>";

// env and files are applied for one case only; app is the program name passed to
// resolve_backend_url, or none.
struct ResolveCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> files;
  std::optional<std::string> app;
  std::string expected;
};

// From the cases: the first non-blank variable wins over any file. In a file, backend_url beats
// server_url, and a non-text value, non-JSON text or a non-object makes that file yield nothing.
// agent and hardware_agent read the per-user file, then agent_config.json in the current folder.
// The officer programs read the ZavOfficerWidget folder, and the kiosk programs read only their
// data folder.
TEST_F(BackendUrlTest, ResolvesInOrderOfPrecedence) {
  // A container with no URL key, so the kiosk case that reads it falls back to the default.
  const std::string envelope =
      R"({"__crypto__": "windows_dpapi", "version": 1, "payload": "AAAA"})";
  const ResolveCase cases[] = {
      {"nothing configured", {}, {}, std::nullopt, kDefault},
      {"first variable", {{"ZAV_BACKEND_URL", "http://a.example/"}}, {}, std::nullopt, "http://a.example"},
      {"empty first variable skipped", {{"ZAV_BACKEND_URL", ""}, {"ZAV_SERVER_URL", "http://b.example//"}}, {},
       std::nullopt, "http://b.example"},
      {"blank variable skipped", {{"ZAV_SERVER_URL", "   "}, {"ZAV_API_URL", "http://c.example"}}, {},
       std::nullopt, "http://c.example"},
      {"first variable beats the others",
       {{"ZAV_BACKEND_URL", "http://a"}, {"ZAV_SERVER_URL", "http://b"}, {"ZAV_API_URL", "http://c"}}, {},
       std::nullopt, "http://a"},
      {"environment beats files", {{"ZAV_API_URL", "http://env"}},
       {{"cwd/server_config.json", R"({"backend_url": "http://file"})"}}, std::nullopt, "http://env"},
      {"no app: backend_url of server_config.json", {},
       {{"cwd/server_config.json", R"({"server_url": "http://s", "backend_url": "http://b/"})"}}, std::nullopt,
       "http://b"},
      {"no app: server_url when backend_url empty", {},
       {{"cwd/server_config.json", R"({"backend_url": "", "server_url": "http://s/"})"}}, std::nullopt, "http://s"},
      {"non-text value skips the file", {}, {{"cwd/server_config.json", R"({"backend_url": 5})"}}, std::nullopt,
       kDefault},
      {"not JSON", {}, {{"cwd/server_config.json", "backend_url=http://x"}}, std::nullopt, kDefault},
      {"not an object", {}, {{"cwd/server_config.json", R"(["http://x"])"}}, std::nullopt, kDefault},
      {"other app name reads the current folder", {},
       {{"cwd/server_config.json", R"({"server_url": "http://other"})"}}, "some_tool", "http://other"},
      {"agent: per-user file missing, agent_config.json in the current folder", {},
       {{"cwd/agent_config.json", R"({"server_url": "http://agent.local:8000/"})"}}, "agent",
       "http://agent.local:8000"},
      {"agent: per-user file first", {},
       {{"appdata/ZavHardwareAgent/server_config.json", R"({"backend_url": "http://user"})"},
        {"cwd/agent_config.json", R"({"server_url": "http://cwd"})"}},
       "hardware_agent", "http://user"},
      {"agent: per-user file without a URL falls through", {},
       {{"appdata/ZavHardwareAgent/server_config.json", R"({"printer": "x"})"},
        {"cwd/agent_config.json", R"({"backend_url": "http://cwd"})"}},
       "agent", "http://cwd"},
      {"agent ignores server_config.json in the current folder", {},
       {{"cwd/server_config.json", R"({"backend_url": "http://x"})"}}, "agent", kDefault},
      {"officer widget", {},
       {{"appdata/ZavOfficerWidget/server_config.json", R"({"server_url": "https://officer.example/"})"}},
       "officer_widget", "https://officer.example"},
      {"officer controller", {},
       {{"appdata/ZavOfficerWidget/server_config.json", R"({"backend_url": "https://o2"})"}},
       "officer_controller", "https://o2"},
      {"kiosk station: plain kiosk_config.json", {},
       {{"appdata/ZAV_Kiosk_Station_Data/kiosk_config.json", R"({"server_url": "https://kiosk.example"})"}},
       "kiosk_station", "https://kiosk.example"},
      {"kiosk app: a protected container yields nothing", {},
       {{"appdata/ZAV_Kiosk_Station_Data/kiosk_config.json", envelope}}, "kiosk_app", kDefault},
      {"kiosk station ignores the current folder", {},
       {{"cwd/server_config.json", R"({"backend_url": "http://x"})"}}, "kiosk_station", kDefault},
  };
  // Every resolved URL loses its trailing slash, so the default is compared in the same form.
  const std::string default_url = rstrip_char(build::default_frontend_url, '/');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A guard per case, so the variables one case sets are gone before the next case runs.
    EnvGuard env;
    for (const auto& [k, v] : c.env) env.set(k, v);
    clear_folders();
    for (const auto& [path, content] : c.files) put(path, content);
    EXPECT_EQ(resolve_backend_url(c.app), c.expected == kDefault ? default_url : c.expected);
  }
}

// Holds for whatever default the build supplies when nothing is configured.
TEST_F(BackendUrlTest, DefaultIsAnHttpsOriginWithoutTrailingSlash) {
  const std::string url = resolve_backend_url();
  EXPECT_TRUE(starts_with(url, "https://")) << url;
  EXPECT_FALSE(ends_with(url, "/")) << url;
}

// The files read, in order: for the agent, the per-user file before the current folder; for the
// kiosk, a single file; with no program name, server_config.json in the current folder.
TEST_F(BackendUrlTest, CandidatesFollowTheProgram) {
  const fs::path data = app_data();
  const fs::path here = fs::current_path();
  EXPECT_EQ(backend_url_candidates("agent"),
            (std::vector<std::string>{(data / "ZavHardwareAgent" / "server_config.json").string(),
                                      (here / "agent_config.json").string()}));
  EXPECT_EQ(backend_url_candidates("kiosk_station"),
            (std::vector<std::string>{(data / "ZAV_Kiosk_Station_Data" / "kiosk_config.json").string()}));
  EXPECT_EQ(backend_url_candidates(std::nullopt),
            (std::vector<std::string>{(here / "server_config.json").string()}));
}

// A missing or empty base URL is resolved from the environment; a given one is used as passed,
// less its trailing slashes.
TEST_F(BackendUrlTest, ClientWithoutBaseUrlResolvesIt) {
  env_.set("ZAV_SERVER_URL", "http://configured.example:9000///");
  EXPECT_EQ(ZavApiClient().base_url(), "http://configured.example:9000");
  EXPECT_EQ(ZavApiClient("").base_url(), "http://configured.example:9000");
  EXPECT_EQ(ZavApiClient("http://given//").base_url(), "http://given");
}

}  // namespace
}  // namespace zav
