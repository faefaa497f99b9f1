/*
 * Keeps the session autostart entry as an XDG desktop file named "<name>.desktop" in the autostart
 * folder under the user's configuration folder. write builds a fixed [Desktop Entry] body around
 * the escaped command and writes it with write_file_atomic. read scans only the [Desktop Entry]
 * group for Exec and Hidden, and remove deletes the file. Paths are rebuilt from user_config_dir
 * on every call, so a changed XDG_CONFIG_HOME or HOME is seen at once.
 */
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/files.h"

namespace zav::platform {
namespace {

// Desktop entry string values escape backslash and control characters.
std::string escape_value(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Turns a backslash and the character after it into one character, where "\s" gives a space and an
// unknown escape keeps its character, so the raw text "a\sb" reads back as "a b". A lone backslash
// at the very end is kept as it is.
std::string unescape_value(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      switch (n) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 's': out += ' '; break;
        default: out += n;
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

class XdgAutostartStore final : public AutostartStore {
 public:
  std::optional<std::string> read(const std::string& name) override {
    std::string path = file_for(name);
    std::error_code ec;
    // A missing file reads as no entry rather than an error, and so does a file whose existence
    // cannot be checked, since ec is ignored.
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    std::istringstream in(read_file(path));
    std::string line;
    bool in_entry = false;
    std::optional<std::string> exec;
    bool hidden = false;
    while (std::getline(in, line)) {
      // Drops the carriage return of a CRLF line end so that "Hidden=true" and the section header
      // compare exactly.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line.front() == '[') {
        in_entry = line == "[Desktop Entry]";
        continue;
      }
      if (!in_entry) continue;
      // Only lines inside the [Desktop Entry] group count, and a later Exec line replaces an
      // earlier one.
      if (line.rfind("Exec=", 0) == 0) exec = unescape_value(line.substr(5));
      if (line == "Hidden=true") hidden = true;
    }
    if (hidden) return std::nullopt;  // a hidden entry does not start
    return exec;
  }

  void write(const std::string& name, const std::string& command) override {
    std::string dir = autostart_dir();
    // On failure create_directories throws std::filesystem::filesystem_error, which derives from
    // std::runtime_error, as the interface's error rule asks.
    std::filesystem::create_directories(dir);
    std::string body =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=ZAV Kiosk Station\n"
        "Exec=" + escape_value(command) + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    write_file_atomic(file_for(name), body);
  }

  bool remove(const std::string& name) override {
    std::error_code ec;
    // A missing file is not an error here: remove returns false and leaves ec clear, so false
    // means there was no entry.
    bool removed = std::filesystem::remove(file_for(name), ec);
    if (ec) throw std::runtime_error(ec.message() + ": '" + file_for(name) + "'");
    return removed;
  }

  std::string location() const override { return autostart_dir(); }

 private:
  static std::string autostart_dir() { return user_config_dir() + "/autostart"; }
  static std::string file_for(const std::string& name) { return autostart_dir() + "/" + name + ".desktop"; }
};

}  // namespace

std::unique_ptr<AutostartStore> make_system_autostart_store() { return std::make_unique<XdgAutostartStore>(); }

}  // namespace zav::platform
