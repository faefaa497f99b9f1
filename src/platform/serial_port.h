#pragma once
// Serial (RS-232 / USB CDC / COM) ports: open with line settings, timed reads,
// writes, and the list of ports the machine has. Used by the ID-card scanner
// listener and the serial ticket printer.
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zav::platform {

enum class SerialParity { none, even, odd };
enum class SerialStopBits { one, one_point_five, two };
enum class SerialFlowControl { none, software, hardware };

struct SerialSettings {
  int baudrate = 9600;
  int bytesize = 8;  // data bits: 5, 6, 7 or 8
  SerialParity parity = SerialParity::none;
  // Termios has no 1.5 stop bits: on Linux it selects the two-stop-bit flag,
  // which UARTs read as 1.5 with 5 data bits.
  SerialStopBits stopbits = SerialStopBits::one;
  SerialFlowControl flow_control = SerialFlowControl::none;
  // How long read() waits for the first byte.
  std::chrono::milliseconds read_timeout{500};
  // How long write() may take; zero waits until every byte is written (or the
  // port is closed).
  std::chrono::milliseconds write_timeout{0};
};

// Every failure of a port operation; what() is the system's reason, prefixed
// with the port name where that helps.
class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One open port. read, write, bytes_waiting and discard_input belong to one
// thread at a time; close() and is_open() may be called from any thread, and
// close() ends a read or write that is waiting on another thread (which then
// fails with SerialError).
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  virtual const std::string& name() const = 0;
  virtual bool is_open() const = 0;
  // Bytes received and not read yet.
  virtual std::size_t bytes_waiting() = 0;
  // Up to max_bytes: what is waiting, or what arrives within the read time-out;
  // empty when nothing arrived.
  virtual std::string read(std::size_t max_bytes) = 0;
  // Writes every byte, or throws (time-out, unplugged device, closed port).
  virtual void write(std::string_view bytes) = 0;
  // Drops received bytes that were not read yet.
  virtual void discard_input() = 0;
  // Idempotent; never throws.
  virtual void close() noexcept = 0;
};

// Opens the port by name ("/dev/ttyUSB0", "COM3"). The port is held exclusively
// while open: a second open of the same port fails as busy. Throws SerialError
// when the port is missing, busy or refuses a setting.
std::unique_ptr<SerialPort> open_serial_port(const std::string& name, const SerialSettings& settings);

// How a caller opens ports; tests substitute their own.
using SerialOpener = std::function<std::unique_ptr<SerialPort>(const std::string&, const SerialSettings&)>;

struct SerialPortInfo {
  std::string device;       // the name to open ("/dev/ttyUSB0", "COM3")
  std::string description;  // the name the system registers it under
};

// The serial ports present on the machine, backed by hardware (Linux: the tty
// devices with a device behind them, described by their /dev/serial/by-id name
// where there is one, else their kernel device path). On failure *error receives
// the reason and the ports read so far are returned.
std::vector<SerialPortInfo> list_serial_ports(std::string* error = nullptr);

// Linux only: the walk behind list_serial_ports over given folders (a sysfs tty
// class folder, a by-id folder of links, the folder the device names live in),
// so it can be checked against a made-up tree. Missing folders give no ports;
// other failures throw SerialError.
std::vector<SerialPortInfo> list_sysfs_serial_ports(const std::string& tty_class_dir, const std::string& by_id_dir,
                                                    const std::string& dev_dir = "/dev");

}  // namespace zav::platform
