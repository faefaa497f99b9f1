// zav-tool: the technician's command-line tool.
#include "tool_commands.h"

// Subcommand callbacks set exit_code while parse runs, so it is returned afterwards. Help requests
// exit through app.exit; any other parse error exits with 2.
int main(int argc, char** argv) {
  CLI::App app{"ZAV Kiosk Station technician tool"};
  app.require_subcommand(1);
  int exit_code = 0;
  zav::tool::register_ticket_commands(app, exit_code);
  zav::tool::register_cccd_commands(app, exit_code);
  zav::tool::register_config_commands(app, exit_code);
  zav::tool::register_printer_commands(app, exit_code);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;  // usage error, like any command-line tool
  }
  return exit_code;
}
