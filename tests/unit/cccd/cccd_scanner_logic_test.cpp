/*
 * Checks the scanner's device-free logic: how configured JSON values become serial line settings,
 * how raw reads are cut into trimmed UTF-8 lines, how repeated card reads are filtered in a time
 * window, and how open and failure events become status reports. Each table row builds a fresh
 * object, so no state passes between rows. The debouncer and status tests use time points counted
 * from a zero epoch, so the window and retry arithmetic can be traced in whole seconds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/cccd_scanner.h"

namespace zav {
namespace {

using namespace std::chrono_literals;
using platform::SerialParity;
using platform::SerialStopBits;

// ---------------------------------------------------------------------------
// Line settings from configured values

struct SettingsCase {
  // Label given to SCOPED_TRACE, so a failing row is named in the output.
  const char* name;
  // The three settings are raw JSON texts passed through parse_json, so both quoted and bare forms
  // can be tried.
  const char* bytesize;
  const char* parity;
  const char* stopbits;
  int want_bits;
  SerialParity want_parity;
  SerialStopBits want_stop;
};

TEST(ScannerSerialSettings, MapsConfiguredValues) {
  // Parity comes from its first letter in any case (N, E, O or the words), and a non-text or
  // unknown value gives none. Bit counts outside 5 to 8 fall back to 8, fractions are cut toward
  // zero, and quoted numbers with spaces or a sign are accepted. Stop bits 1.5 and 2, whether
  // number, text or a non-Latin digit two, keep their value; anything else gives one.
  const std::vector<SettingsCase> cases = {
      {"defaults", "8", R"("N")", "1", 8, SerialParity::none, SerialStopBits::one},
      {"seven bits, even", "7", R"("E")", "2", 7, SerialParity::even, SerialStopBits::two},
      {"five bits, odd word", "5", R"("odd")", "1", 5, SerialParity::odd, SerialStopBits::one},
      {"six bits as text, Even", R"("6")", R"("Even")", R"("1.5")", 6, SerialParity::even, SerialStopBits::one_point_five},
      {"even in capitals", "8", R"("EVEN")", "1.5", 8, SerialParity::even, SerialStopBits::one_point_five},
      {"none word", "8", R"("none")", "2.0", 8, SerialParity::none, SerialStopBits::two},
      {"unknown parity letter", "8", R"("X")", "3", 8, SerialParity::none, SerialStopBits::one},
      {"parity that is not a text", "8", "1", R"("2")", 8, SerialParity::none, SerialStopBits::two},
      {"nine bits fall back to eight", "9", R"("n")", R"("abc")", 8, SerialParity::none, SerialStopBits::one},
      {"four bits fall back to eight", "4", R"("o")", R"("1..5")", 8, SerialParity::odd, SerialStopBits::one},
      {"fractional bits are cut", "7.9", R"("e")", R"("")", 7, SerialParity::even, SerialStopBits::one},
      {"bits with spaces and sign", R"(" +7 ")", R"("N")", R"("٢")", 7, SerialParity::none, SerialStopBits::two},
      {"stop bits that are not a number", "8", R"("N")", "null", 8, SerialParity::none, SerialStopBits::one},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CccdScannerSettings s;
    s.bytesize = parse_json(c.bytesize);
    s.parity = parse_json(c.parity);
    s.stopbits = parse_json(c.stopbits);
    const auto got = scanner_serial_settings(s);
    EXPECT_EQ(got.bytesize, c.want_bits);
    EXPECT_EQ(got.parity, c.want_parity);
    EXPECT_EQ(got.stopbits, c.want_stop);
    // No row sets a speed, so each expects 9600.
    EXPECT_EQ(got.baudrate, 9600);
    EXPECT_EQ(got.read_timeout, 500ms);  // whatever the configuration says
  }
}

// A value that is not a whole number fails the open, like a missing port.
TEST(ScannerSerialSettings, UnconvertibleSpeedOrBitsThrow) {
  // Each bad text is tried once as the bit count and once as the speed, in separate settings
  // objects so the other field keeps its default. "8.0" counts as not whole, and 1e300 is far
  // beyond an int.
  for (const char* bad : {R"("abc")", "null", R"("")", "[8]", R"("8.0")", "1e300"}) {
    SCOPED_TRACE(bad);
    CccdScannerSettings bits;
    bits.bytesize = parse_json(bad);
    EXPECT_THROW(scanner_serial_settings(bits), std::invalid_argument);
    CccdScannerSettings speed;
    speed.baudrate = parse_json(bad);
    EXPECT_THROW(scanner_serial_settings(speed), std::invalid_argument);
  }
  CccdScannerSettings text_speed;
  // A speed given as text made only of digits is converted rather than rejected.
  text_speed.baudrate = "115200";
  EXPECT_EQ(scanner_serial_settings(text_speed).baudrate, 115200);
}

// ---------------------------------------------------------------------------
// Cutting reads into lines

struct LineCase {
  const char* name;
  // Chunks passed to feed in order, as separate reads would arrive.
  std::vector<std::string> reads;
  // Everything the feed calls returned, concatenated, including the empty strings produced at line
  // ends.
  std::vector<std::string> want_lines;
  // Bytes still held after the last read.
  std::string want_pending;
};

TEST(ScannerLineBuffer, CutsReadsIntoLines) {
  // A read that ends on a line end also yields a trailing empty string, and a CR followed by an LF
  // counts as two ends, so CRLF split across reads adds extra empty entries. Text is trimmed only
  // when a line is emitted. A split multi-byte character is held until its remaining bytes arrive,
  // while invalid bytes, or a lead byte followed by a non-continuation byte, are dropped.
  const std::vector<LineCase> cases = {
      {"one record in two reads", {"0010900|An|19", "90|Nam\r\n"}, {"0010900|An|1990|Nam", "", ""}, ""},
      {"two lines in one read", {"A|1\nB|2\n"}, {"A|1", "B|2", ""}, ""},
      {"a line and the start of the next", {"A|1\nB|"}, {"A|1"}, "B|"},
      {"carriage return alone", {"A|1\rB|2\r"}, {"A|1", "B|2", ""}, ""},
      {"CR LF split across reads", {"A|1\r", "\nB|2\r\n"}, {"A|1", "", "", "B|2", "", ""}, ""},
      {"lines are trimmed", {"  A|1 \t\n"}, {"A|1", ""}, ""},
      {"no line end keeps everything", {"A|1", "|2"}, {}, "A|1|2"},
      {"a character split between reads stays whole", {"Nguy\xe1\xbb", "\x85n|x\n"}, {"Nguyễn|x", ""}, ""},
      {"a four-byte character split three ways", {"a\xf0\x9f", "\x98", "\x80|\n"}, {"a\xf0\x9f\x98\x80|", ""}, ""},
      {"invalid bytes are dropped", {"A\xff|\xc3(1\n"}, {"A|(1", ""}, ""},
      {"a lead byte without its end is dropped", {"A\xe1|", "x\n"}, {"A|x", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScannerLineBuffer buffer;
    std::vector<std::string> lines;
    for (const auto& r : c.reads) {
      // Lines from every feed are gathered in order, so the expectation covers all reads together.
      for (auto& l : buffer.feed(r)) lines.push_back(l);
    }
    EXPECT_EQ(lines, c.want_lines);
    EXPECT_EQ(buffer.pending(), c.want_pending);
  }
}

// Scanners set up without a line terminator: a held text with six fields is
// handed over after a quiet read; a shorter one keeps waiting.
TEST(ScannerLineBuffer, UnterminatedRecordAfterQuiet) {
  ScannerLineBuffer buffer;
  // Without a line end the record stays held and feed returns nothing.
  EXPECT_TRUE(buffer.feed("001090012345||An|1990|Nam").empty());
  // This text has five fields (four separators), so it is not yet handed over.
  EXPECT_FALSE(buffer.take_unterminated_record());
  EXPECT_TRUE(buffer.feed("|Huế ").empty());
  // The sixth field completes the record. The trailing space is trimmed, and taking the record
  // empties the held text.
  EXPECT_EQ(buffer.take_unterminated_record(), "001090012345||An|1990|Nam|Huế");
  EXPECT_EQ(buffer.pending(), "");
}

// ---------------------------------------------------------------------------
// Repeated cards and connection reports

TEST(CardDebouncer, SameCardWithinTheWindow) {
  const Clock::time_point t0{};
  // The window is 2.5 seconds, counted from the last accepted read of the same card.
  CardDebouncer d(2.5);
  EXPECT_TRUE(d.accept("A", t0));
  EXPECT_FALSE(d.accept("A", t0 + 1s));
  // The dropped repeat did not move the window.
  EXPECT_FALSE(d.accept("A", t0 + 2499ms));
  // Exactly 2.5 s after the accepted read the repeat passes, so reaching the window's end is
  // enough.
  EXPECT_TRUE(d.accept("A", t0 + 2500ms));
  EXPECT_TRUE(d.accept("B", t0 + 2600ms));  // another card at once
  // A passes at 2.7 s although it was accepted at 2.5 s, because B replaced it as the remembered
  // card.
  EXPECT_TRUE(d.accept("A", t0 + 2700ms));  // only the last card is remembered
}

TEST(ScannerStatusTracker, ReportsOnlyLastingChanges) {
  const Clock::time_point t0{};
  ScannerStatusTracker t;
  // Before any open or failure the status text is UNKNOWN.
  EXPECT_EQ(t.last_status(), "UNKNOWN");
  EXPECT_TRUE(t.opened());  // first open
  EXPECT_FALSE(t.opened());
  // A single failure is only counted and is not reported.
  EXPECT_FALSE(t.failed(t0));  // unplugged ...
  EXPECT_EQ(t.consecutive_errors(), 1);
  EXPECT_FALSE(t.opened());  // ... and back within one retry
  EXPECT_EQ(t.consecutive_errors(), 0);

  EXPECT_FALSE(t.failed(t0 + 10s));
  EXPECT_TRUE(t.failed(t0 + 13s));  // confirmed at the second attempt
  EXPECT_EQ(t.last_status(), "DISCONNECTED");
  EXPECT_FALSE(t.failed(t0 + 16s));
  // After the report at 13 s, further failures stay quiet for 60 s: 72 s is 59 s later and silent,
  // while 73 s is exactly 60 s and reported again.
  EXPECT_FALSE(t.failed(t0 + 72s));
  EXPECT_TRUE(t.failed(t0 + 73s));  // a minute after the last report
  EXPECT_FALSE(t.failed(t0 + 76s));
  // An open after a reported failure is reported and sets the status to NORMAL.
  EXPECT_TRUE(t.opened());
  EXPECT_EQ(t.last_status(), "NORMAL");
}

TEST(ScannerStatusTracker, NeverOpenedPortIsReportedAtTheSecondAttempt) {
  ScannerStatusTracker t;
  // With no open ever recorded, the second failure is reported, as after a lost connection.
  EXPECT_FALSE(t.failed(Clock::time_point{}));
  EXPECT_TRUE(t.failed(Clock::time_point{} + 3s));
}

}  // namespace
}  // namespace zav
