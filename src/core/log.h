#pragma once
// Console lines and named loggers. Writing a log line never fails the program.
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

namespace zav {

enum class LogLevel { debug = 10, info = 20, warning = 30, error = 40 };

const char* level_name(LogLevel level);  // "DEBUG", "INFO", "WARNING", "ERROR"

// One console line on standard output, flushed at once. Failures are swallowed.
void console_line(std::string_view line);
// One line on standard error, for failures of the console itself.
void error_line(std::string_view line);

// Joins the text forms of the values with single spaces and writes one console line.
template <class... Args>
void safe_log(const Args&... values) {
  try {
    std::ostringstream os;
    bool first = true;
    ((os << (first ? "" : " ") << values, first = false), ...);
    console_line(os.str());
  } catch (...) {
  }
}

// Record handed to observers (tests, the updater's file log).
struct LogRecord {
  std::string logger;  // empty for console lines
  LogLevel level = LogLevel::info;
  std::string message;
};

using LogObserver = std::function<void(const LogRecord&)>;

// Observers see every console line and every logger record, whatever the level. Returns an id for remove_log_observer.
int add_log_observer(LogObserver observer);
void remove_log_observer(int id);

// A named logger (by default warnings and errors reach standard error, message only).
// The level of every logger can be set with ZAV_LOG_LEVEL (DEBUG, INFO, WARNING, ERROR).
class Logger {
 public:
  explicit Logger(std::string name);
  const std::string& name() const { return name_; }
  void set_level(LogLevel level);
  LogLevel level() const;
  bool enabled(LogLevel level) const;

  void log(LogLevel level, std::string_view message) const;
  void debug(std::string_view m) const { log(LogLevel::debug, m); }
  void info(std::string_view m) const { log(LogLevel::info, m); }
  void warning(std::string_view m) const { log(LogLevel::warning, m); }
  void error(std::string_view m) const { log(LogLevel::error, m); }

 private:
  std::string name_;
  mutable std::mutex mu_;
  LogLevel level_;
};

// Loggers live for the whole process; the same name gives the same logger.
Logger& get_logger(const std::string& name);

}  // namespace zav
