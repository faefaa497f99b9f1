#include "tool_commands.h"

namespace zav::tool {

void register_ticket_commands(CLI::App& app, int& exit_code) {
  auto* ticket = app.add_subcommand("ticket", "Render tickets and test slips");
  ticket->require_subcommand(1);
  (void)exit_code;
}

}  // namespace zav::tool
