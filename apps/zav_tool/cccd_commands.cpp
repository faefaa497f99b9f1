#include "tool_commands.h"

namespace zav::tool {

void register_cccd_commands(CLI::App& app, int& exit_code) {
  auto* cccd = app.add_subcommand("cccd", "Citizen ID card QR codes and scanners");
  cccd->require_subcommand(1);
  (void)exit_code;
}

}  // namespace zav::tool
