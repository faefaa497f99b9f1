/*
 * Saves each document as a pair of files under one output folder: ticket_<stamp>.bin with the raw
 * bytes and ticket_<stamp>.txt with readable text. print_raw picks a free name and writes both
 * copies while holding the driver's mutex, then trims the folder to the newest files. The text
 * copy is the caller's text when given, else text taken from the bytes. Failures inside print_raw
 * come back as a result with success false rather than as exceptions.
 */
#include "agent/printer_drivers/file_driver.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "agent/agent_paths.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/env.h"

namespace zav {
namespace fs = std::filesystem;
namespace {

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The second check comes after the flush, so an error in buffered output throws too, not just a
  // failed open.
  if (!out) throw std::runtime_error("cannot open " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string FileMockPrinterDriver::default_output_dir() {
  return (fs::path(agent_module_dir()) / "data" / "mock_prints").string();
}

FileMockPrinterDriver::FileMockPrinterDriver(std::optional<std::string> output_dir, Clock* clock)
    : output_dir_(output_dir ? *output_dir : default_output_dir()), clock_(clock ? clock : &system_clock()) {
  // Throws when the folder cannot be created; a folder that already exists is accepted.
  fs::create_directories(output_dir_);
}

ordered_json FileMockPrinterDriver::get_info() {
  ordered_json info = ordered_json::object();
  info["type"] = "mock";
  info["output_dir"] = output_dir_;
  info["ready"] = true;
  return info;
}

std::string FileMockPrinterDriver::text_from_bytes(const std::string& data) {
  std::string text;
  text.reserve(data.size());
  for (char c : data) {
    auto b = static_cast<unsigned char>(c);
    // Every byte of a multi-byte UTF-8 letter is above 126 and is dropped, while command parameter
    // bytes that fall between 32 and 126 stay in the text.
    if ((b >= 32 && b <= 126) || b == 10 || b == 13) {
      text += c;
    } else if (b == 12) {
      text += "\n[FORM-FEED: END OF PAGE]\n";
    }
  }
  return text;
}

ordered_json FileMockPrinterDriver::print_raw(const std::string& data, const std::string&,
                                              const std::optional<std::string>& text_content, const PrintOptions&) {
  try {
    std::lock_guard lock(mu_);
    const std::string stamp = platform::format_local_time(clock_->unix_seconds(), "%Y%m%d_%H%M%S");
    // Two prints within one second get their own names instead of replacing the
    // first copy, which may be the only trace of a failed ticket.
    std::string base = "ticket_" + stamp;
    // Only the .bin name is checked: if ticket_<stamp>.bin exists, the next names tried are
    // ticket_<stamp>_2, then ticket_<stamp>_3.
    for (int n = 2; fs::exists(fs::path(output_dir_) / (base + ".bin")); ++n) {
      base = "ticket_" + stamp + "_" + std::to_string(n);
    }
    const fs::path bin = fs::path(output_dir_) / (base + ".bin");
    const fs::path txt = fs::path(output_dir_) / (base + ".txt");
    write_bytes(bin, data);
    std::string text = text_content && !text_content->empty() ? *text_content : text_from_bytes(data);
    write_bytes(txt, utf8_drop_invalid(text));
    // Runs after every saved pair and swallows its own errors, so it cannot turn a saved print
    // into a failure.
    _cleanup_old_files();
    safe_log("[MOCK PRINTER] Da in ve mo phong (" + std::to_string(data.size()) + " bytes) -> " +
             bin.filename().string());
    ordered_json r = ordered_json::object();
    r["success"] = true;
    r["mode"] = "mock";
    r["file_path"] = bin.string();
    r["bytes_sent"] = data.size();
    return r;
  } catch (const std::exception& e) {
    // This failure has no status key, unlike print_failure results.
    ordered_json r = ordered_json::object();
    r["success"] = false;
    r["error"] = std::string("Loi luu file mock print: ") + e.what();
    return r;
  }
}

void FileMockPrinterDriver::_cleanup_old_files(std::size_t max_files) {
  try {
    struct Entry {
      fs::file_time_type mtime;
      fs::path path;
    };
    std::vector<Entry> files;
    for (const auto& e : fs::directory_iterator(output_dir_)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("ticket_", 0) != 0) continue;
      std::error_code ec;
      auto t = fs::last_write_time(e.path(), ec);
      if (!ec) files.push_back({t, e.path()});
    }
    // Files whose time cannot be read are neither counted nor removed; each print leaves a .bin
    // and a .txt, so the default of 50 keeps about the last 25 prints.
    if (files.size() <= max_files) return;
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
      // Oldest first, ties broken by path; with 53 files and max_files 50 the first 3 are removed.
      return a.mtime != b.mtime ? a.mtime < b.mtime : a.path < b.path;
    });
    const std::size_t remove_count = files.size() - max_files;
    for (std::size_t i = 0; i < remove_count; ++i) {
      std::error_code ec;
      fs::remove(files[i].path, ec);  // a file that cannot be deleted is skipped
    }
  } catch (...) {
  }
}

}  // namespace zav
