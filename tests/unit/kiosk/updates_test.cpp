/*
 * Tests the kiosk station's update flow against the recording server: the check the station runs 8
 * seconds after each kiosk page load, the check_for_updates and perform_app_update calls made from
 * the page, and how each handles failed answers or a missing updater component. The helpers script
 * the check and download answers, pick out updater log lines, and locate the downloaded file. The
 * download test checks the progress events sent to the page, and the failure tests check the error
 * records returned to it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop_apps/kiosk_app/components.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "unit/kiosk/kiosk_test_support.h"

namespace zav {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::KioskAppTest;
using testing::LogCapture;
using testing::ScriptedResponse;

constexpr const char* kCheck = "/api/v1/apps/check-update/";
constexpr const char* kDownload = "/media/apps/kiosk_station.exe";
// Prefixes of the page scripts, used with scripts_with to pick out the announcement and progress
// events.
constexpr const char* kAvailable = "window.dispatchEvent(new CustomEvent('zav_update_available'";
constexpr const char* kProgress = "window.dispatchEvent(new CustomEvent('zav_update_progress'";

std::string wire(const ordered_json& j) { return to_wire_json(j, false); }

std::string update_lines(const LogCapture& logs) {
  std::string out;
  for (const auto& line : logs.console_lines()) {
    // rfind with a start position of 0 only matches at index 0, so this is a prefix test.
    if (line.rfind("[KIOSK-UPDATE]", 0) == 0) out += line + "\n";
  }
  return out;
}

class UpdatesTest : public KioskAppTest {
 protected:
  void answer_check(const std::string& body) { server_.on("GET", kCheck, ScriptedResponse::json(200, body)); }

  // The file the server offers, announced with its length.
  void offer_download(const std::string& body, const std::string& sha256) {
    // The check answer points at kDownload and announces the given digest, and the file itself is
    // served as an octet stream.
    answer_check(R"({"has_update": true, "latest_version": "1.0.123", "download_url": ")" + std::string(kDownload) +
                 R"(", "file_name": "kiosk_station.exe", "sha256": ")" + sha256 + R"("})");
    ScriptedResponse file;
    file.body = body;
    file.content_type = "application/octet-stream";
    server_.on("GET", kDownload, file);
  }

  // The updater saves its download under the temporary directory in a zav_updater folder.
  std::string downloaded_path() const { return (fs::path(tmp_.str()) / "zav_updater" / "kiosk_station.exe").string(); }
};

TEST_F(UpdatesTest, ANewerVersionIsAnnouncedToTheKioskPage8SecondsAfterEachLoad) {
  pair();
  answer_check(R"({"has_update": true, "latest_version": "1.0.123", "release_notes": "Sửa lỗi in vé )"
               "\u2028"
               R"(", "download_url": "/media/k.exe", "sha256": "ab"})");
  start({.update_check = true});
  auto kiosk = open_windows();
  LogCapture logs;
  kiosk->fire_loaded();
  // The check is due 8 s after the load event, so at 7999 ms none has been made.
  run_for(7999ms);
  EXPECT_TRUE(requests_to(kCheck).empty());
  run_for(1ms);
  const auto asked = requests_to(kCheck);
  ASSERT_EQ(asked.size(), 1u);
  // The query names the app, the current version 1.0.122, and the platform of the machine running
  // the test.
  EXPECT_EQ(asked[0].query, std::string("app_code=kiosk_station&current_version=1.0.122&platform=") +
                                (platform::is_windows() ? "WINDOWS" : "LINUX"));
  EXPECT_EQ(update_lines(logs), "[KIOSK-UPDATE] >> Phat hien phien ban moi: v1.0.123 (Hien tai: v1.0.122)\n");
  // The whole check result, every non-ASCII character escaped.
  const std::string event =
      R"JS(window.dispatchEvent(new CustomEvent('zav_update_available', { detail: {"has_update": true, )JS"
      R"JS("latest_version": "1.0.123", "release_notes": "S\u1eeda l\u1ed7i in v\u00e9 \u2028", )JS"
      R"JS("download_url": "/media/k.exe", "sha256": "ab", "success": true} }));)JS";
  // The event detail is the whole check result plus success: true, with every non-ASCII character
  // escaped, including U+2028.
  EXPECT_EQ(scripts_with(kiosk, kAvailable), std::vector<std::string>{event});

  kiosk->fire_loaded();  // a reload asks again
  run_for(8s);
  EXPECT_EQ(requests_to(kCheck).size(), 2u);
  EXPECT_EQ(scripts_with(kiosk, kAvailable), (std::vector<std::string>{event, event}));
}

TEST_F(UpdatesTest, NoAnnouncementWithoutANewerVersion) {
  pair();
  start({.update_check = true});
  auto kiosk = open_windows();
  const struct {
    const char* name;
    ScriptedResponse answer;
    const char* logged;  // by the updater, or "" for nothing to look for
  } cases[] = {
      {"same version", ScriptedResponse::json(200, R"({"has_update": false, "latest_version": "1.0.122"})"), ""},
      {"no content", ScriptedResponse::json(204, ""), ""},
      {"server error", ScriptedResponse::json(500, "oops"), "Không thể kiểm tra cập nhật từ "},
      {"not an object", ScriptedResponse::json(200, R"(["has_update", true])"), "Không thể kiểm tra cập nhật từ "},
  };
  for (const auto& c : cases) {
    // Each case serves one answer to the check triggered by the next page load.
    server_.enqueue("GET", kCheck, c.answer);
    const auto before = requests_to(kCheck).size();
    LogCapture logs;
    kiosk->fire_loaded();
    run_for(10s);
    EXPECT_EQ(requests_to(kCheck).size(), before + 1) << c.name;
    EXPECT_TRUE(scripts_with(kiosk, kAvailable).empty()) << c.name;
    EXPECT_EQ(update_lines(logs), "") << c.name;
    if (*c.logged) {
      EXPECT_TRUE(logs.contains(c.logged)) << c.name;
    }
    // Whether the answer is an error or has no newer version, neither an announcement nor this
    // error line appears.
    EXPECT_FALSE(logs.contains("Lỗi check auto update kiosk")) << c.name << ": a failed check is no error here";
  }
}

TEST_F(UpdatesTest, AFailingPageIsLoggedAndAnAbsentUpdaterAsksNothing) {
  pair();
  answer_check(R"({"has_update": true, "latest_version": "2.0.0"})");
  start({.update_check = true});
  auto kiosk = open_windows();
  // The page hook fails after the check has found a version, so the announcement is logged before
  // the script error.
  kiosk->fail_scripts = true;
  LogCapture logs;
  kiosk->fire_loaded();
  run_for(8s);
  EXPECT_TRUE(logs.contains("[KIOSK-UPDATE] >> Phat hien phien ban moi: v2.0.0 (Hien tai: v1.0.122)"));
  EXPECT_TRUE(logs.contains("Lỗi check auto update kiosk: script failed"));

  OptionalComponents components;
  components.updater = false;
  set_optional_components(components);
  kiosk->fire_loaded();
  run_for(10s);
  // Once the updater is removed, a page load asks nothing, and the count stays at the single
  // earlier check.
  EXPECT_EQ(requests_to(kCheck).size(), 1u);
}

TEST_F(UpdatesTest, CheckForUpdatesAsksTheUpdateServerOfTheStation) {
  // The update server is ZAV_API_URL when set, not the frontend server.
  env_.set("ZAV_SERVER_URL", "http://127.0.0.1:1");
  env_.set("ZAV_API_URL", server_.base_url() + "//");
  answer_check(R"({"has_update": true, "latest_version": "1.0.123", "success": "server's own"})");
  start();
  // The server's own "success" value is replaced with true in the returned record.
  EXPECT_EQ(wire(call("check_for_updates")), R"({"has_update": true, "latest_version": "1.0.123", "success": true})");
  ASSERT_EQ(requests_to(kCheck).size(), 1u);
  EXPECT_EQ(requests_to(kCheck)[0].header("User-Agent"), "ZavUpdater/1.0.122 (kiosk_station)");

  server_.enqueue("GET", kCheck, ScriptedResponse::json(404, "{}"));
  const ordered_json failed = call("check_for_updates");
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["has_update"], false);
  // On a 404 the record reports failure, no update, and a message that starts with the status.
  EXPECT_TRUE(failed["message"].get<std::string>().starts_with("Không thể kiểm tra cập nhật: 404")) << failed;

  // Without an updater: the absent records, and no server is asked.
  OptionalComponents components;
  components.updater = false;
  set_optional_components(components);
  EXPECT_EQ(wire(call("check_for_updates")),
            R"({"success": false, "error": "Module updater không khả dụng", "has_update": false})");
  EXPECT_EQ(wire(call("perform_app_update")), R"({"success": false, "error": "Module updater không khả dụng"})");
  // The two calls without an updater make no request, so the total stays at the two earlier
  // checks.
  EXPECT_EQ(requests_to(kCheck).size(), 2u);
}

TEST_F(UpdatesTest, PerformAppUpdateDownloadsWithProgressEventsThenApplies) {
  pair();
  std::string body;
  for (int i = 0; i < 200000; ++i) body += static_cast<char>('A' + i % 26);
  offer_download(body, platform::sha256_hex(body));
  start();
  auto kiosk = open_windows();
  const ordered_json r = call("perform_app_update");
  EXPECT_EQ(r["success"], true) << r;
  EXPECT_EQ(r["is_dev"], true) << "this build is not the packaged program: downloaded, not swapped";
  EXPECT_NE(r["message"].get<std::string>().find(downloaded_path()), std::string::npos) << r;
  EXPECT_EQ(testing::read_text_file(downloaded_path()), body);
  // The file arrives in 65536-byte chunks, and progress is the whole-number part of downloaded *
  // 100 / total. For example, 65536 * 100 / 200000 = 32.768 gives 32, then 65 and 98, and the
  // last, partial chunk gives 100.
  EXPECT_EQ(scripts_with(kiosk, kProgress),
            (std::vector<std::string>{
                "window.dispatchEvent(new CustomEvent('zav_update_progress', { detail: { progress: 32, downloaded: "
                "65536, total: 200000 } }));",
                "window.dispatchEvent(new CustomEvent('zav_update_progress', { detail: { progress: 65, downloaded: "
                "131072, total: 200000 } }));",
                "window.dispatchEvent(new CustomEvent('zav_update_progress', { detail: { progress: 98, downloaded: "
                "196608, total: 200000 } }));",
                "window.dispatchEvent(new CustomEvent('zav_update_progress', { detail: { progress: 100, downloaded: "
                "200000, total: 200000 } }));"}));
}

TEST_F(UpdatesTest, PerformAppUpdateAnswersTheFailures) {
  pair();
  const std::string body = "new program";
  start();
  auto kiosk = open_windows();

  // A download whose digest does not match is refused and removed.
  offer_download(body, std::string(64, 'a'));
  // The error names the computed digest first and the announced digest second, and the mismatched
  // file is deleted.
  EXPECT_EQ(wire(call("perform_app_update")), R"J({"success": false, "error": "Mã băm SHA-256 không khớp ()J" +
                                                  platform::sha256_hex(body) + " != " + std::string(64, 'a') + R"J()"})J");
  EXPECT_FALSE(fs::exists(downloaded_path()));

  answer_check(R"({"has_update": false, "latest_version": "1.0.122"})");
  server_.clear_requests();
  EXPECT_EQ(wire(call("perform_app_update")),
            R"({"success": false, "error": "Không có bản cập nhật mới trên máy chủ"})");
  // When there is no newer version the call stops before downloading anything.
  EXPECT_TRUE(requests_to(kDownload).empty());

  LogCapture logs;
  answer_check(R"({"has_update": true, "latest_version": "1.0.123"})");
  const ordered_json no_url = call("perform_app_update");
  EXPECT_EQ(no_url["success"], false);
  // A check answer with no download_url fails, and the same error text is logged.
  EXPECT_TRUE(logs.contains("Lỗi thực hiện cập nhật: " + no_url["error"].get<std::string>())) << no_url;
}

}  // namespace
}  // namespace zav
