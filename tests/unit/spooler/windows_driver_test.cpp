#include <gtest/gtest.h>

#include "agent/printer_drivers/windows_driver.h"
#include "platform/fake/fake_print_spooler.h"
#include "support/stepping_clock.h"

namespace zav {
namespace {

using platform::FakePrintSpooler;
using platform::SpoolerJob;
using testing::SteppingClock;
namespace pb = platform::printer_bits;
namespace jb = platform::job_bits;

PrintOptions raw_mode() {
  PrintOptions o;
  o.print_mode = "raw";
  return o;
}

class SpoolerDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    FakePrintSpooler::Printer p;
    p.keep_printed_jobs = false;  // a healthy printer takes the job at once
    spooler_.add_printer("XP-80C", p);
    spooler_.set_default("XP-80C");
    WindowsPrinterDriver::clear_printers_cache();
  }
  WindowsPrinterDriver driver(const std::string& name = "default") { return WindowsPrinterDriver(name, &spooler_, &clock_); }

  FakePrintSpooler spooler_;
  SteppingClock clock_;
};

TEST_F(SpoolerDriver, RawPrintReachesTheQueueAndIsVerified) {
  auto d = driver("DEFAULT");
  const std::string data("\x1b@Ticket\x00\xff", 10);
  auto r = d.print_raw(data, "ZAV_Ticket_A001", std::nullopt, raw_mode());
  EXPECT_EQ(r.dump(), R"x({"success":true,"printer_name":"XP-80C","job_id":100,"bytes_sent":10,"mode":"RAW (Thermal ESC/POS)"})x");
  auto p = spooler_.printer("XP-80C");
  ASSERT_EQ(p.raw_jobs.size(), 1u);
  EXPECT_EQ(p.raw_jobs[0].first, "ZAV_Ticket_A001");
  EXPECT_EQ(p.raw_jobs[0].second, data) << "bytes unchanged";
  EXPECT_EQ(p.raw_jobs_ended, 1);
}

TEST_F(SpoolerDriver, LongDocumentNameIsCutButTheJobIsFoundById) {
  spooler_.with("XP-80C", [](auto& p) { p.keep_printed_jobs = true; });
  spooler_.on_jobs_read([](auto& p, int n) {
    if (n == 3) p.jobs.clear();  // printed after a while
  });
  const std::string name(70, 'N');
  auto r = driver("XP-80C").print_raw("x", name, std::nullopt, raw_mode());
  EXPECT_TRUE(r["success"]) << r.dump();
  EXPECT_EQ(spooler_.printer("XP-80C").raw_jobs[0].first, std::string(64, 'N'));
}

TEST_F(SpoolerDriver, JobThatStaysQueuedIsCancelledAsCoverOpen) {
  spooler_.with("XP-80C", [](auto& p) { p.keep_printed_jobs = true; });
  auto r = driver().print_raw("x", "ZAV_Ticket_A001", std::nullopt, raw_mode());
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["status"], "COVER_OPEN");
  EXPECT_EQ(r["printer_name"], "XP-80C");
  EXPECT_TRUE(spooler_.printer("XP-80C").jobs.empty());
}

TEST_F(SpoolerDriver, RawJobFailures) {
  struct Case {
    std::function<void(FakePrintSpooler::Printer&)> setup;
    const char* status;
    const char* error;
    int ended;
  };
  const Case cases[] = {
      {[](auto& p) { p.start_doc_fails = true; }, "ERROR", "Khong the tao tac vu in StartDocPrinterW (Ma loi: 1804)", 0},
      {[](auto& p) { p.start_page_fails = true; }, "ERROR", "StartPagePrinter that bai (Ma loi: 6)", 1},
      {[](auto& p) { p.write_fails = true; }, "ERROR", "WritePrinter that bai (Ma loi: 1167)", 1},
  };
  for (const auto& c : cases) {
    SetUp();
    spooler_.with("XP-80C", c.setup);
    auto r = driver().print_raw("x", "doc", std::nullopt, raw_mode());
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["status"], c.status);
    EXPECT_EQ(r["error"], c.error);
    EXPECT_FALSE(r.contains("printer_name"));
    EXPECT_EQ(spooler_.printer("XP-80C").raw_jobs_ended, c.ended) << "the job is ended after a failed page or write";
  }
}

