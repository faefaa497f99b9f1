/*
 * Decides whether a local client may talk to the agent. origin_allowed admits a page by the host
 * of its Origin. check_agent_token accepts either the shared secret itself or an HS256 JWT signed
 * with it and scoped to "agent". Helpers pull the host out of an origin, test IPv4 literals, read
 * one form-encoded query parameter from a request target and build the JSON refusal frames sent
 * when a check fails. verify_agent_jwt reports each failure as a runtime_error with its own
 * message, and it checks the signature before it parses the payload.
 */
#include "agent/daemon/admission.h"

#include <cmath>
#include <stdexcept>

#include "agent/agent_paths.h"
#include "core/text.h"
#include "platform/crypto.h"

namespace zav {

std::string origin_host(std::string_view origin) {
  auto scheme = origin.find("//");
  if (scheme == std::string_view::npos) return {};
  std::string_view netloc = origin.substr(scheme + 2);
  netloc = netloc.substr(0, netloc.find_first_of("/?#"));
  // Everything up to the last '@' is dropped, so the host is whatever follows it.
  if (auto at = netloc.rfind('@'); at != std::string_view::npos) netloc = netloc.substr(at + 1);
  std::string_view host;
  if (!netloc.empty() && netloc.front() == '[') {
    auto close = netloc.find(']');
    // A bracket that is never closed takes the rest of the netloc as the host.
    host = close == std::string_view::npos ? netloc.substr(1) : netloc.substr(1, close - 1);
  } else {
    host = netloc.substr(0, netloc.find(':'));
  }
  return to_lower_ascii(host);
}

namespace {

std::optional<int> octet(std::string_view part) {
  // At most three digits are allowed, so "0255" fails while "010" passes as 10.
  if (part.empty() || part.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 255) return std::nullopt;
  return value;
}

// The LAN address literals a local page may be served from: 10/8, 192.168/16 and
// 172.16/12 (not the whole of 172/8, most of which is public address space).
bool is_private_lan_literal(std::string_view host) {
  if (!is_ipv4_literal(host)) return false;
  auto parts = split(host, '.');
  // Both parts are known to be valid octets here, because is_ipv4_literal has checked all four.
  int a = *octet(parts[0]);
  int b = *octet(parts[1]);
  return a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31);
}

}  // namespace

bool is_ipv4_literal(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.size() != 4) return false;
  for (const auto& p : parts) {
    if (!octet(p)) return false;
  }
  return true;
}

bool origin_allowed(std::string_view origin, const ordered_json& allowed_origins) {
  // An empty origin is admitted outright.
  if (origin.empty()) return true;
  const std::string host = origin_host(origin);
  if (host == "localhost" || host == "127.0.0.1") return true;
  const bool have_list = allowed_origins.is_array();
  if (have_list) {
    for (const auto& entry : allowed_origins) {
      // Plain entries must equal the host exactly. Entries that start with '.' are checked as
      // suffixes further down, so ".lan" admits shop.lan.
      if (entry.is_string() && entry.get_ref<const std::string&>() == host) return true;
    }
  }
  // The default frontend server is always admitted, whatever the configured list says.
  const std::string frontend_host = default_frontend_host();
  if (ends_with(host, default_frontend_domain_suffix()) || host == frontend_host) return true;
  if (is_private_lan_literal(host)) return true;
  // Any host ending in ".local" is admitted, whatever the list says.
  if (ends_with(host, ".local")) return true;
  if (have_list) {
    for (const auto& entry : allowed_origins) {
      if (!entry.is_string()) continue;
      const auto& e = entry.get_ref<const std::string&>();
      if (starts_with(e, ".") && ends_with(host, e)) return true;
    }
  }
  return false;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, valid %XX escapes become bytes, anything else stays.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  for (const auto& pair : split(query, '&')) {
    auto eq = pair.find('=');
    // A pair without "=" or with an empty value counts as absent.
    if (eq == std::string::npos || eq + 1 == pair.size()) continue;
    // Names are compared after decoding, so "tok%65n" matches token.
    if (form_decode(std::string_view(pair).substr(0, eq)) != name) continue;
    return form_decode(std::string_view(pair).substr(eq + 1));
  }
  return std::nullopt;
}

