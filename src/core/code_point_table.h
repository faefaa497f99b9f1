#pragma once
// A precomputed text for every code point below End, built once from a mapping
// function: the fast path for per-character mappings whose source (a normaliser,
// a case mapper) is too slow to ask one character at a time.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"

namespace zav {

template <char32_t End>
class CodePointTable {
 public:
  // map receives the UTF-8 form of one code point and returns its replacement
  // (at most 255 bytes).
  template <typename Map>
  CodePointTable(char32_t first, Map&& map) {
    for (char32_t cp = first; cp < End; ++cp) {
      std::string ch;
      append_utf8(ch, cp);
      const std::string mapped = map(cp, ch);
      offset_[cp] = static_cast<std::uint32_t>(data_.size());
      length_[cp] = static_cast<std::uint8_t>(mapped.size());
      data_ += mapped;
    }
  }

  static constexpr char32_t end() { return End; }
  std::string_view get(char32_t cp) const { return std::string_view(data_).substr(offset_[cp], length_[cp]); }

 private:
  std::string data_;
  std::array<std::uint32_t, End> offset_{};
  std::array<std::uint8_t, End> length_{};
};

}  // namespace zav
