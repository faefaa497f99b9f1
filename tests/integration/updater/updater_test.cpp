// The updater against a local backend: the check answers, the download with its
// progress and digest check, and the swap of a dummy program in a temporary folder.
#include "desktop_apps/common/updater.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/crypto.h"
#include "support/http_server.h"
#include "support/test_env.h"

// environ is passed to posix_spawn, so the sleep child gets this process's environment.
extern char** environ;

namespace zav {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::LocalHttpServer;
using testing::ScriptedResponse;

class UpdaterTest : public ::testing::Test {
 protected:
  // TMPDIR and LOCALAPPDATA point at the temp folder, so the update folder and updater.log land
  // there.
  UpdaterTest() {
    env_.set("TMPDIR", tmp_.str());
    env_.set("LOCALAPPDATA", tmp_.file("appdata"));
  }
  ZavAppUpdater updater(const std::string& base = "") {
    // Every updater here claims version 1.0.122 of kiosk_station. An empty base means the local
    // server.
    return ZavAppUpdater("kiosk_station", "1.0.122", "ZAV Kiosk Station", base.empty() ? server_.base_url() : base);
  }
  static ScriptedResponse file_answer(const std::string& body) {
    ScriptedResponse r;
    r.content_type = "application/octet-stream";
    r.body = body;
    return r;
  }
  static std::string payload(std::size_t n) {
    std::string s;
    // Bytes follow i × 7 mod 251, a fixed pattern in which neighbouring bytes differ, so any
    // misplaced block would change the digest.
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i * 7 % 251);
    return s;
  }

  testing::TempDir tmp_{"zav-updater"};
  testing::EnvGuard env_;
  LocalHttpServer server_;
};

TEST_F(UpdaterTest, CheckAnswers) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    const char* want;  // wire form of the result
  };
  // In newer, the server's own success false is overwritten with true in place, so success stays
  // the first key. In same there is no success key, so it is appended last. A 204 with no body
  // gets a full record built from the current version.
  const Case cases[] = {
      {"newer", ScriptedResponse::json(200, R"({"success": false, "has_update": true, "latest_version": "1.0.130",
         "download_url": "/media/apps/kiosk.exe", "file_name": "kiosk.exe", "sha256": "AB"})"),
       R"({"success": true, "has_update": true, "latest_version": "1.0.130", "download_url": "/media/apps/kiosk.exe", )"
       R"("file_name": "kiosk.exe", "sha256": "AB"})"},
      {"same", ScriptedResponse::json(200, R"({"has_update": false, "latest_version": "1.0.122"})"),
       R"({"has_update": false, "latest_version": "1.0.122", "success": true})"},
      {"no content", ScriptedResponse::json(204, ""),
       R"({"success": true, "has_update": false, "current_version": "1.0.122", "latest_version": "1.0.122", )"
       R"("message": "Bạn đang sử dụng phiên bản mới nhất (v1.0.122)."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue("GET", "/api/v1/apps/check-update/", c.answer);
    EXPECT_EQ(to_wire_json(updater().check_for_update(), false), c.want);
  }
  // The last request carries the app code, current version and platform in the query, and a
  // User-Agent naming both the version and the app.
  const auto req = server_.requests().back();
  EXPECT_EQ(req.query, "app_code=kiosk_station&current_version=1.0.122&platform=LINUX");
  EXPECT_EQ(req.header("User-Agent"), "ZavUpdater/1.0.122 (kiosk_station)");

  // Failures: error statuses, a body that is not an object, nobody listening.
  for (const auto& answer : {ScriptedResponse::json(404, "{}"), ScriptedResponse::json(500, "oops"),
                             ScriptedResponse::json(200, "[1, 2]"), ScriptedResponse::json(200, "{broken")}) {
    server_.enqueue("GET", "/api/v1/apps/check-update/", answer);
    // Each failure answer yields success false, has_update false, and a message made of the fixed
    // prefix followed by the error text.
    const auto r = updater().check_update();
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["has_update"], false);
    EXPECT_TRUE(r["message"].get<std::string>().starts_with("Không thể kiểm tra cập nhật: ")) << r.dump();
    EXPECT_EQ(r["message"], "Không thể kiểm tra cập nhật: " + r["error"].get<std::string>());
  }
  {
    // A server stopped right after taking its port gives a URL that nobody listens on.
    LocalHttpServer gone;
    const std::string url = gone.base_url();
    gone.stop();
    EXPECT_EQ(updater(url).check_for_update()["success"], false);
  }
  const auto before = server_.request_count();
  // A base with no http or https scheme is refused before any request, so the count stays the
  // same.
  EXPECT_EQ(to_wire_json(updater("127.0.0.1:1").check_for_update(), false),
            R"J({"success": false, "has_update": false, "error": "URL cập nhật không an toàn (chỉ chấp nhận )J"
            R"J(HTTP/HTTPS)", "message": "URL không hợp lệ."})J");
  EXPECT_EQ(server_.request_count(), before);

  // Every information record also went to updater.log.
  const std::string log = testing::read_text_file(tmp_.file("appdata/ZavKioskStation/updater.log"));
  // The log sits in ZavKioskStation under LOCALAPPDATA, and each check logs the full URL with its
  // query.
  EXPECT_NE(log.find("] [INFO] [kiosk_station] Kiem tra cap nhat: url=" + server_.base_url() +
                     "/api/v1/apps/check-update/?app_code=kiosk_station&current_version=1.0.122&platform=LINUX, "
                     "current_version=1.0.122\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] [WARNING] [kiosk_station] Không thể kiểm tra cập nhật từ "), std::string::npos);
  std::size_t lines = 0;
  for (auto p = log.find("Kiem tra cap nhat: url="); p != std::string::npos; p = log.find("Kiem tra cap nhat: url=", p + 1)) {
    ++lines;
  }
  // Three scripted answers, four failure answers, the stopped server and the refused URL make nine
  // checks, each logged once.
  EXPECT_EQ(lines, 9u) << "one line per check, however many updater objects were made";
}

