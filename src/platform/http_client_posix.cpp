// The HTTP client on libcurl. Each call owns its easy handle and drives it through
// a private multi handle, so that the time-out can count the server's silence
// rather than the length of the whole exchange.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>

#include "build_info.h"
#include "platform/http_client.h"

namespace zav::platform {
namespace {

using steady = std::chrono::steady_clock;

// Lowers ASCII letters only and ignores the locale, so header names compare the same way on every
// system.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Sizes are compared first, so a prefix such as "Content" never matches "Content-Type".
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Accepts only letters, digits and the punctuation HTTP allows in a token; an empty string is
// rejected, so validate refuses an empty method or header name.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// Removes every trailing CR and LF, so "Server: x\r\n" becomes "Server: x" and a bare "\r\n"
// becomes empty, the end of a head.
std::string_view strip_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// If curl_global_init fails, the exception leaves the once_flag unset, so the next call tries
// again instead of running on an uninitialised library.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("libcurl could not be initialised");
  });
}

// Holds what the three callbacks and the polling loop in http_request share for one call; it lives
// on that call's stack and is reached through the user pointers.
struct Exchange {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  std::size_t body_bytes = 0;
  bool too_large = false;
  std::exception_ptr sink_error;
  steady::time_point last_activity = steady::now();
  // The progress counters seen last, so that only a change counts as activity.
  curl_off_t last_up = 0;
  curl_off_t last_down = 0;
};

// Every line of every head passes here: interim (1xx) answers and followed
// redirects start a new head, so the response ends up holding the final one.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->last_activity = steady::now();
  std::string_view line = strip_line_end(std::string_view(data, n));
  // A status line starts a new head and discards the previous one, e.g. "HTTP/1.1 404 Not Found"
  // gives status 404 and reason "Not Found"; with no text after the code the reason stays empty.
  if (line.substr(0, 5) == "HTTP/") {
    HttpResponse& r = ex->response;
    r.status = 0;
    r.reason.clear();
    r.headers.clear();
    // Drops a body already stored for a redirect or interim answer; chunks already handed to a
    // sink stay delivered.
    r.body.clear();
    ex->body_bytes = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      std::size_t i = 0;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') r.status = r.status * 10 + (rest[i++] - '0');
      if (i < rest.size() && rest[i] == ' ') r.reason = std::string(rest.substr(i + 1));
    }
  } else if (line.empty()) {
    // end of a head
  } else if (line.front() == ' ' || line.front() == '\t') {
    // Obsolete line folding continues the previous field.
    if (!ex->response.headers.empty()) {
      // The continuation joins the last field with one space.
      auto& value = ex->response.headers.back().second;
      value += ' ';
      value += trim_ows(line);
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Lines without a colon are skipped; name and value lose surrounding spaces and tabs.
    ex->response.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                      std::string(trim_ows(line.substr(colon + 1))));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->last_activity = steady::now();
  ex->body_bytes += n;
  const std::size_t limit = ex->request->max_body_bytes;
  // The limit is checked before the chunk is stored or handed over, e.g. a limit of 100 with
  // chunks of 60 and 50: the sink sees the 60 only, and the 50 pushes the count to 110 and ends
  // the transfer.
  if (limit > 0 && ex->body_bytes > limit) {
    ex->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  if (ex->request->body_sink) {
    try {
      ex->request->body_sink(ex->response, std::string_view(data, n));
    } catch (...) {
      // The exception cannot cross libcurl's C frames, so it is kept and rethrown by http_request
      // once the transfer has ended.
      ex->sink_error = std::current_exception();
      return 0;
    }
    ex->last_activity = steady::now();  // a slow sink is not the server's silence
  } else {
    ex->response.body.append(data, n);
  }
  return n;
}

// Upload progress counts as activity, so a large body being sent does not time out.
int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto* ex = static_cast<Exchange*>(user);
  // Download progress is compared too, so body data swallowed by decoding still counts as
  // activity.
  if (up_now != ex->last_up || down_now != ex->last_down) {
    ex->last_up = up_now;
    ex->last_down = down_now;
    ex->last_activity = steady::now();
  }
  // Returning nonzero would abort the transfer; this callback only records activity.
  return 0;
}

