#pragma once
#include <optional>
#include <string>
#include <vector>

namespace zav {

struct KioskCommandLine {
  std::optional<std::string> org;
  std::optional<std::string> device;
  std::optional<std::string> server;
  bool reset_pairing = false;
  bool autostart = false;
  bool no_autostart = false;
};

// Parses the station's command line. Returns the exit code in exit_code when the
// program must end here (help shown, or a usage error printed).
std::optional<KioskCommandLine> parse_kiosk_command_line(int argc, const char* const* argv, int& exit_code);

// Steps taken when the program loads: process settings, components, profile folder.
void kiosk_startup();

// Applies --reset-pairing and the autostart switches.
void apply_kiosk_command_line(const KioskCommandLine& cmd);

// The program's main: start-up, command line, application object, window loop.
int run_kiosk_app(int argc, const char* const* argv);

}  // namespace zav
