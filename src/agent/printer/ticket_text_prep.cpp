// Text preparation shared by the ESC/POS and plain-text tickets.
#include "agent/printer/ticket_text_prep.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/code_point_table.h"
#include "core/text.h"
#include "platform/unicode.h"

namespace zav {
namespace ticket_detail {
namespace {

// A sentinel beyond the Unicode range. next_cp returns it past the end and the folding lambda
// keeps it, so every letter comparison fails there.
constexpr char32_t kEnd = 0xFFFFFFFF;

// True for ASCII and UTF-8 lead bytes, false for continuation bytes (10xxxxxx). Counting the true
// bytes counts code points in valid UTF-8.
bool is_lead_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Byte length of the first n code points.
std::size_t cp_prefix_bytes(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_lead_byte(s[i])) {
      // Example: for "Số 1" and n = 2, lead bytes sit at 0, 1 and 4 (ố takes bytes 1 to 3). The
      // third lead byte returns 4, the bytes of "Số". An n at or beyond the count gives the whole
      // size.
      if (count == n) return i;
      ++count;
    }
  }
  return s.size();
}

// Copies text into out with each non-overlapping occurrence of from, found left to right, replaced
// by to. from must be non-empty, and each placeholder passed here is.
void append_replaced(std::string& out, std::string_view text, std::string_view from, std::string_view to) {
  std::size_t start = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, start)) {
    out.append(text, start, hit - start);
    out.append(to);
    start = hit + from.size();
  }
  out.append(text, start);
}

char32_t next_cp(std::string_view s, std::size_t& pos) {
  if (pos >= s.size()) return kEnd;
  return utf8_decode_one(s, pos);
}

std::size_t skip_spaces(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_unicode_space(utf8_decode_one(s, next))) break;
    pos = next;
  }
  return pos;
}

std::size_t skip_digits(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!platform::is_digit(utf8_decode_one(s, next))) break;
    pos = next;
  }
  return pos;
}

struct PrefixMatch {
  std::size_t end;
  std::string_view digits;
};

// The counter prefix "qu" ("ầ"|"a") "y", optional white space, optionally "s"
// ("ố"|"o") and white space, then one or more decimal digits; letters compared
// under case folding ("QUẦY SỐ 7", "Quay so12", "quầy 3").
std::optional<PrefixMatch> match_counter_prefix(std::string_view s, std::size_t pos) {
  auto folded = [&](std::size_t& p) {
    const char32_t cp = next_cp(s, p);
    return cp == kEnd ? kEnd : platform::fold_case_simple(cp);
  };
  std::size_t p = pos;
  // 'q', 'u', the vowel and 'y' must be consecutive. White space is allowed only after 'y' and
  // after the "số" word.
  if (folded(p) != U'q' || folded(p) != U'u') return std::nullopt;
  const char32_t vowel = folded(p);
  if (vowel != U'a' && vowel != U'\u1EA7') return std::nullopt;  // ầ
  if (folded(p) != U'y') return std::nullopt;
  p = skip_spaces(s, p);
  // q probes for "số" on a copy, and p moves past it only if digits follow. So "Quay so12" takes
  // the digits "12", while "quầy số" with no number fails at the digit test below.
  std::size_t q = p;
  if (folded(q) == U's') {
    const char32_t o = folded(q);
    if (o == U'o' || o == U'\u1ED1') {  // ố
      q = skip_spaces(s, q);
      if (skip_digits(s, q) > q) p = q;
    }
  }
  // end is the byte after the last digit, and digits views those bytes of s.
  const std::size_t digits_end = skip_digits(s, p);
  if (digits_end == p) return std::nullopt;
  return PrefixMatch{digits_end, s.substr(p, digits_end - p)};
}

// Tries a match at every code-point start and returns the first one: "Phòng 2 - Quầy 5" gives the
// digits "5".
std::optional<PrefixMatch> search_counter_prefix(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size(); ++pos) {
    if (!is_lead_byte(s[pos])) continue;
    if (auto m = match_counter_prefix(s, pos)) return m;
  }
  return std::nullopt;
}

}  // namespace

namespace {

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Eight ASCII bytes at a time: most ticket texts are mostly ASCII.
    if (end - p >= 8) {
      // memcpy avoids an unaligned read. The mask tests the high bit of each of the eight bytes.
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    char32_t cp;
    const std::size_t len = utf8_decode_multibyte(p, end, cp);
    // A length of 0 means utf8_decode_multibyte rejected the sequence, which makes the whole text
    // invalid.
    if (len == 0) return false;
    p += len;
  }
  return true;
}
}  // namespace

