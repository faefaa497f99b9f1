/*
 * In-memory autostart store for tests: a map from entry name to command, where setting fail makes
 * read, write and remove throw std::runtime_error before touching the map.
 */
#include <stdexcept>

#include "platform/autostart.h"

namespace zav::platform {

std::optional<std::string> MemoryAutostartStore::read(const std::string& name) {
  if (fail) throw std::runtime_error("autostart store unavailable");
  auto it = entries.find(name);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

void MemoryAutostartStore::write(const std::string& name, const std::string& command) {
  if (fail) throw std::runtime_error("autostart store unavailable");
  // Overwrites any command already stored under the same name.
  entries[name] = command;
}

bool MemoryAutostartStore::remove(const std::string& name) {
  if (fail) throw std::runtime_error("autostart store unavailable");
  return entries.erase(name) > 0;
}

}  // namespace zav::platform
