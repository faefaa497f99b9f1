// zav-tool config ...: the agent configuration's cleaning rules, for technicians.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "agent/config.h"
#include "tool_commands.h"

namespace zav::tool {

// "-" reads standard input to its end. An unreadable file throws, which the sanitize callback
// turns into exit code 1.
std::string read_input(const std::string& file) {
  if (file == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void register_config_commands(CLI::App& app, int& exit_code) {
  auto* config = app.add_subcommand("config", "Agent configuration");
  config->require_subcommand(1);

  auto* sanitize = config->add_subcommand("sanitize", "Print the cleaned values of one section as one line of JSON");
  // Static so the references CLI11 keeps stay valid after registration returns.
  static std::string section, file;
  sanitize->add_option("SECTION", section, "Section name (printer, cccd_scanner, ...)")->required();
  sanitize->add_option("FILE", file, "JSON file with the section's values, or - for standard input")->required();
  // Invalid JSON and errors from validate_and_sanitize both land in the catch, which prints the
  // message and sets exit 1. Success prints one line and sets exit 0.
  sanitize->callback([&exit_code] {
    try {
      ordered_json values = parse_json(read_input(file));
      std::cout << to_wire_json(AgentConfig::validate_and_sanitize(section, values), false) << "\n";
      exit_code = 0;
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      exit_code = 1;
    }
  });
}

}  // namespace zav::tool