namespace {

ordered_json decode_segment(const std::string& segment, const char* what) {
  std::string bytes;
  try {
    bytes = platform::base64url_decode(segment);
  } catch (const std::exception&) {
    throw std::runtime_error(std::string("Invalid ") + what + " padding");
  }
  ordered_json value;
  try {
    value = parse_json(bytes);
  } catch (const std::exception&) {
    throw std::runtime_error(std::string("Invalid ") + what + " string");
  }
  if (!value.is_object()) throw std::runtime_error(std::string("Invalid ") + what + " string: must be a json object");
  return value;
}

double numeric_claim(const ordered_json& payload, const char* name) {
  const auto& v = payload.at(name);
  if (!v.is_number() || v.is_boolean()) throw std::runtime_error(std::string(name) + " must be a number");
  double d = v.get<double>();
  if (!std::isfinite(d)) throw std::runtime_error(std::string(name) + " must be a number");
  return d;
}

}  // namespace

void verify_agent_jwt(std::string_view token, std::string_view secret, double now_unix) {
  auto parts = split(token, '.');
  // For example, "a.b" gives "Not enough segments" and "a.b.c.d" gives "Too many segments".
  if (parts.size() != 3) throw std::runtime_error(parts.size() < 3 ? "Not enough segments" : "Too many segments");
  ordered_json header = decode_segment(parts[0], "header");
  auto alg = header.find("alg");
  // Only HS256 is accepted. A header that names any other algorithm, or none, is refused before
  // the signature is looked at.
  if (alg == header.end() || !alg->is_string() || alg->get_ref<const std::string&>() != "HS256") {
    throw std::runtime_error("The specified alg value is not allowed");
  }
  std::string signature;
  try {
    signature = platform::base64url_decode(parts[2]);
  } catch (const std::exception&) {
    throw std::runtime_error("Invalid crypto padding");
  }
  // The signature covers the first two segments exactly as received.
  const std::string signing_input = parts[0] + "." + parts[1];
  if (!platform::equal_constant_time(platform::hmac_sha256(secret, signing_input), signature)) {
    throw std::runtime_error("Signature verification failed");
  }
  // The payload is parsed only after the signature matches.
  ordered_json payload = decode_segment(parts[1], "payload");
  // exp is exclusive: with exp 1000 the token fails at now_unix 1000.0. nbf is inclusive: with nbf
  // 1000 the token is valid at 1000.0. Both claims are optional, but when present they must be
  // finite numbers that are not booleans.
  if (payload.contains("exp") && now_unix >= numeric_claim(payload, "exp")) {
    throw std::runtime_error("Signature has expired");
  }
  if (payload.contains("nbf") && now_unix < numeric_claim(payload, "nbf")) {
    throw std::runtime_error("The token is not yet valid (nbf)");
  }
  auto scope = payload.find("scope");
  // scope must be present and exactly the string "agent".
  if (scope == payload.end() || !scope->is_string() || scope->get_ref<const std::string&>() != "agent") {
    throw std::runtime_error("Token scope is not agent");
  }
}

TokenCheck check_agent_token(const std::optional<std::string>& token, std::string_view secret, double now_unix) {
  TokenCheck out;
  // A missing or empty token, or an empty secret, gives an invalid result with no error text.
  if (!token || token->empty() || secret.empty()) return out;
  // A token equal to the secret is accepted directly, without JWT parsing.
  if (platform::equal_constant_time(*token, secret)) {
    out.valid = true;
    return out;
  }
  try {
    verify_agent_jwt(*token, secret, now_unix);
    out.valid = true;
  } catch (const std::exception& e) {
    // The error text is the verify_agent_jwt message, such as "Signature has expired".
    out.error = e.what();
  }
  return out;
}

std::string forbidden_origin_frame(std::string_view origin) {
  ordered_json frame = ordered_json::object();
  frame["success"] = false;
  // The origin is outside input: invalid UTF-8 in it must not break the frame.
  frame["error"] = "Từ chối kết nối: Origin '" + utf8_drop_invalid(origin) + "' không được phép truy cập Hardware Agent";
  // Both frames have the same shape: success false plus a Vietnamese error text.
  return to_wire_json(frame, false);
}

std::string unauthorized_frame() {
  ordered_json frame = ordered_json::object();
  frame["success"] = false;
  frame["error"] = "Xác thực thất bại: Token Agent không hợp lệ";
  return to_wire_json(frame, false);
}

}  // namespace zav
