#pragma once
// The byte forms in which this system writes JSON.
//  - file form:  two-space indent, non-ASCII written as itself (configuration and data files);
//  - wire form:  one line, ", " and ": " separators, non-ASCII escaped as \uXXXX or kept;
//  - canonical:  like the wire form with keys sorted and only the mandatory escapes,
//                the input of signatures.
#include <nlohmann/json.hpp>
#include <string>

namespace zav {

using ordered_json = nlohmann::ordered_json;

struct JsonDumpOptions {
  int indent = -1;          // < 0: one line
  bool ensure_ascii = false;  // escape every non-ASCII character as \uXXXX (surrogate pairs above U+FFFF)
  bool sort_keys = false;
  const char* item_separator = ", ";
  const char* key_separator = ": ";
};

std::string dump_json(const ordered_json& value, const JsonDumpOptions& options);

// Two-space indent, non-ASCII kept, no trailing newline.
std::string to_file_json(const ordered_json& value);
// One line with ", " and ": " separators; non-ASCII escaped when ascii is true.
std::string to_wire_json(const ordered_json& value, bool ascii = true);
// Sorted keys, ", " and ": ", non-ASCII kept.
std::string to_canonical_json(const ordered_json& value);

// Parses UTF-8 JSON text. Throws nlohmann::json::parse_error on bad input.
ordered_json parse_json(std::string_view text);

// Appends the JSON string literal for text (with quotes) to out. Invalid UTF-8
// sequences become U+FFFD.
void append_json_string(std::string& out, std::string_view text, bool ensure_ascii);

// A value as a condition: null, false, zero and empty texts, lists and objects
// count as absent (what pages and servers mean by a loosely typed flag).
bool json_truthy(const ordered_json& value);

}  // namespace zav
