// The only translation unit with Asio and Beast in the agent: they are costly to
// compile, so everything else stays behind agent_server.h.
#include <utility>  // before Asio: its coroutine support needs it with GCC 12

#include "agent/daemon/agent_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "agent/daemon/agent_secret.h"
#include "core/log.h"
#include "platform/env.h"

namespace zav {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

class Session;

}  // namespace

struct AgentServer::Impl {
  explicit Impl(std::size_t workers) : pool(workers == 0 ? 1 : workers) {}

  // Declared before the loop so that connections still held by its handlers are
  // released while the set is alive.
  mutable std::mutex mu;
  std::map<const Session*, std::weak_ptr<Session>> sessions;  // every open connection
  std::size_t admitted = 0;
  bool stopping = false;
  bool stopped = false;
  std::condition_variable stopped_cv;

  std::unique_ptr<ZavHardwareAgent> agent;
  asio::thread_pool pool;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::signal_set signals{ioc};
  std::thread thread;
  std::uint16_t port = 0;
  std::string host;
  std::once_flag stop_once;

  void close_all();
  awaitable<void> accept_loop();
  awaitable<void> serve(std::shared_ptr<Session> session);
};

namespace {

using SharedText = std::shared_ptr<const std::string>;

std::string peer_text(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return "('unknown', 0)";
  return "('" + ep.address().to_string() + "', " + std::to_string(ep.port()) + ")";
}

// Runs f on the worker pool and resumes the caller on its own executor. f must not
// throw. Plain handlers rather than a coroutine lambda: GCC 12 mishandles the
// captures of coroutine lambdas.
template <class F>
awaitable<std::invoke_result_t<F>> on_pool(asio::thread_pool& pool, F f) {
  using R = std::invoke_result_t<F>;
  return asio::async_initiate<decltype(use_awaitable), void(R)>(
      [&pool](auto handler, F fn) {
        // Keeps the loop running while the work is away on the pool.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [fn = std::move(fn), handler = std::move(handler), work = std::move(work)]() mutable {
          R result = fn();
          auto ex = work.get_executor();
          asio::dispatch(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
          work.reset();
        });
      },
      use_awaitable, std::move(f));
}

// One connection. Everything below runs on the connection's strand; at most one
// write is in flight and later texts wait in the queue.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, AgentServer::Impl& server) : ws_(std::move(socket)), server_(server) {}

  awaitable<void> run();

  // Queues a text frame; from any thread.
  void send(SharedText text) {
    asio::dispatch(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)] { self->enqueue(text); });
  }
  // Drops the connection at once (service stop); from any thread.
  void abort() {
    asio::dispatch(ws_.get_executor(), [self = shared_from_this()] {
      self->closed_ = true;
      beast::get_lowest_layer(self->ws_).close();
    });
  }
  // Read under the server's lock.
  bool admitted() const { return admitted_; }
  auto executor() { return ws_.get_executor(); }

 private:
  void enqueue(SharedText text) {
    if (closed_ || closing_) return;
    queue_.push_back(std::move(text));
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(ws_.get_executor(), write_queue(shared_from_this()), asio::detached);
    }
  }

  // Ends the connection with a normal close once every queued text is out.
  void close_after_writes() {
    if (closed_ || closing_) return;
    closing_ = true;
    if (!writing_) asio::co_spawn(ws_.get_executor(), close_now(shared_from_this()), asio::detached);
  }

  awaitable<void> write_queue(std::shared_ptr<Session> /*keeps the session alive*/) {
    while (!queue_.empty() && !closed_) {
      SharedText text = queue_.front();
      beast::error_code ec;
      co_await ws_.async_write(asio::buffer(*text), asio::redirect_error(use_awaitable, ec));
      if (ec) {
        // A client that cannot take a text is dropped; it is not closed explicitly.
        closed_ = true;
        queue_.clear();
        leave_clients();
        beast::get_lowest_layer(ws_).close();
        break;
      }
      queue_.pop_front();
    }
    writing_ = false;
    if (closing_ && !closed_) {
      beast::error_code ec;
      co_await ws_.async_close(websocket::close_code::normal, asio::redirect_error(use_awaitable, ec));
      closed_ = true;
    }
  }

  awaitable<void> close_now(std::shared_ptr<Session>) {
    beast::error_code ec;
    co_await ws_.async_close(websocket::close_code::normal, asio::redirect_error(use_awaitable, ec));
    closed_ = true;
  }

  void join_clients() {
    std::lock_guard lock(server_.mu);
    admitted_ = true;
    ++server_.admitted;
  }
  void leave_clients() {
    std::lock_guard lock(server_.mu);
    if (admitted_) {
      admitted_ = false;
      --server_.admitted;
    }
  }

  awaitable<void> refuse(const AdmissionResult& verdict) {
    beast::error_code ec;
    co_await ws_.async_write(asio::buffer(verdict.frame), asio::redirect_error(use_awaitable, ec));
    if (!ec) {
      const websocket::close_reason reason(static_cast<websocket::close_code>(verdict.close_code), verdict.close_reason);
    co_await ws_.async_close(reason, asio::redirect_error(use_awaitable, ec));
    }
    closed_ = true;
  }

  websocket::stream<beast::tcp_stream> ws_;
  AgentServer::Impl& server_;
  std::deque<SharedText> queue_;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool admitted_ = false;
};

