#include "desktop_apps/kiosk_app/components.h"

#include <mutex>

#include "core/log.h"
#include "core/text.h"
#include "desktop_apps/common/updater.h"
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
  OptionalComponents components;
  try {
    // The updater's own logger is all it sets up before its first use.
    get_logger(UPDATER_LOGGER);
  } catch (const std::exception& e) {
    components.updater = false;
    get_logger(KIOSK_LOGGER).warning(pct("Không thể import ZavAppUpdater: %s", e.what()));
  }
  set_optional_components(components);
}

}  // namespace zav
