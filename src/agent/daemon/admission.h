#pragma once
// Admission of a local WebSocket client: where the page comes from (its Origin)
// and whether it knows the agent secret (the secret itself, or an HS256 token
// signed with it). Pure functions, so the rules are tested without sockets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace zav {

// Close codes and reasons of refused connections.
inline constexpr std::uint16_t kCloseForbiddenOrigin = 4003;
inline constexpr const char* kReasonForbiddenOrigin = "Forbidden Origin";
inline constexpr std::uint16_t kCloseUnauthorized = 4001;
inline constexpr const char* kReasonUnauthorized = "Unauthorized";

// The lower-cased host of an origin URL ("https://Kiosk.Example.com:8443" ->
// "kiosk.example.com"); empty when the text has no host part.
std::string origin_host(std::string_view origin);

// True for "a.b.c.d" with four decimal numbers 0..255.
bool is_ipv4_literal(std::string_view host);

// The origin rules: loopback names, the configured list (exact entries and "."
// suffix entries), the default frontend host and its domain, private LAN address
// literals and ".local" names. An empty origin (not a browser) passes.
bool origin_allowed(std::string_view origin, const ordered_json& allowed_origins);

// The first value of a form-encoded query parameter in a request target
// ("/?token=a%2Bb&x=1"); nullopt when absent.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name);

// Checks an HS256 JSON Web Token signed with secret: the header names HS256, the
// signature verifies, "exp" (when present) has not passed, "nbf" (when present)
// has, and "scope" is "agent". Throws std::runtime_error with the reason.
void verify_agent_jwt(std::string_view token, std::string_view secret, double now_unix);

// The result of the token check; error is the JWT failure (for the log), empty
// when the token matched the secret or was absent.
struct TokenCheck {
  bool valid = false;
  std::string error;
};
TokenCheck check_agent_token(const std::optional<std::string>& token, std::string_view secret, double now_unix);

// The JSON texts sent before closing a refused connection.
std::string forbidden_origin_frame(std::string_view origin);
std::string unauthorized_frame();

}  // namespace zav
