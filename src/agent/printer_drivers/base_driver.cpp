/*
 * Builds the failure record that drivers return when a print cannot be sent.
 */
#include "agent/printer_drivers/base_driver.h"

namespace zav {

ordered_json print_failure(const std::string& status, const std::string& error) {
  ordered_json r = ordered_json::object();
  r["success"] = false;
  r["status"] = status;
  r["error"] = error;
  return r;
}

}  // namespace zav
