/*
 * Checks a backend for a newer build of the running program, downloads it with SHA-256
 * verification, and replaces and restarts the executable through a detached script.
 * check_for_update asks the server and answers with a JSON record carrying "success".
 * download_update fills in any missing URL, name and hash from such a check, then download_checked
 * streams into a .tmp file, renames it and compares digests. apply_update_and_restart writes a
 * PowerShell or sh script that waits for this process, copies the new file over the executable and
 * starts it again. It launches that script detached, then ends this process. Updater records at
 * info level and above are also appended to updater.log.
 */
#include "desktop_apps/common/updater.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "build_info.h"
#include "core/log.h"
#include "core/result.h"
#include "core/text.h"
#include "desktop_apps/common/api_client.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/process.h"

namespace zav {
namespace fs = std::filesystem;

namespace {

// 64 KiB: the read size when hashing and the size of the pieces written to the temp file during a
// download.
constexpr std::size_t kBlock = 65536;

// Set by this program at start; the restarted copy sets them again itself.
const std::vector<std::string> kCleanedEnv = {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"};

Logger& logger() { return get_logger(UPDATER_LOGGER); }

bool http_url(std::string_view url) { return starts_with(url, "http://") || starts_with(url, "https://"); }

// A member as the log lines show it: True/False/None, texts bare.
std::string shown(const ordered_json& obj, const char* key) {
  if (!obj.contains(key) || obj[key].is_null()) return "None";
  const auto& v = obj[key];
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// An empty string counts as absent, so "download_url": "" means no URL.
std::optional<std::string> text_member(const ordered_json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string()) return std::nullopt;
  const std::string s = obj[key].get<std::string>();
  if (s.empty()) return std::nullopt;
  return s;
}


std::string status_error(const platform::HttpResponse& r, const std::string& url) {
  // Example: status 503 with reason "Service Unavailable" gives "503 Server Error: Service
  // Unavailable for url: <url>"; a 3xx still left after redirects is "Unexpected Status".
  const char* kind = r.status >= 500 ? "Server Error" : r.status >= 400 ? "Client Error" : "Unexpected Status";
  return std::to_string(r.status) + " " + kind + ": " + r.reason + " for url: " + url;
}

// The last path component, whichever separator the server used.
std::string last_component(const std::string& name) {
  // "../../x.exe" gives "x.exe" and "a\\b.exe" gives "b.exe"; with the "." and ".." check in
  // download_checked, the file lands directly in the update folder.
  const auto cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The update folder holds a file that is about to be run: nobody else may write there.
void secure_update_dir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // A link, or anything that is not a directory, is refused before its permissions are touched.
  if (fs::is_symlink(dir, ec) || !fs::is_directory(dir, ec)) {
    throw std::runtime_error("Thư mục cập nhật không hợp lệ: " + dir);
  }
  // replace sets exactly owner read, write and execute, dropping every group and other bit; an
  // error, such as on a folder this user does not own, aborts.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) throw std::runtime_error("Thư mục cập nhật không thuộc người dùng hiện tại: " + dir);
}

// updater.log beside the program's other files; one writer per path in this process.
void attach_file_log(const std::string& path) {
  static std::mutex mu;
  // Paths that already have an observer, so a second updater with the same app code adds no
  // duplicate lines.
  static std::set<std::string>* attached = new std::set<std::string>();
  try {
    std::lock_guard lock(mu);
    if (!attached->insert(path).second) return;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // The observer opens, appends and closes the file for each record, so no handle stays open;
    // write_mu is one static shared by all observers, so writes to any path are serialized.
    add_log_observer([path](const LogRecord& r) {
      // Only this updater's logger at info level or above reaches the file.
      if (r.logger != UPDATER_LOGGER || r.level < LogLevel::info) return;
      static std::mutex write_mu;
      const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
      std::string line = "[" + platform::format_local_time(static_cast<std::int64_t>(now), "%Y-%m-%d %H:%M:%S") +
                         "] [" + level_name(r.level) + "] " + r.message + platform::native_line_end();
      std::lock_guard wl(write_mu);
      if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
      }
    });
  } catch (...) {
  }
}

// Each ' becomes '\'' (close, escaped quote, reopen): it's becomes 'it'\''s'.
std::string sh_literal(std::string_view text) { return "'" + replace_all(text, "'", "'\\''") + "'"; }

}  // namespace

// Collects every run of digits and skips everything else: "v1.2.3-rc4" gives [1,2,3,4], and text
// without digits gives [0].
std::vector<long long> parse_semver(std::string_view v_str) {
  std::vector<long long> out;
  std::size_t i = 0;
  while (i < v_str.size()) {
    if (!std::isdigit(static_cast<unsigned char>(v_str[i]))) {
      ++i;
      continue;
    }
    long long n = 0;
    // Once n passes (LLONG_MAX-9)/10 it becomes LLONG_MAX and stays there for the rest of the run.
    while (i < v_str.size() && std::isdigit(static_cast<unsigned char>(v_str[i]))) {
      // Absurdly long runs saturate instead of overflowing.
      n = n > (LLONG_MAX - 9) / 10 ? LLONG_MAX : n * 10 + (v_str[i] - '0');
      ++i;
    }
    out.push_back(n);
  }
  if (out.empty()) out.push_back(0);
  return out;
}

bool is_newer_version(std::string_view latest_str, std::string_view current_str) {
  const auto latest = parse_semver(latest_str);
  const auto current = parse_semver(current_str);
  // True only when current sorts strictly before latest; a shorter prefix sorts first, so "1.2.0"
  // is newer than "1.2", and equal lists give false.
  return std::lexicographical_compare(current.begin(), current.end(), latest.begin(), latest.end());
}

std::string compute_file_sha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Không mở được tệp: " + path);
  platform::Sha256 digest;
  std::string block(kBlock, '\0');
  // The last short read still counts through gcount; the loop ends once a read reaches end of
  // file.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = in.gcount();
    if (got > 0) digest.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
  }
  // bad() separates a real read error from the fail state every read reaches at end of file.
  if (in.bad()) throw std::runtime_error("Lỗi đọc tệp: " + path);
  return digest.final_hex();
}

