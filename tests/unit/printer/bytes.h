#pragma once
// Readable byte expectations: hex("1B 40") for commands, plain literals for text.
#include <cstdio>
#include <string>
#include <string_view>

namespace zav::testing {

inline std::string hex(std::string_view spaced) {
  std::string out;
  unsigned value = 0;
  int digits = 0;
  for (char c : spaced) {
    if (c == ' ') continue;
    const unsigned d = (c >= '0' && c <= '9') ? static_cast<unsigned>(c - '0')
                                              : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    value = value * 16 + d;
    if (++digits == 2) {
      out += static_cast<char>(value);
      value = 0;
      digits = 0;
    }
  }
  return out;
}

// "1B 40 'ABC' 0A": printable ASCII shown as text runs, the rest as hex, for
// failure messages that can be read.
inline std::string dump(std::string_view bytes) {
  std::string out;
  bool in_text = false;
  for (unsigned char c : bytes) {
    const bool printable = c >= 0x20 && c < 0x7F && c != '\'';
    if (printable != in_text) {
      if (in_text) out += "' ";
      else out += "'";
      in_text = printable;
    }
    if (printable) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02X ", c);
      out += buf;
    }
  }
  if (in_text) out += "'";
  return out;
}

inline bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace zav::testing
