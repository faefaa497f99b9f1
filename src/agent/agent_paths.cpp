/*
 * Finds the agent folder beside the running executable, and takes the host name and its
 * parent-domain suffix from the build's default frontend URL.
 */
#include "agent/agent_paths.h"

#include <filesystem>

#include "build_info.h"
#include "platform/env.h"

namespace zav {

std::string agent_module_dir() {
  std::filesystem::path exe(platform::executable_path());
  return (exe.parent_path() / "agent").string();
}

std::string default_frontend_host() {
  std::string url = build::default_frontend_url;
  auto scheme = url.find("://");
  std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (auto colon = rest.find(':'); colon != std::string::npos) rest = rest.substr(0, colon);
  return rest;
}

std::string default_frontend_domain_suffix() {
  std::string host = default_frontend_host();
  auto dot = host.find('.');
  // A host without a dot keeps its whole name after the dot: "localhost" gives ".localhost".
  return dot == std::string::npos ? "." + host : host.substr(dot);
}

}  // namespace zav
