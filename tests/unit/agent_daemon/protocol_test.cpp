/*
 * Drives ZavHardwareAgent through handle_message with JSON text and checks the reply each action
 * gives. The AgentProtocol fixture writes a config file into a temporary folder. It then builds
 * the agent with a manual clock, fixed printer and serial-port lists, a hook that records
 * printer-error reports, and a serial opener that counts calls and always throws, so no test
 * touches real hardware. agent_ is null until start or start_with_file_printer runs, so every test
 * calls one of them before sending. send also expects a reply and an open connection for every
 * message it passes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "agent/config.h"
#include "agent/daemon/hardware_agent.h"
#include "agent/printer_drivers/printer_manager.h"
#include "support/fake_escpos_printer.h"
#include "support/test_env.h"

namespace zav {
namespace {

// An agent over a temporary configuration and offline folder, with the machine's
// printer and port lists replaced.
class AgentProtocol : public ::testing::Test {
 protected:
  // The config file is written first because the options point the agent at that same path;
  // calling start again would replace agent_ with a new agent over the same folders.
  void start(const ordered_json& config) {
    testing::write_text_file(dir_.file("agent_config.json"), to_file_json(config));
    AgentOptions o;
    // A non-empty secret that is not the retired one; AgentConstruction below expects the
    // constructor to throw for either of those.
    o.secret_token = "protocol-test-secret";
    o.config_path = dir_.file("agent_config.json");
    o.data_dir = dir_.file("offline");
    o.fallback_dir = dir_.file("fallback");
    o.clock = &clock_;
    o.system.list_printers = [] { return ordered_json{{{"name", "Receipt-80"}}, {{"name", "Office"}}}; };
    o.system.default_printer = []() -> std::optional<std::string> { return "Receipt-80"; };
    o.system.list_serial_ports = [] { return ordered_json{{{"device", "/dev/ttyUSB0"}, {"description", "CH340"}}}; };
    // Records each printer-error detail the agent reports, so a test can compare reports_ with the
    // error message carried in the reply.
    o.system.report_printer_error = [this](const std::string& detail) { reports_.push_back(detail); };
    // Counts each attempt and throws, so a scanner listener enabled through UPDATE_CONFIG can
    // never open a port; opens_ is atomic, which keeps the count consistent if the opener runs off
    // the test thread.
    o.serial_opener = [this](const std::string&, const platform::SerialSettings&)
        -> std::unique_ptr<platform::SerialPort> {
      ++opens_;
      throw std::runtime_error("no such port");
    };
    agent_ = std::make_unique<ZavHardwareAgent>(std::move(o));
  }
  // The file driver lets print actions succeed without any device or network.
  void start_with_file_printer() { start({{"printer", {{"driver", "file"}}}}); }

  ordered_json send(const ordered_json& message) { return send_text(message.dump()); }
  // The two expectations record failures without stopping the test, and a missing reply yields an
  // empty json so the caller's indexing fails as an expectation instead of dereferencing nothing.
  ordered_json send_text(const std::string& text) {
    MessageOutcome out = agent_->handle_message(text);
    EXPECT_FALSE(out.close);
    EXPECT_TRUE(out.reply.has_value());
    return out.reply ? ordered_json::parse(*out.reply) : ordered_json();
  }

  testing::TempDir dir_{"zav-agent-protocol"};
  ManualClock clock_;
  std::vector<std::string> reports_;
  std::atomic<int> opens_{0};
  std::unique_ptr<ZavHardwareAgent> agent_;
};

// action is read first and command is the fallback, used when action is missing or empty; a bad
// command beside a valid action is ignored. Action names are case-sensitive, and a missing action
// shows up as null in the error text.
TEST_F(AgentProtocol, Envelope) {
  start_with_file_printer();
  EXPECT_EQ(send({{"action", "STATUS"}})["event"], "AGENT_STATUS");
  EXPECT_EQ(send({{"command", "STATUS"}})["event"], "AGENT_STATUS");
  EXPECT_EQ(send({{"action", "STATUS"}, {"command", "NOPE"}})["event"], "AGENT_STATUS");
  EXPECT_EQ(send({{"action", ""}, {"command", "STATUS"}})["event"], "AGENT_STATUS");

  ordered_json unknown = send({{"action", "status"}});
  EXPECT_EQ(unknown, (ordered_json{{"event", "ERROR"}, {"error", "Hành động không hợp lệ: status"}}));
  EXPECT_EQ(send({{"x", 1}})["error"], "Hành động không hợp lệ: null");

  // Not JSON: the reply is written with escapes, and the connection stays.
  MessageOutcome bad = agent_->handle_message("{not json");
  ASSERT_TRUE(bad.reply);
  EXPECT_EQ(*bad.reply, "{\"event\": \"ERROR\", \"error\": \"D\\u1eef li\\u1ec7u kh\\u00f4ng ph\\u1ea3i JSON h\\u1ee3p l\\u1ec7\"}");
  EXPECT_FALSE(bad.close);

  // Valid JSON that is not an object gets no reply and closes the connection, unlike the
  // unparsable text above, which keeps it open.
  for (const char* not_object : {"[1, 2]", "\"STATUS\"", "42", "null"}) {
    MessageOutcome out = agent_->handle_message(not_object);
    EXPECT_TRUE(out.close) << not_object;
    EXPECT_FALSE(out.reply) << not_object;
  }
}

// raw_qr is read at the top level or from inside an object payload; a payload that is not an
// object is passed over for the top-level value, and a missing raw_qr still gives CCCD_PARSED with
// valid false, not an error event.
TEST_F(AgentProtocol, ParseCccdArgumentPlaces) {
  start_with_file_printer();
  const std::string qr = "001099012345|123456789|Nguyễn Văn A|01011950|Nam|Hà Nội|01012021";
  ordered_json top = send({{"action", "PARSE_CCCD"}, {"raw_qr", qr}});
  ordered_json nested = send({{"action", "PARSE_CCCD"}, {"payload", {{"raw_qr", qr}}}});
  ordered_json ignored_payload = send({{"action", "PARSE_CCCD"}, {"payload", "x"}, {"raw_qr", qr}});
  EXPECT_EQ(top["event"], "CCCD_PARSED");
  EXPECT_EQ(top["result"]["valid"], true);
  EXPECT_EQ(top["result"]["full_name"], "Nguyễn Văn A");
  EXPECT_EQ(nested, top);
  EXPECT_EQ(ignored_payload, top);
  EXPECT_EQ(send({{"action", "PARSE_CCCD"}})["result"]["valid"], false);
}

// With no ticket_number in the message the reply expects A001, and a successful print makes no
// error report.
TEST_F(AgentProtocol, PrintTicketToFileDriver) {
  start_with_file_printer();
  ordered_json r = send({{"action", "PRINT_TICKET"}, {"payload", {{"counter_name", "Quầy 2"}, {"qr_url", "https://q"}}}});
  EXPECT_EQ(r["event"], "PRINT_SUCCESS");
  EXPECT_EQ(r["ticket_number"], "A001");
  EXPECT_GT(r["bytes_count"].get<int>(), 0);
  EXPECT_EQ(r["print_result"]["success"], true);
  EXPECT_TRUE(reports_.empty());
}

// A fake ESC/POS printer on a local port reports paper end. The agent is expected to refuse the
// job before sending anything: bytes_count is 0 and the fake receives no data. The same message
// appears in the reply, the report hook and the log, and the ticket number given at the top level
// is echoed back.
TEST_F(AgentProtocol, PrintTicketRefusedByPrinterFault) {
  testing::FakeEscPosPrinter printer;
  printer.set_paper_sensor(0x12 | 0x60);  // paper end sensor
  start({{"printer", {{"driver", "network"}, {"network_ip", "127.0.0.1"}, {"network_port", printer.port()}}}});
  testing::LogCapture log;
  ordered_json r = send({{"action", "PRINT_TICKET"}, {"ticket_number", "B007"}});
  EXPECT_EQ(r["event"], "PRINT_FAILED");
  EXPECT_EQ(r["ticket_number"], "B007");
  EXPECT_EQ(r["bytes_count"], 0);
  const std::string msg = "Máy in nhiệt đã hết giấy! Vui lòng nạp thêm cuộn giấy mới.";
  EXPECT_EQ(r["print_result"], (ordered_json{{"success", false}, {"status", "PAPER_EMPTY"}, {"error", msg},
                                             {"printer_name", "Thermal Printer"}}));
  EXPECT_EQ(reports_, std::vector<std::string>{msg});
  EXPECT_TRUE(printer.received_data().empty());
  EXPECT_TRUE(log.contains("[PRINT] >> TU CHOI IN VE [B007] do loi may in: PAPER_EMPTY - " + msg));
}

// A field the handler cannot use (waiting_ahead as an object, or a template that is not an object
// for TEST_PRINT) turns into ACTION_ERROR naming the action, with a prefixed message and a log
// line. The agent keeps answering later messages.
TEST_F(AgentProtocol, FailingCommandRepliesActionError) {
  start_with_file_printer();
  testing::LogCapture log;
  ordered_json r = send({{"action", "PRINT_TICKET"}, {"waiting_ahead", {{"n", 1}}}});
  EXPECT_EQ(r["event"], "ACTION_ERROR");
  EXPECT_EQ(r["action"], "PRINT_TICKET");
  EXPECT_EQ(r["error"].get<std::string>().rfind("Loi xu ly lenh PRINT_TICKET: ", 0), 0u);
  EXPECT_TRUE(log.contains("[ACTION-ERR] Loi khi xu ly action 'PRINT_TICKET':"));
  ordered_json t = send({{"action", "TEST_PRINT"}, {"template", "not an object"}});
  EXPECT_EQ(t["event"], "ACTION_ERROR");
  EXPECT_EQ(send({{"action", "STATUS"}})["event"], "AGENT_STATUS");  // still answering
}

// Without printer_name the test print goes to the system default, Receipt-80 from the fixture's
// hook; a named printer replaces it, and the log line shows which one was used.
TEST_F(AgentProtocol, TestPrintResolvesDefaultPrinter) {
  start_with_file_printer();
  testing::LogCapture log;
  ordered_json r = send({{"action", "TEST_PRINT"}});
  EXPECT_EQ(r["event"], "TEST_PRINT_FINISHED");
  EXPECT_EQ(r["result"]["success"], true);
  EXPECT_TRUE(log.contains("[PRINT] >> Yeu cau in phieu TEST toi may in: Receipt-80 (kem ma QR)..."));
  ordered_json named = send({{"action", "TEST_PRINT"}, {"printer_name", "Office"}, {"template", {{"header_text", "UBND"}}}});
  EXPECT_EQ(named["result"]["success"], true);
  EXPECT_TRUE(log.contains("toi may in: Office (kem ma QR)"));
}

// The printer list and default come from the fixture's system hooks. current_configured reads
// default because the file-driver config names no printer. The scanner section and the whole
// config in the replies must equal what the agent's config object holds.
TEST_F(AgentProtocol, Listings) {
  start_with_file_printer();
  ordered_json p = send({{"action", "GET_PRINTERS"}});
  EXPECT_EQ(p["event"], "PRINTERS_LIST");
  EXPECT_EQ(p["printers"].size(), 2u);
  EXPECT_EQ(p["default_printer"], "Receipt-80");
  EXPECT_EQ(p["current_configured"], "default");
  ordered_json s = send({{"action", "GET_SERIAL_PORTS"}});
  EXPECT_EQ(s["ports"][0]["device"], "/dev/ttyUSB0");
  EXPECT_EQ(s["scanner_config"], agent_->config().cccd_scanner());
  EXPECT_EQ(send({{"action", "GET_CONFIG"}})["config"], agent_->config().config());
}

// Sections that are not objects are ignored, yet the reply is still CONFIG_UPDATED and the file
// stays byte for byte the same. An object section is applied and saved: driver MOCK comes back as
// mock and a paper width of 57 comes back as 58. Both values appear in the reply, on disk through
// a fresh AgentConfig, and in the live printer manager.
TEST_F(AgentProtocol, UpdateConfig) {
  start_with_file_printer();
  const std::string file = dir_.file("agent_config.json");
  const std::string before = testing::read_text_file(file);

  ordered_json ignored = send({{"action", "UPDATE_CONFIG"}, {"printer", "network"}, {"cccd_scanner", ordered_json::array()}});
  EXPECT_EQ(ignored["event"], "CONFIG_UPDATED");
  EXPECT_EQ(testing::read_text_file(file), before);

  ordered_json r = send({{"action", "UPDATE_CONFIG"}, {"printer", {{"driver", "MOCK"}, {"paper_width_mm", 57}}}});
  EXPECT_EQ(r["config"]["printer"]["driver"], "mock");
  EXPECT_EQ(r["config"]["printer"]["paper_width_mm"], 58);
  EXPECT_EQ(AgentConfig(file).printer()["paper_width_mm"], 58);
  EXPECT_EQ(agent_->printer_manager().config()["driver"], "mock");
  EXPECT_TRUE(r["printer_status"].is_object());

  // Enabling starts a listener (its port fails here), disabling drops it.
  send({{"action", "UPDATE_CONFIG"}, {"cccd_scanner", {{"enabled", true}, {"port", "/dev/ttyNONE"}}}});
  // The listener's port shows in status even though serial_opener threw when asked to open it.
  ordered_json on = send({{"action", "STATUS"}});
  EXPECT_EQ(on["scanner"]["port"], "/dev/ttyNONE");
  send({{"action", "UPDATE_CONFIG"}, {"cccd_scanner", {{"enabled", false}}}});
  EXPECT_EQ(send({{"action", "STATUS"}})["scanner"], (ordered_json{{"enabled", false}}));
}

// An offline ticket uses the category prefix with an OFF counter, prints through the file driver,
// and raises the unsynced count from 0 to 1; with no scanner configured, status shows only enabled
// false.
TEST_F(AgentProtocol, OfflineTicketAndStatus) {
  start_with_file_printer();
  EXPECT_EQ(send({{"action", "STATUS"}})["offline_unsynced_count"], 0);
  ordered_json r = send({{"action", "ISSUE_OFFLINE_TICKET"}, {"payload", {{"category_prefix", "B"}}}});
  EXPECT_EQ(r["event"], "OFFLINE_TICKET_ISSUED");
  EXPECT_EQ(r["ticket"]["ticket_number"], "B-OFF-001");
  EXPECT_EQ(r["ticket"]["citizen_name"], "Khách ngoại tuyến");
  EXPECT_GT(r["bytes_printed"].get<int>(), 0);
  EXPECT_EQ(r["print_result"]["success"], true);
  ordered_json status = send({{"action", "STATUS"}});
  EXPECT_EQ(status["offline_unsynced_count"], 1);
  EXPECT_EQ(status["scanner"], (ordered_json{{"enabled", false}}));
  EXPECT_TRUE(status["printer"].is_object());
}

// The upload fails, so the ticket issued here stays unsynced and the count stays at 1; the failure
// arrives as SYNC_FINISHED with success false, not as an error event.
TEST_F(AgentProtocol, TriggerSyncAnswersTheUploadResult) {
  start_with_file_printer();
  send({{"action", "ISSUE_OFFLINE_TICKET"}});
  // Nothing listens on the backend address: the upload fails and says so.
  ordered_json r = send({{"action", "TRIGGER_SYNC"}, {"backend_url", "http://127.0.0.1:9"}, {"org_id", "ORG"},
                         {"device_token", "tok"}});
  EXPECT_EQ(r["event"], "SYNC_FINISHED");
  EXPECT_EQ(r["result"]["success"], false);
  EXPECT_EQ(send({{"action", "STATUS"}})["offline_unsynced_count"], 1);
}

// An empty secret and the retired value must both make the constructor throw invalid_argument,
// before any fixture hooks exist.
TEST(AgentConstruction, RejectsMissingOrRetiredSecret) {
  testing::TempDir dir;
  for (const char* secret : {"", "zav_local_agent_secret_2024"}) {
    AgentOptions o;
    o.secret_token = secret;
    o.config_path = dir.file("agent_config.json");
    o.data_dir = dir.file("offline");
    EXPECT_THROW(ZavHardwareAgent{std::move(o)}, std::invalid_argument) << secret;
  }
}

}  // namespace
}  // namespace zav