TEST_F(UpdaterTest, DownloadWithProgressAndDigest) {
  const std::string body = payload(200000);
  server_.on("GET", "/media/apps/kiosk.exe", file_answer(body));
  std::vector<std::tuple<int, std::uint64_t, std::uint64_t>> calls;
  auto u = updater();
  // The relative URL is joined to the base. The folder parts of the file name, after both / and
  // \\, are stripped, so the file lands as kiosk.exe in update_dir. The digest is accepted in
  // uppercase and with leading spaces.
  const auto r = u.download_update("/media/apps/kiosk.exe", "../../evil/dir\\kiosk.exe",
                                   "  " + [&] {
                                     std::string h = platform::sha256_hex(body);
                                     for (auto& c : h) c = static_cast<char>(std::toupper(c));
                                     return h;
                                   }(),
                                   [&](int pct, std::uint64_t done, std::uint64_t total) {
                                     calls.emplace_back(pct, done, total);
                                   });
  const std::string path = (fs::path(u.update_dir()) / "kiosk.exe").string();
  ASSERT_EQ(to_wire_json(r, false),
            R"({"success": true, "temp_file": ")" + path + R"(", "file_path": ")" + path + R"("})");
  EXPECT_EQ(testing::read_text_file(path), body);
  // No .tmp file may remain after a successful download.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  ASSERT_EQ(calls.size(), 4u);  // 3 full blocks of 64 KiB and the rest
  // The percentage is done × 100 / total rounded down: 65536 gives 32, 131072 gives 65, 196608
  // gives 98, and 200000 gives 100.
  EXPECT_EQ(calls[0], std::make_tuple(32, std::uint64_t{65536}, std::uint64_t{200000}));
  EXPECT_EQ(calls[2], std::make_tuple(98, std::uint64_t{196608}, std::uint64_t{200000}));
  EXPECT_EQ(calls[3], std::make_tuple(100, std::uint64_t{200000}, std::uint64_t{200000}));
  // Download requests send a User-Agent without the app code.
  EXPECT_EQ(server_.requests().back().header("User-Agent"), "ZavUpdater/1.0.122");
  // The update folder must be readable, writable and searchable by its owner only.
  EXPECT_EQ(fs::status(u.update_dir()).permissions() & fs::perms::all, fs::perms::owner_all);

  // A wrong digest: refused and the file removed.
  const auto bad = u.download_update(server_.base_url() + "/media/apps/kiosk.exe", "kiosk.exe", std::string(64, 'a'));
  EXPECT_EQ(bad["success"], false);
  // The message sets the computed lowercase digest against the given one, and the mismatching file
  // is removed.
  EXPECT_EQ(bad["error"], "Mã băm SHA-256 không khớp (" + platform::sha256_hex(body) + " != " + std::string(64, 'a') + ")");
  EXPECT_FALSE(fs::exists(path));

  // No digest at all: nothing is fetched.
  const auto n = server_.request_count();
  // Without a digest the download is refused before any request is made.
  const auto none = u.download_update("/media/apps/kiosk.exe", "kiosk.exe", std::nullopt);
  EXPECT_EQ(none["success"], false);
  EXPECT_EQ(server_.request_count(), n);
  EXPECT_EQ(u.download_update("ftp://host/kiosk.exe", "k", "ab")["error"],
            "URL tải về không an toàn (chỉ chấp nhận HTTP/HTTPS)");
  server_.on("GET", "/media/missing.exe", ScriptedResponse::json(404, "{}"));
  // A 404 with an empty file name fails and leaves no kiosk_station_update.exe behind.
  EXPECT_EQ(u.download_update("/media/missing.exe", "", "ab")["success"], false);
  EXPECT_FALSE(fs::exists(fs::path(u.update_dir()) / "kiosk_station_update.exe"));
}

