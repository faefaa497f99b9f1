#pragma once
// Sub-command groups of zav-tool, one file each.
#include <CLI/CLI.hpp>

namespace zav::tool {

// Each group adds its sub-commands to app. A sub-command's callback sets the exit code.
void register_ticket_commands(CLI::App& app, int& exit_code);
void register_cccd_commands(CLI::App& app, int& exit_code);

}  // namespace zav::tool
