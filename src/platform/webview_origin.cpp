// Origins of pages, as the bridge checks them. Portable: no toolkit involved.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/log.h"
#include "platform/webview.h"

namespace zav::platform {
namespace {

// Lowers each byte; the cast to unsigned char keeps bytes above 0x7F, such as UTF-8 lead bytes,
// inside the range std::tolower accepts.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A scheme must start with a letter and continue with letters, digits, '+', '-' or '.'; an empty
// scheme fails.
bool valid_scheme(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// Only http/ws and https/wss have a default port here, so any explicit port on another scheme
// stays in the origin.
std::string default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return "";
}

}  // namespace

std::string url_origin(const std::string& url) {
  const auto sep = url.find("://");
  if (sep == std::string::npos) return "null";
  const std::string scheme = lower(url.substr(0, sep));
  // These schemes have no network origin, so they get "null" like malformed URLs.
  if (!valid_scheme(scheme) || scheme == "file" || scheme == "data" || scheme == "about" || scheme == "blob") {
    return "null";
  }
  std::string authority = url.substr(sep + 3);
  // The authority ends at the first path, query or fragment mark; a backslash also ends it.
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  // rfind drops everything up to the last '@', so user info containing '@' cannot leak into the
  // host.
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);

  std::string host, port;
  // The brackets stay in the host, so the literal's own colons are not read as a port separator:
  // "[::1]:8080" gives host "[::1]", port "8080".
  if (!authority.empty() && authority[0] == '[') {  // IPv6 literal
    const auto close = authority.find(']');
    if (close == std::string::npos) return "null";
    host = authority.substr(0, close + 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      // After ']' only ":port" may follow; anything else makes the URL malformed.
      if (rest[0] != ':') return "null";
      port = rest.substr(1);
    }
  } else {
    // Without a colon, substr(0, npos) keeps the whole authority and port stays empty; "host:"
    // also leaves an empty port, which counts as none.
    const auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return "null";
  // An empty port passes this check. Leading zeros are then removed but one digit always stays:
  // "0080" becomes "80", "000" becomes "0".
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) return "null";
  // "0080" and "80" are the same port.
  port.erase(0, std::min(port.find_first_not_of('0'), port.size() ? port.size() - 1 : 0));
  host = lower(host);
  std::string origin = scheme + "://" + host;
  if (!port.empty() && port != default_port(scheme)) origin += ":" + port;
  return origin;
}

// Both the page's origin and every entry go through url_origin, so entries may be full URLs and
// case or default ports do not matter.
bool bridge_origin_allowed(const std::vector<std::string>& allowed, const std::string& origin) {
  if (allowed.empty()) return true;
  if (origin.empty() || origin == "null") return false;
  const std::string wanted = url_origin(origin);
  return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& entry) {
    const std::string o = url_origin(entry);
    // An entry that is not a usable URL normalises to "null" and can never match.
    return o != "null" && o == wanted;
  });
}

// A JSON failure record with success false and an error text naming the origin; an empty origin is
// shown as null.
std::string bridge_refusal(const std::string& origin) {
  ordered_json answer;
  answer["success"] = false;
  answer["error"] = "Trang từ nguồn " + (origin.empty() ? std::string("null") : origin) +
                    " không được phép gọi chức năng của Kiosk";
  return to_wire_json(answer, false);
}

// Logged at warning level so refused calls show up without reaching the handler.
void log_refused_bridge_call(const std::string& method, const std::string& origin) {
  get_logger("zav.webview").warning("Từ chối lời gọi cầu nối '" + method + "' từ nguồn không được phép: " +
                                    (origin.empty() ? std::string("null") : origin));
}

}  // namespace zav::platform
