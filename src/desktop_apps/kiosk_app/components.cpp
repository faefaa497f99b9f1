#include "desktop_apps/kiosk_app/components.h"

#include <mutex>

#include "desktop_apps/kiosk_app/station_config.h"

namespace zav {
namespace {
std::mutex g_mu;
OptionalComponents g_components;
}  // namespace

OptionalComponents optional_components() {
  std::lock_guard lock(g_mu);
  return g_components;
}

void set_optional_components(const OptionalComponents& components) {
  {
    std::lock_guard lock(g_mu);
    g_components = components;
  }
  set_secure_storage_available(components.secure_storage);
}

void load_optional_components() {
  // Every component is linked into this program; the record stays switchable so
  // the paths for absent components remain exercised.
  set_optional_components(OptionalComponents{});
}

}  // namespace zav