// Valid text is only viewed, so the caller's buffer must outlive the Utf8. Invalid text is decoded
// to UTF-32 and re-encoded into repaired_, and the view then refers to that.
Utf8::Utf8(std::string_view text) : view_(text) {
  if (!is_valid_utf8(text)) {
    repaired_ = u32_to_utf8(utf8_to_u32(text));
    view_ = repaired_;
  }
}

std::string valid_utf8(std::string_view text) { return std::string(Utf8(text).view()); }

// Removes Unicode white space at both ends, with an ASCII fast path. The result is a view into s.
std::string_view trim_view(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const auto c = static_cast<unsigned char>(s[b]);
    if (c < 0x80) {
      if (!is_unicode_space(c)) break;
      ++b;
      continue;
    }
    std::size_t next = b;
    if (!is_unicode_space(utf8_decode_one(s, next))) break;
    b = next;
  }
  std::size_t e = s.size();
  while (e > b) {
    const auto c = static_cast<unsigned char>(s[e - 1]);
    if (c < 0x80) {
      if (!is_unicode_space(c)) break;
      --e;
      continue;
    }
    // From the end, back up to the lead byte of the last code point. If decoding it does not end
    // exactly at e, the tail is malformed and trimming stops.
    std::size_t start = e - 1;
    while (start > b && !is_lead_byte(s[start])) --start;
    std::size_t next = start;
    const char32_t cp = utf8_decode_one(s, next);
    if (next != e || !is_unicode_space(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Counts lead bytes, so each code point counts once whatever its byte length.
std::size_t cp_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), is_lead_byte));
}

std::string upper(std::string_view text) { return platform::to_upper(text); }

namespace {

// Accent removal is per code point: the marks that canonical reordering would move
// are dropped anyway. Results for the code points below U+2000 (Latin with all
// Vietnamese letters, Greek, Cyrillic...) are computed once; the rest go through
// the normaliser in runs.
constexpr char32_t kTableEnd = 0x2000;

// Keeps only the code points of combining class 0 from an already decomposed string, so "e"
// followed by combining marks becomes "e".
std::string strip_marks(std::string_view decomposed) {
  std::string out;
  out.reserve(decomposed.size());
  std::size_t i = 0;
  while (i < decomposed.size()) {
    const std::size_t start = i;
    const char32_t cp = utf8_decode_one(decomposed, i);
    if (platform::canonical_combining_class(cp) == 0) out.append(decomposed, start, i - start);
  }
  return out;
}

using AccentTable = CodePointTable<kTableEnd>;

const AccentTable& accent_table() {
  // Đ and đ have no decomposition but print as D and d.
  static const AccentTable table(0x80, [](char32_t cp, const std::string& ch) -> std::string {
    return cp == 0x110 ? "D" : cp == 0x111 ? "d" : strip_marks(platform::nfkd(ch));
  });
  return table;
}

}  // namespace

// ASCII bytes are copied, code points below kTableEnd are looked up in the table, and each run
// beyond it is normalised in one call. Example: "Quầy" keeps Q, u and y and maps ầ through the
// table to "a".
std::string remove_accents(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  const AccentTable& table = accent_table();
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = utf8_decode_one(text, i);
    if (cp < kTableEnd) {
      out.append(table.get(cp));
      continue;
    }
    // A run of code points beyond the table goes to the normaliser at once.
    std::size_t end = i;
    // The run stops at an ASCII byte or at a code point the table covers; the outer loop then
    // handles that one.
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) {
      std::size_t next = end;
      if (utf8_decode_one(text, next) < kTableEnd) break;
      end = next;
    }
    out += strip_marks(platform::nfkd(text.substr(start, end - start)));
    i = end;
  }
  return out;
}

namespace {
// NUL plus ESC, GS, CAN and DLE. ESC, GS and DLE open ESC/POS command sequences.
bool is_printer_control(char c) { return c == '\x00' || c == '\x1B' || c == '\x1D' || c == '\x18' || c == '\x10'; }
}  // namespace

std::string strip_printer_controls(std::string_view text) {
  // Text without any of these bytes is copied in one step. Otherwise the clean prefix is copied
  // and the rest is filtered.
  auto first = std::find_if(text.begin(), text.end(), is_printer_control);
  std::string out(text.begin(), first);
  if (first == text.end()) return out;
  std::copy_if(first, text.end(), std::back_inserter(out), [](char c) { return !is_printer_control(c); });
  return out;
}

// The order is: strip control bytes, optionally remove accents, then cut to max_len code points,
// so the limit counts printed letters. With max_len 3 in clean mode, "Ưu tiên" becomes "Uu ".
std::string sanitize(std::string_view text, bool clean_ascii, std::size_t max_len) {
  if (text.empty()) return {};
  std::string out = strip_printer_controls(text);
  if (clean_ascii) out = remove_accents(out);
  out.resize(cp_prefix_bytes(out, max_len));
  return out;
}

