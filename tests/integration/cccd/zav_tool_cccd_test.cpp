// The technician's commands, run as the built program.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/cccd_parser.h"
#include "core/json_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/serial_port.h"
#include "pty_fixture.h"
#include "support/test_env.h"

namespace zav {
namespace {

using testing::read_text_file;
using testing::SocatPair;
using testing::TempDir;
using testing::wait_until;
using testing::write_text_file;

class ZavToolCccd : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = testing::zav_tool_path();
    // GTEST_SKIP inside SetUp skips the whole test body, so every test here passes silently where
    // the tool binary has not been built.
    if (tool_.empty()) GTEST_SKIP() << "zav-tool is not built";
  }

  // Runs the built tool with the given arguments and standard input, passing the fixture's
  // temporary folder along. It returns the exit status and the captured output for the checks.
  testing::ToolRun run(const std::vector<std::string>& args, const std::string& input = "") {
    return testing::run_tool(tool_, args, input, dir_);
  }

  std::string tool_;
  TempDir dir_{"zav-tool-cccd"};
};

// A card text with seven fields separated by '|'. Both tests compare the tool's output with the
// library parser's record for this same text rather than with hand-written JSON.
const std::string kCard = "001050012345|025123456|Trần Thị Bình|01011950|Nữ|Số 1 Hàng Bạc, Hà Nội|15082021";

TEST_F(ZavToolCccd, ParsePrintsTheRecordAsOneJsonLine) {
  // The expected line comes from the library parser and to_wire_json plus one newline. The test
  // therefore checks that the tool prints exactly that serialization, not a format of its own.
  const std::string want = to_wire_json(CccdQrParser::parse_raw_qr(kCard), false) + "\n";
  auto r = run({"cccd", "parse", kCard});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want);
  EXPECT_NE(r.out.find("\"full_name\": \"Trần Thị Bình\""), std::string::npos);  // written as itself
  // Position 1 is just after the opening brace, so "valid" must be the first key and "cccd_id" the
  // second.
  EXPECT_EQ(r.out.find("\"valid\": true, \"cccd_id\""), 1u);                        // the record's key order

  // "-" reads the text from standard input, line end and all.
  r = run({"cccd", "parse", "-"}, kCard + "\r\n");
  // The trailing "\r\n" must be dropped before parsing; otherwise the record would differ from
  // want.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want);

  // Text with no '|' is a parse failure. It still prints one JSON line, and the exit status is 1.
  r = run({"cccd", "parse", "no separators here"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"valid\": false, \"error\": \"Định dạng mã QR không hợp lệ\"}\n");

  // A missing argument must give a status other than both 0 and 1. This separates a usage error
  // from a card that failed to parse.
  r = run({"cccd", "parse"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, 1);
}

TEST_F(ZavToolCccd, ListenPrintsConnectionChangesAndCards) {
  // The tool listens on end a of the linked pair and the test writes on end b.
  SocatPair pair(dir_.str());
  pid_t pid = testing::spawn_process({tool_, "cccd", "listen", "--port", pair.a(), "--baud", "9600"}, "",
                                     dir_.file("listen.out"), dir_.file("listen.err"));
  auto output = [&] { return read_text_file(dir_.file("listen.out")); };
  // Waiting for the first status event makes sure the tool has opened its port before the card is
  // written. Without it, the bytes could arrive before anyone reads them.
  ASSERT_TRUE(wait_until([&] { return output().find("SCANNER_STATUS_CHANGED") != std::string::npos; }))
      << output();
  auto device = platform::open_serial_port(pair.b(), platform::SerialSettings{});
  device->write(kCard + "\r\n");
  ASSERT_TRUE(wait_until([&] { return output().find("CCCD_SCANNED") != std::string::npos; })) << output();
  ::kill(pid, SIGINT);
  EXPECT_EQ(testing::wait_process(pid), 0);

  std::vector<ordered_json> events;
  // Only lines starting with '{' count as events, so log lines such as the "[INFO]" one below are
  // skipped.
  for (const auto& line : split(output(), '\n')) {
    if (starts_with(line, "{")) events.push_back(parse_json(line));
  }
  // Exactly one connection change and one scan are expected, with no repeated status event.
  ASSERT_EQ(events.size(), 2u) << output();
  EXPECT_EQ(to_wire_json(events[0], false), R"({"event": "SCANNER_STATUS_CHANGED", "status": "NORMAL", "error": ""})");
  EXPECT_EQ(events[1]["event"], "CCCD_SCANNED");
  EXPECT_EQ(events[1]["result"], CccdQrParser::parse_raw_qr(kCard));
  EXPECT_EQ(events[1]["raw_qr"], kCard);
  EXPECT_NE(output().find("[INFO] Ket noi thanh cong may quet CCCD tai cong " + pair.a()), std::string::npos);
}

}  // namespace
}  // namespace zav
