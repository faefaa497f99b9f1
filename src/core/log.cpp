/*
 * Routes console lines to stdout and logger records to stderr. Each line is written and flushed
 * under one process-wide stream mutex, and every line or record goes to the registered observers
 * whatever its level. The observer set, the stream mutex and the logger registry are heap objects
 * that are never freed, so logging during static destruction still finds them. Exceptions are
 * swallowed at each entry point.
 */
#include "core/log.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "core/text.h"

namespace zav {
namespace {

struct Observers {
  std::mutex mu;
  int next_id = 1;
  std::map<int, LogObserver> items;
};

Observers& observers() {
  static Observers* o = new Observers();  // outlives every static destructor
  return *o;
}

void notify(const LogRecord& record) {
  auto& o = observers();
  // Observers are called on a copy taken under the lock, so an observer may add or remove
  // observers without deadlocking. An observer removed meanwhile may still get a record already
  // being delivered.
  std::map<int, LogObserver> copy;
  {
    std::lock_guard lock(o.mu);
    // The early return avoids copying the map when there are no observers.
    if (o.items.empty()) return;
    copy = o.items;
  }
  for (auto& [id, fn] : copy) {
    // A throwing observer does not stop later observers from getting the record.
    try {
      fn(record);
    } catch (...) {
    }
  }
}

std::mutex& stream_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

void write_line(std::FILE* f, std::string_view line) {
  std::lock_guard lock(stream_mutex());
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

LogLevel level_from_env() {
  const char* v = std::getenv("ZAV_LOG_LEVEL");
  // Unset or unrecognised values give warning. Matching ignores ASCII case and surrounding
  // whitespace.
  if (!v) return LogLevel::warning;
  std::string s = to_lower_ascii(trim(v));
  if (s == "debug") return LogLevel::debug;
  if (s == "info") return LogLevel::info;
  if (s == "error") return LogLevel::error;
  return LogLevel::warning;
}

}  // namespace

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
  }
  return "INFO";
}

void console_line(std::string_view line) {
  try {
    write_line(stdout, line);
    // Console lines always reach observers, with an empty logger name and info level.
    notify(LogRecord{"", LogLevel::info, std::string(line)});
  } catch (...) {
  }
}

void error_line(std::string_view line) {
  try {
    // Unlike console_line, these lines are not passed to observers.
    write_line(stderr, line);
  } catch (...) {
  }
}

int add_log_observer(LogObserver observer) {
  auto& o = observers();
  std::lock_guard lock(o.mu);
  // Ids start at 1 and are never reused, so removing a stale id affects nothing.
  int id = o.next_id++;
  o.items.emplace(id, std::move(observer));
  return id;
}

void remove_log_observer(int id) {
  auto& o = observers();
  std::lock_guard lock(o.mu);
  o.items.erase(id);
}

Logger::Logger(std::string name) : name_(std::move(name)), level_(level_from_env()) {}

void Logger::set_level(LogLevel level) {
  std::lock_guard lock(mu_);
  level_ = level;
}

LogLevel Logger::level() const {
  std::lock_guard lock(mu_);
  return level_;
}

// Levels compare by their numeric values: at warning (30), debug and info are filtered out and
// error passes.
bool Logger::enabled(LogLevel level) const { return static_cast<int>(level) >= static_cast<int>(this->level()); }

void Logger::log(LogLevel level, std::string_view message) const {
  try {
    if (enabled(level)) write_line(stderr, message);
    // Observers get the record even when the level keeps it off stderr.
    notify(LogRecord{name_, level, std::string(message)});
  } catch (...) {
  }
}

Logger& get_logger(const std::string& name) {
  static std::mutex* mu = new std::mutex();
  static auto* loggers = new std::map<std::string, std::unique_ptr<Logger>>();
  std::lock_guard lock(*mu);
  // operator[] creates an empty slot for a new name, which is filled here. The returned reference
  // stays valid because the Logger behind the unique_ptr never moves.
  auto& slot = (*loggers)[name];
  if (!slot) slot = std::make_unique<Logger>(name);
  return *slot;
}

}  // namespace zav