TEST_F(SpoolerDriver, StatusGateRefusesWithTheFaultMessage) {
  struct Case {
    std::uint32_t attributes, status;
    const char* word;
    const char* error;
  };
  const Case cases[] = {
      {0, pb::paper_out, "PAPER_EMPTY", "Máy in 'XP-80C' đã hết giấy! Vui lòng nạp thêm cuộn giấy in nhiệt."},
      {0, pb::paper_jam, "PAPER_JAM", "Máy in 'XP-80C' đang bị kẹt giấy! Vui lòng kiểm tra và gỡ giấy kẹt."},
      {0, pb::door_open, "COVER_OPEN",
       "Máy in nhiệt 'XP-80C' đang mở nắp! Vui lòng kiểm tra và đóng kín nắp máy in."},
      {pb::attribute_work_offline, 0, "OFFLINE", "Máy in 'XP-80C' đang ngoại tuyến (Offline) hoặc gặp lỗi phần cứng!"},
      {0, pb::error, "ERROR", "Máy in 'XP-80C' đang ngoại tuyến (Offline) hoặc gặp lỗi phần cứng!"},
  };
  for (const auto& c : cases) {
    spooler_.with("XP-80C", [&](auto& p) { p.state = {c.attributes, c.status, 0}; });
    auto r = driver().print_raw("x", "doc", std::nullopt, raw_mode());
    EXPECT_EQ(r.dump(), ordered_json({{"success", false}, {"status", c.word}, {"error", c.error}, {"printer_name", "XP-80C"}}).dump());
  }
  EXPECT_TRUE(spooler_.printer("XP-80C").raw_jobs.empty());
}

TEST_F(SpoolerDriver, StatusGatePurgesAStuckQueueAndPrints) {
  SpoolerJob stuck;
  stuck.id = 5;
  stuck.status = jb::printing;
  stuck.submitted = {2025, 12, 31, 23, 59, 0, 0};  // a minute old
  spooler_.with("XP-80C", [&](auto& p) { p.jobs = {stuck}; });
  auto r = driver().print_raw("x", "doc", std::nullopt, raw_mode());
  EXPECT_TRUE(r["success"]) << r.dump();
  EXPECT_EQ(spooler_.deleted_jobs(), std::vector<std::uint32_t>{5});
  EXPECT_EQ(clock_.sleeps().front(), std::chrono::milliseconds(200)) << "a pause before the status is read again";
}

TEST_F(SpoolerDriver, PrinterThatIsNotInstalledReadsOffline) {
  auto r = driver("Not Installed").print_raw("x", "doc", std::nullopt, raw_mode());
  EXPECT_EQ(r["status"], "OFFLINE");
  EXPECT_EQ(r["printer_name"], "Not Installed");
}

TEST_F(SpoolerDriver, NoPrinterOrNoSpooler) {
  spooler_.set_default(std::nullopt);
  auto d = driver("");
  EXPECT_EQ(d.target_name(), "default");
  EXPECT_FALSE(d.is_ready());
  EXPECT_EQ(d.get_hardware_status(), "ERROR");
  EXPECT_EQ(d.print_raw("x")["error"], "Không tìm thấy máy in mặc định hoặc máy in cấu hình trên Windows");
  auto info = d.get_info();
  EXPECT_EQ(info.dump(), R"({"type":"windows","target_configured":"default","resolved_printer":null,"ready":false})");

  spooler_.set_available(false);
  auto named = driver("XP-80C");
  EXPECT_FALSE(named.is_ready());
  EXPECT_EQ(named.print_raw("x")["error"], "winspool.drv không khả dụng trên hệ điều hành này");
}

TEST_F(SpoolerDriver, OnlyLowerCaseRawSelectsRawMode) {
  PrintOptions upper;
  upper.print_mode = "RAW";
  auto d = driver();
  d.print_raw("x", "doc", std::nullopt, upper);
  EXPECT_TRUE(spooler_.printer("XP-80C").raw_jobs.empty()) << "graphic mode";
  d.print_mode = "raw";
  EXPECT_TRUE(d.print_raw("x", "doc")["success"]) << "the driver's own mode";
  EXPECT_EQ(spooler_.printer("XP-80C").raw_jobs.size(), 1u);
}