// Each quote is doubled, PowerShell's escape inside single quotes: O'Neil becomes 'O''Neil'. The
// typographic quotes are matched as whole sequences, so other multi-byte text passes through
// unchanged.
std::string powershell_literal(std::string_view text) {
  // PowerShell ends a single-quoted string at any of these quote characters.
  std::string out = "'";
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool quote = false;
    std::size_t len = 1;
    if (text[pos] == '\'') {
      quote = true;
    } else {
      for (std::string_view q : {"\u2018", "\u2019", "\u201A", "\u201B"}) {
        if (text.substr(pos, q.size()) == q) {
          quote = true;
          len = q.size();
          break;
        }
      }
    }
    const std::string_view piece = text.substr(pos, len);
    out.append(piece);
    if (quote) out.append(piece);
    pos += len;
  }
  return out + "'";
}

std::string windows_arguments_line(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& arg : args) {
    if (!line.empty()) line.push_back(' ');
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line.push_back('"');
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line.push_back(c);
    }
    line.append(backslashes * 2, '\\');
    line.push_back('"');
  }
  return line;
}

// Every value is embedded as a single-quoted literal. The script waits up to 4 s for the pid and
// force-stops it if still alive, then stops every process with the executable's name and waits 1
// s. It then tries the copy up to 15 times, 500 ms apart, deletes the new file, clears the listed
// variables, starts the target and deletes itself.
std::string powershell_swap_script(const SwapScriptValues& v) {
  std::string names;
  for (const auto& n : kCleanedEnv) names += (names.empty() ? "" : ", ") + powershell_literal(n);
  std::string s;
  s += "$ErrorActionPreference = 'SilentlyContinue'\n";
  // A number, so it needs no quoting.
  s += "$pidWait = " + std::to_string(v.pid_wait) + "\n";
  s += "$targetExe = " + powershell_literal(v.target_exe) + "\n";
  s += "$newFile = " + powershell_literal(v.new_file) + "\n";
  s += "$exeName = " + powershell_literal(v.exe_name) + "\n";
  s += "$workDir = " + powershell_literal(v.work_dir) + "\n";
  s += "try { Wait-Process -Id $pidWait -Timeout 4 } catch {}\n";
  s += "if (Get-Process -Id $pidWait -ErrorAction SilentlyContinue) { Stop-Process -Id $pidWait -Force "
       "-ErrorAction SilentlyContinue }\n";
  // Matches by process name, the executable's stem, so other running copies are stopped as well.
  s += "Get-Process -Name $exeName -ErrorAction SilentlyContinue | Stop-Process -Force -ErrorAction "
       "SilentlyContinue\n";
  s += "Start-Sleep -Seconds 1\n";
  // With no new file there is no copy, but the existing target is still restarted.
  s += "if (Test-Path -LiteralPath $newFile) {\n";
  s += "  for ($i = 0; $i -lt 15; $i++) {\n";
  s += "    try { Copy-Item -LiteralPath $newFile -Destination $targetExe -Force -ErrorAction Stop; break }\n";
  s += "    catch { Start-Sleep -Milliseconds 500 }\n";
  s += "  }\n";
  s += "  Remove-Item -LiteralPath $newFile -Force -ErrorAction SilentlyContinue\n";
  s += "}\n";
  s += "$cleanNames = @(" + names + ")\n";
  s += "Get-ChildItem Env: | Where-Object { $cleanNames -contains $_.Name } | ForEach-Object {\n";
  s += "  Remove-Item -LiteralPath ('Env:' + $_.Name) -ErrorAction SilentlyContinue\n";
  s += "  [System.Environment]::SetEnvironmentVariable($_.Name, $null, 'Process')\n";
  s += "}\n";
  s += "if (Test-Path -LiteralPath $targetExe) {\n";
  s += "  $start = New-Object System.Diagnostics.ProcessStartInfo\n";
  s += "  $start.FileName = $targetExe\n";
  s += "  $start.WorkingDirectory = $workDir\n";
  s += "  $start.UseShellExecute = $true\n";
  // Arguments is one command line, so extra_args is first joined with Windows quoting and then
  // wrapped as a PowerShell literal.
  if (!v.extra_args.empty()) s += "  $start.Arguments = " + powershell_literal(windows_arguments_line(v.extra_args)) + "\n";
  s += "  [void][System.Diagnostics.Process]::Start($start)\n";
  s += "}\n";
  // $PSCommandPath is the script's own path.
  s += "Remove-Item -LiteralPath $PSCommandPath -Force -ErrorAction SilentlyContinue\n";
  return s;
}

