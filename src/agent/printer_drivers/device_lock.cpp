/*
 * Hands out one process-wide mutex per device key, created on first request; entries are never
 * erased, so returned references stay valid.
 */
#include "agent/printer_drivers/device_lock.h"

#include <map>
#include <memory>

namespace zav {

std::mutex& device_lock(const std::string& key) {
  static std::mutex map_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(map_mu);
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace zav