awaitable<void> Session::run() {
  auto self = shared_from_this();
  ZavHardwareAgent& agent = *server_.agent;
  beast::error_code ec;

  // The opening request: a client that never finishes it is dropped.
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(30));
  co_await http::async_read(beast::get_lowest_layer(ws_), buffer, req, asio::redirect_error(use_awaitable, ec));
  if (ec || !websocket::is_upgrade(req)) co_return;
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  co_await ws_.async_accept(req, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return;
  ws_.text(true);

  const std::string origin(req[http::field::origin]);
  const std::string target(req.target());
  // GCC 12 destroys temporaries of a co_await expression twice: every operation
  // with captures is built before it is awaited.
  auto admit = on_pool(server_.pool, [&agent, &origin, &target] { return agent.admit(origin, target); });
  AdmissionResult verdict = co_await std::move(admit);
  if (!verdict.admitted) {
    co_await refuse(verdict);
    co_return;
  }

  const std::string remote = peer_text(beast::get_lowest_layer(ws_).socket());
  join_clients();
  safe_log("[AGENT-WS] Client Kiosk da ket noi tu " + remote);

  struct Greeting {
    std::optional<std::string> text;
    std::string error;
  };
  auto greet = on_pool(server_.pool, [&agent]() -> Greeting {
    try {
      return {agent.greeting(), {}};
    } catch (const std::exception& e) {
      return {std::nullopt, e.what()};
    }
  });
  Greeting greeting = co_await std::move(greet);
  if (greeting.text) {
    enqueue(std::make_shared<const std::string>(std::move(*greeting.text)));
    // Commands of one connection run one after the other, each to its end.
    for (;;) {
      beast::flat_buffer message;
      co_await ws_.async_read(message, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      const std::string text = beast::buffers_to_string(message.data());
      auto handle = on_pool(server_.pool, [&agent, &text] { return agent.handle_message(text); });
      MessageOutcome outcome = co_await std::move(handle);
      if (outcome.close) {
        close_after_writes();
        break;
      }
      if (outcome.reply) enqueue(std::make_shared<const std::string>(std::move(*outcome.reply)));
      if (closed_) break;
    }
  } else {
    safe_log("[AGENT-WS] Loi khi chao client " + remote + ":", greeting.error);
    closed_ = true;
    beast::get_lowest_layer(ws_).close();
  }
  leave_clients();
  safe_log("[AGENT-WS] Client Kiosk da ngat ket noi (" + remote + ")");
}

}  // namespace

void AgentServer::Impl::close_all() {
  beast::error_code ec;
  acceptor.close(ec);
  signals.cancel(ec);
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mu);
    stopping = true;
    for (auto& [key, weak] : sessions) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) s->abort();
}

awaitable<void> AgentServer::Impl::serve(std::shared_ptr<Session> session) {
  try {
    co_await session->run();
  } catch (const std::exception& e) {
    safe_log("[AGENT-WS] Loi ket noi:", e.what());
  }
  std::lock_guard lock(mu);
  sessions.erase(session.get());
}

