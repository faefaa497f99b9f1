#pragma once
// Building blocks shared by the ticket renderers. The functions here assume
// well-formed UTF-8; the public operations of EscPosGenerator make sure of it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/printer/escpos_generator.h"

namespace zav::ticket_detail {

inline constexpr std::string_view kCleanAscii = "clean_ascii";

inline constexpr std::string_view kDefaultDepartment = "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ";
inline constexpr std::string_view kDefaultTitle = "SỐ THỨ TỰ";
inline constexpr std::string_view kDefaultFooter =
    "Xin quý khách chú ý lắng nghe\nloa và theo dõi màn hình gọi số tại sảnh!";
inline constexpr std::string_view kCitizenLabel = "Kính gửi:";
inline constexpr std::string_view kTimeLabel = "Thời gian in phiếu:";
inline constexpr std::string_view kQueueLabel = "Số người đang chờ:";

// The input when it is well-formed UTF-8, else a copy with U+FFFD for each bad sequence.
std::string valid_utf8(std::string_view text);

// A view of well-formed UTF-8: the input itself, or a repaired copy it owns. Null
// texts are empty. Neither copied nor moved, so the view stays valid.
class Utf8 {
 public:
  explicit Utf8(std::string_view text);
  explicit Utf8(const std::string& text) : Utf8(std::string_view(text)) {}
  explicit Utf8(const char* text) : Utf8(std::string_view(text)) {}
  explicit Utf8(const std::optional<std::string>& text) : Utf8(text ? std::string_view(*text) : std::string_view()) {}
  explicit Utf8(const std::optional<std::string_view>& text) : Utf8(text.value_or(std::string_view())) {}
  Utf8(const Utf8&) = delete;
  Utf8& operator=(const Utf8&) = delete;

  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }
  bool empty() const { return view_.empty(); }

 private:
  std::string repaired_;
  std::string_view view_;
};

// White space at both ends removed (the characters Python's str.strip() removes).
std::string_view trim_view(std::string_view text);
// Code points of well-formed UTF-8.
std::size_t cp_count(std::string_view text);

std::string upper(std::string_view text);
std::string remove_accents(std::string_view text);

// Drops NUL, ESC, GS, CAN and DLE.
std::string strip_printer_controls(std::string_view text);
std::string sanitize(std::string_view text, bool clean_ascii, std::size_t max_len = 250);
std::string center_line(std::string_view text, int width);
void append_centered(std::string& out, std::string_view text, int width);
std::string replace_tokens(std::string_view text, const TokenContext& ctx);
CounterLines counter_lines(std::string_view counter_name, std::string_view counter_code,
                           std::string_view category_name, bool clean_ascii);

// True when the upper-cased accent-free priority text contains "UU TIEN".
bool is_priority_text(std::string_view priority_text);

// Splits at LF, CR LF, CR and the other line boundaries of Unicode
// (VT, FF, FS, GS, RS, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR).
std::vector<std::string_view> split_lines(std::string_view text);

// Python's str.zfill(2) for a run of digits.
std::string pad_digits(std::string digits);

}  // namespace zav::ticket_detail
