// Serial ports on Linux: Boost.Asio's serial_port does the termios set-up (it
// also opens pseudo-terminals); reads and writes run asynchronously on a private
// io_context so they can time out and be ended by close() from another thread.
#include <utility>  // before Asio with GCC 12

#include <boost/asio.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <tuple>

#include "core/text.h"
#include "platform/serial_port.h"

namespace zav::platform {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort(std::string name, const SerialSettings& settings) : name_(std::move(name)), settings_(settings) {
    boost::system::error_code ec;
    port_.open(name_, ec);
    if (ec) fail(ec);
    // One holder at a time, as COM ports behave: a second open reads as busy.
    if (::flock(port_.native_handle(), LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      port_.close(ec);
      if (err == EWOULDBLOCK) throw SerialError(name_ + ": the port is busy (opened by another program)");
      fail(boost::system::error_code(err, boost::system::system_category()));
    }
    try {
      apply(settings);
    } catch (...) {
      port_.close(ec);
      throw;
    }
  }

  ~PosixSerialPort() override { close(); }

  const std::string& name() const override { return name_; }

  bool is_open() const override { return !closed_.load(); }

  std::size_t bytes_waiting() override {
    std::lock_guard lock(mu_);
    check_open();
    int n = 0;
    if (::ioctl(port_.native_handle(), FIONREAD, &n) != 0) fail_errno();
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  std::string read(std::size_t max_bytes) override {
    if (max_bytes == 0) return {};
    std::string data(max_bytes, '\0');
    std::size_t got = 0;
    boost::system::error_code result;
    run_timed(settings_.read_timeout, [&](auto&& done) {
      port_.async_read_some(asio::buffer(data.data(), max_bytes), [&, done](const boost::system::error_code& ec, std::size_t n) {
        result = ec;
        got = n;
        done();
      });
    });
    // A time-out cancels the read; that is "nothing arrived", not a failure.
    if (result && result != asio::error::operation_aborted) fail(result);
    data.resize(got);
    return data;
  }

  void write(std::string_view bytes) override {
    if (bytes.empty()) return;
    boost::system::error_code result;
    run_timed(settings_.write_timeout, [&](auto&& done) {
      asio::async_write(port_, asio::buffer(bytes.data(), bytes.size()),
                        [&, done](const boost::system::error_code& ec, std::size_t) {
                          result = ec;
                          done();
                        });
    });
    // Only the time-out cancels a write (a close throws above).
    if (result == asio::error::operation_aborted) throw SerialError(name_ + ": write timed out");
    if (result) fail(result);
  }

  void discard_input() override {
    std::lock_guard lock(mu_);
    check_open();
    if (::tcflush(port_.native_handle(), TCIFLUSH) != 0) fail_errno();
  }

  void close() noexcept override {
    std::unique_lock lock(mu_);
    if (closed_.exchange(true)) return;
    // Wake a read or write waiting on another thread; it gives the port back
    // within moments, and then the descriptor is closed here.
    io_.stop();
    idle_.wait(lock, [&] { return !busy_; });
    boost::system::error_code ignored;
    port_.close(ignored);
  }

 private:
  // Starts one asynchronous operation and runs it for at most timeout (zero: no
  // limit). close() from another thread stops the run; the operation is then
  // cancelled and drained so its handler never outlives the call.
  template <class Start>
  void run_timed(std::chrono::milliseconds timeout, Start&& start) {
    {
      std::lock_guard lock(mu_);
      check_open();
      busy_ = true;
    }
    bool completed = false;
    try {
      io_.restart();
      if (!closed_.load()) {
        start([&completed] { completed = true; });
        if (timeout.count() > 0) {
          io_.run_for(timeout);
        } else {
          while (!completed && !io_.stopped()) io_.run_one();
        }
        if (!completed) {
          boost::system::error_code ignored;
          port_.cancel(ignored);
          io_.restart();
          io_.run();
        }
      }
    } catch (...) {
      release();
      throw;
    }
    release();
    if (closed_.load()) throw SerialError(name_ + ": the port was closed");
  }

  void release() {
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    idle_.notify_all();
  }

  void check_open() const {
    if (closed_.load()) throw SerialError(name_ + ": the port is not open");
  }

  void apply(const SerialSettings& s) {
    using base = asio::serial_port_base;
    boost::system::error_code ec;
    // Speed 0 would mean "hang up" to the terminal driver.
    if (s.baudrate <= 0) throw SerialError(name_ + ": unsupported baud rate " + std::to_string(s.baudrate));
    port_.set_option(base::baud_rate(static_cast<unsigned>(s.baudrate)), ec);
    if (ec) throw SerialError(name_ + ": unsupported baud rate " + std::to_string(s.baudrate));
    int bits = s.bytesize >= 5 && s.bytesize <= 8 ? s.bytesize : 8;
    port_.set_option(base::character_size(static_cast<unsigned>(bits)), ec);
    if (ec) fail(ec);
    base::parity::type parity = s.parity == SerialParity::even  ? base::parity::even
                                : s.parity == SerialParity::odd ? base::parity::odd
                                                                : base::parity::none;
    port_.set_option(base::parity(parity), ec);
    if (ec) fail(ec);
    // Termios knows one or two stop bits; 1.5 sets the two-stop-bit flag.
    base::stop_bits::type stop = s.stopbits == SerialStopBits::one ? base::stop_bits::one : base::stop_bits::two;
    port_.set_option(base::stop_bits(stop), ec);
    if (ec) fail(ec);
    base::flow_control::type flow = s.flow_control == SerialFlowControl::software   ? base::flow_control::software
                                    : s.flow_control == SerialFlowControl::hardware ? base::flow_control::hardware
                                                                                    : base::flow_control::none;
    port_.set_option(base::flow_control(flow), ec);
    if (ec) fail(ec);
  }

  [[noreturn]] void fail(const boost::system::error_code& ec) const { throw SerialError(name_ + ": " + ec.message()); }
  [[noreturn]] void fail_errno() const { fail(boost::system::error_code(errno, boost::system::system_category())); }

  std::string name_;
  SerialSettings settings_;
  asio::io_context io_;
  asio::serial_port port_{io_};
  std::mutex mu_;
  std::condition_variable idle_;
  bool busy_ = false;  // a read or write is running (guarded by mu_)
  std::atomic<bool> closed_{false};
};

// "ttyS2" before "ttyS10": compare the name's trailing number as a number.
bool natural_less(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    std::size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    std::string digits = s.substr(i);
    unsigned long long n = 0;
    for (char c : digits.substr(0, 18)) n = n * 10 + static_cast<unsigned>(c - '0');
    return std::make_tuple(s.substr(0, i), digits.empty() ? 0ull : n, s);
  };
  return split(a) < split(b);
}

std::string read_first_line(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return trim(line);
}

}  // namespace

