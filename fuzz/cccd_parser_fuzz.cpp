// libFuzzer target: the ID-card QR parser takes any bytes without crashing or
// hanging and always answers a well-formed record that can be written as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/cccd_parser.h"
#include "core/json_text.h"

namespace {

// Prints the record as wire JSON and aborts, so libFuzzer keeps the input that produced it as a
// crash case.
[[noreturn]] void fail(const char* why, const zav::ordered_json& record) {
  std::fprintf(stderr, "bad record (%s): %s\n", why, zav::to_wire_json(record, true).c_str());
  std::abort();
}

void check(const zav::ordered_json& r) {
  if (!r.is_object() || !r.contains("valid") || !r["valid"].is_boolean()) fail("no boolean valid", r);
  std::vector<std::string> keys;
  // Keys are taken in the record's own order (ordered_json keeps insertion order), so comparing
  // them with a fixed list checks both which keys exist and their order.
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());

  if (!r["valid"].get<bool>()) {
    if (keys != std::vector<std::string>{"valid", "error"} || !r["error"].is_string()) fail("failure keys", r);
    const auto error = r["error"].get<std::string>();
    if (error != zav::kCccdBadFormat && error != zav::kCccdMissingFields && error != zav::kCccdBadIdNumber) {
      fail("unknown error text", r);
    }
    return;
  }

  static const std::vector<std::string> kKeys = {
      "valid",      "cccd_id",      "old_cmnd",   "full_name",          "dob_str",          "birth_year",
      "age",        "gender",       "address",    "issue_date",         "canonical_qr",     "is_elderly",
      "suggested_priority", "friendly_message", "format_verified"};
  if (keys != kKeys) fail("success keys", r);
  for (const char* k : {"cccd_id", "old_cmnd", "full_name", "dob_str", "gender", "address", "issue_date",
                        "canonical_qr", "suggested_priority", "friendly_message"}) {
    if (!r[k].is_string()) fail(k, r);
  }
  for (const char* k : {"birth_year", "age"}) {
    if (!r[k].is_null() && !r[k].is_number_integer()) fail(k, r);
  }
  // The parser sets birth_year and age together, so exactly one of them being null is a broken
  // record.
  if (r["birth_year"].is_null() != r["age"].is_null()) fail("birth_year and age", r);
  if (!r["is_elderly"].is_boolean() || !r["format_verified"].is_boolean()) fail("booleans", r);
  const bool elderly = r["is_elderly"].get<bool>();
  // is_elderly must equal "age is an integer of at least 60": age 66 gives true, age 59 or a null
  // age gives false.
  if (elderly != (r["age"].is_number_integer() && r["age"].get<int>() >= 60)) fail("is_elderly", r);
  if (r["suggested_priority"] != (elderly ? "POLICY_PRIORITY" : "NORMAL")) fail("suggested_priority", r);
  const auto id = r["cccd_id"].get<std::string>();
  // rfind from position 0 only tests a prefix: canonical_qr must begin with the non-empty ID
  // followed by "|".
  if (id.empty() || r["canonical_qr"].get<std::string>().rfind(id + "|", 0) != 0) fail("canonical_qr", r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The current year is fixed at 2026, so the record depends only on the input bytes and a crash
  // replays the same way.
  const zav::CccdParseResult record = zav::CccdQrParser::parse_raw_qr(text, 2026);
  check(record);
  // Writing throws on text that is not valid UTF-8; libFuzzer reports that too.
  (void)zav::to_wire_json(record, false);
  return 0;
}
