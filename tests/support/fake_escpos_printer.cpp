/*
 * Acts as a receipt printer for the tests: the constructor binds a loopback listener on an
 * OS-chosen port, and one io thread runs the asynchronous accept chain. Each accepted socket gets
 * its own blocking reader thread in serve, which strips status requests, answers them according to
 * the mode, and appends the remaining bytes to data_ under data_mu_. The Impl mutex guards the
 * socket list, the thread list and the stopping flag. The destructor sets that flag, closes the
 * acceptor, shuts the sockets down and joins every thread.
 */
#include <utility>  // before Asio, for GCC 12
#include "support/fake_escpos_printer.h"

#include <boost/asio.hpp>
#include <future>
#include <thread>
#include <vector>

namespace zav::testing {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct FakeEscPosPrinter::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::mutex mu;
  bool stopping = false;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> threads;
};

FakeEscPosPrinter::FakeEscPosPrinter() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  accept_next();
  // Accepting runs on the io thread, so closing the acceptor there ends it cleanly.
  impl_->accept_thread = std::thread([this] { impl_->io.run(); });
}

void FakeEscPosPrinter::accept_next() {
  impl_->acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    if (ec) return;  // closed
    auto sock = std::make_shared<tcp::socket>(std::move(socket));
    {
      std::lock_guard lock(impl_->mu);
      // Once the destructor has started, a late connection is dropped and the accept chain ends
      // here, so no reader thread is added after the list has been taken.
      if (impl_->stopping) return;
      ++connections_;
      impl_->sockets.push_back(sock);
      impl_->threads.emplace_back([this, sock] { serve(sock); });
    }
    accept_next();
  });
}

void FakeEscPosPrinter::serve(std::shared_ptr<void> opaque) {
  auto sock = std::static_pointer_cast<tcp::socket>(opaque);
  boost::system::error_code ec;
  if (mode_ == Mode::close_at_once) {
    sock->shutdown(tcp::socket::shutdown_both, ec);
    sock->close(ec);
    return;
  }
  std::string pending;
  char buf[4096];
  while (true) {
    std::size_t n = sock->read_some(asio::buffer(buf), ec);
    if (ec) break;
    pending.append(buf, n);
    std::size_t i = 0;
    std::string data;
    while (i < pending.size()) {
      if (pending[i] == 0x10) {
        // A 0x10 with fewer than two bytes after it stays in pending for the next read; reads of
        // 10 and then 04 04 still count as one request.
        if (pending.size() - i < 3) break;  // wait for the rest of a possible request
        // Only DLE EOT 4 and DLE EOT 2 are removed; any other 0x10 sequence falls through and is
        // kept as ordinary data, byte by byte.
        if (pending[i + 1] == 0x04 && (pending[i + 2] == 0x04 || pending[i + 2] == 0x02)) {
          ++status_requests_;
          if (mode_ == Mode::normal) {
            // Silent mode still counts and strips the request but writes nothing back.
            std::uint8_t answer = pending[i + 2] == 0x04 ? paper_sensor_.load() : offline_cause_.load();
            asio::write(*sock, asio::buffer(&answer, 1), ec);
          }
          i += 3;
          continue;
        }
      }
      data += pending[i++];
    }
    // Consumed bytes leave pending, and any held-back tail waits for the next read.
    pending.erase(0, i);
    std::lock_guard lock(data_mu_);
    data_ += data;
  }
  // When the connection ends, a held-back incomplete tail is flushed as data, so every received
  // byte ends up in data_.
  std::lock_guard lock(data_mu_);
  data_ += pending;
}

void FakeEscPosPrinter::refuse() {
  std::promise<void> done;
  // The close runs on the io thread, and waiting on the promise makes refuse return only after it
  // has run, so any connection attempted afterwards is refused.
  asio::post(impl_->io, [&] {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    done.set_value();
  });
  done.get_future().wait();
}

std::string FakeEscPosPrinter::received_data() const {
  std::lock_guard lock(data_mu_);
  return data_;
}

FakeEscPosPrinter::~FakeEscPosPrinter() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  asio::post(impl_->io, [this] {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
  });
  // With the acceptor closed, the pending accept completes with an error and is not renewed, so
  // io.run runs out of work and the thread can be joined.
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    boost::system::error_code ec;
    // Shutdown makes the blocking read_some calls in serve fail, so each reader thread leaves its
    // loop and can be joined.
    for (auto& s : impl_->sockets) s->shutdown(tcp::socket::shutdown_both, ec);
    threads = std::move(impl_->threads);
  }
  for (auto& t : threads) t.join();
}

}  // namespace zav::testing
