// The station program itself, with real windows on a private virtual display, against
// a local frontend: the kiosk page loads, its script calls operations through the
// bridge and gets their answers, the technician keys open and close the TV window and
// reload the pages (the shortcuts bind once per page), the close button is refused,
// and exit_kiosk_app ends the program with status 0. Pictures of the windows are
// left in build/tests/artifacts/station/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/json_text.h"
#include "support/http_server.h"
#include "support/test_env.h"
#include "support/virtual_display.h"

extern char** environ;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zav::ordered_json;
using zav::parse_json;
using zav::testing::LocalHttpServer;
using zav::testing::RecordedRequest;
using zav::testing::ScriptedResponse;

namespace {

zav::testing::VirtualDisplay* g_display = nullptr;
std::string g_display_problem;

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = zav::testing::VirtualDisplay::start(1366, 768, &g_display_problem);
    g_display = display_.get();
  }
  void TearDown() override {
    g_display = nullptr;
    display_.reset();
  }

 private:
  std::unique_ptr<zav::testing::VirtualDisplay> display_;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

constexpr const char* kKioskPage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<title>Kiosk</title></head><body>kiosk<script>
function post(tag, data) { return fetch('/result/' + tag, { method: 'POST', body: JSON.stringify(data) }); }
var first = !sessionStorage.getItem('reloaded');
sessionStorage.setItem('reloaded', '1');
window.addEventListener('zav_desktop_tv_changed', function (e) { post('tv', e.detail); });
document.addEventListener('keydown', function (e) { if (e.key === 'x') window.zav.api.exit_kiosk_app(); });
window.addEventListener('zavready', async function () {
  var api = window.zav.api;
  var r = {};
  r.printer = await api.get_printer_status();
  r.screens = await api.get_screens_info();
  if (first) {
    r.print = await api.print_ticket({ ticket_number: 'T042', category_name: 'Hộ tịch', org_name: 'UBND PHƯỜNG' });
  }
  post(first ? 'first' : 'second', r);
  setTimeout(function () { post(first ? 'bound1' : 'bound2', { bound: !!window.__zav_f9_bound }); }, 3500);
});
</script></body></html>)HTML";

ScriptedResponse html(const std::string& body) {
  ScriptedResponse r;
  r.content_type = "text/html; charset=utf-8";
  r.body = body;
  return r;
}

