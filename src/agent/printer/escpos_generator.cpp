// The ESC/POS byte stream of a queue ticket and the QR code commands.
#include "agent/printer/escpos_generator.h"

#include <cmath>

#include "agent/printer/ticket_text_prep.h"
#include "core/text.h"

namespace zav {

using namespace ticket_detail;
using M = TicketTemplateView;

namespace {

// Dots across and divider length of the two paper geometries.
struct PaperGeometry {
  // Dots across the print head: 576 for paper wider than 58 mm, else 384.
  int dots;
  // Characters in one divider rule: 42 on the wide geometry, 32 on the narrow one.
  std::size_t divider;
};

// Left and right margins are given in millimetres; 10 mm times 8 gives 80 dots.
constexpr double kDotsPerMm = 8.0;
// Top and bottom margins become whole line feeds: 10 mm / 3.75 = 2.67, which rounds to 3 lines.
constexpr double kMmPerLine = 3.75;
constexpr int kMinPrintWidth = 160;
// A margin beyond this many line feeds (hundreds of metres of paper) is a typing
// error; refusing it keeps a bad design from emptying the roll or the memory.
constexpr double kMaxFeedLines = 65535;

void put(std::string& out, std::initializer_list<unsigned char> bytes) {
  for (unsigned char b : bytes) out += static_cast<char>(b);
}

// Two-byte little-endian argument (nL, nH) of a dot count, which can be huge.
void put_dots(std::string& out, double dots) {
  // The value wraps into 0..65535 so that it always fits two bytes: 70000 dots becomes 4464
  // (0x1170), written as 0x70 then 0x11.
  const auto v = static_cast<std::uint32_t>(std::fmod(dots, 65536.0));
  put(out, {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF)});
}

// A negative margin gives 0 dots, so no left margin command is sent.
double margin_dots(double mm) { return std::max(0.0, round_half_even(mm * kDotsPerMm)); }

// The minimum is applied before the limit check; the bottom margin passes 1, so at least one feed
// always follows the ticket.
std::size_t feed_lines(const char* member, double mm, double minimum) {
  const double lines = std::max(minimum, round_half_even(mm / kMmPerLine));
  // The negated comparison also rejects NaN, which fails every comparison and would otherwise be
  // cast to a size.
  if (!(lines <= kMaxFeedLines)) {
    throw TicketRenderError(std::string("ticket template member \"") + member + "\" is too large");
  }
  return static_cast<std::size_t>(lines);
}

std::string lower_word(std::string_view word) { return to_lower_ascii(word); }

}  // namespace

namespace {

// The QR code commands appended to out (see generate_qr_code_bytes).
void append_qr_code(std::string& out, std::string_view data, int size, std::string_view error_correction) {
  // Empty data writes no command at all, so no empty symbol is stored or printed.
  if (data.empty()) return;
  const Utf8 valid(data);
  std::string_view payload = valid;
  std::string cut;
  if (payload.size() > 1500) {  // fewer bytes means fewer code points
    cut = cp_cut(payload, 1500);
    payload = cut;
  }
  // The stored length counts the payload plus the three bytes 0x31 0x50 0x30 that follow pL pH:
  // 100 payload bytes give k = 103, so pL = 103 and pH = 0.
  const std::size_t k = payload.size() + 3;
  // A module size outside 1..8 is pulled to the nearest end: 12 becomes 8 and 0 becomes 1.
  const int module = std::clamp(size, 1, 8);
  const std::string ec = upper(Utf8(error_correction));
  // Any word other than L, M, Q or H, such as "X", keeps the M level (49).
  unsigned char level = 49;
  if (ec == "L") level = 48;
  else if (ec == "M") level = 49;
  else if (ec == "Q") level = 50;
  else if (ec == "H") level = 51;

  // The five commands add 9 + 8 + 8 + 8 + 8 = 41 bytes around the payload.
  out.reserve(out.size() + payload.size() + 41);
  // The order is fixed: model, module size, error correction, then store the data, then print the
  // stored symbol.
  put(out, {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00});
  put(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, static_cast<unsigned char>(module)});
  put(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, level});
  put(out, {0x1D, 0x28, 0x6B, static_cast<unsigned char>(k % 256), static_cast<unsigned char>((k / 256) % 256), 0x31,
            0x50, 0x30});
  out.append(payload);
  put(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30});
}

}  // namespace

