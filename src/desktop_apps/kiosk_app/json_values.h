#pragma once
// How the station reads the loosely typed values that pages and servers send.
#include "core/json_text.h"

namespace zav {

// A value as a condition: null, false, zero and empty texts, lists and objects
// count as absent.
inline bool json_truthy(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::boolean: return v.get<bool>();
    case ordered_json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case ordered_json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case ordered_json::value_t::number_float: return v.get<double>() != 0;
    case ordered_json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case ordered_json::value_t::array:
    case ordered_json::value_t::object: return !v.empty();
    default: return false;
  }
}

}  // namespace zav
