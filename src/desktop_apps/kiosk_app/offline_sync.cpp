/*
 * Works out the host and port that the offline upload probes, takes the organisation code from a
 * paired kiosk URL, computes the wait after failed uploads and tests TCP reachability.
 * offline_probe_target and org_code_from_kiosk_url both start from split_url, which cuts a URL
 * into scheme, authority and path.
 */
#include "desktop_apps/kiosk_app/offline_sync.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <stdexcept>

#include "agent/printer_drivers/tcp_link.h"
#include "core/text.h"

namespace zav {
namespace {

struct UrlParts {
  std::string scheme;
  std::string authority;
  std::string path;
};

UrlParts split_url(const std::string& url) {
  UrlParts parts;
  std::string rest = url;
  if (const auto sep = url.find("://"); sep != std::string::npos) {
    parts.scheme = to_lower_ascii(url.substr(0, sep));
    rest = url.substr(sep + 3);
    const auto end = rest.find_first_of("/?#");
    parts.authority = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end);
  }
  parts.path = rest.substr(0, rest.find_first_of("?#"));
  return parts;
}

}  // namespace

ProbeTarget offline_probe_target(const std::string& url) {
  const UrlParts parts = split_url(url);
  std::string authority = parts.authority;
  // Drops any user-info up to the last @, so "u@Host:8443" becomes "Host:8443".
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);

  std::string host;
  std::string port;
  if (!authority.empty() && authority[0] == '[') {  // IPv6 literal
    const auto close = authority.find(']');
    if (close == std::string::npos) throw std::invalid_argument("Invalid IPv6 URL");
    host = authority.substr(1, close - 1);
    if (const std::string tail = authority.substr(close + 1); !tail.empty() && tail[0] == ':') port = tail.substr(1);
  } else {
    const auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }

  ProbeTarget target;
  target.host = host.empty() ? std::string("127.0.0.1") : to_lower_ascii(host);
  if (!port.empty()) {
    // Allowing at most five digits keeps stoi from overflowing; "99999" passes here and is then
    // rejected by the range check.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
      throw std::invalid_argument("Port could not be cast to integer value as '" + port + "'");
    }
    target.port = std::stoi(port);
    if (target.port > 65535) throw std::invalid_argument("Port out of range 0-65535");
  } else {
    target.port = parts.scheme == "https" ? 443 : 80;
  }
  return target;
}

std::chrono::seconds offline_backoff_interval(int failures) {
  // Negative counts act as 0 and counts above 3 act as 3: 0 gives 30 s, 1 gives 60 s, 2 gives 120
  // s, and 3 or more gives 240 s, which is capped to 180 s.
  const int doublings = std::clamp(failures, 0, 3);
  return std::min(OFFLINE_SYNC_INTERVAL * (1 << doublings), OFFLINE_SYNC_MAX_INTERVAL);
}

std::string org_code_from_kiosk_url(const std::string& url) {
  static const std::regex segment_before_kiosk("/([^/]+)/kiosk");
  const std::string path = split_url(url).path;
  std::smatch match;
  if (!std::regex_search(path, match, segment_before_kiosk)) return "";
  const std::string segment = match[1].str();
  for (const char* page : {"kiosk", "admin", "tv", "login"}) {
    if (segment == page) return "";
  }
  return segment;
}

bool tcp_reachable(const std::string& host, int port, double timeout_seconds) {
  try {
    // Reachable means the TcpLink constructor returned without throwing; the link is released when
    // the scope ends.
    TcpLink link(host, port, timeout_seconds);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zav
