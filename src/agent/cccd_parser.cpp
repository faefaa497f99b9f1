#include "agent/cccd_parser.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/unicode.h"

namespace zav {
namespace {

// The card writes ASCII digits, but any decimal digit (Arabic-Indic, full-width,
// ...) counts, with its value.
bool is_digit(char32_t cp) { return platform::decimal_digit_value(cp).has_value(); }

bool all_digits(std::u32string_view s) {
  for (char32_t cp : s) {
    if (!is_digit(cp)) return false;
  }
  return true;
}

int digits_value(std::u32string_view s) {
  int n = 0;
  for (char32_t cp : s) n = n * 10 + *platform::decimal_digit_value(cp);
  return n;
}

std::u32string trim32(std::u32string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && is_unicode_space(s[b])) ++b;
  while (e > b && is_unicode_space(s[e - 1])) --e;
  return std::u32string(s.substr(b, e - b));
}

struct QrFields {
  std::u32string id, old_id, name, dob, gender, address, issue;
};

// Matches the record starting at the "|" at bars[k] (the one after the ID
// number). Fields cannot contain "|", so each field is the text up to the next
// separator and no backtracking is needed.
std::optional<QrFields> match_after_id(const std::u32string& t, const std::vector<std::size_t>& bars, std::size_t k) {
  if (k + 4 >= bars.size()) return std::nullopt;
  auto field = [&](std::size_t from, std::size_t to) { return std::u32string_view(t).substr(from, to - from); };
  QrFields f;
  std::u32string_view old_id = field(bars[k] + 1, bars[k + 1]);
  std::u32string_view name = field(bars[k + 1] + 1, bars[k + 2]);
  std::u32string_view dob = field(bars[k + 2] + 1, bars[k + 3]);
  std::u32string_view gender = field(bars[k + 3] + 1, bars[k + 4]);
  std::size_t address_end = k + 5 < bars.size() ? bars[k + 5] : t.size();
  std::u32string_view address = field(bars[k + 4] + 1, address_end);
  if (name.empty() || gender.empty() || address.empty()) return std::nullopt;
  if (!(dob.size() == 8 || dob.size() == 4) || !all_digits(dob)) return std::nullopt;
  f.old_id = trim32(old_id);
  f.name = trim32(name);
  f.dob = std::u32string(dob);
  f.gender = trim32(gender);
  f.address = trim32(address);
  // The issue date is optional: "|" and exactly 8 digits; anything after them
  // is ignored, and a seventh field of another form leaves it empty.
  if (k + 5 < bars.size() && bars[k + 5] + 8 < t.size()) {
    std::u32string_view issue = std::u32string_view(t).substr(bars[k + 5] + 1, 8);
    if (all_digits(issue)) f.issue = std::u32string(issue);
  }
  return f;
}

// The leftmost place where "ID|old|name|dob|gender|address[|issue]" matches, the
// ID being 12 or 9 digits right before a "|". A longer digit run gives its last
// 12 (or, for 10 and 11 digits, its last 9) digits, as a search not anchored at
// the start of the text does.
std::optional<QrFields> match_record(const std::u32string& t) {
  std::vector<std::size_t> bars;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == U'|') bars.push_back(i);
  }
  for (std::size_t k = 0; k < bars.size(); ++k) {
    const std::size_t p = bars[k];
    std::size_t run = 0;
    while (run < 12 && run < p && is_digit(t[p - run - 1])) ++run;
    if (run < 9) continue;
    // A 12-digit start is further left than a 9-digit one and both share the
    // rest of the match, so one try per separator decides.
    auto f = match_after_id(t, bars, k);
    if (!f) continue;
    f->id = t.substr(p - (run >= 12 ? 12 : 9), run >= 12 ? 12 : 9);
    return f;
  }
  return std::nullopt;
}

ordered_json failure(std::string_view error) {
  ordered_json r;
  r["valid"] = false;
  r["error"] = std::string(error);
  return r;
}

}  // namespace

int current_local_year() {
  // std::localtime shares one buffer across the process.
  static std::mutex mu;
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::lock_guard lock(mu);
  const std::tm* tm = std::localtime(&now);
  return tm ? tm->tm_year + 1900 : 1970;
}

