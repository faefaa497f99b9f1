#pragma once
// HTTP/1.1 client for http:// and https:// URLs.
//
// One blocking call per exchange. Calls share no state, so several threads may run
// their own calls at the same time.
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zav::platform {

// Header fields in the order they are sent or were received.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 0;
  std::string reason;   // the reason phrase of the status line, as the server wrote it
  HttpHeaders headers;  // of the final answer (after any redirects followed)
  std::string body;     // empty when the body went to a sink

  // The first field of that name (case-insensitive); nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// Receives the body as it arrives, with the status and headers of the answer the
// bytes belong to. An exception thrown here ends the exchange and reaches the caller.
using HttpBodySink = std::function<void(const HttpResponse& head, std::string_view chunk)>;

struct HttpRequest {
  std::string method = "GET";  // sent as given
  std::string url;
  HttpHeaders headers;
  // nullopt sends no body (POST, PUT and PATCH then carry "Content-Length: 0").
  // A body is sent with any method, GET included.
  std::optional<std::string> body;

  // Limit for connecting and for every later wait on the server (sending, the
  // answer, each piece of the body); <= 0: no limit.
  double timeout_seconds = 30.0;
  // Limit for the whole exchange; <= 0: none.
  double total_timeout_seconds = 0.0;

  bool follow_redirects = false;  // to http:// and https:// only
  int max_redirects = 10;
  // Larger bodies end the exchange with HttpBodyTooLargeError; 0: no limit.
  std::size_t max_body_bytes = 0;
  // Offer gzip/deflate and hand back the decoded body.
  bool accept_compressed = false;
  // When set, the body goes here instead of into HttpResponse::body.
  HttpBodySink body_sink;
};

// Any failure to complete the exchange. The message is a readable reason.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No connection could be made: refused, name not resolved, host unreachable, TLS
// handshake failed, or the time-out passed while connecting.
class HttpConnectError : public HttpError {
 public:
  using HttpError::HttpError;
};

// Connected, but the server then stayed silent beyond the time-out (or the whole
// exchange took longer than its limit).
class HttpTimeoutError : public HttpError {
 public:
  using HttpError::HttpError;
};

class HttpBodyTooLargeError : public HttpError {
 public:
  using HttpError::HttpError;
};

// Performs the exchange and returns the answer whatever its status (4xx and 5xx
// included). Throws std::invalid_argument for a malformed request (empty URL, a
// method that is not a token, a header containing a line break), one of the
// HttpError types above for transport failures, or what a body sink threw.
HttpResponse http_request(const HttpRequest& request);

}  // namespace zav::platform
