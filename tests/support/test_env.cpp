/*
 * Test helpers that tie resources to object lifetimes. TempDir makes a uniquely named folder and
 * deletes it with its contents. EnvGuard records the first value of each variable it touches and
 * puts it back on destruction. LogCapture registers a log observer that copies records under a
 * mutex until it is removed. The two file helpers throw std::runtime_error on failure, so a test
 * stops at the first broken step.
 */
#include "support/test_env.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/env.h"

namespace zav::testing {
namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  // The process-wide counter, combined with a random number, keeps names distinct between
  // instances in one process and between processes; create_directory fails on an existing name, so
  // up to 100 names are tried before throwing.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = fs::temp_directory_path() /
                     (prefix + "-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights are added back to the top folder so a test that removed them does not block
  // deletion; the error codes keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void EnvGuard::remember(const std::string& name) {
  // Only the first value is saved, so after set("A", "1") and then set("A", "2") the destructor
  // still restores the value from before both calls.
  if (!saved_.count(name)) saved_[name] = platform::get_env(name);
}

void EnvGuard::set(const std::string& name, const std::string& value) {
  remember(name);
  platform::set_env(name, value);
}

void EnvGuard::unset(const std::string& name) {
  remember(name);
  platform::unset_env(name);
}

EnvGuard::~EnvGuard() {
  for (auto& [name, value] : saved_) {
    if (value) {
      platform::set_env(name, *value);
    } else {
      platform::unset_env(name);
    }
  }
}

LogCapture::LogCapture() {
  id_ = add_log_observer([this](const LogRecord& r) {
    std::lock_guard lock(mu_);
    records_.push_back(r);
  });
}

LogCapture::~LogCapture() { remove_log_observer(id_); }

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::vector<std::string> LogCapture::console_lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    // A record with an empty logger name counts as a console line.
    if (r.logger.empty()) out.push_back(r.message);
  }
  return out;
}

bool LogCapture::contains(const std::string& text) const {
  std::lock_guard lock(mu_);
  for (const auto& r : records_) {
    if (r.message.find(text) != std::string::npos) return true;
  }
  return false;
}

void write_text_file(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zav::testing