TEST_F(UpdaterTest, DownloadWithoutLengthAndThroughTheCheck) {
  const std::string body = payload(100000);
  ScriptedResponse raw;
  // A hand-written response with no Content-Length ends its body by closing the connection, so the
  // total size is unknown.
  raw.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
  server_.on("GET", "/media/apps/kiosk.exe", raw);
  server_.enqueue("GET", "/api/v1/apps/check-update/",
                  ScriptedResponse::json(200, R"({"has_update": true, "latest_version": "1.0.130", "download_url": "/media/apps/kiosk.exe", "file_name": "kiosk-1.0.130.exe", "sha256": ")" +
                                                  platform::sha256_hex(body) + R"("})"));
  int calls = 0;
  auto u = updater();
  // With no arguments the updater runs a check first and takes the URL, file name and digest from
  // its answer.
  const auto r = u.download_update(std::nullopt, std::nullopt, std::nullopt, [&](int, std::uint64_t, std::uint64_t) { ++calls; });
  EXPECT_EQ(r["success"], true) << r.dump();
  // Progress is reported only when a length is known.
  EXPECT_EQ(calls, 0) << "no progress without a length";
  EXPECT_EQ(testing::read_text_file((fs::path(u.update_dir()) / "kiosk-1.0.130.exe").string()), body);

  server_.enqueue("GET", "/api/v1/apps/check-update/", ScriptedResponse::json(200, R"({"has_update": false})"));
  // has_update false gives an error record, while has_update true with no download fields throws
  // instead.
  EXPECT_EQ(u.download_update()["error"], "Không có bản cập nhật mới trên máy chủ");
  server_.enqueue("GET", "/api/v1/apps/check-update/", ScriptedResponse::json(200, R"({"has_update": true})"));
  EXPECT_THROW(u.download_update(), std::runtime_error);
}

