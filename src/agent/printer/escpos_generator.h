#pragma once
// Ticket rendering: the shared text preparation, the ESC/POS byte stream of a queue
// ticket, its plain-text form and the two printer test slips.
//
// Text is UTF-8. Every length, cut and padding counts code points. Upper-casing is
// the full Unicode mapping, so Vietnamese letters keep their marks ("ặ" -> "Ặ").
// Renderers raise TicketRenderError for a template member of the wrong kind; the
// print paths turn it into a failed print.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/printer/ticket_template.h"
#include "core/clock.h"
#include "core/json_text.h"

namespace zav {

// "Nguyễn Văn Đức" -> "Nguyen Van Duc": Đ/đ become D/d, then compatibility
// decomposition, then every combining mark is dropped. Letters of other scripts
// and symbols stay; compatibility forms become plain ("ﬁ" -> "fi", "²" -> "2").
std::string remove_vietnamese_accents(std::string_view text);

// The eleven {token} placeholders of ticket texts with their values, in the order
// in which they are replaced.
class TokenContext {
 public:
  static constexpr std::size_t kSize = 11;

  // Null texts count as empty. citizen_name is the effective (already trimmed) name.
  TokenContext(std::string_view citizen_name, std::string_view ticket_number, std::string_view counter_name,
               std::string_view counter_code, std::string_view category_name, std::string_view created_at,
               std::string_view org_name, std::int64_t waiting_ahead);

  static std::string_view name(std::size_t i);
  const std::string& value(std::size_t i) const { return values_[i]; }

 private:
  std::array<std::string, kSize> values_;
};

// The two counter lines of a ticket: "QUẦY SỐ 03" / "HỘ TỊCH".
struct CounterLines {
  std::string number_line;
  std::string name_line;
  bool operator==(const CounterLines&) const = default;
};

// The named arguments of generate_ticket_raw. Unset optionals are the null of the
// interface; the defaults are the operation's defaults.
struct TicketRawArgs {
  std::optional<std::string> org_name;
  std::optional<std::string> category_name;
  std::optional<std::string> ticket_number;
  std::optional<std::int64_t> waiting_ahead;
  std::optional<std::string> created_at_str;
  std::optional<std::string> note;  // accepted, never printed
  std::optional<std::string> counter_name;
  std::optional<std::string> counter_code;
  std::optional<std::string> priority_text;
  std::optional<std::string> citizen_name;
  std::optional<std::string> qr_url;
  std::optional<std::string> qr_data;
  std::optional<double> paper_width = 80;  // null is an error, as a non-number is
  std::optional<std::string> vietnamese_mode = "vietnamese";
  ordered_json cut_paper = true;           // taken by its truth
  ordered_json ticket_template = nullptr;  // the `template` argument: a TicketTemplate or null
};

// The named arguments of generate_ticket_text.
struct TicketTextArgs {
  std::optional<std::string> org_name;
  std::optional<std::string> category_name;
  std::optional<std::string> ticket_number;
  std::optional<std::int64_t> waiting_ahead;
  std::optional<std::string> created_at_str;
  std::optional<std::string> note;    // accepted, not used
  std::optional<std::string> counter_name;
  std::optional<std::string> counter_code;
  std::optional<std::string> priority_text;
  std::optional<std::string> citizen_name;
  std::optional<std::string> qr_url;  // accepted, not used: the text form has no QR code
  int width = 38;
  ordered_json ticket_template = nullptr;  // the `template` argument
  ordered_json payload = nullptr;          // the print payload: only "citizen_name" and "department" are read
};

class EscPosGenerator {
 public:
  static constexpr char ESC = 0x1B;
  static constexpr char GS = 0x1D;
  static constexpr char LF = 0x0A;

  EscPosGenerator() = delete;

  // --- text preparation ---------------------------------------------------------

  // Removes the five bytes that start or disturb printer commands (NUL, ESC, GS,
  // CAN, DLE), removes accents in "clean_ascii" mode, keeps the first max_len code points.
  static std::string _sanitize(std::string_view text, std::string_view vietnamese_mode = "clean_ascii",
                               std::size_t max_len = 250);
  // The same for any JSON value: null and other falsy values give "", a number its
  // decimal text.
  static std::string _sanitize(const ordered_json& value, std::string_view vietnamese_mode = "clean_ascii",
                               std::size_t max_len = 250);
  static std::string _sanitize(const std::string& text, std::string_view vietnamese_mode = "clean_ascii",
                               std::size_t max_len = 250) {
    return _sanitize(std::string_view(text), vietnamese_mode, max_len);
  }
  static std::string _sanitize(const char* text, std::string_view vietnamese_mode = "clean_ascii",
                               std::size_t max_len = 250) {
    return text ? _sanitize(std::string_view(text), vietnamese_mode, max_len) : std::string();
  }
  // Trims, then puts floor((width - length) / 2) spaces in front; nothing behind,
  // no cut. A blank text gives "".
  static std::string _center_line(std::string_view text, int width = 38);
  // Replaces {token} and {TOKEN} for each entry of ctx in order.
  static std::string _replace_tokens(std::string_view text, const TokenContext& ctx);
  // Counter number line and counter name line.
  static CounterLines _format_counter_lines(std::optional<std::string_view> counter_name,
                                            std::optional<std::string_view> counter_code = std::nullopt,
                                            std::optional<std::string_view> category_name = std::nullopt,
                                            bool is_clean_ascii = false);

  // --- ESC/POS ----------------------------------------------------------------------

  // The ticket as ESC/POS bytes.
  static std::string generate_ticket_raw(const TicketRawArgs& args);
  // The QR code commands (model 2, module size clamped to 1..8, error correction
  // L/M/Q/H, else M) for the first 1500 code points of data; "" for empty data.
  static std::string generate_qr_code_bytes(std::string_view data, int size = 6,
                                            std::string_view error_correction = "M");
  static std::string generate_qr_code(std::string_view data, int size = 6, std::string_view error_correction = "M") {
    return generate_qr_code_bytes(data, size, error_correction);
  }

  // --- plain text and test slips ---------------------------------------------------

  // The ticket as text lines joined with CR LF (no CR LF after the last line).
  static std::string generate_ticket_text(const TicketTextArgs& args);
  // The fixed fourteen-line test slip, centred at width, with the local time of clock.
  static std::string generate_test_slip_text(std::string_view printer_name, int width = 38,
                                             const Clock& clock = system_clock());
  // The ESC/POS test slip; always ends with a cut.
  static std::string generate_test_slip(std::string_view printer_name, double paper_width = 80,
                                        std::string_view vietnamese_mode = "clean_ascii",
                                        std::optional<std::string_view> qr_data = std::nullopt,
                                        const Clock& clock = system_clock());
};

// Local time of t formatted with a strftime pattern.
std::string format_local_time(Clock::wall_time t, const char* pattern);

}  // namespace zav