awaitable<void> AgentServer::Impl::accept_loop() {
  for (;;) {
    beast::error_code ec;
    auto strand = asio::make_strand(ioc);
    tcp::socket socket = co_await acceptor.async_accept(strand, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (!acceptor.is_open()) co_return;
      continue;  // a failed accept (out of descriptors) must not end the service
    }
    auto session = std::make_shared<Session>(std::move(socket), *this);
    {
      std::lock_guard lock(mu);
      if (stopping) continue;
      sessions.emplace(session.get(), session);
    }
    asio::co_spawn(session->executor(), serve(session), asio::detached);
  }
}

AgentServer::AgentServer(AgentServerOptions options) : impl_(std::make_shared<Impl>(options.worker_threads)) {
  Impl& im = *impl_;
  if (options.agent.secret_token.empty()) options.agent.secret_token = process_agent_secret();
  options.agent.port = options.port;
  im.agent = std::make_unique<ZavHardwareAgent>(std::move(options.agent));
  im.host = options.host;

  // Broadcasts from other threads (the scanner's) are posted to the loop.
  std::weak_ptr<Impl> weak = impl_;
  im.agent->set_broadcaster([weak](const ordered_json& event) {
    if (auto server = weak.lock()) {
      AgentServer::broadcast_to(*server, event);
    }
  });

  try {
    tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
    im.acceptor.open(endpoint.protocol());
    im.acceptor.set_option(asio::socket_base::reuse_address(true));
    im.acceptor.bind(endpoint);
    im.acceptor.listen(asio::socket_base::max_listen_connections);
    im.port = im.acceptor.local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    im.pool.join();
    im.agent->stop();
    throw std::system_error(e.code().value(), std::system_category(), "[AGENT-WS] ws://" + options.host + ":" +
                                                                           std::to_string(options.port));
  }
  safe_log("[INFO] ZAV Hardware Agent listening on ws://" + options.host + ":" + std::to_string(im.port) +
           " (token validated)");

  if (options.stop_on_signals) {
    im.signals.add(SIGINT);
    im.signals.add(SIGTERM);
    im.signals.async_wait([raw = &im](const beast::error_code& ec, int) {
      if (!ec) raw->close_all();
    });
  }
  // The monitoring loops (scanner watchdog, heartbeat, printer monitor) join the
  // loop here once they exist.
  asio::co_spawn(im.ioc, im.accept_loop(), asio::detached);
  im.thread = std::thread([raw = &im, name = options.thread_name] {
    platform::set_current_thread_name(name);
    for (;;) {
      try {
        raw->ioc.run();
        break;
      } catch (const std::exception& e) {
        safe_log("[AGENT-WS] Loi vong su kien:", e.what());
      }
    }
    std::lock_guard lock(raw->mu);
    raw->stopped = true;
    raw->stopped_cv.notify_all();
  });
}

AgentServer::~AgentServer() { stop(); }

void AgentServer::stop() {
  Impl& im = *impl_;
  std::call_once(im.stop_once, [&im] {
    asio::post(im.ioc, [raw = &im] { raw->close_all(); });
    if (im.thread.joinable()) im.thread.join();
    im.pool.join();
    im.agent->set_broadcaster(nullptr);
    im.agent->stop();
  });
}

void AgentServer::wait() {
  Impl& im = *impl_;
  std::unique_lock lock(im.mu);
  im.stopped_cv.wait(lock, [&im] { return im.stopped; });
}

std::uint16_t AgentServer::port() const { return impl_->port; }

std::size_t AgentServer::client_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->admitted;
}

ZavHardwareAgent& AgentServer::agent() { return *impl_->agent; }

void AgentServer::broadcast(const ordered_json& event) { broadcast_to(*impl_, event); }

void AgentServer::broadcast_to(Impl& im, const ordered_json& event) {
  // Serialised once; every client gets the same immutable text.
  auto text = std::make_shared<const std::string>(to_wire_json(event, false));
  asio::post(im.ioc, [raw = &im, text] {
    std::vector<std::shared_ptr<Session>> clients;
    {
      std::lock_guard lock(raw->mu);
      for (auto& [key, weak] : raw->sessions) {
        auto s = weak.lock();
        if (s && s->admitted()) clients.push_back(std::move(s));
      }
    }
    for (auto& c : clients) c->send(text);
  });
}

}  // namespace zav