// Waits up to 40 checks of 0.1 s (4 s) for the pid, kills it with -9, then stages and swaps the
// file up to 15 times, 0.5 s apart; each extra argument is quoted separately.
std::string posix_swap_script(const SwapScriptValues& v) {
  std::string args;
  for (const auto& a : v.extra_args) args += " " + sh_literal(a);
  std::string s;
  s += "#!/bin/sh\n";
  s += "pid_wait=" + std::to_string(v.pid_wait) + "\n";
  s += "target_exe=" + sh_literal(v.target_exe) + "\n";
  s += "new_file=" + sh_literal(v.new_file) + "\n";
  s += "work_dir=" + sh_literal(v.work_dir) + "\n";
  // The staged copy sits beside the target, so mv is a rename within one directory.
  s += "staged=\"$target_exe.zav-new\"\n";
  s += "i=0\n";
  s += "while kill -0 \"$pid_wait\" 2>/dev/null && [ \"$i\" -lt 40 ]; do sleep 0.1; i=$((i + 1)); done\n";
  s += "if kill -0 \"$pid_wait\" 2>/dev/null; then kill -9 \"$pid_wait\" 2>/dev/null; fi\n";
  s += "sleep 1\n";
  s += "if [ -f \"$new_file\" ]; then\n";
  s += "  n=0\n";
  s += "  while [ \"$n\" -lt 15 ]; do\n";
  // A new file renamed over the old one: a running executable cannot be written to.
  s += "    if cp -f -- \"$new_file\" \"$staged\" && chmod 755 \"$staged\" && mv -f -- \"$staged\" "
       "\"$target_exe\"; then break; fi\n";
  s += "    n=$((n + 1))\n";
  s += "    sleep 0.5\n";
  s += "  done\n";
  // Also clears a staged copy left by a loop that gave up after 15 tries.
  s += "  rm -f -- \"$staged\" \"$new_file\"\n";
  s += "fi\n";
  // Unquoted: the names are fixed constants.
  for (const auto& n : kCleanedEnv) s += "unset " + n + "\n";
  s += "if [ -f \"$target_exe\" ]; then\n";
  // Runs in a backgrounded subshell with all streams on /dev/null, so the restarted program
  // outlives the script and the cd leaves the script's own directory alone.
  s += "  (cd -- \"$work_dir\" && exec \"$target_exe\"" + args + ") </dev/null >/dev/null 2>&1 &\n";
  s += "fi\n";
  s += "rm -f -- \"$0\"\n";
  return s;
}

