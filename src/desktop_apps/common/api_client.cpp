/*
 * Implements the backend REST client and the lookup of the backend base URL. resolve_backend_url
 * tries three environment variables, then the per-program JSON files from backend_url_candidates,
 * then the build default; both the ZavApiClient constructor and BACKEND_URL use it. Every request
 * goes through _request, which joins the endpoint to base_url_, refuses schemes other than http
 * and https, adds the bearer token and an If-None-Match from etag_cache_, and sends through
 * transport_. Successful GETs fill the entity-tag cache, while a successful request of any other
 * method empties it. A 401 may lead to one _try_refresh_token and one retry; other error answers
 * become an ApiClientError through decode_api_error.
 */
#include "desktop_apps/common/api_client.h"

#include <filesystem>

#include "build_info.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/http_client.h"

namespace zav {
namespace fs = std::filesystem;

namespace {

// Used by _request when the caller passes no timeout or one that is not above 0.
constexpr double kDefaultTimeout = 10.0;
// Limit of the renewal request alone, which bypasses _request and so never gets the default.
constexpr double kRefreshTimeout = 8.0;
constexpr const char* kRefreshEndpoint = "/api/v1/auth/refresh/";

// Only a-z change, byte by byte, so "post" becomes "POST" and bytes of multibyte characters pass
// untouched.
std::string to_upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A URL text as configured: surrounding white space and trailing "/" removed.
std::string clean_url(std::string_view text) { return rstrip_char(trim(text), '/'); }

// The text form of a JSON value inside a message: texts as they are, anything
// else in its JSON form.
std::string as_text(const ordered_json& v) { return v.is_string() ? v.get<std::string>() : to_wire_json(v, false); }

// Items are separated by sep only, never led or trailed by it: ["a", 3] with ", " gives "a, 3"; an
// empty list gives "".
std::string join_items(const ordered_json& list, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += sep;
    first = false;
    out += as_text(item);
  }
  return out;
}

// Undecodable bytes become U+FFFD.
std::string decode_replacing(std::string_view bytes) {
  // Valid input is copied as is; otherwise each bad byte becomes one U+FFFD, since utf8_decode_one
  // advances one byte on an invalid sequence, so "\xFFok" becomes U+FFFD followed by "ok".
  if (utf8_is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, utf8_decode_one(bytes, pos));
  return out;
}

// The URL a configuration file names: its "backend_url", or else its "server_url".
// Files that cannot be read or hold something else than a text there give nothing.
std::optional<std::string> url_from_file(const std::string& path) {
  // Any failure while reading or parsing lands in the catch below and yields nullopt, so a broken
  // file only moves the search on to the next candidate.
  try {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const ordered_json data = parse_json(platform::read_file(path));
    if (!data.is_object()) return std::nullopt;
    const ordered_json* value = nullptr;
    // The first key with a json_truthy value wins; a json_truthy "backend_url" that is not a text
    // gives nullopt even when "server_url" holds a text.
    for (const char* key : {"backend_url", "server_url"}) {
      auto it = data.find(key);
      if (it != data.end() && json_truthy(*it)) {
        value = &*it;
        break;
      }
    }
    // A URL that is empty after cleaning, such as " / ", counts as absent.
    if (!value || !value->is_string()) return std::nullopt;
    std::string url = clean_url(value->get<std::string>());
    if (url.empty()) return std::nullopt;
    return url;
  } catch (...) {
    return std::nullopt;
  }
}

// Only 2xx counts; 304 is handled separately in _request.
bool is_success(int status) { return status >= 200 && status < 300; }

// An empty body parses as {}, so a 204 answer still returns an object; a non-empty body that is
// not JSON lets the parser's exception through.
ordered_json parse_answer(const std::string& body) {
  return body.empty() ? ordered_json::object() : parse_json(body);
}

// A value that is not a text, such as 12345, becomes its JSON text "12345"; absent or not
// json_truthy gives nullopt.
std::optional<std::string> token_value(const ordered_json& answer, const char* key) {
  auto it = answer.find(key);
  if (it == answer.end() || !json_truthy(*it)) return std::nullopt;
  return as_text(*it);
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

std::string percent_encode(std::string_view text, std::string_view safe) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    // The c != 0 test means a NUL byte is always encoded, whatever safe holds. With the default
    // safe "/", "a b/é" gives "a%20b/%C3%A9".
    if (unreserved || (c != 0 && safe.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble then low nibble: byte 0xC3 gives 'C' then '3'.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string endpoint_cache_key(std::string_view endpoint) {
  // "//api/v1/me//" gives "api/v1/me"; a text made only of "/" (or empty) gives "", so all such
  // endpoints share one cache key.
  const auto first = endpoint.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  const auto last = endpoint.find_last_not_of('/');
  return std::string(endpoint.substr(first, last - first + 1));
}

std::string url_scheme(std::string_view url) {
  // A colon at index 0 means no scheme: "://x" gives "".
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(url[0])) return {};
  for (char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return to_lower_ascii(url.substr(0, colon));
}

ApiClientError decode_api_error(int status, std::string_view body) {
  // Parsing runs on the decoded text, so bodies with bad bytes can still be read as JSON.
  const std::string text = decode_replacing(body);
  std::string message = "HTTP " + std::to_string(status);
  ordered_json error = ordered_json::object();

  // A body that is not JSON leaves parsed empty and the message takes the raw text instead.
  std::optional<ordered_json> parsed;
  try {
    parsed = parse_json(text);
  } catch (const std::exception&) {
  }

  if (parsed) {
    if (parsed->is_object()) {
      error = *parsed;
      bool named = false;
      // The first json_truthy of "detail", "error", "message" becomes the whole message:
      // {"detail": "Not found"} with status 404 gives "Not found".
      for (const char* key : {"detail", "error", "message"}) {
        auto it = parsed->find(key);
        if (it != parsed->end() && json_truthy(*it)) {
          message = as_text(*it);
          named = true;
          break;
        }
      }
      if (!named) {
        // Field errors of a form: {"phone": ["..."], "email": "..."}.
        std::string joined;
        // Array and text members are joined in body order: {"phone": ["a", "b"], "email": "c"}
        // gives "phone: a, b | email: c"; other member types are skipped.
        for (auto it = parsed->begin(); it != parsed->end(); ++it) {
          std::string part;
          if (it->is_array() && !it->empty()) {
            part = it.key() + ": " + join_items(*it, ", ");
          } else if (it->is_string()) {
            part = it.key() + ": " + it->get<std::string>();
          } else {
            continue;
          }
          if (!joined.empty()) joined += " | ";
          joined += part;
        }
        if (!joined.empty()) message = joined;
      }
    } else if (parsed->is_array() && !parsed->empty()) {
      message = join_items(*parsed, ", ");
    } else if (parsed->is_string() && !parsed->get<std::string>().empty()) {
      message = parsed->get<std::string>();
    }
  } else if (!text.empty()) {
    // Non-JSON text is cut to 200 code points: a 502 with body "Bad Gateway" gives "HTTP 502: Bad
    // Gateway". A JSON null or number keeps "HTTP n".
    message += ": " + cp_cut(text, 200);
  }
  return ApiClientError(message, status, std::move(error));
}

// Only texts qualify; a number such as 42 gives nullopt. Trimming comes first, so " None " is
// refused too.
std::optional<std::string> clean_ticket_id(const ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string id = trim(value.get<std::string>());
  if (id.empty()) return std::nullopt;
  const std::string lower = to_lower_ascii(id);
  if (lower == "null" || lower == "undefined" || lower == "none") return std::nullopt;
  if (starts_with(id, "[object")) return std::nullopt;
  return id;
}

// ---------------------------------------------------------------------------
// Backend URL

std::vector<std::string> backend_url_candidates(const std::optional<std::string>& app_name) {
  // The per-user application data folder (LOCALAPPDATA where it is set), the one
  // under which the programs keep their profile folders.
  const fs::path app_data = platform::profile_bases().primary;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  // A missing name is treated like an unknown one and gets the working-folder file.
  const std::string name = app_name.value_or("");

  std::vector<std::string> out;
  // Each program has two accepted names; the hardware agent alone gets a second file, consulted
  // after its profile-folder file.
  if (name == "officer_controller" || name == "officer_widget") {
    out.push_back((app_data / "ZavOfficerWidget" / "server_config.json").string());
  } else if (name == "kiosk_station" || name == "kiosk_app") {
    out.push_back((app_data / "ZAV_Kiosk_Station_Data" / "kiosk_config.json").string());
  } else if (name == "hardware_agent" || name == "agent") {
    out.push_back((app_data / "ZavHardwareAgent" / "server_config.json").string());
    out.push_back((cwd / "agent_config.json").string());
  } else {
    // If the working folder could not be read, ec is set and cwd is empty, so this is the relative
    // path "server_config.json".
    out.push_back((cwd / "server_config.json").string());
  }
  return out;
}

// An environment variable whose value cleans to "" is skipped, and the next one is tried.
std::string resolve_backend_url(const std::optional<std::string>& app_name) {
  try {
    for (const char* var : {"ZAV_BACKEND_URL", "ZAV_SERVER_URL", "ZAV_API_URL"}) {
      if (auto value = platform::get_env(var)) {
        std::string url = clean_url(*value);
        if (!url.empty()) return url;
      }
    }
    // Files are tried in candidate order; the first that yields a URL ends the search.
    for (const auto& path : backend_url_candidates(app_name)) {
      if (auto url = url_from_file(path)) return *url;
    }
  } catch (...) {
    // Only the environment and files are read; whatever fails there leaves the default.
  }
  // Also reached when nothing above gave a URL; the same trailing "/" removal as for the other
  // sources applies.
  return rstrip_char(build::default_frontend_url, '/');
}

// Computed once during static initialisation with no program name, so it uses the working-folder
// file; later environment or file changes do not reach it.
const std::string BACKEND_URL = resolve_backend_url();

// ---------------------------------------------------------------------------
// Client core

ApiClientError::ApiClientError(const std::string& message, int status_code, ordered_json data)
    : std::runtime_error(message),
      status_code_(status_code),
      data_(data.is_object() ? std::move(data) : ordered_json::object()) {}

// An empty base URL counts as missing; an explicit one is only stripped of trailing "/", not
// trimmed.
ZavApiClient::ZavApiClient(const std::optional<std::string>& base_url)
    : base_url_(rstrip_char(base_url && !base_url->empty() ? *base_url : resolve_backend_url(), '/')) {}

void ZavApiClient::set_tokens(std::optional<std::string> access, std::optional<std::string> refresh) {
  access_token_ = std::move(access);
  refresh_token_ = std::move(refresh);
}

ordered_json ZavApiClient::_request(const std::string& method_name, const std::string& endpoint,
                                    const ordered_json& data, std::optional<double> timeout, int retry_count) {
  const auto path_start = endpoint.find_first_not_of('/');
  const std::string url =
      base_url_ + "/" + (path_start == std::string::npos ? std::string() : endpoint.substr(path_start));
  // Checked before any traffic, so a bad base URL fails with invalid_argument on every call.
  const std::string scheme = url_scheme(url);
  if (scheme != "http" && scheme != "https") {
    throw std::invalid_argument("Giao thức URL không hợp lệ hoặc bị chặn: " + scheme);
  }

  const std::string method = to_upper_ascii(method_name);
  const std::string key = endpoint_cache_key(endpoint);
  const bool is_get = method == "GET";

  platform::HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  // Renewal replaces access_token_, so the retry below picks up the new token here.
  if (access_token_) request.headers.emplace_back("Authorization", "Bearer " + *access_token_);
  // The conditional header is sent only for GETs that have a cached entry under the same key.
  if (is_get) {
    if (auto it = etag_cache_.find(key); it != etag_cache_.end()) {
      request.headers.emplace_back("If-None-Match", it->second.etag);
    }
  }
  // Any non-null data is sent as a body, whatever the method.
  if (!data.is_null()) request.body = to_wire_json(data, true);
  request.timeout_seconds = timeout && *timeout > 0 ? *timeout : kDefaultTimeout;
  request.follow_redirects = true;

  platform::HttpResponse response;
  try {
    // Only connection failures are rewrapped; other transport exceptions, such as a read time-out,
    // pass through unchanged.
    response = transport_(request);
  } catch (const platform::HttpConnectError& e) {
    throw std::runtime_error(std::string("Không thể kết nối máy chủ ZAV: ") + e.what());
  }

  if (is_success(response.status)) {
    ordered_json answer = parse_answer(response.body);
    if (is_get) {
      // A successful GET without an ETag leaves any earlier entry for the key in place.
      if (auto etag = response.header("ETag"); etag && !etag->empty()) etag_cache_[key] = {*etag, answer};
    } else {
      // A change may make any cached answer stale.
      etag_cache_.clear();
    }
    return answer;
  }

  // A 304 without a cached entry falls through and ends as an ApiClientError with status 304.
  if (response.status == 304 && is_get) {
    if (auto it = etag_cache_.find(key); it != etag_cache_.end()) {
      return it->second.data.is_null() ? ordered_json::object() : it->second.data;
    }
  }

  // At most one renewal per call: the retry passes retry_count 1. Endpoints containing "refresh"
  // or "login" never renew, so a failed login reports its own 401.
  if (response.status == 401 && refresh_token_ && endpoint.find("refresh") == std::string::npos &&
      endpoint.find("login") == std::string::npos && retry_count < 1 && _try_refresh_token()) {
    // The retry passes the already upper-cased method and the same body and timeout; a second 401
    // is thrown as an ApiClientError.
    return _request(method, endpoint, data, timeout, 1);
  }

  throw decode_api_error(response.status, response.body);
}

ordered_json ZavApiClient::post(const std::string& endpoint, const ordered_json& data, std::optional<double> timeout) {
  return _request("POST", endpoint, data, timeout);
}

ordered_json ZavApiClient::get(const std::string& endpoint, std::optional<double> timeout) {
  return _request("GET", endpoint, nullptr, timeout);
}

// Talks to transport_ directly instead of _request, so a 401 here cannot recurse into another
// renewal and no Authorization header is sent.
bool ZavApiClient::_try_refresh_token() {
  if (!refresh_token_) return false;
  try {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = base_url_ + kRefreshEndpoint;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    ordered_json body = ordered_json::object();
    body["refresh"] = *refresh_token_;
    request.body = to_wire_json(body, true);
    request.timeout_seconds = kRefreshTimeout;
    request.follow_redirects = true;

    const platform::HttpResponse response = transport_(request);
    if (!is_success(response.status)) return false;
    const ordered_json answer = parse_answer(response.body);
    if (!answer.is_object()) return false;
    // A missing or not json_truthy "access" leaves both tokens unchanged.
    auto access = token_value(answer, "access");
    if (!access) return false;
    access_token_ = std::move(access);
    // Without a new "refresh" in the answer, the old refresh token is kept.
    if (auto rotated = token_value(answer, "refresh")) refresh_token_ = std::move(rotated);
    if (on_token_refreshed_) {
      try {
        // refresh_token_ is known to hold a value here: it was checked at the top and is only ever
        // replaced with one.
        on_token_refreshed_(*access_token_, *refresh_token_);
      } catch (...) {
        // Keeping the tokens is the program's business; the renewal itself worked.
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zav
