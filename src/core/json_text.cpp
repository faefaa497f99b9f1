#include "core/json_text.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/text.h"

namespace zav {
namespace {

const char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

void dump_value(std::string& out, const ordered_json& v, const JsonDumpOptions& o, int depth);

void newline_indent(std::string& out, const JsonDumpOptions& o, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(o.indent * depth), ' ');
}

void dump_object(std::string& out, const ordered_json& v, const JsonDumpOptions& o, int depth) {
  if (v.empty()) {
    out += "{}";
    return;
  }
  std::vector<std::pair<const std::string*, const ordered_json*>> items;
  items.reserve(v.size());
  for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
  if (o.sort_keys) {
    // UTF-8 byte order is code-point order.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return *a.first < *b.first; });
  }
  out += '{';
  bool first = true;
  for (const auto& [key, value] : items) {
    if (!first) out += o.indent >= 0 ? "," : o.item_separator;
    first = false;
    if (o.indent >= 0) newline_indent(out, o, depth + 1);
    append_json_string(out, *key, o.ensure_ascii);
    out += o.key_separator;
    dump_value(out, *value, o, depth + 1);
  }
  if (o.indent >= 0) newline_indent(out, o, depth);
  out += '}';
}

void dump_array(std::string& out, const ordered_json& v, const JsonDumpOptions& o, int depth) {
  if (v.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& item : v) {
    if (!first) out += o.indent >= 0 ? "," : o.item_separator;
    first = false;
    if (o.indent >= 0) newline_indent(out, o, depth + 1);
    dump_value(out, item, o, depth + 1);
  }
  if (o.indent >= 0) newline_indent(out, o, depth);
  out += ']';
}

void dump_value(std::string& out, const ordered_json& v, const JsonDumpOptions& o, int depth) {
  switch (v.type()) {
    case ordered_json::value_t::object:
      dump_object(out, v, o, depth);
      break;
    case ordered_json::value_t::array:
      dump_array(out, v, o, depth);
      break;
    case ordered_json::value_t::string:
      append_json_string(out, v.get_ref<const std::string&>(), o.ensure_ascii);
      break;
    case ordered_json::value_t::number_float: {
      double d = v.get<double>();
      if (d != d) {
        out += "NaN";
      } else if (d == std::numeric_limits<double>::infinity()) {
        out += "Infinity";
      } else if (d == -std::numeric_limits<double>::infinity()) {
        out += "-Infinity";
      } else {
        out += v.dump();  // shortest round-trip form
      }
      break;
    }
    default:
      out += v.dump();
      break;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, bool ensure_ascii) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || (ensure_ascii && c == 0x7F)) {
            append_u_escape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t start = i;
    bool valid = true;
    char32_t cp = utf8_decode_one(text, i, &valid);
    if (!ensure_ascii) {
      if (valid) {
        out.append(text.substr(start, i - start));
      } else {
        append_utf8(out, kReplacementChar);
      }
      continue;
    }
    if (cp >= 0x10000) {
      char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
  }
  out += '"';
}

std::string dump_json(const ordered_json& value, const JsonDumpOptions& options) {
  std::string out;
  dump_value(out, value, options, 0);
  return out;
}

std::string to_file_json(const ordered_json& value) {
  JsonDumpOptions o;
  o.indent = 2;
  o.ensure_ascii = false;
  return dump_json(value, o);
}

std::string to_wire_json(const ordered_json& value, bool ascii) {
  JsonDumpOptions o;
  o.ensure_ascii = ascii;
  return dump_json(value, o);
}

std::string to_canonical_json(const ordered_json& value) {
  JsonDumpOptions o;
  o.sort_keys = true;
  return dump_json(value, o);
}

ordered_json parse_json(std::string_view text) {
  return ordered_json::parse(text.begin(), text.end());
}

}  // namespace zav