ZavAppUpdater::ZavAppUpdater(std::string app_code, std::string current_version, std::string display_name,
                             std::optional<std::string> base_url)
    : app_code_(std::move(app_code)) {
  // An empty version becomes "1.0.0"; leading v or V letters are then removed, so "v2.1" becomes
  // "2.1" and "vV" becomes "".
  current_version_ = trim(current_version.empty() ? std::string("1.0.0") : current_version);
  current_version_.erase(0, current_version_.find_first_not_of("vV") == std::string::npos
                                ? current_version_.size()
                                : current_version_.find_first_not_of("vV"));
  display_name_ = display_name.empty() ? app_code_ : display_name;
  std::string url = base_url && !base_url->empty() ? *base_url : resolve_backend_url();
  while (!url.empty() && url.back() == '/') url.pop_back();
  base_url_ = url;
  // Created here without checks; secure_update_dir runs again before each download and each apply.
  update_dir_ = (fs::path(platform::temp_dir()) / "zav_updater").string();
  std::error_code ec;
  fs::create_directories(update_dir_, ec);
  runtime_.packaged = build::packaged;
  logger().set_level(LogLevel::info);
  attach_file_log(log_file());
}

std::string ZavAppUpdater::log_file() const {
  // LOCALAPPDATA when set and non-empty, otherwise the home directory.
  std::string base = platform::get_env("LOCALAPPDATA").value_or("");
  if (base.empty()) base = platform::home_dir();
  // Checked in order: a code containing both "officer" and "kiosk" uses ZavOfficerWidget; a code
  // with neither uses ZavHardwareAgent.
  const char* folder = app_code_.find("officer") != std::string::npos ? "ZavOfficerWidget"
                       : app_code_.find("kiosk") != std::string::npos ? "ZavKioskStation"
                                                                       : "ZavHardwareAgent";
  return (fs::path(base) / folder / "updater.log").string();
}

