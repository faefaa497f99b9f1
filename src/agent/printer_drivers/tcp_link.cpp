/*
 * A blocking TCP client built on one Asio io_context and socket held in Impl. The constructor
 * connects; send_all and receive_byte each start a single asynchronous operation whose handler
 * writes into the caller's locals. Impl::run_for then drives the context for at most the time-out.
 * On expiry the socket is closed, so later calls on the same link fail. raise turns Asio error
 * codes into TcpError kinds.
 */
#include <utility>  // before Asio, for GCC 12
#include "agent/printer_drivers/tcp_link.h"

#include <boost/asio.hpp>
#include <chrono>

namespace zav {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct TcpLink::Impl {
  asio::io_context io;
  tcp::socket socket{io};

  // Runs the posted operation until it completes or the time-out passes; on
  // time-out the socket is closed so the operation ends with operation_aborted.
  // Returns false on time-out.
  bool run_for(double timeout, const bool& done) {
    // restart() is required because a previous run leaves the context stopped, and a stopped
    // context runs nothing.
    io.restart();
    io.run_for(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(timeout)));
    if (done) return true;
    boost::system::error_code ignored;
    // Closing cancels the pending operation. run() then drains its handler, so the handler
    // finishes before the caller's stack frame goes away; the handler captured that frame's locals
    // by reference.
    socket.close(ignored);
    io.restart();
    io.run();
    return false;
  }
};

namespace {

// Refused and timed-out connections get their own kinds; any other error carries its numeric value
// and message in the text.
[[noreturn]] void raise(const boost::system::error_code& ec) {
  if (ec == asio::error::connection_refused) throw TcpError(TcpError::Kind::refused, "[Errno 111] Connection refused");
  if (ec == asio::error::timed_out) throw TcpError(TcpError::Kind::timeout, "timed out");
  throw TcpError(TcpError::Kind::other, "[Errno " + std::to_string(ec.value()) + "] " + ec.message());
}

}  // namespace

TcpLink::TcpLink(const std::string& host, int port, double timeout) : impl_(std::make_unique<Impl>()) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  tcp::endpoint endpoint;
  if (ec) {
    // A host name: resolve it (bounded by the same time-out through the connect below).
    tcp::resolver resolver(impl_->io);
    // Resolution is synchronous. Only the first resolved endpoint is tried, so a name with several
    // addresses connects only to whichever comes first.
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec || results.empty()) {
      throw TcpError(TcpError::Kind::other, "[Errno -2] Name or service not known");
    }
    endpoint = *results.begin();
  } else {
    endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
  }
  bool done = false;
  boost::system::error_code result = asio::error::timed_out;
  impl_->socket.async_connect(endpoint, [&](const boost::system::error_code& e) {
    done = true;
    result = e;
  });
  if (!impl_->run_for(timeout, done)) throw TcpError(TcpError::Kind::timeout, "timed out");
  if (result) raise(result);
}

TcpLink::~TcpLink() {
  boost::system::error_code ignored;
  impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
  impl_->socket.close(ignored);
}

void TcpLink::send_all(const std::string& data, double timeout) {
  bool done = false;
  boost::system::error_code result;
  // async_write keeps writing until every byte of data has gone or an error occurs, so the caller
  // never sees a partial send.
  asio::async_write(impl_->socket, asio::buffer(data), [&](const boost::system::error_code& e, std::size_t) {
    done = true;
    result = e;
  });
  if (!impl_->run_for(timeout, done)) throw TcpError(TcpError::Kind::timeout, "timed out");
  if (result) raise(result);
}

std::optional<unsigned char> TcpLink::receive_byte(double timeout) {
  bool done = false;
  boost::system::error_code result;
  std::size_t got = 0;
  unsigned char byte = 0;
  impl_->socket.async_read_some(asio::buffer(&byte, 1), [&](const boost::system::error_code& e, std::size_t n) {
    done = true;
    result = e;
    got = n;
  });
  if (!impl_->run_for(timeout, done)) throw TcpError(TcpError::Kind::timeout, "timed out");
  // A peer that closed cleanly ends the read with eof, which is answered with nullopt rather than
  // an error.
  if (result == asio::error::eof) return std::nullopt;
  if (result) raise(result);
  if (got == 0) return std::nullopt;
  return byte;
}

}  // namespace zav
