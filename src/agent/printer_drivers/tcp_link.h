#pragma once
// A blocking TCP connection with a time-out on every step, for talking to
// network printers. One object, one connection; closed when destroyed.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zav {

class TcpError : public std::runtime_error {
 public:
  enum class Kind { timeout, refused, other };
  TcpError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class TcpLink {
 public:
  // Connects within timeout seconds; throws TcpError.
  TcpLink(const std::string& host, int port, double timeout);
  ~TcpLink();
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // Sends every byte within timeout seconds; throws TcpError.
  void send_all(const std::string& data, double timeout);
  // One byte, or nullopt when the peer closed the connection; throws TcpError
  // (kind timeout when nothing came in time).
  std::optional<unsigned char> receive_byte(double timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zav