ordered_json ZavAppUpdater::check_for_update() noexcept {
  std::string url;
  try {
    // App code and version are percent-encoded into the query string.
    url = base_url_ + "/api/v1/apps/check-update/?app_code=" + percent_encode(app_code_) +
          "&current_version=" + percent_encode(current_version_) +
          // The server must not offer the Windows executable to the Linux build.
          "&platform=" + (platform::is_windows() ? "WINDOWS" : "LINUX");
    logger().info("[" + app_code_ + "] Kiem tra cap nhat: url=" + url + ", current_version=" + current_version_);
    // Checked on the full URL because base_url_ comes from the caller or from resolve_backend_url.
    if (!http_url(url)) {
      return ordered_json{{"success", false},
                          {"has_update", false},
                          {"error", "URL cập nhật không an toàn (chỉ chấp nhận HTTP/HTTPS)"},
                          {"message", "URL không hợp lệ."}};
    }
    platform::HttpRequest req;
    req.url = url;
    req.headers = {{"User-Agent", "ZavUpdater/" + current_version_ + " (" + app_code_ + ")"}};
    req.timeout_seconds = 5;
    req.follow_redirects = true;
    const auto resp = platform::http_request(req);
    // On 200 the server's own fields are kept and "success" is forced to true; a non-object body
    // throws into the catch and becomes a failure record.
    if (resp.status == 200) {
      ordered_json data = parse_json(resp.body);
      if (!data.is_object()) throw std::runtime_error("Phản hồi của máy chủ không phải đối tượng JSON");
      data["success"] = true;
      logger().info("[" + app_code_ + "] Ket qua may chu: has_update=" + shown(data, "has_update") +
                    ", latest_version=" + shown(data, "latest_version"));
      return data;
    }
    // Another 2xx, for example 204, is read as "no update", with the current version reported as
    // the latest.
    if (resp.status >= 200 && resp.status < 300) {
      return ordered_json{{"success", true},
                          {"has_update", false},
                          {"current_version", current_version_},
                          {"latest_version", current_version_},
                          {"message", "Bạn đang sử dụng phiên bản mới nhất (v" + current_version_ + ")."}};
    }
    throw std::runtime_error(status_error(resp, url));
  } catch (const std::exception& e) {
    const std::string error = e.what();
    // Logging is guarded too, so a throw here cannot end this noexcept method; url is empty if
    // building it threw.
    try {
      logger().warning("[" + app_code_ + "] Không thể kiểm tra cập nhật từ " + url + ": " + error);
    } catch (...) {
    }
    return ordered_json{{"success", false},
                        {"has_update", false},
                        {"error", error},
                        {"message", "Không thể kiểm tra cập nhật: " + error}};
  } catch (...) {
    return ordered_json{{"success", false},
                        {"has_update", false},
                        {"error", "unknown error"},
                        {"message", "Không thể kiểm tra cập nhật: unknown error"}};
  }
}

ordered_json ZavAppUpdater::download_update(std::optional<std::string> download_url,
                                            std::optional<std::string> file_name,
                                            std::optional<std::string> expected_sha256,
                                            UpdateProgress progress_callback) {
  // Without a URL a fresh check supplies one; the check's file name and hash fill only the values
  // the caller left unset.
  if (!download_url || download_url->empty()) {
    const ordered_json check = check_for_update();
    if (!check.contains("has_update") || !json_truthy(check["has_update"])) {
      return failure_record("Không có bản cập nhật mới trên máy chủ");
    }
    download_url = text_member(check, "download_url");
    if (!file_name) file_name = text_member(check, "file_name");
    if (!expected_sha256) expected_sha256 = text_member(check, "sha256");
    // This throw sits outside the try below, so it reaches the caller as an exception instead of a
    // failure record.
    if (!download_url) throw std::runtime_error("Máy chủ báo có bản cập nhật nhưng không có địa chỉ tải về");
  }
  try {
    return download_checked(*download_url, file_name, expected_sha256, progress_callback);
  } catch (const std::exception& e) {
    return failure_record(e.what());
  } catch (...) {
    return failure_record("unknown error");
  }
}

