#pragma once
// The hardware agent's settings (agent_config.json): printer, citizen ID scanner,
// service address and allowed page origins, merged over built-in defaults.
// Every value from the file or from a local client is cleaned on the way in.
#include <mutex>
#include <optional>
#include <string>

#include "core/json_text.h"

namespace zav {

class AgentConfig {
 public:
  // The built-in configuration, in its key order.
  static ordered_json DEFAULT_CONFIG();

  // Loads at once; without a path the file in the agent's folder is used.
  explicit AgentConfig(std::optional<std::string> config_path = std::nullopt);

  // The merged configuration from the file (the object keeps its own).
  ordered_json load() const;
  // Makes data (when given) the configuration, then writes it to the file.
  void save(const std::optional<ordered_json>& data = std::nullopt);
  // The cleaned copy of one section's values; pure.
  static ordered_json validate_and_sanitize(const std::string& section, const ordered_json& values);
  // Cleans and merges values into one section, then saves.
  void update(const std::string& section, const ordered_json& values);

  // Copies of the sections (the default section when the configuration lacks one);
  // the object may be changed by another thread meanwhile.
  ordered_json printer() const;
  ordered_json cccd_scanner() const;
  ordered_json server() const;
  ordered_json allowed_origins() const;
  ordered_json config() const;

  const std::string& config_path() const { return config_path_; }

 private:
  ordered_json section(const char* name) const;
  // Replaces the file; a failure is logged and otherwise ignored.
  static void write_file(const std::string& path, const ordered_json& cfg);

  std::string config_path_;
  mutable std::mutex mu_;
  ordered_json config_;
};

}  // namespace zav