std::string EscPosGenerator::generate_qr_code_bytes(std::string_view data, int size, std::string_view error_correction) {
  std::string out;
  append_qr_code(out, data, size, error_correction);
  return out;
}

std::string EscPosGenerator::generate_ticket_raw(const TicketRawArgs& a) {
  const TicketTemplateView t(a.ticket_template);

  // --- preparation -----------------------------------------------------------------
  const bool landscape = lower_word(t.word(M::kOrientation, "portrait")) == "landscape";
  // A paper width in the template wins over the argument; when neither is given, rendering fails.
  double paper_width = 0;
  if (t.present(M::kPaperWidth)) {
    paper_width = *t.paper_width();
  } else if (a.paper_width) {
    paper_width = *a.paper_width;
  } else {
    throw TicketRenderError("paper_width must be a number, not null");
  }
  // Exactly 58 mm still uses the narrow 384-dot geometry; 80 mm uses the wide one.
  const PaperGeometry geometry = paper_width > 58 ? PaperGeometry{576, 42} : PaperGeometry{384, 32};
  // The template's cut_paper overrides the argument, and the choice is made by JSON truth.
  const bool cut = json_truthy(t.present(M::kCutPaper) ? *t.get(M::kCutPaper) : a.cut_paper);
  // An unset mode counts as not clean, so accents are kept.
  const bool clean = a.vietnamese_mode && *a.vietnamese_mode == kCleanAscii;

  const Utf8 org_name(a.org_name);
  const Utf8 category(a.category_name);
  const Utf8 ticket_number(a.ticket_number);
  // The creation time and the counter lines are printed as given, but without the
  // bytes that would start printer commands.
  const std::string created_at = strip_printer_controls(Utf8(a.created_at_str));
  const Utf8 counter_name(a.counter_name);
  const Utf8 counter_code(a.counter_code);
  const Utf8 priority(a.priority_text);
  // A missing waiting count prints as 0.
  const std::int64_t waiting = a.waiting_ahead.value_or(0);

  const Utf8 citizen_arg(a.citizen_name);
  const Utf8 citizen_member(t.text(M::kCitizenName));
  // A non-empty argument wins over the template's citizen name; the chosen name is trimmed.
  const std::string_view citizen = trim_view(!citizen_arg.empty() ? citizen_arg.view() : citizen_member.view());
  const Utf8 empty_citizen_member(t.text(M::kCitizenEmptyText));
  const std::string_view empty_citizen = trim_view(empty_citizen_member);
  const bool show_citizen = t.on_unless_false(M::kShowCitizenName);

  const TokenContext ctx(citizen, ticket_number, counter_name, counter_code, category, created_at, org_name, waiting);
  // Tokens are replaced before sanitizing, so the inserted values are sanitized too.
  auto prepare = [&](std::string_view text) { return sanitize(replace_tokens(Utf8(text), ctx), clean); };

  // An absent or empty template header falls back to the organisation name.
  const std::string header = upper(prepare(t.non_empty_text(M::kHeaderText).value_or(org_name.view())));
  const std::string number = sanitize(ticket_number, clean);
  const CounterLines counter = counter_lines(counter_name, counter_code, category, clean);
  // The department line takes the sub-header text first, then the department member, then the
  // built-in default.
  std::string_view department_source = kDefaultDepartment;
  if (auto s = t.non_empty_text(M::kSubHeaderText)) {
    department_source = *s;
  } else if (auto d = t.non_empty_text(M::kDepartment)) {
    department_source = *d;
  }
  const std::string department = upper(prepare(department_source) + "\n\n");
  const std::string title = upper(prepare(t.text(M::kTicketTitle).value_or(kDefaultTitle)) + "\n");
  const std::string_view time_label = clean ? "Thoi gian in phieu:" : kTimeLabel;
  const std::string_view queue_label = clean ? "So nguoi dang cho:" : kQueueLabel;
  const std::string footer = prepare(t.text(M::kFooterText).value_or(kDefaultFooter)) + "\n";
  const std::string_view divider_style = t.word(M::kDividerStyle, "dashed");
  const std::string_view align = t.word(M::kTextAlign, "center");

  const double left = margin_dots(t.margin(M::kMarginLeft).value_or(10));
  const double right = margin_dots(t.margin(M::kMarginRight).value_or(10));
  const std::size_t top_lines = feed_lines("margin_top", t.margin(M::kMarginTop).value_or(10), 0);
  const std::size_t bottom_lines = feed_lines("margin_bottom", t.margin(M::kMarginBottom).value_or(8), 1);
  // The printable width never drops below 160 dots: 384 - 80 - 80 = 224, while margins too wide
  // for the paper give 160.
  const double print_width = std::max<double>(kMinPrintWidth, geometry.dots - left - right);

  // --- byte stream -------------------------------------------------------------------
  std::string out;
  out.reserve(512 + (a.qr_url ? a.qr_url->size() : 0) + (a.qr_data ? a.qr_data->size() : 0) + top_lines +
              bottom_lines);
  // ESC @ resets the printer, so no mode left over from an earlier job affects this ticket.
  put(out, {0x1B, 0x40});
  // Outside clean mode, FS . leaves Kanji mode and ESC t selects character table 255 before the
  // UTF-8 text is sent.
  if (!clean) put(out, {0x1C, 0x2E, 0x1B, 0x74, 0xFF});
  if (left > 0) {
    put(out, {0x1D, 0x4C});
    put_dots(out, left);
  }
  put(out, {0x1D, 0x57});
  put_dots(out, print_width);
  out.append(top_lines, LF);
  // "left" selects alignment 0; every other word selects 1.
  put(out, {0x1B, 0x61, static_cast<unsigned char>(align == "left" ? 0 : 1)});
  // Rotation is switched on here and off again before the bottom feed.
  if (landscape) put(out, {0x1B, 0x56, 0x01});

  const bool show_header = t.on_unless_falsy(M::kShowHeader);
  const bool show_sub_header = t.on_unless_falsy(M::kShowSubHeader);
  if (show_header || show_sub_header) {
    put(out, {0x1B, 0x45, 0x01});
    if (show_header) {
      const std::string size = lower_word(t.word(M::kHeaderFontSize, "medium"));
      // GS ! 0x11 doubles both width and height and 0x01 doubles only the height; "small" switches
      // to font B with ESC M 1.
      if (size == "extra_large") put(out, {0x1D, 0x21, 0x11});
      else if (size == "large") put(out, {0x1D, 0x21, 0x01});
      else if (size == "small") put(out, {0x1B, 0x4D, 0x01});
      out += header;
      out += LF;
      // The size and font are reset so the sub-header and later lines start at normal size.
      put(out, {0x1D, 0x21, 0x00, 0x1B, 0x4D, 0x00});
    }
    if (show_sub_header) {
      const std::string size = lower_word(t.word(M::kSubHeaderFontSize, "medium"));
      if (size == "large") put(out, {0x1D, 0x21, 0x01});
      else if (size == "small") put(out, {0x1B, 0x4D, 0x01});
      out += department;
      put(out, {0x1D, 0x21, 0x00, 0x1B, 0x4D, 0x00});
    }
    put(out, {0x1B, 0x45, 0x00});
  }

  // A style other than the three known ones, such as "none", prints no rule.
  char rule = 0;
  if (divider_style == "dashed") rule = '-';
  else if (divider_style == "double") rule = '=';
  else if (divider_style == "line") rule = '_';
  if (rule != 0) {
    out.append(geometry.divider, rule);
    out += LF;
  }

  put(out, {0x1B, 0x45, 0x01});
  out += title;
  put(out, {0x1B, 0x45, 0x00});

  const std::string number_size = lower_word(t.word(M::kTicketNumberSize, "huge"));
  // The high nibble of GS ! is the width factor minus one and the low nibble the height factor
  // minus one: 0x44 gives 5x, 0x33 gives 4x and 0x22 gives 3x.
  const unsigned char magnification = number_size == "very_huge" ? 0x44 : number_size == "standard" ? 0x22 : 0x33;
  put(out, {0x1D, 0x21, magnification});
  out += number;
  out += LF;
  put(out, {0x1D, 0x21, 0x00});

  // A blank citizen name falls back to the template's empty-name text; when both are empty, the
  // block is skipped.
  const std::string_view citizen_text = citizen.empty() ? empty_citizen : citizen;
  if (!citizen_text.empty() && show_citizen) {
    const std::string shown = sanitize(citizen_text, clean);
    put(out, {0x1B, 0x45, 0x01});
    std::string label;
    if (auto l = t.text(M::kCitizenNameLabel)) label = prepare(*l);
    // The built-in label is used when the member is absent or prepares to an empty string.
    if (label.empty()) label = clean ? "K/G:" : kCitizenLabel;
    out += label;
    out += ' ';
    out += upper(shown);
    out += LF;
    put(out, {0x1B, 0x45, 0x00});
  }

  if (t.on_unless_falsy(M::kShowCounter)) {
    out += LF;
    put(out, {0x1B, 0x45, 0x01});
    // The counter lines are not passed through prepare, so only the command-starting bytes are
    // stripped.
    out += strip_printer_controls(counter.number_line);
    out += LF;
    out += strip_printer_controls(counter.name_line);
    out += LF;
    put(out, {0x1B, 0x45, 0x00});
  }

  const bool show_time = t.on_unless_falsy(M::kShowTimestamp);
  const bool show_queue = t.on_unless_falsy(M::kShowWaitingAhead);
  if (show_time || show_queue) {
    out += LF;
    if (show_time) {
      out += time_label;
      out += ' ';
      out += created_at;
      out += LF;
    }
    if (show_queue) {
      out += queue_label;
      out += ' ';
      out += std::to_string(waiting);
      out += LF;
    }
  }

  // The badge needs the flag, a non-empty text and a text that is_priority_text accepts.
  if (t.on_unless_falsy(M::kShowPriorityBadge) && !priority.empty() && is_priority_text(priority)) {
    out += LF;
    put(out, {0x1B, 0x45, 0x01});
    out += "*** ";
    out += upper(sanitize(priority, clean));
    out += " ***";
    out += LF;
    put(out, {0x1B, 0x45, 0x00});
  }

  std::string_view qr_text;
  // An empty qr_url does not block qr_data; a non-empty qr_url wins.
  if (a.qr_url && !a.qr_url->empty()) {
    qr_text = *a.qr_url;
  } else if (a.qr_data) {
    qr_text = *a.qr_data;
  }
  if (t.on_unless_falsy(M::kShowQr) && !qr_text.empty()) {
    out += LF;
    append_qr_code(out, qr_text, 6, "M");
    // An absent caption uses the default, while a caption set to an empty string prints nothing.
    const std::string_view caption = t.text(M::kQrCaption).value_or("Quét mã để tra cứu");
    if (!caption.empty()) {
      out += prepare(caption);
      out += LF;
    }
  }

  if (t.on_unless_falsy(M::kShowFooter)) {
    out += LF;
    out += footer;
  }

  if (landscape) put(out, {0x1B, 0x56, 0x00});
  out.append(bottom_lines, LF);
  if (cut) {
    // GS V 66 with n = 0 feeds to the cutting position and cuts, with no extra feed.
    put(out, {0x1D, 0x56, 0x42, 0x00});
  } else {
    // Without a cut, two more line feeds push the ticket past the print head.
    out.append(2, LF);
  }
  return out;
}

}  // namespace zav
