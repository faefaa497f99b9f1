/*
 * Writes ordered_json values as text by recursive descent. dump_value switches on the type,
 * objects and arrays recurse with depth + 1 for indentation, strings go through
 * append_json_string, and finite floats through a Python-repr-style formatter. Other types fall
 * through to the library's own dump. The file, wire and canonical presets differ only in indent,
 * escaping and key sorting.
 */
#include "core/json_text.h"

#include <algorithm>
#include <charconv>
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

// Finite doubles in their shortest round-trip digits, laid out as Python's repr does
// (fixed notation for decimal exponents -4 < e <= 16, else d.ddde+XX), so that
// signatures over numbers match a backend that serialises with Python's json.
void append_float(std::string& out, double d) {
  // Scientific to_chars gives the shortest round-trip digits, e.g. 1.5e+02 for 150.0. The sign is
  // written first and stripped, so the mantissa digits can be gathered without the dot.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  // Skips an explicit '+' in the exponent, because from_chars does not accept a leading plus sign.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int decpt = exp10 + 1;  // position of the decimal point after the first digit
  const int n = static_cast<int>(digits.size());
  // Worked cases: 0.00015 has exp10 -4 and decpt -3, giving "0." plus 000 plus 15. 150.0 has
  // digits 15 and decpt 3 >= n, giving 150.0. 1.5 has decpt 1 and is split as 1.5.
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-decpt), '0');
      out += digits;
    } else if (decpt >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(decpt - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(decpt));
      out += '.';
      out.append(digits, static_cast<std::size_t>(decpt));
    }
    return;
  }
  // Scientific form with at least two exponent digits: 1e16 has digits 1 and exp10 16, written
  // 1e+16, and 1.5e-7 becomes 1.5e-07.
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exp10 < 0 ? "e-" : "e+";
  int a = exp10 < 0 ? -exp10 : exp10;
  if (a < 10) out += '0';
  out += std::to_string(a);
}

void newline_indent(std::string& out, const JsonDumpOptions& o, int depth) {
  out += '\n';
  // Writes indent*depth spaces. It is only called when indent is non-negative, so the count is
  // never negative.
  out.append(static_cast<std::size_t>(o.indent * depth), ' ');
}

void dump_object(std::string& out, const ordered_json& v, const JsonDumpOptions& o, int depth) {
  if (v.empty()) {
    out += "{}";
    return;
  }
  // Sorting works on pointers to the key/value pairs and leaves the object untouched. Without
  // sort_keys, insertion order is kept.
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
    // With an indent the separator is a bare comma, because a newline and indentation follow.
    // One-line output uses item_separator instead.
    if (!first) out += o.indent >= 0 ? "," : o.item_separator;
    first = false;
    if (o.indent >= 0) newline_indent(out, o, depth + 1);
    append_json_string(out, *key, o.ensure_ascii);
    out += o.key_separator;
    dump_value(out, *value, o, depth + 1);
  }
  // The closing brace goes on its own line at the parent's depth.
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
      // NaN is the only value not equal to itself. NaN and the infinities are written as the bare
      // words NaN, Infinity and -Infinity.
      if (d != d) {
        out += "NaN";
      } else if (d == std::numeric_limits<double>::infinity()) {
        out += "Infinity";
      } else if (d == -std::numeric_limits<double>::infinity()) {
        out += "-Infinity";
      } else {
        append_float(out, d);
      }
      break;
    }
    default:
      // Null, booleans, integers and binary use the library's compact form.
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
    // Multi-byte path: the decoder advances i past a valid sequence, or by one byte on an invalid
    // one.
    char32_t cp = utf8_decode_one(text, i, &valid);
    if (!ensure_ascii) {
      if (valid) {
        out.append(text.substr(start, i - start));
      } else {
        // Each byte that does not begin a valid sequence becomes its own U+FFFD.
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

// Only the key order differs from to_wire_json(value, false): non-ASCII is kept and the default
// one-line separators are used.
std::string to_canonical_json(const ordered_json& value) {
  JsonDumpOptions o;
  o.sort_keys = true;
  return dump_json(value, o);
}

ordered_json parse_json(std::string_view text) {
  return ordered_json::parse(text.begin(), text.end());
}

bool json_truthy(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::boolean: return value.get<bool>();
    case ordered_json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case ordered_json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case ordered_json::value_t::number_float: return value.get<double>() != 0.0;
    // Strings count by emptiness alone, so "0" and "false" are true.
    case ordered_json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
    case ordered_json::value_t::binary: return !value.empty();
    default: return false;
  }
}

}  // namespace zav
