#pragma once
// A local HTTP/1.1 server on 127.0.0.1 and an ephemeral port standing in for the
// frontend and backend: scripted answers (with delays, error statuses, malformed
// bodies, dropped connections) and a record of every request.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zav::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;   // without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First header of that name (case-insensitive); empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct ScriptedResponse {
  int status = 200;
  std::string reason;  // empty: the standard phrase
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // wait before answering
  bool drop_connection = false;        // close without answering
  std::string raw;                     // when set, these bytes are sent as they are

  static ScriptedResponse json(int status, std::string body) {
    ScriptedResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
};

using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

class LocalHttpServer {
 public:
  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // The standing answer for method and path (query ignored). Method "*" matches any.
  void on(const std::string& method, const std::string& path, ScriptedResponse response);
  void on(const std::string& method, const std::string& path, Handler handler);
  // One-shot answers for method and path, used in order before the standing one.
  void enqueue(const std::string& method, const std::string& path, ScriptedResponse response);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits (real time) until at least n requests have arrived.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear_requests();

  void stop();

 private:
  struct Impl;
  void accept_next();
  ScriptedResponse answer(const RecordedRequest& request);
  void record(const RecordedRequest& request);
  bool sleep_unless_stopped(std::chrono::milliseconds d);

  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedResponse>> queued_;
  bool stopping_ = false;
};

}  // namespace zav::testing
