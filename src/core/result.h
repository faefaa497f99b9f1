#pragma once
// Result records at the program's boundaries (bridge, agent commands, updater,
// offline store): {"success": false, "error": text} is the shared failure form.
#include <string>

#include "core/json_text.h"

namespace zav {

inline ordered_json failure_record(const std::string& error) {
  ordered_json r = ordered_json::object();
  r["success"] = false;
  r["error"] = error;
  return r;
}

}  // namespace zav
