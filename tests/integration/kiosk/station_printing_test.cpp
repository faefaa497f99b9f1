// The station's own printing path with the agent's real printer manager, its
// network driver and a thermal printer on a loopback port.
#include <gtest/gtest.h>

#include "agent/printer/escpos_generator.h"
#include "support/fake_escpos_printer.h"
#include "unit/kiosk/kiosk_test_support.h"

namespace zav {
namespace {
using namespace std::chrono_literals;

using testing::FakeEscPosPrinter;
using testing::KioskAppTest;
using testing::kPrintError;
using testing::ScriptedResponse;
using testing::TempDir;

// Polls every millisecond for up to 5 s until at least size bytes have arrived. It then returns
// whatever arrived, so a short print fails the caller's comparison instead of hanging the test.
std::string wait_for_data(const FakeEscPosPrinter& printer, std::size_t size) {
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (printer.received_data().size() < size && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  return printer.received_data();
}

class StationPrintingTest : public KioskAppTest {
 protected:
  void SetUp() override {
    pair();
    // The organisation config supplies the org name and the ticket footer that the effective
    // template will carry.
    server_.on("GET", "/api/v1/orgs/so-tu-phap/config/",
               ScriptedResponse::json(200, R"({"id": 7, "name": "UBND Phường Bến Nghé", "theme_config": )"
                                           R"({"ticket_template": {"footer_text": "Cảm ơn quý khách"}}})"));
    // Points the network driver at the fake printer's loopback port and selects raw UTF-8 text
    // with a paper cut. The expected bytes below use the same settings.
    ordered_json cfg = {{"printer",
                         {{"driver", "network"},
                          {"network_ip", "127.0.0.1"},
                          {"network_port", printer_.port()},
                          {"vietnamese_mode", "raw_utf8"},
                          {"cut_paper", true}}}};
    testing::write_text_file(agent_dir_.file("agent_config.json"), to_file_json(cfg));
  }

  void start_station(bool monitor = false) {
    options_.monitor = monitor;
    KioskAppContext c = context();
    // The station builds its printer from the config section through make_station_printer, with
    // copies_ as the folder argument.
    c.printer_factory = [this](const ordered_json& section) { return make_station_printer(section, copies_.str()); };
    app_ = std::make_unique<KioskDesktopApp>(std::nullopt, std::nullopt, std::nullopt, c);
    settle();
  }

  FakeEscPosPrinter printer_;
  TempDir copies_{"zav-copies"};
};

TEST_F(StationPrintingTest, TheTicketBytesReachTheNetworkPrinter) {
  start_station();
  auto kiosk = open_windows();
  const ordered_json payload = {{"ticket_number", "A015"},   {"category_name", "Hộ tịch"},
                                {"waiting_ahead", 3},         {"created_at", "08:45 15/12/2026"},
                                {"citizen_name", "Nguyễn Văn A"}, {"qr_url", "https://x.vn/t/A015"}};
  ordered_json r = app_->print_ticket_native(payload);
  settle();
  ASSERT_EQ(r["success"], true) << r.dump();

  // The expected bytes are generated separately from the same fields, an 80 mm width and the
  // station's effective template. Any field the station drops or changes makes the byte comparison
  // fail.
  EffectiveTemplate effective = app_->get_effective_ticket_template();
  TicketRawArgs raw;
  raw.org_name = "UBND Phường Bến Nghé";
  raw.category_name = "Hộ tịch";
  raw.ticket_number = "A015";
  raw.waiting_ahead = 3;
  raw.created_at_str = "08:45 15/12/2026";
  raw.citizen_name = "Nguyễn Văn A";
  raw.qr_url = "https://x.vn/t/A015";
  raw.paper_width = 80;
  raw.vietnamese_mode = "raw_utf8";
  raw.cut_paper = true;
  raw.ticket_template = effective.template_;
  const std::string want = EscPosGenerator::generate_ticket_raw(raw);
  EXPECT_EQ(wait_for_data(printer_, want.size()), want);
  // After a good print, the last script sent to the kiosk window reports status NORMAL with an
  // empty message.
  EXPECT_EQ(kiosk->scripts().back(),
            R"(window.__onPrinterStatusChanged && window.__onPrinterStatusChanged({"status": "NORMAL", "message": ""});)");
  EXPECT_TRUE(requests_to(kPrintError).empty());
}

TEST_F(StationPrintingTest, PaperOutAndAnUnreachablePrinterAreRefusedBeforeSending) {
  start_station();
  // With the paper sensor at 0x72 the station must answer PAPER_EMPTY and echo the ticket number.
  printer_.set_paper_sensor(0x72);
  ordered_json r = app_->print_ticket_native({{"ticket_number", "A016"}});
  settle();
  EXPECT_EQ(r["status"], "PAPER_EMPTY");
  EXPECT_EQ(r["ticket_number"], "A016");

  // The printer now refuses connections, which must give OFFLINE and the hardware error text.
  printer_.refuse();
  r = app_->print_ticket_native({{"ticket_number", "A017"}});
  settle();
  EXPECT_EQ(r["status"], "OFFLINE");
  EXPECT_EQ(r["error"], "Máy in đang ở trạng thái Ngoại tuyến hoặc gặp lỗi phần cứng!");
  // Neither refusal sent any bytes, so both checks happen before printing. Each refusal reports
  // one print error, two in all.
  EXPECT_EQ(printer_.received_data(), "");
  EXPECT_EQ(requests_to(kPrintError).size(), 2u);
}

TEST_F(StationPrintingTest, MonitorConfirmsPaperOutAndTheTestSlipPrints) {
  start_station(true);
  open_windows();
  printer_.set_paper_sensor(0x72);
  // Runs the event loop for the sum of these three waits, 6 s. By then the monitor has confirmed
  // the paper-out state on its own, with no print attempt.
  run_for(500ms + 2s + 3500ms);
  EXPECT_EQ(app_->confirmed_printer_status(), "PAPER_EMPTY");
  // The bridge answers get_printer_status with the Vietnamese paper-out message.
  EXPECT_EQ(parse_json(KioskDesktopBridge{}.dispatch("get_printer_status", "[]"))["message"],
            "Máy in nhiệt hết giấy!");

  // With the sensor at 0x12 the test slip prints; the check waits for at least 100 bytes and looks
  // for its "TEST-01" text.
  printer_.set_paper_sensor(0x12);
  ordered_json r = app_->test_print_native();
  settle();
  ASSERT_EQ(r["success"], true) << r.dump();
  const std::string data = wait_for_data(printer_, 100);
  EXPECT_NE(data.find("TEST-01"), std::string::npos);
}

}  // namespace
}  // namespace zav
