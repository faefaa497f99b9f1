#pragma once
// Writes each document to data/mock_prints as a .bin copy of the bytes and a .txt
// text form: the printer of demos and tests, and the fallback copy of failed prints.
#include <mutex>

#include "agent/printer_drivers/base_driver.h"
#include "core/clock.h"

namespace zav {

class FileMockPrinterDriver final : public BasePrinterDriver {
 public:
  // Creates the folder (default: data/mock_prints in the agent's folder); throws
  // when it cannot be created.
  explicit FileMockPrinterDriver(std::optional<std::string> output_dir = std::nullopt, Clock* clock = nullptr);

  ordered_json print_raw(const std::string& data, const std::string& doc_name = "ZAV Ticket",
                         const std::optional<std::string>& text_content = std::nullopt,
                         const PrintOptions& options = {}) override;
  bool is_ready() override { return true; }
  ordered_json get_info() override;

  const std::string& output_dir() const { return output_dir_; }
  // Keeps the newest max_files "ticket_" files.
  void _cleanup_old_files(std::size_t max_files = 50);

  static std::string default_output_dir();
  // The printable text of an ESC/POS stream: printable ASCII and line breaks kept,
  // form feeds marked, every other byte dropped.
  static std::string text_from_bytes(const std::string& data);

 private:
  std::string output_dir_;
  Clock* clock_;
  std::mutex mu_;  // name choice and writing of one copy
};

}  // namespace zav
