/*
 * Reads a ticket-design JSON object into a table of pointers with one slot per known member, then
 * converts members on demand by the rule for each kind. The constructor looks up each key once,
 * through a static table of member indices grouped by name length. After that the accessors read
 * only the pointer table and raise TicketRenderError when a member has the wrong kind. Numeric
 * text for margins goes through parse_numeric_text, which rebuilds the digits in ASCII and then
 * calls std::from_chars. round_half_even is a separate numeric helper kept beside it.
 */
#include "agent/printer/ticket_template.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "core/text.h"
#include "platform/unicode.h"

namespace zav {
namespace {

// The order must match the Member enum, because name(m) and the constructor index this array by
// enum value. The longest name, "sub_header_font_size", has 20 characters, so every name fits a
// bucket of members_by_length.
constexpr std::array<std::string_view, TicketTemplateView::kMemberCount> kNames = {
    "orientation",        "paper_width",        "cut_paper",
    "text_align",         "ticket_number_size", "margin_top",
    "margin_bottom",      "margin_left",        "margin_right",
    "show_header",        "header_text",        "header_font_size",
    "show_sub_header",    "sub_header_text",    "department",
    "sub_header_font_size", "ticket_title",     "show_counter",
    "show_citizen_name",  "citizen_name",       "citizen_empty_text",
    "citizen_name_label", "show_timestamp",     "show_waiting_ahead",
    "show_priority_badge", "show_qr",           "qr_caption",
    "show_footer",        "footer_text",        "divider_style",
};

std::string kind_name(const ordered_json& v) { return v.type_name(); }

// Member indices grouped by the length of their names: a template is read at every
// print, and most keys are told apart by their length.
using LengthBuckets = std::array<std::vector<std::size_t>, 24>;
// Built on first use and then shared; .at() would throw if a name ever reached 24 characters. For
// example, the key "margin_top" (10 characters) is compared only with the length-10 names:
// text_align, margin_top and department.
const LengthBuckets& members_by_length() {
  static const LengthBuckets buckets = [] {
    LengthBuckets b;
    for (std::size_t m = 0; m < kNames.size(); ++m) b.at(kNames[m].size()).push_back(m);
    return b;
  }();
  return buckets;
}

}  // namespace

std::optional<double> parse_numeric_text(std::string_view raw) {
  // White space is trimmed only at the ends. A space inside, as in "1 000", reaches the final
  // return nullopt.
  const std::string text = trim(raw);
  // Rebuild the number in ASCII: digits of other scripts become their values and
  // "_" is allowed only between two digits.
  std::string ascii;
  ascii.reserve(text.size());
  std::size_t i = 0;
  bool prev_digit = false;
  while (i < text.size()) {
    const char32_t cp = utf8_decode_one(text, i);
    if (auto d = platform::decimal_digit_value(cp)) {
      ascii += static_cast<char>('0' + *d);
      prev_digit = true;
      continue;
    }
    // The "_" is dropped after two checks: a digit came before it, and a digit follows it (checked
    // on a copy of the position). So "1_000" gives "1000", while "_1", "1_" and "1__0" fail.
    if (cp == '_') {
      std::size_t j = i;
      if (!prev_digit || j >= text.size() || !platform::decimal_digit_value(utf8_decode_one(text, j))) {
        return std::nullopt;
      }
      prev_digit = false;
      continue;
    }
    // Signs, the point and exponent letters are copied as they are, and their order is left to
    // from_chars. So "1-2" or "1e" fail there, because not every character is consumed.
    if (cp == '+' || cp == '-' || cp == '.' || cp == 'e' || cp == 'E') {
      ascii += static_cast<char>(cp);
      prev_digit = false;
      continue;
    }
    return std::nullopt;
  }
  const char* first = ascii.data();
  const char* last = ascii.data() + ascii.size();
  // Only one leading '+' is skipped, so "++1" and "+-1" fail.
  if (first != last && *first == '+') {
    ++first;  // from_chars takes no leading '+'
    if (first != last && (*first == '+' || *first == '-')) return std::nullopt;
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // This also rejects an empty string and an out-of-range value such as "1e400", for which
  // from_chars reports an error.
  if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Example: -0.5 has floor -1 and difference 0.5. fmod(-1, 2) is -1, not 0, so the result is -1 + 1
// = 0. Infinities and NaN are returned unchanged.
double round_half_even(double x) {
  if (!std::isfinite(x)) return x;
  const double f = std::floor(x);
  const double diff = x - f;
  if (diff > 0.5) return f + 1;
  if (diff < 0.5) return f;
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// A null record leaves every slot null, so every member reads as absent. Unknown keys, and keys of
// 24 or more characters, are skipped.
TicketTemplateView::TicketTemplateView(const ordered_json& record) {
  if (record.is_null()) return;
  if (!record.is_object()) {
    throw TicketRenderError("ticket template must be a JSON object, not " + kind_name(record));
  }
  const auto& by_length = members_by_length();
  for (auto it = record.begin(); it != record.end(); ++it) {
    const std::string& key = it.key();
    if (key.size() >= by_length.size()) continue;
    for (std::size_t m : by_length[key.size()]) {
      // The first-character check rejects most same-length names before the full compare. The
      // stored pointer refers into record.
      if (kNames[m][0] == key[0] && kNames[m] == key) {
        members_[m] = &it.value();
        break;
      }
    }
  }
}

std::string_view TicketTemplateView::name(Member m) { return kNames[m]; }

// Absent is on. A present value goes through json_truthy, so 0 or "" turns the switch off.
bool TicketTemplateView::on_unless_falsy(Member m) const {
  const ordered_json* v = members_[m];
  return v == nullptr || json_truthy(*v);
}

bool TicketTemplateView::on_unless_false(Member m) const {
  const ordered_json* v = members_[m];
  // Only a boolean false is off. A present null, 0 or the string "false" leaves the switch on.
  return v == nullptr || !(v->is_boolean() && !v->get<bool>());
}

// The returned view points into the string held by record, so it is valid only while record is.
std::optional<std::string_view> TicketTemplateView::text(Member m) const {
  const ordered_json* v = members_[m];
  if (v == nullptr) return std::nullopt;
  if (v->is_null()) return std::string_view();
  if (v->is_string()) return std::string_view(v->get_ref<const std::string&>());
  throw TicketRenderError("ticket template member \"" + std::string(kNames[m]) + "\" must be text, not " +
                          kind_name(*v));
}

// A present null becomes "" in text() and so nullopt here, the same as an absent member.
std::optional<std::string_view> TicketTemplateView::non_empty_text(Member m) const {
  auto t = text(m);
  if (t && t->empty()) return std::nullopt;
  return t;
}

std::string_view TicketTemplateView::word(Member m, std::string_view fallback) const {
  const ordered_json* v = members_[m];
  if (v == nullptr || v->is_null()) return fallback;
  if (v->is_string()) return v->get_ref<const std::string&>();
  return {};
}

// Numeric text goes through parse_numeric_text: " 7.5 " gives 7.5, while "7mm" raises an error
// that quotes the text.
std::optional<double> TicketTemplateView::margin(Member m) const {
  const ordered_json* v = members_[m];
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    if (auto n = parse_numeric_text(v->get_ref<const std::string&>())) return n;
    throw TicketRenderError("ticket template member \"" + std::string(kNames[m]) +
                            "\" must be a number, not the text \"" + v->get<std::string>() + "\"");
  }
  throw TicketRenderError("ticket template member \"" + std::string(kNames[m]) + "\" must be a number, not " +
                          kind_name(*v));
}

// Unlike margin, a present null is an error here, and numeric text is not accepted.
std::optional<double> TicketTemplateView::paper_width() const {
  const ordered_json* v = members_[kPaperWidth];
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  throw TicketRenderError("ticket template member \"paper_width\" must be a number, not " + kind_name(*v));
}

}  // namespace zav
