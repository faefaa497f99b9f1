#pragma once
#include <string>

namespace zav {

// The folder of the agent's own files: agent/ beside the executable (it holds
// agent_config.json and data/mock_prints).
std::string agent_module_dir();

// Host name of the default frontend server and the suffix admitting every host of
// its parent domain ("kiosk.example.com" -> ".example.com").
std::string default_frontend_host();
std::string default_frontend_domain_suffix();

}  // namespace zav
