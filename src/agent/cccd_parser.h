#pragma once
// The QR code of the chip-based citizen identity card (CCCD): up to seven fields
// separated by "|" - ID number, old ID number, full name, date of birth, gender,
// permanent address, date of issue - turned into the record the rest of the
// system passes around.
#include <string_view>

#include "core/json_text.h"

namespace zav {

// A failure record {"valid": false, "error": text}, or on success the keys, in
// this order: valid, cccd_id, old_cmnd, full_name, dob_str, birth_year (integer
// or null), age (integer or null), gender, address, issue_date, canonical_qr,
// is_elderly, suggested_priority, friendly_message, format_verified.
using CccdParseResult = ordered_json;

inline constexpr std::string_view kCccdBadFormat = "Định dạng mã QR không hợp lệ";
inline constexpr std::string_view kCccdMissingFields = "Thiếu các trường thông tin cơ bản";
inline constexpr std::string_view kCccdBadIdNumber = "Số CCCD/CMND không hợp lệ (phải là 9 hoặc 12 chữ số)";
inline constexpr std::string_view kCccdElderlyGreeting = "Kính mời Bác/Cô chú nhận phiếu diện ưu tiên chính sách tại quầy";

class CccdQrParser {
 public:
  // Never throws: every rejection is a failure record. Ages count from the
  // current year of the local calendar.
  static CccdParseResult parse_raw_qr(std::string_view text);
  // The same with the current year given.
  static CccdParseResult parse_raw_qr(std::string_view text, int current_year);
};

// The year of today's local calendar date.
int current_local_year();

}  // namespace zav
