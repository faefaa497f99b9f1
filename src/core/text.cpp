/*
 * UTF-8 helpers built on one decoder, utf8_decode_one, which each scanning function calls to step
 * through a string. It steps over one valid sequence, or over a single byte with U+FFFD for a bad
 * one. So validation, dropping, counting, cutting and trimming all treat an invalid byte as one
 * character. The rest are ASCII case folding, splitting, replacing, %s formatting and whole-number
 * parsing.
 */
#include "core/text.h"

#include <limits>

namespace zav {

// Reads the code point at pos, which must be below s.size(), and advances pos. On any error it
// advances exactly one byte, so the caller resumes at the next byte.
char32_t utf8_decode_one(std::string_view s, std::size_t& pos, bool* valid) {
  auto fail = [&]() -> char32_t {
    ++pos;
    if (valid) *valid = false;
    return kReplacementChar;
  };
  if (valid) *valid = true;
  auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  // The lead byte gives the length and its payload bits. min rejects overlong forms, e.g. C0 80
  // decodes to 0, which is below 0x80.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2; cp = b0 & 0x1F; min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3; cp = b0 & 0x0F; min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4; cp = b0 & 0x07; min = 0x10000;
  } else {
    return fail();
  }
  // A sequence cut off by the end of the string fails.
  if (pos + static_cast<std::size_t>(len) > s.size()) return fail();
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) return fail();
    cp = (cp << 6) | (b & 0x3F);
  }
  // Values above U+10FFFF and UTF-16 surrogates are rejected as not being scalar values.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail();
  pos += static_cast<std::size_t>(len);
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  // Picks 1 to 4 bytes by value, e.g. U+00E9 gives C3 A9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string utf8_to_u32(std::string_view s) {
  std::u32string out;
  // The byte count is an upper bound on the code point count.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) out += utf8_decode_one(s, i);
  return out;
}

std::string u32_to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append_utf8(out, cp);
  return out;
}

std::string utf8_drop_invalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    bool valid = true;
    utf8_decode_one(s, i, &valid);
    // Valid sequences are copied as they are; each invalid byte is skipped on its own.
    if (valid) out.append(s.substr(start, i - start));
  }
  return out;
}

bool utf8_is_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    bool valid = true;
    utf8_decode_one(s, i, &valid);
    if (!valid) return false;
  }
  return true;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::size_t cp_length(std::string_view s) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    utf8_decode_one(s, i);
    ++n;
  }
  return n;
}

std::string cp_cut(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < s.size() && count < n) {
    utf8_decode_one(s, i);
    ++count;
  }
  // Cuts only at sequence boundaries, so cp_cut("é", 1) keeps both bytes. An n beyond the length
  // returns the whole string.
  return std::string(s.substr(0, i));
}

bool is_unicode_space(char32_t cp) {
  // Includes the ASCII controls 0x1C to 0x1F, NEL, the no-break spaces and the Unicode space
  // characters up to U+3000.
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string trim_left(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    // Decodes through a copy of i, so a non-space code point is not consumed.
    if (!is_unicode_space(utf8_decode_one(s, next))) break;
    i = next;
  }
  return std::string(s.substr(i));
}

std::string trim_right(std::string_view s) {
  // Walk forward, remembering where the last non-space code point ended.
  std::size_t i = 0;
  std::size_t end = 0;
  while (i < s.size()) {
    char32_t cp = utf8_decode_one(s, i);
    if (!is_unicode_space(cp)) end = i;
  }
  // An all-space or empty string leaves end at 0 and gives an empty result.
  return std::string(s.substr(0, end));
}

std::string trim(std::string_view s) { return trim_right(trim_left(s)); }

std::string rstrip_char(std::string_view s, char ch) {
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == ch) --end;
  return std::string(s.substr(0, end));
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only A to Z change; bytes of multi-byte characters are left untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Always returns at least one piece: "" gives one empty piece, and "a,,b" gives a, an empty piece,
// then b.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern returns the text unchanged instead of matching forever.
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t p = s.find(from, start);
    if (p == std::string_view::npos) break;
    out.append(s.substr(start, p - start));
    out.append(to);
    // Matches are non-overlapping, from left to right: replacing "aa" in "aaa" with "b" gives
    // "ba".
    start = p + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string format_pct(std::string_view fmt, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size()) {
      if (fmt[i + 1] == 's') {
        // An argument that is missing leaves a literal %s. A lone trailing % is copied as it is.
        out += next < args.size() ? args[next] : std::string("%s");
        ++next;
        ++i;
        continue;
      }
      if (fmt[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += fmt[i];
  }
  return out;
}

std::optional<long long> parse_whole_number(std::string_view text) {
  std::string t = trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // An empty string, or one holding only a sign, is not a number.
  if (i >= t.size()) return std::nullopt;
  long long value = 0;
  bool prev_digit = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      // Checks before multiplying that value*10 + digit stays within LLONG_MAX. So the minimum
      // long long is rejected, because its magnitude is one above the maximum.
      if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return std::nullopt;
      value = value * 10 + (c - '0');
      prev_digit = true;
    } else if (c == '_' && prev_digit && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') {
      prev_digit = false;
    } else {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

}  // namespace zav
