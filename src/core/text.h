#pragma once
// UTF-8 text helpers. Lengths, cuts and padding count Unicode code points.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zav {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point starting at pos and advances pos past it. An invalid or
// truncated sequence yields U+FFFD, advances by one byte and clears *valid.
char32_t utf8_decode_one(std::string_view s, std::size_t& pos, bool* valid = nullptr);

// Decodes one well-formed UTF-8 sequence at p (p < end, *p >= 0x80); returns its
// length, or 0 for an ill-formed one. Inline: it runs for every accented letter.
inline std::size_t utf8_decode_multibyte(const unsigned char* p, const unsigned char* end, char32_t& cp) {
  const unsigned char b0 = p[0];
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void append_utf8(std::string& out, char32_t cp);

std::u32string utf8_to_u32(std::string_view s);
std::string u32_to_utf8(std::u32string_view s);

// Drops invalid sequences (the "ignore" error mode of a UTF-8 decoder).
std::string utf8_drop_invalid(std::string_view s);
bool utf8_is_valid(std::string_view s);
bool is_ascii(std::string_view s);

std::size_t cp_length(std::string_view s);
// The first n code points.
std::string cp_cut(std::string_view s, std::size_t n);

// White space as Unicode defines it for trimming (the characters of str.isspace()).
bool is_unicode_space(char32_t cp);
std::string trim(std::string_view s);
std::string trim_left(std::string_view s);
std::string trim_right(std::string_view s);
// Removes every trailing occurrence of ch ("https://x//" -> "https://x").
std::string rstrip_char(std::string_view s, char ch);

std::string to_lower_ascii(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Whole-number text as settings are read: surrounding white space, an optional
// sign, ASCII digits (underscores allowed between digits). nullopt otherwise,
// including on overflow.
std::optional<long long> parse_whole_number(std::string_view text);

// Python-style "%s" substitution used by log messages: each "%s" takes the next
// argument in order; "%%" is a literal "%".
std::string format_pct(std::string_view fmt, const std::vector<std::string>& args);

template <class... Args>
std::string pct(std::string_view fmt, const Args&... args) {
  return format_pct(fmt, std::vector<std::string>{std::string(args)...});
}

}  // namespace zav
