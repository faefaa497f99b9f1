#pragma once
// Environment variables, user folders and the running executable.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zav::platform {

// nullopt when the variable is unset; an empty string when it is set but empty.
std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// The bases under which the per-user profile folder is created, in the order to try.
struct ProfileBases {
  std::string primary;                 // per-user application data (or the home folder)
  std::vector<std::string> fallbacks;  // shared folders used when primary is not usable
  std::string temp;                    // last resort: the system temporary folder
};
ProfileBases profile_bases();

std::string home_dir();
std::string temp_dir();
// Per-user configuration folder (where the start-with-session entry lives).
std::string user_config_dir();

// Full path of the running executable; empty when it cannot be found.
std::string executable_path();
// A launcher that starts a program detached from any console, or empty when the
// platform needs none.
std::string console_less_launcher();

// Local calendar time of a Unix time, formatted with strftime codes.
std::string format_local_time(std::int64_t unix_seconds, const char* format);

bool is_windows();
// The text line end of this system ("\r\n" on Windows, "\n" elsewhere).
const char* native_line_end();
// Windows: declare per-monitor DPI awareness. Elsewhere nothing to do.
void set_dpi_awareness();
// Windows: switch the console streams to UTF-8. Elsewhere nothing to do.
void set_console_utf8();
// Names the calling thread for debuggers and process listings (cut to the system's limit).
void set_current_thread_name(const std::string& name);

}  // namespace zav::platform
