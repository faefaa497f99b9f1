#include <utility>  // before Asio, for GCC 12
#include "support/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <set>
#include <thread>

namespace zav::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct LocalHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::mutex conn_mu;
  std::set<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> conn_threads;
};

namespace {

// Header names are compared after lowering both sides; each byte is cast to unsigned char before
// tolower, which keeps non-ASCII bytes in the range tolower accepts.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return {};
}

bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return true;
  }
  return false;
}

LocalHttpServer::LocalHttpServer() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();

  accept_next();
  // Accepting runs on the io thread, so closing the acceptor there ends it cleanly.
  impl_->accept_thread = std::thread([this] { impl_->io.run(); });
}

void LocalHttpServer::accept_next() {
  impl_->acceptor.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
    if (ec) return;  // closed
    auto sock = std::make_shared<tcp::socket>(std::move(socket));
    {
      // Locks are taken in the order conn_mu, then mu_; stop takes each one alone and never holds
      // both. A connection accepted after stop has set stopping_ gets no thread.
      std::lock_guard lock(impl_->conn_mu);
      {
        std::lock_guard lock2(mu_);
        if (stopping_) return;
      }
      impl_->sockets.insert(sock);
      impl_->conn_threads.emplace_back([this, sock] {
        // The buffer lasts across requests, so bytes of a pipelined next request read together
        // with the current one are kept.
        beast::flat_buffer buffer;
        while (true) {
          http::request<http::string_body> req;
          beast::error_code rec;
          http::read(*sock, buffer, req, rec);
          if (rec) break;
          RecordedRequest r;
          r.method = std::string(req.method_string());
          r.target = std::string(req.target());
          // For /api/x?a=1 the path is /api/x and the query is a=1; without a '?', substr(0, npos)
          // keeps the whole target and the query is empty.
          auto q = r.target.find('?');
          r.path = r.target.substr(0, q);
          r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
          for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
          r.body = req.body();
          // The request is recorded before any delay or drop, so a test waiting on the count sees
          // it even when no answer is ever sent.
          record(r);
          ScriptedResponse s = answer(r);
          // A delay ends early when stop begins, and then nothing is sent.
          if (s.delay.count() > 0 && !sleep_unless_stopped(s.delay)) break;
          if (s.drop_connection) break;
          beast::error_code wec;
          // Raw bytes bypass Beast's serializer, so a test can send a malformed reply; the
          // connection always closes afterwards.
          if (!s.raw.empty()) {
            asio::write(*sock, asio::buffer(s.raw), wec);
            break;
          }
          http::response<http::string_body> res;
          res.version(11);
          res.result(static_cast<unsigned>(s.status));
          if (!s.reason.empty()) res.reason(s.reason);
          if (!s.content_type.empty()) res.set(http::field::content_type, s.content_type);
          for (const auto& [k, v] : s.headers) res.set(k, v);
          res.body() = s.body;
          // Keep-alive follows the request, and prepare_payload sets the body length header from
          // the body.
          res.keep_alive(req.keep_alive());
          res.prepare_payload();
          http::write(*sock, res, wec);
          if (wec || !req.keep_alive()) break;
        }
        // Under the lock, so stop() never shuts down a socket being closed here.
        std::lock_guard lock(impl_->conn_mu);
        beast::error_code ignored;
        sock->shutdown(tcp::socket::shutdown_both, ignored);
        sock->close(ignored);
        // Erasing removes the set's reference; the lambda's own copy of sock keeps the socket
        // alive until the thread ends.
        impl_->sockets.erase(sock);
      });
    }
    accept_next();
  });
}

LocalHttpServer::~LocalHttpServer() { stop(); }

void LocalHttpServer::stop() {
  {
    std::lock_guard lock(mu_);
    // Later calls return here, so the destructor does nothing after an explicit stop.
    if (stopping_) return;
    stopping_ = true;
    // Wakes connection threads sleeping in a delay and any wait_for_requests caller, which then
    // rechecks its own condition.
    cv_.notify_all();
  }
  asio::post(impl_->io, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
  });
  // The io thread is joined first, so the accept chain has ended and no connection thread can be
  // added while the list below is taken.
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  beast::error_code ec;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->conn_mu);
    for (auto& s : impl_->sockets) {
      // Shutdown rather than close ends the blocking reads in the connection threads; each thread
      // then closes and erases its own socket.
      s->shutdown(tcp::socket::shutdown_both, ec);
    }
    threads = std::move(impl_->conn_threads);
  }
  // Joined after conn_mu is released, because each ending thread takes conn_mu to remove its
  // socket.
  for (auto& t : threads) t.join();
}

std::string LocalHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LocalHttpServer::on(const std::string& method, const std::string& path, ScriptedResponse response) {
  // The response is copied into the handler, so every matching request gets the same answer.
  on(method, path, Handler([response](const RecordedRequest&) { return response; }));
}

void LocalHttpServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  // A later on() for the same method and path replaces the earlier route.
  routes_[{method, path}] = std::move(handler);
}

void LocalHttpServer::enqueue(const std::string& method, const std::string& path, ScriptedResponse response) {
  std::lock_guard lock(mu_);
  queued_[{method, path}].push_back(std::move(response));
}

ScriptedResponse LocalHttpServer::answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Order: a queued answer for the exact method, then a queued answer for "*", then the exact
    // standing route, then the "*" route. GET /x with a queued "*" answer and a standing GET route
    // uses the queued one first.
    for (const auto& method : {request.method, std::string("*")}) {
      auto q = queued_.find({method, request.path});
      if (q != queued_.end() && !q->second.empty()) {
        ScriptedResponse r = q->second.front();
        q->second.pop_front();
        return r;
      }
    }
    for (const auto& method : {request.method, std::string("*")}) {
      auto it = routes_.find({method, request.path});
      if (it != routes_.end()) {
        handler = it->second;
        break;
      }
    }
  }
  // The handler runs after mu_ is released, so it may call the server's request accessors without
  // blocking on that lock.
  if (handler) return handler(request);
  // Any request with no queued answer and no route gets a JSON 404.
  return ScriptedResponse::json(404, R"({"detail": "Not found."})");
}

void LocalHttpServer::record(const RecordedRequest& request) {
  std::lock_guard lock(mu_);
  requests_.push_back(request);
  cv_.notify_all();
}

bool LocalHttpServer::sleep_unless_stopped(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // Returns false when stopping_ became true before the delay ran out.
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

std::vector<RecordedRequest> LocalHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t LocalHttpServer::request_count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

bool LocalHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate is checked before waiting, so a count that is already reached returns true at
  // once; false means the timeout passed.
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void LocalHttpServer::clear_requests() {
  std::lock_guard lock(mu_);
  // Only the log is cleared; routes and queued answers stay.
  requests_.clear();
}

}  // namespace zav::testing
