// Unicode services over ICU. Pure-ASCII text takes short paths: tickets are mostly
// ASCII or short, and rendering one must stay in the microseconds.
#include "platform/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/code_point_table.h"
#include "core/text.h"

namespace zav::platform {
namespace {

// ICU treats ill-formed UTF-8 in different ways per service; make it one rule.
std::string well_formed(std::string_view text) {
  if (utf8_is_valid(text)) return std::string(text);
  return u32_to_utf8(utf8_to_u32(text));
}

struct CaseMapDeleter {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};
using CaseMapPtr = std::unique_ptr<UCaseMap, CaseMapDeleter>;

CaseMapPtr open_case_map(uint32_t options) {
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no Turkish or Lithuanian special cases.
  CaseMapPtr map(ucasemap_open("", options, &status));
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ucasemap_open: ") + u_errorName(status));
  return map;
}

const UCaseMap& root_case_map() {
  static const CaseMapPtr map = open_case_map(U_FOLD_CASE_DEFAULT);
  return *map;
}

const icu::Normalizer2& nfkd_instance() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("NFKD: ") + u_errorName(status));
    return n;
  }();
  return *instance;
}

using Utf8CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(Utf8CaseFn fn, std::string_view text) {
  const std::string src = well_formed(text);
  // Full mappings can grow a text (ß -> SS, ŉ -> ʼN); three times is the bound.
  std::string out(src.size() * 3 + 8, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = fn(&root_case_map(), out.data(), static_cast<int32_t>(out.size()), src.data(),
                 static_cast<int32_t>(src.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    status = U_ZERO_ERROR;
    n = fn(&root_case_map(), out.data(), static_cast<int32_t>(out.size()), src.data(),
           static_cast<int32_t>(src.size()), &status);
  }
  if (U_FAILURE(status)) return src;  // not reached for well-formed input
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string nfkd(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  const std::string src = well_formed(text);
  std::string out;
  out.reserve(src.size() + src.size() / 2);
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  nfkd_instance().normalizeUTF8(0, icu::StringPiece(src.data(), static_cast<int32_t>(src.size())), sink,
                                nullptr, status);
  if (U_FAILURE(status)) return src;
  return out;
}

int canonical_combining_class(char32_t cp) {
  if (cp < 0x300) return 0;
  return u_getCombiningClass(static_cast<UChar32>(cp));
}

namespace {

// Full upper-casing in the root locale needs no context, so it can go code point by
// code point. The mappings below U+2000 (Latin with every Vietnamese letter, Greek,
// Cyrillic) are computed once; texts with other characters go to ICU whole.
constexpr char32_t kUpperTableEnd = 0x2000;


using UpperTable = CodePointTable<kUpperTableEnd>;

const UpperTable& upper_table() {
  static const UpperTable table(0, [](char32_t, const std::string& ch) { return map_case(&ucasemap_utf8ToUpper, ch); });
  return table;
}

}  // namespace

std::string to_upper(std::string_view text) {
  const UpperTable& table = upper_table();
  std::string out(text.size(), '\0');
  std::size_t o = 0;  // bytes of out written
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out[o++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8_decode_multibyte(reinterpret_cast<const unsigned char*>(text.data()) + i,
                                             reinterpret_cast<const unsigned char*>(text.data()) + text.size(), cp);
    if (len == 0 || cp >= kUpperTableEnd) return map_case(&ucasemap_utf8ToUpper, text);
    i += len;
    const std::string_view up = table.get(cp);
    if (o + up.size() > out.size()) out.resize(o + up.size() + (text.size() - i) + 8);  // ß -> SS grows
    std::memcpy(out.data() + o, up.data(), up.size());
    o += up.size();
  }
  out.resize(o);
  return out;
}

std::string fold_case(std::string_view text) {
  if (is_ascii(text)) return to_lower_ascii(text);
  return map_case(&ucasemap_utf8FoldCase, text);
}

char32_t fold_case_simple(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}

bool equals_ignore_case(std::string_view a, std::string_view b) { return fold_case(a) == fold_case(b); }

std::optional<int> decimal_digit_value(char32_t cp) {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  if (cp < 0x80) return std::nullopt;
  if (u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
  const int32_t v = u_charDigitValue(static_cast<UChar32>(cp));
  if (v < 0 || v > 9) return std::nullopt;
  return v;
}

bool is_letter(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_isalpha(static_cast<UChar32>(cp)) != 0;
}

bool is_digit(char32_t cp) { return decimal_digit_value(cp).has_value(); }

}  // namespace zav::platform
