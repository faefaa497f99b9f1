/*
 * Tests the platform serial-port layer on a socat pseudo-terminal pair and on a made-up sysfs
 * tree. quick builds SerialSettings with a short read time-out, so a read that finds nothing
 * returns quickly. Each SerialPortTest gets a fresh temporary directory and socat pair, declared
 * in that order so socat's links have a directory to live in. The tests check data transfer, the
 * termios bits a port sets, errors on open, a close that ends a blocked read, write time-outs,
 * unplugging, and which ttys count as serial ports.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>

#include <fstream>
#include <thread>

#include "agent/cccd_scanner.h"
#include "platform/serial_port.h"
#include "pty_fixture.h"
#include "support/test_env.h"

namespace zav::platform {
namespace {

using namespace std::chrono_literals;
using zav::testing::SocatPair;
using zav::testing::TempDir;
using zav::testing::wait_until;

SerialSettings quick(std::chrono::milliseconds read_timeout = 100ms) {
  SerialSettings s;
  s.read_timeout = read_timeout;
  return s;
}

class SerialPortTest : public ::testing::Test {
 protected:
  TempDir dir_{"zav-serial"};
  SocatPair pair_{dir_.str()};
};

TEST_F(SerialPortTest, BytesWrittenAtOneEndAreReadAtTheOther) {
  auto a = open_serial_port(pair_.a(), quick());
  auto b = open_serial_port(pair_.b(), quick());
  // Nothing has been written yet, so the 100 ms read time-out ends the read with an empty string
  // rather than an error.
  EXPECT_EQ(a->read(16), "");  // nothing within the time-out
  b->write("hello\xe1\xbb\x85");
  // Five ASCII bytes plus three more make 8; bytes_waiting counts bytes, not characters.
  ASSERT_TRUE(wait_until([&] { return a->bytes_waiting() == 8; }));
  // read(n) returns at most n bytes and leaves the rest queued; the next read, with a larger n,
  // takes the remaining five.
  EXPECT_EQ(a->read(3), "hel");
  EXPECT_EQ(a->read(100), "lo\xe1\xbb\x85");
  EXPECT_EQ(a->bytes_waiting(), 0u);

  b->write("abc");
  ASSERT_TRUE(wait_until([&] { return a->bytes_waiting() == 3; }));
  // discard_input drops the three queued bytes, so the following read finds nothing and times out.
  a->discard_input();
  EXPECT_EQ(a->bytes_waiting(), 0u);
  EXPECT_EQ(a->read(10), "");
}

// The termios of a terminal is shared by every descriptor open on it, so a
// second descriptor shows what the port set. Pseudo-terminals accept only eight
// data bits without parity, so those two are left to real ports.
TEST_F(SerialPortTest, LineSettingsReachTheDevice) {
  struct Case {
    SerialStopBits stop;
    SerialFlowControl flow;
    int baud;
    bool cstopb, crtscts, ixon;
    speed_t want_speed;
  };
  const Case cases[] = {
      {SerialStopBits::one, SerialFlowControl::none, 9600, false, false, false, B9600},
      {SerialStopBits::two, SerialFlowControl::hardware, 19200, true, true, false, B19200},
      {SerialStopBits::one_point_five, SerialFlowControl::software, 115200, true, false, true, B115200},
      {SerialStopBits::one, SerialFlowControl::none, 1200, false, false, false, B1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    SerialSettings s = quick();
    s.stopbits = c.stop;
    s.flow_control = c.flow;
    s.baudrate = c.baud;
    auto port = open_serial_port(pair_.a(), s);
    // O_NONBLOCK keeps this open from waiting on the line; the descriptor is only used to read the
    // attributes.
    int fd = ::open(pair_.a().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    ::close(fd);
    // Eight data bits and no parity hold for every case.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    // 1.5 stop bits sets CSTOPB just as two does, since termios has only one flag for stop bits.
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon);
    // The baud number must be mapped to its matching speed constant, so 115200 becomes B115200.
    EXPECT_EQ(cfgetospeed(&t), c.want_speed);
    // With ICANON and ECHO off, bytes pass through without line editing or echo.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);  // raw
  }
}

TEST_F(SerialPortTest, OpenFailuresCarryTheReason) {
  try {
    open_serial_port(dir_.file("missing"), quick());
    FAIL() << "opened a missing port";
  } catch (const SerialError& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    // The message carries both the path and the system's error text.
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
  }
  auto first = open_serial_port(pair_.a(), quick());
  try {
    // A port that is already held must be refused with a message containing "busy"; closing the
    // first holder lifts that.
    open_serial_port(pair_.a(), quick());
    FAIL() << "opened a port twice";
  } catch (const SerialError& e) {
    EXPECT_NE(std::string(e.what()).find("busy"), std::string::npos) << e.what();
  }
  first->close();
  EXPECT_NO_THROW(open_serial_port(pair_.a(), quick()));  // free again once closed

  // 12345 is not a standard rate and -9600 is negative, and both must be refused.
  for (int speed : {12345, 0, -9600}) {  // 0 would hang the line up
    SerialSettings odd_speed = quick();
    odd_speed.baudrate = speed;
    EXPECT_THROW(open_serial_port(pair_.a(), odd_speed), SerialError) << speed;
  }
}

TEST_F(SerialPortTest, CloseFromAnotherThreadEndsAWaitingRead) {
  // With a one-hour read time-out, only close can end this read within the test.
  auto port = open_serial_port(pair_.a(), quick(1h));
  std::string outcome;
  std::thread reader([&] {
    try {
      port->read(10);
      outcome = "returned";
    } catch (const SerialError& e) {
      outcome = e.what();
    }
  });
  std::this_thread::sleep_for(50ms);  // let the read start waiting (either order ends the same)
  port->close();
  reader.join();  // a read that never ended would hang the test here
  // The read must end with an error, not with a normal return.
  EXPECT_NE(outcome, "returned");
  EXPECT_FALSE(port->is_open());
  // After close, read and write throw, and a repeated close does nothing.
  EXPECT_THROW(port->read(1), SerialError);
  EXPECT_THROW(port->write("x"), SerialError);
  EXPECT_NO_THROW(port->close());
  // The port is free for the next holder.
  EXPECT_NO_THROW(open_serial_port(pair_.a(), quick()));
}

TEST_F(SerialPortTest, WriteGivesUpAfterItsTimeOut) {
  SerialSettings s = quick();
  s.write_timeout = 200ms;
  auto port = open_serial_port(pair_.a(), s);
  // Nobody reads the other end: the terminal buffers fill and the write stalls.
  const std::string big(8 << 20, 'x');
  try {
    port->write(big);
    FAIL() << "8 MiB fitted into the terminal buffers";
  } catch (const SerialError& e) {
    EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
  }
  // A timed-out write leaves the port open.
  EXPECT_TRUE(port->is_open());
}

TEST_F(SerialPortTest, UnpluggedDeviceFailsTheRead) {
  auto port = open_serial_port(pair_.a(), quick(5s));
  pair_.stop();
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) port->read(1);
      },
      SerialError);
}

// A made-up sysfs tree: only ttys with a device behind them count, the
// kernel's placeholder UARTs (type 0) do not, and by-id links name USB ports.
TEST(SerialPortList, ListsHardwareBackedTtys) {
  namespace fs = std::filesystem;
  TempDir dir("zav-sysfs");
  const fs::path root = dir.path();
  const fs::path devices = root / "devices";
  const fs::path cls = root / "class";
  const fs::path by_id = root / "by-id";
  auto add_tty = [&](const std::string& name, bool device, const char* type) {
    // Each tty is a directory under devices with a symlink to it in class, as sysfs lays them out;
    // a device subdirectory marks hardware behind the tty, and type holds the UART type.
    fs::path real = devices / ("dev-" + name) / "tty" / name;
    fs::create_directories(real);
    if (device) fs::create_directories(real / "device");
    if (type) std::ofstream(real / "type") << type << "\n";
    fs::create_directories(cls);
    fs::create_directory_symlink(real, cls / name);
  };
  add_tty("ttyS0", true, "4");
  add_tty("ttyS1", true, "0");  // no UART there
  // ttyS10 is added before ttyS2 but must be listed after it, so names are ordered by their
  // number, not as plain text.
  add_tty("ttyS10", true, "4");
  add_tty("ttyS2", true, "4");
  add_tty("ttyUSB0", true, nullptr);
  add_tty("tty0", false, nullptr);  // a console
  add_tty("ptmx", false, nullptr);
  fs::create_directories(by_id);
  // This by-id link points at ttyUSB0 and becomes that port's description; the other ports are
  // described by their canonical sysfs path.
  fs::create_symlink("../../ttyUSB0", by_id / "usb-Scanner_Co_QR_Reader_1234-if00-port0");

  const auto ports = list_sysfs_serial_ports(cls.string(), by_id.string(), "/dev");
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0].device, "/dev/ttyS0");
  EXPECT_EQ(ports[0].description, fs::canonical(cls / "ttyS0").string());
  EXPECT_EQ(ports[1].device, "/dev/ttyS2");
  EXPECT_EQ(ports[2].device, "/dev/ttyS10");
  EXPECT_EQ(ports[3].device, "/dev/ttyUSB0");
  EXPECT_EQ(ports[3].description, (by_id / "usb-Scanner_Co_QR_Reader_1234-if00-port0").string());

  // With missing directories the result is an empty list rather than an error.
  EXPECT_TRUE(list_sysfs_serial_ports((root / "none").string(), (root / "none").string()).empty());
}

TEST(SerialPortList, RecordsOfThisMachine) {
  // This reads the real machine, so only the shape is checked: an array whose entries have exactly
  // device and then description, in that order.
  const auto ports = list_available_com_ports();
  ASSERT_TRUE(ports.is_array());
  for (const auto& p : ports) {
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"device", "description"}));
  }
}

}  // namespace
}  // namespace zav::platform
