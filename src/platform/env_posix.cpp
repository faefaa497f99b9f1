#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <pwd.h>

#include "platform/env.h"

namespace zav::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

std::string home_dir() {
  if (auto h = get_env("HOME"); h && !h->empty()) return *h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string temp_dir() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);  // honours TMPDIR
  return ec ? std::string("/tmp") : p.string();
}

std::string user_config_dir() {
  if (auto x = get_env("XDG_CONFIG_HOME"); x && !x->empty()) return *x;
  return home_dir() + "/.config";
}

ProfileBases profile_bases() {
  // LOCALAPPDATA may be set explicitly (as on Windows); otherwise the XDG data home
  // stands for the per-user application data folder.
  ProfileBases b;
  if (auto v = get_env("LOCALAPPDATA"); v && !v->empty()) {
    b.primary = *v;
  } else if (auto x = get_env("XDG_DATA_HOME"); x && !x->empty()) {
    b.primary = *x;
  } else {
    b.primary = home_dir() + "/.local/share";
  }
  for (const char* name : {"PUBLIC", "ALLUSERSPROFILE"}) {
    if (auto v = get_env(name); v && !v->empty()) b.fallbacks.push_back(*v);
  }
  // The shared folder that survives reboots, like the public profile on Windows.
  b.fallbacks.push_back("/var/tmp");
  b.temp = temp_dir();
  return b;
}

std::string executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string console_less_launcher() {
  // setsid detaches the program from any controlling terminal.
  std::error_code ec;
  if (std::filesystem::exists("/usr/bin/setsid", ec)) return "/usr/bin/setsid";
  return {};
}

std::string format_local_time(std::int64_t unix_seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[256];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

bool is_windows() { return false; }
const char* native_line_end() { return "\n"; }
void set_dpi_awareness() {}
void set_console_utf8() {}

void set_current_thread_name(const std::string& name) {
  // Linux keeps at most 15 bytes of a thread name.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace zav::platform