// The packaged program's swap on Linux: a dummy program in a temporary folder is
// replaced by the downloaded one, which then starts in that folder.
TEST_F(UpdaterTest, ApplyReplacesTheProgramAndStartsIt) {
  auto u = updater();
  // A missing file path and an object without temp_file both give the same error.
  EXPECT_EQ(u.apply_update_and_restart(tmp_.file("nothing.exe"))["error"], "Tệp cập nhật không tồn tại");
  EXPECT_EQ(u.apply_update_and_restart(ordered_json::object())["error"], "Tệp cập nhật không tồn tại");

  const std::string app_dir = tmp_.file("app dir");
  fs::create_directories(app_dir);
  const std::string exe = app_dir + "/zav-kiosk-station";
  testing::write_text_file(exe, "#!/bin/sh\necho old\n");
  const std::string downloaded = tmp_.file("new.bin");
  const std::string marker = app_dir + "/started.txt";
  // The new program writes each of its arguments followed by |, then its working folder, to
  // started.txt in the folder it runs in.
  testing::write_text_file(downloaded, "#!/bin/sh\nprintf '%s|' \"$@\" > started.txt\npwd >> started.txt\n");

  // Source-run mode: nothing happens but the record.
  u.set_runtime({false, exe, 0, {}, {}});
  // The record form is accepted, and the message names its temp_file path.
  const auto dev = u.apply_update_and_restart(ordered_json{{"temp_file", downloaded}, {"file_path", "x"}});
  EXPECT_EQ(dev["success"], true);
  EXPECT_EQ(dev["is_dev"], true);
  EXPECT_NE(dev["message"].get<std::string>().find("Bản cập nhật mới (.EXE) đã được tải về thành công tại:\n" + downloaded +
                                                   "\n\nĐể tự động thay thế"),
            std::string::npos);

  // The "running program": a child that ends when the updater ends this process.
  pid_t old_pid = -1;
  // sleep 30 stands in for the running program whose pid the updater is given.
  const char* argv[] = {"/bin/sleep", "30", nullptr};
  ASSERT_EQ(posix_spawn(&old_pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int exit_code = -1;
  // The exit hook records the exit code and ends the sleep child, so that pid is gone once the
  // updater asks this process to exit.
  u.set_runtime({true, exe, static_cast<long>(old_pid),
                 [&](int code) {
                   exit_code = code;
                   ::kill(old_pid, SIGTERM);
                   ::waitpid(old_pid, nullptr, 0);
                 },
                 [] {}});
  // An argument containing a space must reach the new program as one argument, as the marker check
  // shows.
  const auto applied = u.apply_update_and_restart(downloaded, {"--server", "http://a b"});
  EXPECT_EQ(applied["success"], true) << applied.dump();
  EXPECT_EQ(exit_code, 0);
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  // The marker appears when printf runs, before pwd appends its line; the short wait lets that
  // second line arrive.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(marker)) << "the new program did not start";
  // app dir contains a space, so the working folder is also checked to come through intact.
  EXPECT_EQ(testing::read_text_file(marker), "--server|http://a b|" + app_dir + "\n");
  EXPECT_EQ(testing::read_text_file(exe).substr(0, 9), "#!/bin/sh");
  EXPECT_NE(testing::read_text_file(exe).find("started.txt"), std::string::npos) << "replaced by the new file";
  // The downloaded file and the .zav-new staging file must both be gone after the swap.
  EXPECT_FALSE(fs::exists(downloaded));
  EXPECT_FALSE(fs::exists(exe + ".zav-new"));
  // The swap script is named after the old pid and must disappear within 40 × 50 ms = 2 s.
  for (int i = 0; i < 40 && fs::exists(fs::path(u.update_dir()) / ("apply_update_kiosk_station_" + std::to_string(old_pid) + ".sh")); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(fs::exists(fs::path(u.update_dir()) / ("apply_update_kiosk_station_" + std::to_string(old_pid) + ".sh")));
}

}  // namespace
}  // namespace zav