// h may be null when libcurl cannot allocate; http_request checks it before use.
struct EasyHandle {
  CURL* h = curl_easy_init();
  ~EasyHandle() {
    if (h) curl_easy_cleanup(h);
  }
};

struct MultiHandle {
  CURLM* m = curl_multi_init();
  CURL* attached = nullptr;
  ~MultiHandle() {
    // The easy handle must leave the multi handle before the multi handle is cleaned up.
    if (attached) curl_multi_remove_handle(m, attached);
    if (m) curl_multi_cleanup(m);
  }
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    // On failure curl_slist_append returns null and leaves the old list intact, so it is kept for
    // the destructor to free.
    if (!next) throw std::bad_alloc();
    list = next;
  }
};

// Rounds up to whole milliseconds and clamps to a value that fits a 32-bit long: 2.5 gives 2500,
// 0.0001 gives 1, and zero, negatives and NaN give 0, meaning no limit.
long to_ms(double seconds) {
  if (!(seconds > 0)) return 0;
  const double ms = std::ceil(seconds * 1000.0);
  return ms > 2'000'000'000.0 ? 2'000'000'000L : static_cast<long>(ms);
}

void validate(const HttpRequest& request) {
  if (request.url.empty()) throw std::invalid_argument("HTTP request without a URL");
  if (!is_token(request.method)) throw std::invalid_argument("invalid HTTP method: " + request.method);
  if (request.method == "HEAD" && request.body) throw std::invalid_argument("a HEAD request carries no body");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) throw std::invalid_argument("invalid HTTP header name: " + name);
    // The count of 3 includes the literal's terminating NUL, so CR, LF and NUL are all refused.
    if (value.find_first_of("\r\n", 0, 3) != std::string::npos) {
      throw std::invalid_argument("line break or NUL in the value of HTTP header " + name);
    }
  }
}

// These codes mean no usable connection was made, so they become HttpConnectError rather than
// HttpError.
bool connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

