#pragma once
// What the station's offline upload needs besides the store: where to probe the
// server, which organisation the kiosk page belongs to, and how long to wait after
// failed attempts.
#include <chrono>
#include <functional>
#include <string>

namespace zav {

inline constexpr std::chrono::seconds OFFLINE_SYNC_FIRST_WAIT{12};
inline constexpr std::chrono::seconds OFFLINE_SYNC_INTERVAL{30};
inline constexpr std::chrono::seconds OFFLINE_SYNC_MAX_INTERVAL{180};
inline constexpr double OFFLINE_PROBE_TIMEOUT_SECONDS = 2.0;

// Whether host:port accepts a TCP connection within the time-out.
using ReachabilityProbe = std::function<bool(const std::string& host, int port, double timeout_seconds)>;

struct ProbeTarget {
  std::string host;
  int port = 0;
};

// The server's host ("127.0.0.1" when the URL names none) and port (the URL's,
// else 443 for https, else 80). Throws std::invalid_argument on a malformed port.
ProbeTarget offline_probe_target(const std::string& url);

// min(30 * 2^min(failures, 3), 180) seconds.
std::chrono::seconds offline_backoff_interval(int failures);

// The organisation segment of a paired kiosk URL ("{server}/{org}/kiosk"), or ""
// when the path has none or it is one of the portal's own pages.
std::string org_code_from_kiosk_url(const std::string& url);

// Opens a TCP connection and closes it at once.
bool tcp_reachable(const std::string& host, int port, double timeout_seconds);

}  // namespace zav
