/*
 * Assembles a compact JWT by hand: the dumped header and claims are each base64url-encoded and
 * joined by a dot, and the HMAC-SHA256 of that joined text under key becomes the third part.
 */
#pragma once
// Builds HS256 tokens for the hardware agent's admission tests.
#include <string>

#include "core/json_text.h"
#include "platform/crypto.h"

namespace zav::testing {

inline std::string make_jwt(const ordered_json& header, const ordered_json& claims, const std::string& key) {
  const std::string input = platform::base64url_encode(header.dump(), false) + "." +
                            platform::base64url_encode(claims.dump(), false);
  return input + "." + platform::base64url_encode(platform::hmac_sha256(key, input), false);
}

// exp is passed through as a plain number, so a test can build an expired or a still-valid token
// by choosing it.
inline std::string make_agent_jwt(const std::string& key, double exp, const std::string& scope = "agent") {
  return make_jwt({{"alg", "HS256"}, {"typ", "JWT"}}, {{"sub", "kiosk"}, {"scope", scope}, {"exp", exp}}, key);
}

}  // namespace zav::testing
