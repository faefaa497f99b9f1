// zav-tool printer ...: status and test slip through the configured printer.
#include <iostream>

#include "agent/config.h"
#include "agent/printer_drivers/printer_manager.h"
#include "tool_commands.h"

namespace zav::tool {
namespace {

// An empty path becomes nullopt, so AgentConfig uses its default file. Each subcommand builds its
// own manager from the config's printer section.
std::unique_ptr<PrinterManager> make_manager(const std::string& config_path) {
  AgentConfig config(config_path.empty() ? std::nullopt : std::optional<std::string>(config_path));
  return std::make_unique<PrinterManager>(config.printer());
}

}  // namespace

void register_printer_commands(CLI::App& app, int& exit_code) {
  auto* printer = app.add_subcommand("printer", "The configured ticket printer");
  printer->require_subcommand(1);
  // Static so the bound option outlives registration. Because --config sits on the printer
  // command, it goes before status or test on the command line.
  static std::string config_path;
  printer->add_option("--config", config_path, "agent_config.json to use (default: the agent's own)");

  auto* status = printer->add_subcommand("status", "Print the printer's status record as JSON");
  // Exits 0 when the status reports ready, 1 when it does not, and 2 when the config or driver
  // throws.
  status->callback([&exit_code] {
    try {
      auto mgr = make_manager(config_path);
      ordered_json s = mgr->get_status();
      std::cout << to_wire_json(s, false) << "\n";
      exit_code = s.value("ready", false) ? 0 : 1;
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      exit_code = 2;
    }
  });

  auto* test = printer->add_subcommand("test", "Print the test slip and show the print result");
  // Uses the same codes as status, keyed on the success member of the print result.
  test->callback([&exit_code] {
    try {
      auto mgr = make_manager(config_path);
      ordered_json r = mgr->test_print();
      std::cout << to_wire_json(r, false) << "\n";
      exit_code = r.value("success", false) ? 0 : 1;
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      exit_code = 2;
    }
  });
}

}  // namespace zav::tool
