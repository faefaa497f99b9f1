#pragma once
// A thermal printer on a loopback TCP port: stores the bytes it receives and
// answers the real-time status requests (DLE EOT 4, DLE EOT 2) with scripted bytes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zav::testing {

class FakeEscPosPrinter {
 public:
  enum class Mode {
    normal,        // answers status requests
    silent,        // accepts and reads, never answers
    close_at_once  // accepts and closes every connection immediately
  };

  FakeEscPosPrinter();
  ~FakeEscPosPrinter();
  FakeEscPosPrinter(const FakeEscPosPrinter&) = delete;
  FakeEscPosPrinter& operator=(const FakeEscPosPrinter&) = delete;

  std::uint16_t port() const { return port_; }
  void set_mode(Mode mode) { mode_ = mode; }
  void set_paper_sensor(std::uint8_t answer) { paper_sensor_ = answer; }  // answer to DLE EOT 4
  void set_offline_cause(std::uint8_t answer) { offline_cause_ = answer; }  // answer to DLE EOT 2
  // Stops listening: later connections are refused.
  void refuse();

  // Every byte received that was not a status request, in arrival order.
  std::string received_data() const;
  int status_requests() const { return status_requests_; }
  int connections() const { return connections_; }

 private:
  struct Impl;
  void accept_next();
  void serve(std::shared_ptr<void> socket);
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::atomic<Mode> mode_{Mode::normal};
  std::atomic<std::uint8_t> paper_sensor_{0x12};
  std::atomic<std::uint8_t> offline_cause_{0x12};
  std::atomic<int> status_requests_{0};
  std::atomic<int> connections_{0};
  mutable std::mutex data_mu_;
  std::string data_;
};

}  // namespace zav::testing