HttpResponse http_request(const HttpRequest& request) {
  validate(request);
  init_curl_once();

  EasyHandle easy;
  // Declared after easy, so it is destroyed first and detaches the easy handle before that handle
  // is cleaned up.
  MultiHandle multi;
  if (!easy.h || !multi.m) throw HttpError("libcurl could not create a transfer");
  CURL* h = easy.h;

  Exchange ex;
  ex.request = &request;
  char error_text[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // time-outs must not rely on SIGALRM in a threaded program
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // HTTP/1.1 throughout: the reason phrase exists only there.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Keeps a proxy's CONNECT answer out of on_header, so it cannot pass for the server's head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  // A negative max_redirects is treated as 0.
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, request.max_redirects)));
  // An empty string lets libcurl offer every encoding it can decode.
  if (request.accept_compressed) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  // The transfer-info callback is only called while progress reporting is on.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);

  const long idle_ms = to_ms(request.timeout_seconds);
  // Only the connect phase is left to libcurl; later silence is measured by the loop below.
  if (idle_ms > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, idle_ms);
  if (const long total_ms = to_ms(request.total_timeout_seconds); total_ms > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms);
  }

  // Method and body. POST is set as such (not as a custom method) so that a
  // followed 301/302/303 turns into a GET the way browsers do.
  const std::string& method = request.method;
  // POSTFIELDS keeps the pointer and does not copy, so this string and request.body must outlive
  // the transfer, which both do.
  const std::string empty_body;
  const std::string* body = request.body ? &*request.body : nullptr;
  // A PUT without a body thus sends an empty one with "Content-Length: 0".
  if (!body && (method == "POST" || method == "PUT" || method == "PATCH")) body = &empty_body;
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // A GET with a body or a DELETE also reaches this branch: the method is sent as given, with
    // the body only when one exists.
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
  }

  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way of sending a field with an empty value.
    headers.add(value.empty() ? name + ";" : name + ": " + value);
  }
  // Remove what libcurl would add on its own: the form content type of a POST and
  // the "Expect: 100-continue" round trip before large bodies.
  if (body && !has_header(request.headers, "Content-Type")) headers.add("Content-Type:");
  // Sending an empty "Expect:" makes libcurl send the body at once instead of waiting for a 100
  // Continue.
  if (!has_header(request.headers, "Expect")) headers.add("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  if (!has_header(request.headers, "User-Agent")) {
    static const std::string agent = std::string("ZAV/") + build::project_version;
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  }

  // On failure multi.attached stays null, so the destructor does not try to remove the handle.
  if (curl_multi_add_handle(multi.m, h) != CURLM_OK) throw HttpError("libcurl could not start the transfer");
  multi.attached = h;

  // Drive the transfer. libcurl watches the connect phase itself; once the
  // connection is set up, the server's silence is measured here.
  const auto idle_limit = std::chrono::milliseconds(idle_ms);
  // The idle clock starts only once libcurl reports a pretransfer time, i.e. the connection is set
  // up.
  bool connected = false;
  int running = 1;
  while (true) {
    const CURLMcode mc = curl_multi_perform(multi.m, &running);
    if (mc != CURLM_OK) throw HttpError(curl_multi_strerror(mc));
    if (running == 0) break;

    // Without an idle limit the loop still wakes at least once a second.
    int wait_ms = 1000;
    if (idle_ms > 0) {
      const auto now = steady::now();
      if (!connected) {
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (pretransfer > 0) {
          connected = true;
          // Time spent connecting is not counted as the server's silence.
          ex.last_activity = std::max(ex.last_activity, now);
        }
      }
      if (connected) {
        const auto silent = now - ex.last_activity;
        if (silent >= idle_limit) {
          throw HttpTimeoutError("Read timed out: no data from the server for " +
                                 std::to_string(idle_ms) + " ms");
        }
        // The extra millisecond makes the poll wake just after the limit, e.g. idle 30000 ms and
        // 29500.4 ms of silence give 500 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle_limit - silent).count() + 1;
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
      }
    }
    const CURLMcode pc = curl_multi_poll(multi.m, nullptr, 0, wait_ms, nullptr);
    if (pc != CURLM_OK) throw HttpError(curl_multi_strerror(pc));
  }

  CURLcode result = CURLE_OK;
  int left = 0;
  // Each finished-transfer message is read; only the one for this handle sets the result.
  while (CURLMsg* msg = curl_multi_info_read(multi.m, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
  }

  if (result != CURLE_OK) {
    // A sink exception and an exceeded limit both surface as CURLE_WRITE_ERROR, so the recorded
    // cause is checked first.
    if (ex.sink_error) std::rethrow_exception(ex.sink_error);
    if (ex.too_large) {
      throw HttpBodyTooLargeError("response body larger than " + std::to_string(request.max_body_bytes) + " bytes");
    }
    std::string reason = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(result));
    if (result == CURLE_OPERATION_TIMEDOUT) {
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      // libcurl's own time-out before the connection was set up is a connect failure; after it, a
      // timeout.
      if (pretransfer == 0) throw HttpConnectError(reason);
      throw HttpTimeoutError(reason);
    }
    if (connect_failure(result)) throw HttpConnectError(reason);
    if (result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL) throw std::invalid_argument(reason);
    throw HttpError(reason);
  }

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The code libcurl parsed replaces the one read from the status line.
  ex.response.status = static_cast<int>(status);
  return std::move(ex.response);
}

}  // namespace zav::platform
