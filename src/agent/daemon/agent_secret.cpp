/*
 * Resolves the agent secret in a fixed order: a non-empty LOCAL_AGENT_SECRET environment variable,
 * then the first LOCAL_AGENT_SECRET= line of backend/.env beside the agent folder, then a random
 * value made for this run with a warning. process_agent_secret caches its first result in a
 * function-local static, so later environment changes are not seen. check_agent_secret is the
 * separate gate that callers apply to whatever secret they end up using.
 */
#include "agent/daemon/agent_secret.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "agent/agent_paths.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/crypto.h"
#include "platform/env.h"

namespace zav {
namespace {

// Values that earlier versions shipped built in; anyone may know them.
constexpr const char* kRetiredSecrets[] = {"zav_local_agent_secret_2024", "ZAV_HARDWARE_AGENT_TOKEN_2024"};

// Yields nullopt when the file is missing, cannot be opened or throws while being read, so the
// caller falls through to generation.
std::optional<std::string> secret_from_env_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
      // The '=' is always found, since the prefix just matched contains it.
      if (starts_with(line, "LOCAL_AGENT_SECRET=")) return trim(line.substr(line.find('=') + 1));
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::string determine_agent_secret(const std::string& agent_dir) {
  if (auto env = platform::get_env("LOCAL_AGENT_SECRET"); env && !env->empty()) return *env;
  const auto env_file = std::filesystem::path(agent_dir).parent_path() / "backend" / ".env";
  // An empty value from the file is returned as is, unlike an empty environment variable, and
  // check_agent_secret later rejects it.
  if (auto from_file = secret_from_env_file(env_file)) return *from_file;
  std::string generated = "gen_" + platform::base64url_encode(platform::random_bytes(48), false);
  safe_log("[WARN] LOCAL_AGENT_SECRET chua duoc cau hinh. Da sinh secret ngau nhien cho session nay.");
  return generated;
}

const std::string& process_agent_secret() {
  // Initialised once, thread-safely, on first call.
  static const std::string secret = determine_agent_secret(agent_module_dir());
  return secret;
}

void check_agent_secret(const std::string& secret) {
  if (secret.empty()) {
    throw std::invalid_argument("Agent secret_token là bắt buộc. Hãy đặt LOCAL_AGENT_SECRET=... trong backend/.env");
  }
  for (const char* retired : kRetiredSecrets) {
    if (secret == retired) {
      throw std::invalid_argument(
          "Agent secret_token không được dùng giá trị mặc định cũ. Hãy đặt LOCAL_AGENT_SECRET ngẫu nhiên.");
    }
  }
}

}  // namespace zav
