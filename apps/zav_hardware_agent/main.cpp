// The stand-alone hardware agent: the local WebSocket service without the station,
// until SIGINT or SIGTERM.
#include <CLI/CLI.hpp>
#include <exception>

#include "agent/daemon/agent_server.h"
#include "core/log.h"
#include "platform/env.h"

// Fields without an option keep AgentServerOptions' defaults, and --config and --data-dir are
// copied in only when given, so empty strings never replace the agent's own paths. wait blocks
// until the server stops; stop then runs before the server is destroyed. Any exception is logged
// and the process exits with 1.
int main(int argc, char** argv) {
  CLI::App cli{"ZAV Hardware Agent"};
  zav::AgentServerOptions options;
  options.thread_name = "AgentLoopThread";
  options.stop_on_signals = true;
  std::string config_path;
  std::string data_dir;
  cli.add_option("--host", options.host, "Address to listen on")->capture_default_str();
  cli.add_option("--port", options.port, "Port to listen on")->capture_default_str();
  cli.add_option("--config", config_path, "agent_config.json to use instead of the agent's own");
  cli.add_option("--data-dir", data_dir, "Folder of the offline ticket store");
  CLI11_PARSE(cli, argc, argv);
  if (!config_path.empty()) options.agent.config_path = config_path;
  if (!data_dir.empty()) options.agent.data_dir = data_dir;

  zav::platform::set_console_utf8();
  try {
    zav::AgentServer server(std::move(options));
    server.wait();
    server.stop();
  } catch (const std::exception& e) {
    zav::safe_log("[ERROR] ZAV Hardware Agent:", e.what());
    return 1;
  }
  return 0;
}