CccdParseResult CccdQrParser::parse_raw_qr(std::string_view text) { return parse_raw_qr(text, current_local_year()); }

CccdParseResult CccdQrParser::parse_raw_qr(std::string_view text, int current_year) {
  try {
    // Invalid UTF-8 becomes U+FFFD, so every field written back is valid text.
    const std::u32string t = trim32(utf8_to_u32(text));
    if (t.empty() || t.find(U'|') == std::u32string::npos) return failure(kCccdBadFormat);

    QrFields f;
    if (auto matched = match_record(t)) {
      f = std::move(*matched);
    } else {
      std::vector<std::u32string> pieces;
      std::size_t from = 0;
      for (;;) {
        std::size_t bar = t.find(U'|', from);
        pieces.push_back(t.substr(from, bar == std::u32string::npos ? std::u32string::npos : bar - from));
        if (bar == std::u32string::npos) break;
        from = bar + 1;
      }
      if (pieces.size() < 4) return failure(kCccdMissingFields);
      f.id = trim32(pieces[0]);
      if (!((f.id.size() == 9 || f.id.size() == 12) && all_digits(f.id))) return failure(kCccdBadIdNumber);
      auto piece = [&](std::size_t i) { return i < pieces.size() ? trim32(pieces[i]) : std::u32string(); };
      f.old_id = piece(1);
      f.name = piece(2);
      f.dob = piece(3);
      f.gender = piece(4);
      f.address = piece(5);
      f.issue = piece(6);
    }

    std::optional<int> birth_year;
    std::optional<int> age;
    bool elderly = false;
    if ((f.dob.size() >= 8 || f.dob.size() == 4) && all_digits(std::u32string_view(f.dob).substr(f.dob.size() - 4))) {
      birth_year = digits_value(std::u32string_view(f.dob).substr(f.dob.size() - 4));
      age = current_year - *birth_year;
      elderly = *age >= 60;
    }

    bool verified = true;
    if (f.id.size() == 12) {
      std::u32string_view id(f.id);
      int province = all_digits(id.substr(0, 3)) ? digits_value(id.substr(0, 3)) : 0;
      if (province < 1 || province > 96) verified = false;
      // The fifth and sixth digits repeat the birth year's last two digits,
      // compared by value so that any script's digits check alike.
      if (birth_year && all_digits(id.substr(4, 2))) {
        std::string year_text = std::to_string(*birth_year);
        std::string year_tail = year_text.substr(year_text.size() >= 2 ? year_text.size() - 2 : 0);
        std::string id_digits = std::to_string(digits_value(id.substr(4, 1))) + std::to_string(digits_value(id.substr(5, 1)));
        if (id_digits != year_tail) verified = false;
      }
    }

    const std::string id = u32_to_utf8(f.id);
    const std::string old_id = u32_to_utf8(f.old_id);
    const std::string name = u32_to_utf8(f.name);
    const std::string dob = u32_to_utf8(f.dob);
    const std::string gender = u32_to_utf8(f.gender);
    const std::string address = u32_to_utf8(f.address);
    const std::string issue = u32_to_utf8(f.issue);
    std::string canonical = id + "|" + old_id + "|" + name + "|" + dob + "|" + gender + "|" + address;
    if (!issue.empty()) canonical += "|" + issue;

    ordered_json r;
    r["valid"] = true;
    r["cccd_id"] = id;
    r["old_cmnd"] = old_id;
    r["full_name"] = name;
    r["dob_str"] = dob;
    r["birth_year"] = birth_year ? ordered_json(*birth_year) : ordered_json(nullptr);
    r["age"] = age ? ordered_json(*age) : ordered_json(nullptr);
    r["gender"] = gender;
    r["address"] = address;
    r["issue_date"] = issue;
    r["canonical_qr"] = canonical;
    r["is_elderly"] = elderly;
    r["suggested_priority"] = elderly ? "POLICY_PRIORITY" : "NORMAL";
    r["friendly_message"] = elderly ? std::string(kCccdElderlyGreeting) : std::string();
    r["format_verified"] = verified;
    return r;
  } catch (const std::exception&) {
    // Only memory exhaustion can get here; the text is then rejected like any
    // other unreadable code.
    return failure(kCccdBadFormat);
  }
}

}  // namespace zav