// Requests whose path is path, in arrival order.
std::vector<RecordedRequest> requests_to(const LocalHttpServer& server, const std::string& path) {
  std::vector<RecordedRequest> out;
  for (const auto& r : server.requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool wait_count(const LocalHttpServer& server, const std::string& path, std::size_t n,
                std::chrono::seconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (requests_to(server, path).size() >= n) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Activates the kiosk window and types a key into it.
void press(const std::string& key) {
  // Two commands: in one chain, key would go to the found window as a synthetic event,
  // which GTK ignores.
  const std::string cmd = "xdotool search --name '^ZAV Kiosk Station' windowactivate --sync >/dev/null 2>&1; "
                          "xdotool key " + key + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class StationProcess {
 public:
  StationProcess(const std::string& exe, const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~StationProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0 && !exited_ && kill(pid_, 0) == 0; }
  // The exit status, or -1 when the program did not end in time.
  int wait_exit(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

TEST(StationWindows, KioskPageBridgeShortcutsTvAndExit) {
  if (!g_display) GTEST_SKIP() << "no virtual display: " << g_display_problem;
  if (!g_display->has_window_manager()) GTEST_SKIP() << "openbox is not available";
  const char* runtime = std::getenv("ZAV_TEST_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  const std::string exe = std::string(runtime) + "/zav-kiosk-station";
  if (!fs::exists(exe)) GTEST_SKIP() << exe << " is not built";

  LocalHttpServer server;
  server.on("GET", "/demo/kiosk", html(kKioskPage));
  server.on("GET", "/demo/tv", html("<!doctype html><meta charset='utf-8'><body>TV sảnh</body>"));
  server.on("POST", "*", ScriptedResponse::json(200, R"({"success": true})"));
  server.on("GET", "/api/v1/orgs/demo/config/",
            ScriptedResponse::json(200, R"J({"id": 1, "name": "UBND Phường (thử)", "department": "Một Cửa"})J"));
  server.on("GET", "/api/v1/apps/check-update/", ScriptedResponse::json(200, R"({"has_update": false})"));

  zav::testing::TempDir home("zav-station-gui");
  zav::testing::EnvGuard env;
  env.set("HOME", home.str());
  env.set("XDG_DATA_HOME", home.file("data"));
  env.set("XDG_CONFIG_HOME", home.file("config"));
  env.unset("LOCALAPPDATA");
  env.unset("ZAV_SERVER_URL");
  // The update check after each page load asks this server, never the default one
  // (--server does not reach the update server URL).
  env.set("ZAV_API_URL", server.base_url());
  env.set("ZAV_ORG_CODE", "demo");
  env.set("ZAV_DEVICE_CODE", "");
  env.set("ZAV_DEVICE_TOKEN", "");
  env.set("ZAV_KIOSK_NO_DEFAULT_AUTOSTART", "1");
  env.set("ZAV_TV_AUTO_START", "0");
  // Its own single-instance lock: a station running elsewhere on this machine must
  // not turn this one into a duplicate.
  fs::create_directories(home.file("tmp"));
  env.set("TMPDIR", home.file("tmp"));
  env.set("ASAN_OPTIONS", "detect_leaks=0");  // GTK and WebKit keep caches until exit
  const fs::path artifacts = fs::path(runtime).parent_path() / "tests" / "artifacts" / "station";
  fs::create_directories(artifacts);
  env.set("ZAV_SCREENSHOT_DIR", artifacts.string());

  const fs::path prints = fs::path(runtime) / "agent" / "data" / "mock_prints";
  std::set<fs::path> earlier_prints;
  if (fs::is_directory(prints)) {
    for (const auto& e : fs::directory_iterator(prints)) earlier_prints.insert(e.path());
  }
  const std::string log = home.file("station.log");
  StationProcess station(exe, {"--server", server.base_url()}, log);
  ASSERT_GT(station.pid(), 0);

  // The page's first script run: answers of three operations.
  ASSERT_TRUE(wait_count(server, "/result/first", 1, 60s)) << zav::testing::read_text_file(log);
  const auto first = parse_json(requests_to(server, "/result/first")[0].body);
  EXPECT_EQ(first["printer"]["success"], true) << first.dump();
  EXPECT_EQ(first["printer"]["hardware_status"], "NORMAL");
  EXPECT_EQ(first["screens"]["count"], 1);
  EXPECT_EQ(first["screens"]["screens"][0]["width"], 1366);
  EXPECT_EQ(first["print"]["success"], true) << first["print"].dump();
  ASSERT_TRUE(wait_count(server, "/result/bound1", 1));
  EXPECT_EQ(parse_json(requests_to(server, "/result/bound1")[0].body)["bound"], true);

  // F9 opens the TV window (its page is requested), F9 again closes it.
  press("F9");
  ASSERT_TRUE(wait_count(server, "/demo/tv", 1)) << "the TV window did not open";
  ASSERT_TRUE(wait_count(server, "/result/tv", 1));
  EXPECT_EQ(parse_json(requests_to(server, "/result/tv")[0].body)["active"], true);
  std::this_thread::sleep_for(1s);
  press("F9");
  ASSERT_TRUE(wait_count(server, "/result/tv", 2));
  EXPECT_EQ(parse_json(requests_to(server, "/result/tv")[1].body)["active"], false);

  // The window manager's close (the close button, Alt+F4) is refused.
  EXPECT_EQ(std::system("wmctrl -c 'ZAV Kiosk Station' >/dev/null 2>&1"), 0);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(station.running());
  EXPECT_NE(zav::testing::read_text_file(log).find("Tu choi thoat ngoai le"), std::string::npos);

  // F5 reloads through the bridge; on the new page the shortcuts are bound once:
  // one F9 opens the TV once (a double binding would open and close it).
  press("F5");
  ASSERT_TRUE(wait_count(server, "/result/second", 1)) << "F5 did not reload the kiosk page";
  ASSERT_TRUE(wait_count(server, "/result/bound2", 1));
  EXPECT_EQ(parse_json(requests_to(server, "/result/bound2")[0].body)["bound"], true);
  const std::size_t before = requests_to(server, "/result/tv").size();
  press("F9");
  ASSERT_TRUE(wait_count(server, "/result/tv", before + 1));
  std::this_thread::sleep_for(2s);
  // Closing raises "active: false" more than once (the toggle and the window's closed
  // event); opening raises one "active: true". A double binding would open and close.
  const auto tv = requests_to(server, "/result/tv");
  int opened = 0;
  for (const auto& r : tv) opened += parse_json(r.body)["active"] == true;
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(parse_json(tv.back().body)["active"], true);
  EXPECT_EQ(requests_to(server, "/demo/tv").size(), 2u);
  std::this_thread::sleep_for(3s);  // pictures of both windows

  // The technician's exit ends the program with status 0.
  press("x");
  EXPECT_EQ(station.wait_exit(15s), 0) << zav::testing::read_text_file(log);

  // The ticket went to the file driver.
  bool printed = false;
  ASSERT_TRUE(fs::is_directory(prints));
  for (const auto& e : fs::directory_iterator(prints)) {
    if (earlier_prints.count(e.path())) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    printed = printed || ss.str().find("T042") != std::string::npos;
  }
  EXPECT_TRUE(printed) << "no printed ticket T042 in the file driver's folder";
}

}  // namespace
