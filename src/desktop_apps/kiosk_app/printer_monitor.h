#pragma once
// Debouncing of the printer status readings: a single bad or good reading never
// reaches the page; paper-out and jam need two readings in a row, cover-open,
// offline and other errors three, recovery two "NORMAL" readings in a row. Words
// outside the six status words break both runs and change nothing themselves.
#include <optional>
#include <string>

namespace zav {

class PrinterStatusDebouncer {
 public:
  // Feeds one reading; returns the new effective status when it changed.
  std::optional<std::string> feed(const std::string& current);
  const std::string& last_status() const { return last_status_; }

 private:
  std::string last_status_ = "NORMAL";
  int errors_ = 0;
  int normals_ = 0;
};

// The warning pushed to the page and reported for a confirmed status ("" for NORMAL).
std::string printer_monitor_message(const std::string& status);

}  // namespace zav
