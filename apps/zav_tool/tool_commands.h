#pragma once
// Sub-command groups of zav-tool, one file each.
#include <CLI/CLI.hpp>

namespace zav::tool {

// Each group adds its sub-commands to app. A sub-command's callback sets the exit code.
void register_ticket_commands(CLI::App& app, int& exit_code);
void register_cccd_commands(CLI::App& app, int& exit_code);
void register_config_commands(CLI::App& app, int& exit_code);
void register_printer_commands(CLI::App& app, int& exit_code);

// The whole of FILE, or standard input for "-".
std::string read_input(const std::string& file);

}  // namespace zav::tool