// Pads on the left only, with half the spare width rounded down, and never truncates. Width 32 and
// 10 code points give 11 spaces; a gap of 1 or less, or wider text, gets no padding. Text that
// trims to empty appends nothing.
void append_centered(std::string& out, std::string_view text, int width) {
  const std::string_view t = trim_view(text);
  if (t.empty()) return;
  const long long gap = static_cast<long long>(width) - static_cast<long long>(cp_count(t));
  if (gap > 1) out.append(static_cast<std::size_t>(gap / 2), ' ');
  out.append(t);
}

std::string center_line(std::string_view text, int width) {
  std::string out;
  append_centered(out, text, width);
  return out;
}

namespace {

// These three arrays and TokenContext's values share one index order: three citizen aliases, two
// ticket-number aliases, then counter name, counter code, category, time, organisation and waiting
// count.
constexpr std::array<std::string_view, TokenContext::kSize> kTokenNames = {
    "citizen_name",  "ten_cong_dan", "cong_dan",   "ticket_number", "so_thu_tu",    "counter_name",
    "counter_code",  "category_name", "created_at", "org_name",      "waiting_ahead",
};
constexpr std::array<std::string_view, TokenContext::kSize> kLowerPlaceholders = {
    "{citizen_name}",  "{ten_cong_dan}",  "{cong_dan}",   "{ticket_number}", "{so_thu_tu}",    "{counter_name}",
    "{counter_code}",  "{category_name}", "{created_at}", "{org_name}",      "{waiting_ahead}",
};
constexpr std::array<std::string_view, TokenContext::kSize> kUpperPlaceholders = {
    "{CITIZEN_NAME}",  "{TEN_CONG_DAN}",  "{CONG_DAN}",   "{TICKET_NUMBER}", "{SO_THU_TU}",    "{COUNTER_NAME}",
    "{COUNTER_CODE}",  "{CATEGORY_NAME}", "{CREATED_AT}", "{ORG_NAME}",      "{WAITING_AHEAD}",
};

}  // namespace

// Each token is replaced in its lower-case form, then its upper-case form, in index order; mixed
// case such as "{Org_Name}" is kept. A value inserted for one token is scanned again for later
// tokens, so a citizen name containing "{org_name}" becomes the organisation name. Earlier tokens
// are not revisited.
std::string replace_tokens(std::string_view text, const TokenContext& ctx) {
  if (text.empty()) return {};
  std::string current(text);
  std::string next;
  for (std::size_t i = 0; i < TokenContext::kSize; ++i) {
    // Stops early once no brace remains.
    if (current.find('{') == std::string::npos) break;
    for (std::string_view placeholder : {kLowerPlaceholders[i], kUpperPlaceholders[i]}) {
      if (current.find(placeholder) == std::string::npos) continue;
      next.clear();
      append_replaced(next, current, placeholder, ctx.value(i));
      current.swap(next);
    }
  }
  return current;
}

// Ensures at least two digits: "7" gives "07", "" gives "00", and "123" stays as it is.
std::string pad_digits(std::string digits) {
  const std::size_t n = cp_count(digits);
  if (n < 2) digits.insert(0, 2 - n, '0');
  return digits;
}

// The number line comes from the digits of counter_code when the code is non-empty, else from a
// counter prefix anywhere in the name, else a fixed text. The name line is the name with a leading
// prefix and separator removed, or else the category, or else a fixed text, upper-cased.
CounterLines counter_lines(std::string_view counter_name, std::string_view counter_code,
                           std::string_view category_name, bool clean_ascii) {
  const std::string_view code = trim_view(counter_code);
  const std::string_view name = trim_view(counter_name);
  const std::string_view number_prefix = clean_ascii ? "QUAY SO " : "QUẦY SỐ ";

  CounterLines lines;
  if (!code.empty()) {
    std::string digits;
    std::size_t i = 0;
    while (i < code.size()) {
      const std::size_t start = i;
      // Every digit in the code is kept wherever it stands: "Q-3A" gives "QUẦY SỐ 03", and a code
      // without digits gives "00".
      if (platform::is_digit(utf8_decode_one(code, i))) digits.append(code, start, i - start);
    }
    lines.number_line = std::string(number_prefix) + pad_digits(std::move(digits));
  } else if (auto m = search_counter_prefix(name)) {
    lines.number_line = std::string(number_prefix) + pad_digits(std::string(m->digits));
  } else {
    lines.number_line = clean_ascii ? "QUAY TIEP DON" : "QUẦY TIẾP ĐÓN";
  }

  std::string_view rest = name;
  // The prefix is removed only at the very start. "Quầy 2 - Tiếp nhận" leaves "Tiếp nhận" and so
  // "TIẾP NHẬN", while "Phòng 2 - Quầy 5" is kept whole.
  if (auto m = match_counter_prefix(name, 0)) {
    std::size_t p = skip_spaces(name, m->end);
    if (p < name.size() && (name[p] == '-' || name[p] == ':')) ++p;
    rest = trim_view(name.substr(skip_spaces(name, p)));
  }
  if (rest.empty()) rest = trim_view(category_name);
  std::string text = clean_ascii ? remove_accents(rest) : std::string(rest);
  text = upper(text);
  if (text.empty()) text = clean_ascii ? "TIEP NHAN HO SO" : "TIẾP NHẬN HỒ SƠ";
  lines.name_line = std::move(text);
  return lines;
}