TEST_F(SpoolerDriver, CutJobIsSevenRawBytes) {
  EXPECT_TRUE(driver()._send_cut_command("XP-80C"));
  auto p = spooler_.printer("XP-80C");
  ASSERT_EQ(p.raw_jobs.size(), 1u);
  EXPECT_EQ(p.raw_jobs[0].first, "ZAV_Cut");
  EXPECT_EQ(p.raw_jobs[0].second, std::string("\x0a\x0a\x0a\x1d\x56\x42\x00", 7));
  EXPECT_FALSE(driver()._send_cut_command("Missing"));
}

TEST_F(SpoolerDriver, PrinterListIsCachedForThreeSeconds) {
  spooler_.add_printer("Canon LBP2900");
  auto list = WindowsPrinterDriver::list_printers(false, spooler_, clock_);
  EXPECT_EQ(list.dump(),
            R"([{"name":"XP-80C","is_default":true,"driver":"Windows Driver","port":"Spooler","type":"Local"},)"
            R"({"name":"Canon LBP2900","is_default":false,"driver":"Windows Driver","port":"Spooler","type":"Local"}])");
  WindowsPrinterDriver::list_printers(false, spooler_, clock_);
  EXPECT_EQ(spooler_.list_calls(), 1);
  WindowsPrinterDriver::list_printers(true, spooler_, clock_);
  EXPECT_EQ(spooler_.list_calls(), 2) << "force_refresh";
  clock_.sleep_for(std::chrono::seconds(3));
  WindowsPrinterDriver::list_printers(false, spooler_, clock_);
  EXPECT_EQ(spooler_.list_calls(), 3) << "expired";
}

TEST_F(SpoolerDriver, EmptyPrinterListFallsBackToTheDefaultAndIsNotServedFromCache) {
  spooler_.set_list_fails(true);
  spooler_.set_default(std::nullopt);
  EXPECT_TRUE(WindowsPrinterDriver::list_printers(false, spooler_, clock_).empty());
  spooler_.set_default("XP-80C");
  auto list = WindowsPrinterDriver::list_printers(false, spooler_, clock_);
  EXPECT_EQ(spooler_.list_calls(), 2) << "an empty list is never served from the cache";
  EXPECT_EQ(list.dump(),
            R"([{"name":"XP-80C","is_default":true,"driver":"Default Driver","port":"USB/Spooler","type":"Local"}])");
}

TEST(TicketText, LinesSplitAtEveryBoundaryTrimmedAndWithoutBlanks) {
  const std::string text = "  SỐ THỨ TỰ \r\nA012\x0c" "B\x1d" "C\x0b\r\r\n\xe2\x80\xa8" "D\xc2\x85" "E\x1c" "F\t";
  EXPECT_EQ(ticket_lines(text), (std::vector<std::string>{"SỐ THỨ TỰ", "A012", "B", "C", "D", "E", "F"}));
  EXPECT_EQ(decode_utf8_replacing("a\xff" "b"), "a\xef\xbf\xbd" "b");
}

TEST(TicketText, SpoolerDocumentName) {
  EXPECT_EQ(spooler_doc_name(""), "ZAV Ticket");
  EXPECT_EQ(spooler_doc_name(std::string("A\0B", 3)), "AB");
  EXPECT_EQ(spooler_doc_name(std::string(63, 'x') + "ốab"), std::string(63, 'x') + "ố") << "cut counts characters";
}

TEST(PowerShellText, QuotesCannotEndTheLiteral) {
  const std::pair<std::string, std::string> cases[] = {
      {"XP-80C", "'XP-80C'"},
      {"O'Brien", "'O''Brien'"},
      {"a\xe2\x80\x99; calc", "'a\xe2\x80\x99\xe2\x80\x99; calc'"},
      {"\xe2\x80\x98x\xe2\x80\x9a\xe2\x80\x9b", "'\xe2\x80\x98\xe2\x80\x98x\xe2\x80\x9a\xe2\x80\x9a\xe2\x80\x9b\xe2\x80\x9b'"},
      {std::string("a\0b", 3), "'ab'"},
      {"$(evil) `n", "'$(evil) `n'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::powershell_quoted(in), out);
}

}  // namespace
}  // namespace zav