std::unique_ptr<SerialPort> open_serial_port(const std::string& name, const SerialSettings& settings) {
  return std::make_unique<PosixSerialPort>(name, settings);
}

std::vector<SerialPortInfo> list_sysfs_serial_ports(const std::string& tty_class_dir, const std::string& by_id_dir,
                                                    const std::string& dev_dir) {
  std::error_code ec;
  std::vector<std::string> names;
  if (!fs::is_directory(tty_class_dir, ec)) return {};
  for (fs::directory_iterator it(tty_class_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code e2;
    // Consoles and pseudo-terminals have no device behind them.
    if (!fs::exists(entry / "device", e2)) continue;
    // Serial-core ports without a detected UART (the kernel's placeholder ttyS
    // lines) report type 0.
    if (fs::exists(entry / "type", e2) && read_first_line(entry / "type") == "0") continue;
    names.push_back(entry.filename().string());
  }
  if (ec) throw SerialError("cannot read " + tty_class_dir + ": " + ec.message());
  std::sort(names.begin(), names.end(), natural_less);

  // by-id links point at "../../ttyUSB0".
  std::vector<std::pair<std::string, std::string>> by_id;  // (tty name, link path)
  if (fs::is_directory(by_id_dir, ec)) {
    for (fs::directory_iterator it(by_id_dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      fs::path target = fs::read_symlink(it->path(), e2);
      if (!e2) by_id.emplace_back(target.filename().string(), it->path().string());
    }
    std::sort(by_id.begin(), by_id.end());
  }

  std::vector<SerialPortInfo> out;
  for (const auto& name : names) {
    SerialPortInfo info;
    info.device = (fs::path(dev_dir) / name).string();
    auto found = std::find_if(by_id.begin(), by_id.end(), [&](const auto& p) { return p.first == name; });
    if (found != by_id.end()) {
      info.description = found->second;
    } else {
      std::error_code e2;
      fs::path real = fs::canonical(fs::path(tty_class_dir) / name, e2);
      info.description = e2 ? (fs::path(tty_class_dir) / name).string() : real.string();
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<SerialPortInfo> list_serial_ports(std::string* error) {
  try {
    return list_sysfs_serial_ports("/sys/class/tty", "/dev/serial/by-id", "/dev");
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return {};
  }
}

}  // namespace zav::platform
