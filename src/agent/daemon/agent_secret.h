#pragma once
// The agent secret shared with local clients: from LOCAL_AGENT_SECRET, else from
// backend/.env beside the agent's folder, else generated for this process only.
#include <string>

namespace zav {

// Looks the secret up now. agent_dir is the agent's own folder (its parent holds
// backend/.env). A generated secret is "gen_" + 64 URL-safe Base64 characters.
std::string determine_agent_secret(const std::string& agent_dir);

// The process's secret, determined on first use and kept for the life of the process.
const std::string& process_agent_secret();

// Throws std::invalid_argument when the secret is empty or one of the retired
// built-in values of earlier versions.
void check_agent_secret(const std::string& secret);

}  // namespace zav