// "Ưu tiên" becomes "UU TIEN" and matches, as does any text that contains those words.
bool is_priority_text(std::string_view priority_text) {
  return upper(remove_accents(priority_text)).find("UU TIEN") != std::string::npos;
}

// Splits at LF, VT, FF, CR, FS, GS, RS, NEL, LS and PS, with CR LF counted as one break. A final
// terminator adds no empty line and empty text gives no lines, while "a\n\nb" gives "a", "" and
// "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t cp = utf8_decode_one(text, i);
    const bool boundary = cp == 0x0A || cp == 0x0B || cp == 0x0C || cp == 0x0D || cp == 0x1C || cp == 0x1D ||
                          cp == 0x1E || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
    if (!boundary) continue;
    lines.push_back(text.substr(start, at - start));
    if (cp == 0x0D && i < text.size() && text[i] == '\n') ++i;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace ticket_detail

using namespace ticket_detail;

// Empty text returns early; other text is repaired as UTF-8 before accent removal.
std::string remove_vietnamese_accents(std::string_view text) {
  if (text.empty()) return {};
  return remove_accents(Utf8(text));
}

// Values are copied, so the context does not depend on the argument buffers. waiting_ahead becomes
// decimal text.
TokenContext::TokenContext(std::string_view citizen_name, std::string_view ticket_number,
                           std::string_view counter_name, std::string_view counter_code,
                           std::string_view category_name, std::string_view created_at, std::string_view org_name,
                           std::int64_t waiting_ahead)
    : values_{std::string(citizen_name),  std::string(citizen_name),  std::string(citizen_name),
              std::string(ticket_number), std::string(ticket_number), std::string(counter_name),
              std::string(counter_code),  std::string(category_name), std::string(created_at),
              std::string(org_name),      std::to_string(waiting_ahead)} {}

std::string_view TokenContext::name(std::size_t i) { return kTokenNames[i]; }

// Clean ASCII applies only when vietnamese_mode equals kCleanAscii.
std::string EscPosGenerator::_sanitize(std::string_view text, std::string_view vietnamese_mode, std::size_t max_len) {
  if (text.empty()) return {};
  return sanitize(Utf8(text), vietnamese_mode == kCleanAscii, max_len);
}

// Falsy values such as null, false, 0 and "" give "". true prints as "True", and numbers and other
// kinds are serialised as JSON, so 12 gives "12".
std::string EscPosGenerator::_sanitize(const ordered_json& value, std::string_view vietnamese_mode,
                                       std::size_t max_len) {
  if (!json_truthy(value)) return {};
  if (value.is_string()) return _sanitize(std::string_view(value.get_ref<const std::string&>()), vietnamese_mode, max_len);
  if (value.is_boolean()) return _sanitize(std::string_view("True"), vietnamese_mode, max_len);
  return _sanitize(std::string_view(value.dump()), vietnamese_mode, max_len);
}

// These wrappers repair invalid UTF-8 before calling the ticket_detail helpers.
std::string EscPosGenerator::_center_line(std::string_view text, int width) {
  return center_line(Utf8(text), width);
}

std::string EscPosGenerator::_replace_tokens(std::string_view text, const TokenContext& ctx) {
  return replace_tokens(Utf8(text), ctx);
}

CounterLines EscPosGenerator::_format_counter_lines(std::optional<std::string_view> counter_name,
                                                    std::optional<std::string_view> counter_code,
                                                    std::optional<std::string_view> category_name,
                                                    bool is_clean_ascii) {
  return counter_lines(Utf8(counter_name), Utf8(counter_code), Utf8(category_name), is_clean_ascii);
}

}  // namespace zav
