/*
 * Tests AgentConfig against files in temporary folders. A first start writes the defaults, and
 * loading merges user sections with the defaults and sanitizes them. Unreadable files fall back to
 * the defaults without being overwritten, update saves merged sections, and a failed save is
 * logged while memory keeps the change. validate_and_sanitize is also checked on its own through
 * tables of input and expected wire JSON.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/agent_paths.h"
#include "agent/config.h"
#include "support/test_env.h"

namespace zav {
namespace {

using testing::read_text_file;
using testing::write_text_file;

// Parses a JSON literal used as an input or as an expected value.
ordered_json j(const char* text) { return ordered_json::parse(text); }

TEST(AgentConfig, DefaultsWrittenOnFirstStart) {
  testing::TempDir dir;
  // The sub folder does not exist yet, so the test also checks that the parent folder is created.
  const std::string path = dir.file("sub/agent_config.json");
  AgentConfig cfg(path);
  EXPECT_EQ(cfg.config(), AgentConfig::DEFAULT_CONFIG());
  EXPECT_EQ(read_text_file(path), to_file_json(AgentConfig::DEFAULT_CONFIG()));
  EXPECT_EQ(cfg.printer()["driver"], "windows");
  auto origins = cfg.allowed_origins();
  ASSERT_EQ(origins.size(), 4u);
  EXPECT_EQ(origins[0], "localhost");
  EXPECT_EQ(origins[1], "127.0.0.1");
  EXPECT_EQ(origins[2], default_frontend_host());
  EXPECT_EQ(origins[3], default_frontend_domain_suffix());
  // The fourth entry is a domain suffix, so it starts with a dot.
  EXPECT_EQ(origins[3].get<std::string>().front(), '.');
}

TEST(AgentConfig, LoadMergesCleansAndDrops) {
  testing::TempDir dir;
  const std::string path = dir.file("agent_config.json");
  // The file mixes a differently cased driver, a numeric string baudrate, a port with shell
  // characters, a wrongly typed server section and an unknown top-level key.
  write_text_file(path, R"({
    "printer": {"driver": " NETWORK ", "custom": "kept"},
    "cccd_scanner": {"baudrate": "115200", "port": "/dev/ttyUSB0 ; rm -rf"},
    "allowed_origins": ["https://a.vn"],
    "server": 5,
    "extra": {"x": 1}
  })");
  AgentConfig cfg(path);
  auto printer = cfg.printer();
  EXPECT_EQ(printer["driver"], "network");
  EXPECT_EQ(printer["custom"], "kept");
  // Keys missing from the file are filled in from the defaults.
  EXPECT_EQ(printer["network_port"], 9100);
  EXPECT_EQ(printer["paper_width_mm"], 80);
  EXPECT_EQ(cfg.cccd_scanner()["baudrate"], 115200);
  // Spaces and semicolons are removed from the port, not the whole value.
  EXPECT_EQ(cfg.cccd_scanner()["port"], "/dev/ttyUSB0rm-rf");
  EXPECT_EQ(cfg.cccd_scanner()["enabled"], false);
  EXPECT_EQ(cfg.allowed_origins(), j(R"(["https://a.vn"])"));
  EXPECT_EQ(cfg.server(), 5);  // a wrongly typed section is taken as it is
  // Unknown top-level sections are dropped on load.
  EXPECT_FALSE(cfg.config().contains("extra"));

  // The update is sanitized too, so 57 becomes 58, and the saved file keeps the driver loaded
  // earlier while still lacking the dropped section.
  cfg.update("printer", j(R"({"paper_width_mm": 57})"));
  auto saved = ordered_json::parse(read_text_file(path));
  EXPECT_FALSE(saved.contains("extra"));
  EXPECT_EQ(saved["printer"]["paper_width_mm"], 58);
  EXPECT_EQ(saved["printer"]["driver"], "network");
}

TEST(AgentConfig, BadFilesGiveDefaultsAndAreLeftAlone) {
  // Broken syntax, a top-level array, a top-level string, an origins list of the wrong type and
  // bytes that are not valid UTF-8 each give the defaults.
  const char* contents[] = {"{not json", "[1, 2]", R"("text")", R"({"allowed_origins": {"a": 1}})", "\xff\xfe"};
  for (const char* content : contents) {
    testing::TempDir dir;
    const std::string path = dir.file("agent_config.json");
    write_text_file(path, content);
    testing::LogCapture logs;
    AgentConfig cfg(path);
    EXPECT_EQ(cfg.config(), AgentConfig::DEFAULT_CONFIG()) << content;
    // The bad file is not replaced by the defaults.
    EXPECT_EQ(read_text_file(path), content);
    auto lines = logs.console_lines();
    // Exactly one warning console line per bad file, starting with its path.
    ASSERT_EQ(lines.size(), 1u) << content;
    EXPECT_EQ(lines[0].rfind("[WARN] Loi doc " + path + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(". Su dung cau hinh mac dinh."), std::string::npos);
  }
}

TEST(AgentConfig, SanitizePrinter) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Paper width becomes 58 for values up to 58 and 80 otherwise: 57 and true give 58, 59 gives 80,
  // 58.9 is cut to 58, a padded integer string is read, and "58.0" and "abc" fall back to 80.
  // qr_size is kept in 1..8 and network_port in 1..65535, with defaults for null or wrong types,
  // and unknown keys pass through.
  const Case cases[] = {
      {R"({"driver": "MOCK"})", R"({"driver": "mock"})"},
      {R"({"driver": "laser"})", R"({"driver": "windows"})"},
      {R"({"driver": 5})", R"({"driver": "windows"})"},
      {R"({"paper_width_mm": 57})", R"({"paper_width_mm": 58})"},
      {R"({"paper_width_mm": 58})", R"({"paper_width_mm": 58})"},
      {R"({"paper_width_mm": 59})", R"({"paper_width_mm": 80})"},
      {R"({"paper_width_mm": "abc"})", R"({"paper_width_mm": 80})"},
      {R"({"paper_width_mm": 58.9})", R"({"paper_width_mm": 58})"},
      {R"({"paper_width_mm": " 58 "})", R"({"paper_width_mm": 58})"},
      {R"({"paper_width_mm": "58.0"})", R"({"paper_width_mm": 80})"},
      {R"({"paper_width_mm": true})", R"({"paper_width_mm": 58})"},
      {R"({"qr_size": 0})", R"({"qr_size": 1})"},
      {R"({"qr_size": 12})", R"({"qr_size": 8})"},
      {R"({"qr_size": null})", R"({"qr_size": 6})"},
      {R"({"network_port": 70000})", R"({"network_port": 65535})"},
      {R"({"network_port": 0})", R"({"network_port": 1})"},
      {R"({"network_port": "9101"})", R"({"network_port": 9101})"},
      {R"({"network_port": "99999999999999999999999"})", R"({"network_port": 65535})"},
      {R"({"network_port": -1e300})", R"({"network_port": 1})"},
      {R"({"network_port": [1]})", R"({"network_port": 9100})"},
      {R"({"network_ip": " / / "})", R"({"network_ip": "192.168.1.200"})"},
      {R"({"network_ip": "10.0.0.5:9100"})", R"({"network_ip": "10.0.0.59100"})"},
      {R"({"network_ip": "máy-in_01.local"})", R"({"network_ip": "máy-in_01.local"})"},
      {R"({"printer_name": "XP-80\u0000C"})", R"({"printer_name": "XP-80C"})"},
      {R"({"vietnamese_mode": " RAW_UTF8 "})", R"({"vietnamese_mode": "raw_utf8"})"},
      {R"({"vietnamese_mode": "vietnamese"})", R"({"vietnamese_mode": "clean_ascii"})"},
      {R"({"print_qr": "yes", "other": [1]})", R"({"print_qr": "yes", "other": [1]})"},
  };
  for (const auto& c : cases) {
    // Compared as serialized text, so value types count as well as values.
    EXPECT_EQ(to_wire_json(AgentConfig::validate_and_sanitize("printer", j(c.in)), false), c.want) << c.in;
  }
}

TEST(AgentConfig, SanitizeScannerAndOtherSections) {
  struct Case {
    const char* section;
    const char* in;
    const char* want;
  };
  // A blank port becomes COM3 and a long one is cut to 32 characters; baudrates that are not
  // accepted become 9600; the server section passes unchanged and a non-object section becomes an
  // empty object.
  const Case cases[] = {
      {"cccd_scanner", R"({"port": "COM4"})", R"({"port": "COM4"})"},
      {"cccd_scanner", R"({"port": "   "})", R"({"port": "COM3"})"},
      {"cccd_scanner", R"({"port": "/dev/serial/by-id/usb-ABCDEFGHIJKLMNOPQRSTUVWXYZ"})",
       R"({"port": "/dev/serial/by-id/usb-ABCDEFGHIJ"})"},
      {"cccd_scanner", R"({"baudrate": 14400})", R"({"baudrate": 9600})"},
      {"cccd_scanner", R"({"baudrate": "115200"})", R"({"baudrate": 115200})"},
      {"cccd_scanner", R"({"baudrate": 57600.7})", R"({"baudrate": 57600})"},
      {"cccd_scanner", R"({"baudrate": "fast"})", R"({"baudrate": 9600})"},
      {"server", R"({"port": "x"})", R"({"port": "x"})"},
      {"printer", R"([1])", R"({})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_wire_json(AgentConfig::validate_and_sanitize(c.section, j(c.in)), false), c.want) << c.in;
  }
  // Long values are cut in code points.
  std::string ip(70, 'a');
  // 70 ASCII characters are cut to 64.
  EXPECT_EQ(AgentConfig::validate_and_sanitize("printer", {{"network_ip", ip}})["network_ip"], std::string(64, 'a'));
  std::string name;
  for (int i = 0; i < 130; ++i) name += "ấ";
  auto cut = AgentConfig::validate_and_sanitize("printer", {{"printer_name", name}})["printer_name"].get<std::string>();
  // 130 copies of a three-byte character keep 128 code points, which is 384 bytes, so no character
  // is split.
  EXPECT_EQ(cut.size(), 128u * 3);
}

// Update adds a section absent from the defaults, replaces a non-object section whole and merges
// into an object section, sanitizing baudrate 1 to 9600.
TEST(AgentConfig, UpdateAddsSectionsAndReplacesNonObjects) {
  testing::TempDir dir;
  const std::string path = dir.file("agent_config.json");
  AgentConfig cfg(path);
  cfg.update("kiosk", j(R"({"a": 1})"));
  cfg.update("allowed_origins", j(R"(["x"])"));
  cfg.update("cccd_scanner", j(R"({"enabled": true, "baudrate": 1})"));
  auto saved = ordered_json::parse(read_text_file(path));
  EXPECT_EQ(saved["kiosk"], j(R"({"a": 1})"));
  EXPECT_EQ(saved["allowed_origins"], j(R"(["x"])"));
  EXPECT_EQ(saved["cccd_scanner"]["enabled"], true);
  EXPECT_EQ(saved["cccd_scanner"]["baudrate"], 9600);
}

TEST(AgentConfig, SaveFailureIsLoggedAndMemoryKept) {
  testing::TempDir dir;
  // A plain file named blocker stands where the config's parent folder must be, so saving fails.
  write_text_file(dir.file("blocker"), "x");
  const std::string path = dir.file("blocker/agent_config.json");
  testing::LogCapture logs;
  AgentConfig cfg(path);
  cfg.update("printer", j(R"({"driver": "file"})"));
  // The update stays in memory even though the save failed.
  EXPECT_EQ(cfg.printer()["driver"], "file");
  EXPECT_TRUE(logs.contains("[ERROR] Khong the ghi cau hinh " + path + ": "));
}

}  // namespace
}  // namespace zav