ordered_json ZavAppUpdater::download_checked(const std::string& download_url,
                                             const std::optional<std::string>& file_name,
                                             const std::optional<std::string>& expected_sha256,
                                             const UpdateProgress& progress) {
  // A URL starting with "/" is relative to the backend: "/media/app.exe" becomes base_url_ +
  // "/media/app.exe".
  const std::string url = starts_with(download_url, "/") ? base_url_ + download_url : download_url;
  std::string name = last_component(file_name.value_or(""));
  // Example: app code "kiosk" falls back to "kiosk_update.exe".
  if (name.empty() || name == "." || name == "..") name = app_code_ + "_update.exe";
  const std::string final_path = (fs::path(update_dir_) / name).string();
  const std::string tmp_path = final_path + ".tmp";
  if (!http_url(url)) return failure_record("URL tải về không an toàn (chỉ chấp nhận HTTP/HTTPS)");
  // Without a hash nothing is downloaded, and nothing on disk changes.
  if (!expected_sha256 || trim(*expected_sha256).empty()) {
    return failure_record("Máy chủ không cung cấp mã băm SHA-256: không tải bản cập nhật chưa xác minh được");
  }
  secure_update_dir(update_dir_);

  std::ofstream out(tmp_path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Không tạo được tệp tạm: " + tmp_path);
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  bool head_seen = false;
  std::string block;
  // Progress is reported only when Content-Length was known: 98304 of 196608 bytes gives
  // floor(50.0) = 50, capped at 100.
  auto flush_block = [&](std::string_view bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("Lỗi ghi tệp tạm: " + tmp_path);
    done += bytes.size();
    if (progress && total > 0) {
      const double pct = static_cast<double>(done) / static_cast<double>(total) * 100.0;
      progress(static_cast<int>(std::min(100.0, std::floor(pct))), done, total);
    }
  };
  platform::HttpRequest req;
  req.url = url;
  req.headers = {{"User-Agent", "ZavUpdater/" + current_version_}};
  req.timeout_seconds = 40;
  req.follow_redirects = true;
  // The status and length are read once, at the first chunk; a non-2xx status throws before that
  // chunk is buffered. A missing, unparsable or zero length leaves total at 0.
  req.body_sink = [&](const platform::HttpResponse& head, std::string_view chunk) {
    if (!head_seen) {
      head_seen = true;
      if (head.status < 200 || head.status >= 300) throw std::runtime_error(status_error(head, url));
      if (auto len = head.header("Content-Length")) {
        if (auto n = parse_whole_number(trim(*len)); n && *n > 0) total = static_cast<std::uint64_t>(*n);
      }
    }
    // Chunks are buffered and written in exact kBlock pieces; the remainder is written after the
    // request returns.
    block.append(chunk);
    while (block.size() >= kBlock) {
      flush_block(std::string_view(block).substr(0, kBlock));
      block.erase(0, kBlock);
    }
  };
  const auto resp = platform::http_request(req);
  // Also covers a response with no body, where the sink never ran.
  if (resp.status < 200 || resp.status >= 300) throw std::runtime_error(status_error(resp, url));
  if (!block.empty()) flush_block(block);
  out.close();
  if (!out) throw std::runtime_error("Lỗi ghi tệp tạm: " + tmp_path);

  std::error_code ec;
  // Any earlier file of the same name goes first; a rename error throws to download_update.
  fs::remove(final_path, ec);
  fs::rename(tmp_path, final_path);
  // Hashed after the rename, and deleted on a mismatch, so no unverified file stays under the
  // final name; the comparison ignores case.
  const std::string actual = compute_file_sha256(final_path);
  const std::string expected = trim(*expected_sha256);
  if (to_lower_ascii(actual) != to_lower_ascii(expected)) {
    fs::remove(final_path, ec);
    return failure_record("Mã băm SHA-256 không khớp (" + actual + " != " + expected + ")");
  }
  logger().info("[" + app_code_ + "] Da tai ban cap nhat: " + final_path);
  // Both keys hold the same path; apply_update_and_restart accepts either.
  return ordered_json{{"success", true}, {"temp_file", final_path}, {"file_path", final_path}};
}

ordered_json ZavAppUpdater::apply_update_and_restart(const ordered_json& download_result,
                                                     const std::vector<std::string>& extra_args) noexcept {
  std::string path;
  // temp_file wins; if both are missing the empty path yields the "does not exist" failure.
  if (auto t = text_member(download_result, "temp_file")) {
    path = *t;
  } else if (auto f = text_member(download_result, "file_path")) {
    path = *f;
  }
  return apply_update_and_restart(path, extra_args);
}

ordered_json ZavAppUpdater::apply_update_and_restart(const std::string& new_file_path,
                                                     const std::vector<std::string>& extra_args) noexcept {
  std::string script;
  try {
    std::error_code ec;
    if (new_file_path.empty() || !fs::exists(new_file_path, ec)) return failure_record("Tệp cập nhật không tồn tại");
    // Unpacked builds keep the downloaded file and replace nothing, returning success with
    // "is_dev".
    if (!runtime_.packaged) {
      logger().info("[" + app_code_ + "] Che do ma nguon: ban cap nhat da tai ve " + new_file_path +
                    " (khong thay the, khong khoi dong lai)");
      return ordered_json{
          {"success", true},
          {"is_dev", true},
          {"message", "Ứng dụng đang chạy ở chế độ mã nguồn (phát triển), không thể tự thay thế tệp thực thi. "
                      "Bản cập nhật mới (.EXE) đã được tải về thành công tại:\n" +
                          new_file_path +
                          "\n\nĐể tự động thay thế và khởi động lại, vui lòng chạy ứng dụng từ tệp thực thi đã "
                          "đóng gói (.EXE)."}};
    }
    // Non-empty runtime_ fields take precedence over the platform's executable path and process
    // id.
    const std::string exe = runtime_.executable_path.empty() ? platform::executable_path() : runtime_.executable_path;
    if (exe.empty()) throw std::runtime_error("không xác định được tệp thực thi đang chạy");
    const fs::path exe_path = fs::absolute(exe);
    const long pid = runtime_.pid ? runtime_.pid : platform::current_process_id();
    SwapScriptValues v;
    v.pid_wait = pid;
    v.target_exe = exe_path.string();
    v.new_file = fs::absolute(new_file_path).string();
    // The stem, so "C:\\apps\\kiosk.exe" gives "kiosk", the name the PowerShell script stops.
    v.exe_name = exe_path.stem().string();
    v.work_dir = exe_path.parent_path().string();
    v.extra_args = extra_args;
    const bool windows = platform::is_windows();
    secure_update_dir(update_dir_);
    // App code and pid in the name, for example apply_update_kiosk_4242.ps1, keep two programs or
    // runs from sharing one script.
    script = (fs::path(update_dir_) /
              ("apply_update_" + app_code_ + "_" + std::to_string(pid) + (windows ? ".ps1" : ".sh")))
                 .string();
    // Windows PowerShell reads a script without a byte-order mark in the ANSI code
    // page, which would garble non-ASCII paths.
    platform::write_file_atomic(script, windows ? "\xEF\xBB\xBF" + powershell_swap_script(v) : posix_swap_script(v),
                                platform::FileMode::owner_only);
    platform::DetachedStart start;
    start.argv = windows ? std::vector<std::string>{"powershell.exe", "-NoProfile", "-WindowStyle", "Hidden",
                                                    "-ExecutionPolicy", "Bypass", "-File", script}
                         : std::vector<std::string>{"/bin/sh", script};
    start.working_dir = platform::temp_dir();
    start.drop_env = kCleanedEnv;
    try {
      platform::start_detached(start);
    } catch (const std::exception& e) {
      logger().error("[" + app_code_ + "] Khởi chạy tiến trình cập nhật PowerShell thất bại: " + e.what());
      fs::remove(script, ec);
      return failure_record(std::string("Không thể khởi chạy tiến trình cập nhật: ") + e.what());
    }
    logger().info("[" + app_code_ + "] Da khoi chay tien trinh cap nhat, thoat de thay the: " + v.target_exe);
  } catch (const std::exception& e) {
    if (!script.empty()) {
      std::error_code ec;
      fs::remove(script, ec);
    }
    return failure_record(e.what());
  } catch (...) {
    return failure_record("unknown error");
  }
  // A pause before ending so the detached start can take hold; a settle hook replaces the 300 ms
  // wait.
  if (runtime_.settle) {
    runtime_.settle();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // With an exit hook, the success record is returned only if the hook returns.
  if (runtime_.exit) {
    runtime_.exit(0);
    return ordered_json{{"success", true}};
  }
  // At once: no exit handlers, no clean-up; the system frees the handles, the
  // single-instance lock included, so the restarted copy becomes the first one.
  std::cout.flush();
  // std::_Exit flushes nothing itself, hence the explicit flushes.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace zav
