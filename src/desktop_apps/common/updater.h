#pragma once
// Self-update from the backend: ask whether a newer version exists, download it with
// its SHA-256 checked, swap it in place of the running executable and restart.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

namespace zav {

inline constexpr const char* UPDATER_LOGGER = "zav.updater";

// Every run of decimal digits as a number, in order; (0) when there is none.
std::vector<long long> parse_semver(std::string_view v_str);
bool is_newer_version(std::string_view latest_str, std::string_view current_str);
// Lower-case hex SHA-256 of a file, read in 64 KiB blocks. Throws on read errors.
std::string compute_file_sha256(const std::string& path);

// (percent 0..100, bytes so far, bytes announced)
using UpdateProgress = std::function<void(int, std::uint64_t, std::uint64_t)>;

// What the swap script needs; the values go into quoted literals.
struct SwapScriptValues {
  long pid_wait = 0;
  std::string target_exe;
  std::string new_file;
  std::string exe_name;  // without extension
  std::string work_dir;
  std::vector<std::string> extra_args;
};

// The PowerShell swap script (Windows) and its POSIX sh counterpart.
std::string powershell_swap_script(const SwapScriptValues& v);
std::string posix_swap_script(const SwapScriptValues& v);
// "'" + text with every single quote (and its typographic look-alikes) doubled + "'".
std::string powershell_literal(std::string_view text);
// The arguments joined for a Windows command line, each quoted as the C runtime reads it back.
std::string windows_arguments_line(const std::vector<std::string>& args);

class ZavAppUpdater {
 public:
  // How the running program is swapped and ended; tests replace the parts.
  struct Runtime {
    bool packaged;                    // false: source-run mode, nothing is swapped
    std::string executable_path;      // empty: the running executable
    long pid = 0;                     // 0: this process
    std::function<void(int)> exit;    // empty: end the process at once
    std::function<void()> settle;     // empty: wait 0.3 s before ending
  };

  ZavAppUpdater(std::string app_code, std::string current_version = "1.0.0", std::string display_name = "",
                std::optional<std::string> base_url = std::nullopt);

  ordered_json check_for_update() noexcept;
  ordered_json check_update() noexcept { return check_for_update(); }
  // Throws only when the server reports an update without a download URL.
  ordered_json download_update(std::optional<std::string> download_url = std::nullopt,
                               std::optional<std::string> file_name = std::nullopt,
                               std::optional<std::string> expected_sha256 = std::nullopt,
                               UpdateProgress progress_callback = {});
  // Ends the process on success in the packaged program.
  ordered_json apply_update_and_restart(const std::string& new_file_path,
                                        const std::vector<std::string>& extra_args = {}) noexcept;
  ordered_json apply_update_and_restart(const ordered_json& download_result,
                                        const std::vector<std::string>& extra_args = {}) noexcept;

  const std::string& app_code() const { return app_code_; }
  const std::string& current_version() const { return current_version_; }
  const std::string& display_name() const { return display_name_; }
  const std::string& base_url() const { return base_url_; }
  const std::string& update_dir() const { return update_dir_; }
  // The file log's path for this app code.
  std::string log_file() const;

  void set_runtime(Runtime runtime) { runtime_ = std::move(runtime); }

 private:
  ordered_json download_checked(const std::string& download_url, const std::optional<std::string>& file_name,
                                const std::optional<std::string>& expected_sha256, const UpdateProgress& progress);

  std::string app_code_;
  std::string current_version_;
  std::string display_name_;
  std::string base_url_;
  std::string update_dir_;
  Runtime runtime_;
};

}  // namespace zav
