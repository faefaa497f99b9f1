#pragma once
// Reading an organisation's ticket design (the TicketTemplate record, a JSON object
// of optional members). Every member is optional and unknown members are ignored.
//
// Two truth rules apply to the switches:
//  - "on unless falsy": absent is on; present false, null, 0, "", [] and {} are off;
//  - "on unless false": only the boolean false is off.
// A member of the wrong kind (a paper width that is not a number, a margin that is
// neither a number nor numeric text, a text member holding an object...) raises
// TicketRenderError, which the print paths turn into a failed print.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace zav {

class TicketRenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a number the way a kiosk administrator writes it in a text field: optional
// white space around, sign, digits of any script, "_" between digits, a decimal
// point and an exponent ("10", " 7.5 ", "-2", "1e1"). nullopt for anything else,
// including infinities and NaN.
std::optional<double> parse_numeric_text(std::string_view text);

// Halves go to the even neighbour (2.5 -> 2, 3.5 -> 4, -0.5 -> 0).
double round_half_even(double x);

class TicketTemplateView {
 public:
  enum Member : std::size_t {
    kOrientation,
    kPaperWidth,
    kCutPaper,
    kTextAlign,
    kTicketNumberSize,
    kMarginTop,
    kMarginBottom,
    kMarginLeft,
    kMarginRight,
    kShowHeader,
    kHeaderText,
    kHeaderFontSize,
    kShowSubHeader,
    kSubHeaderText,
    kDepartment,
    kSubHeaderFontSize,
    kTicketTitle,
    kShowCounter,
    kShowCitizenName,
    kCitizenName,
    kCitizenEmptyText,
    kCitizenNameLabel,
    kShowTimestamp,
    kShowWaitingAhead,
    kShowPriorityBadge,
    kShowQr,
    kQrCaption,
    kShowFooter,
    kFooterText,
    kDividerStyle,
    kMemberCount
  };

  // record may be null (an empty design) or an object; anything else is an error.
  // The view keeps pointers into record: record must outlive it.
  explicit TicketTemplateView(const ordered_json& record);

  static std::string_view name(Member m);

  // nullptr when the member is absent.
  const ordered_json* get(Member m) const { return members_[m]; }
  bool present(Member m) const { return members_[m] != nullptr; }

  bool on_unless_falsy(Member m) const;
  bool on_unless_false(Member m) const;

  // A text member: nullopt when absent, "" when present with null, the text when
  // it is a string. Any other kind is an error.
  std::optional<std::string_view> text(Member m) const;
  // The text when present and non-empty, else nullopt.
  std::optional<std::string_view> non_empty_text(Member m) const;

  // A word-valued member (alignment, sizes, style): the default when absent or null,
  // the text when a string, "" (matches no known word) for other kinds, which some
  // renderers accept (a font size given in points).
  std::string_view word(Member m, std::string_view fallback) const;

  // A margin in millimetres: nullopt when absent or null; a number or numeric text
  // gives its value; anything else is an error.
  std::optional<double> margin(Member m) const;

  // The paper width when present: it must be a number.
  std::optional<double> paper_width() const;

 private:
  std::array<const ordered_json*, kMemberCount> members_{};
};

}  // namespace zav
