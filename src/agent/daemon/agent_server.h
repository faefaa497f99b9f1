#pragma once
// The hardware agent's local WebSocket service: one event loop on its own thread
// serves every connection (admission, greeting, commands) and broadcasts; the
// commands themselves run on a small worker pool so a slow printer or upload does
// not hold the loop. The station embeds it; zav-hardware-agent runs it alone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/daemon/hardware_agent.h"

namespace zav {

struct AgentServerOptions {
  std::string host = kAgentDefaultHost;
  std::uint16_t port = kAgentDefaultPort;  // 0: any free port (tests)
  // The agent's settings; an empty secret takes the process's agent secret.
  AgentOptions agent;
  std::string thread_name = "EmbeddedAgentThread";
  std::size_t worker_threads = 2;
  // The stand-alone program stops on SIGINT/SIGTERM; the embedded agent leaves
  // signals to its host.
  bool stop_on_signals = false;
};

class AgentServer {
 public:
  // Constructs the agent, binds the address and starts serving on the server's
  // thread. Throws what the agent's construction throws (empty or retired secret,
  // bad settings) and std::system_error when the address cannot be bound; nothing
  // is served then.
  explicit AgentServer(AgentServerOptions options);
  // Stops.
  ~AgentServer();
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  // Closes the listener and every connection, waits for the loop's thread and the
  // workers, then releases the hardware. Any thread but the loop's; repeatable.
  void stop();
  // Blocks until the service has stopped (stop() or, when enabled, a signal).
  void wait();

  // The bound port.
  std::uint16_t port() const;
  // Sends one event to every admitted client, from any thread. A client whose
  // send fails is dropped; the others still get it.
  void broadcast(const ordered_json& event);
  std::size_t client_count() const;
  ZavHardwareAgent& agent();

  struct Impl;

 private:
  static void broadcast_to(Impl& impl, const ordered_json& event);

  std::shared_ptr<Impl> impl_;
};

}  // namespace zav
