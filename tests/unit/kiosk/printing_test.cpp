/*
 * Exercises the kiosk's native printing. print_ticket_native reads the printer status and refuses
 * a faulty printer; otherwise it renders the ticket from the payload and the effective
 * organisation template and hands both text and raw ESC/POS bytes to the printer manager. Every
 * outcome is mirrored on the page through the status hook, and failures are also reported to the
 * print-error endpoint. get_effective_ticket_template asks the organisation endpoint on each call,
 * caches good profiles in a file, and falls back to that cache and to defaults. PrintingTest pairs
 * the station before each test and settles after each print so scripts and requests can be checked
 * at once.
 */
#include <gtest/gtest.h>

#include <future>

#include "agent/printer/escpos_generator.h"
#include "core/text.h"
#include "desktop_apps/kiosk_app/components.h"
#include "unit/kiosk/kiosk_test_support.h"

namespace zav {
namespace {
using namespace std::chrono_literals;

using testing::KioskAppTest;
using testing::kHeartbeat;
using testing::kPrintError;
using testing::read_text_file;
using testing::ScriptedPrinter;
using testing::ScriptedResponse;
using testing::write_text_file;

const std::string kHook = "window.__onPrinterStatusChanged";
// Organisation profile endpoint of the paired station; its last segment is the org code, which
// becomes the template's name when neither server nor cache has a profile.
const std::string kConfigPath = "/api/v1/orgs/so-tu-phap/config/";

// Exact script expected on the page for a print outcome: the guarded hook call with status and
// message as compact JSON in that key order.
std::string hook(const std::string& status, const std::string& message) {
  return kHook + " && " + kHook + "(" + to_wire_json({{"status", status}, {"message", message}}, false) + ");";
}

// Printed header line: the text up to the first CRLF, trimmed; without a CRLF, find gives npos and
// the whole text is taken.
std::string first_line(const std::string& text) { return trim(text.substr(0, text.find("\r\n"))); }

class PrintingTest : public KioskAppTest {
 protected:
  // Every test runs on a paired station; the unpaired test removes the org code afterwards.
  void SetUp() override { pair(); }

  void serve_profile(const std::string& body, int status = 200) {
    server_.on("GET", kConfigPath, ScriptedResponse::json(status, body));
  }

  // Settles after the call so the hook script and the server requests the print triggers can be
  // checked right away.
  ordered_json print(const ordered_json& payload) {
    ordered_json r = app_->print_ticket_native(payload);
    settle();
    return r;
  }

  std::string org_profile_file() const { return profile_file("kiosk_org_profile.json"); }
};

// Each refusal returns success false with the status, message and the payload's ticket number,
// pushes the hook, sends one report and no heartbeat, and stops before rendering. Only ERROR and
// OFFLINE first try to purge stuck jobs.
TEST_F(PrintingTest, RefusesABadPrinterWithPageHookAndFaultReport) {
  struct Case {
    const char* status;
    const char* message;
    int purges;
  };
  const Case cases[] = {
      {"PAPER_EMPTY", "Máy in nhiệt đã hết giấy! Vui lòng nạp thêm cuộn giấy in nhiệt.", 0},
      {"PAPER_JAM", "Máy in nhiệt đang bị kẹt giấy! Vui lòng kiểm tra và gỡ giấy kẹt.", 0},
      {"COVER_OPEN", "Máy in nhiệt đang mở nắp! Vui lòng kiểm tra và đóng kín nắp máy in.", 0},
      {"ERROR", "Máy in đang ở trạng thái Ngoại tuyến hoặc gặp lỗi phần cứng!", 1},
      {"OFFLINE", "Máy in đang ở trạng thái Ngoại tuyến hoặc gặp lỗi phần cứng!", 1},
  };
  start();
  auto kiosk = open_windows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server_.clear_requests();
    // The purge counter runs across cases, so each case checks its own difference.
    const int purges_before = printer_->purges();
    printer_->set_reading(c.status);
    testing::LogCapture logs;
    ordered_json r = print({{"ticket_number", "A012"}, {"org_name", "UBND"}});
    EXPECT_EQ(to_wire_json(r, false), to_wire_json({{"success", false},
                                                    {"status", c.status},
                                                    {"error", c.message},
                                                    {"ticket_number", "A012"}},
                                                   false));
    EXPECT_EQ(kiosk->scripts().back(), hook(c.status, c.message));
    auto reports = requests_to(kPrintError);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(parse_json(reports[0].body)["ticket_number"], "A012");
    EXPECT_EQ(parse_json(reports[0].body)["error"], c.message);
    EXPECT_TRUE(requests_to(kHeartbeat).empty()) << "a refusal sends no heartbeat";
    // The profile endpoint is asked only when rendering, so the absence of that request shows the
    // refusal came first.
    EXPECT_TRUE(requests_to(kConfigPath).empty()) << "nothing rendered";
    EXPECT_EQ(printer_->purges() - purges_before, c.purges);
    EXPECT_TRUE(logs.contains(std::string("[KIOSK-HARDWARE] >> Từ chối in vé [A012]: ") + c.message));
  }
  EXPECT_TRUE(printer_->prints().empty());
}

// An OFFLINE reading with two stuck jobs purged makes the print sleep 250 ms on the fake clock and
// read again. The queued NORMAL then lets it print, giving two reads, one purge and one print.
TEST_F(PrintingTest, PurgesStuckJobsOnceAndLooksAgainAfterAQuarterSecond) {
  start();
  printer_->queue_readings({"OFFLINE", "NORMAL"});
  // Queued readings are used first; this fixed reading answers every read after the queue runs
  // out, as the third read below shows.
  printer_->set_reading("OFFLINE");
  printer_->set_purge_result(2);
  // The print blocks on the fake clock, so it runs on another thread while this one waits for it
  // to sleep and then advances the clock.
  auto pending = std::async(std::launch::async, [&] { return app_->print_ticket_native({{"template", {{"a", 1}}}}); });
  while (clock_.sleepers() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(clock_.next_deadline(), clock_.elapsed() + 250ms);
  clock_.advance(250ms);
  ordered_json r = pending.get();
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(printer_->reads(), 2);
  EXPECT_EQ(printer_->purges(), 1);
  ASSERT_EQ(printer_->prints().size(), 1u);

  // Nothing purged: refused at once, without a second look.
  printer_->set_purge_result(0);
  r = print({{"ticket_number", "A013"}});
  EXPECT_EQ(r["status"], "OFFLINE");
  EXPECT_EQ(printer_->reads(), 3);
  EXPECT_EQ(printer_->purges(), 2);
}

// An empty object falls back to ticket A001, nobody waiting, no QR and the effective template,
// whose header is the profile's name uppercased on the first printed line.
TEST_F(PrintingTest, EmptyPayloadPrintsTheDefaultsWithTheOrganisationTemplate) {
  serve_profile(R"({"id": 7, "name": "UBND Phường Bến Nghé"})");
  start();
  auto kiosk = open_windows();
  ordered_json r = print(ordered_json::object());
  EXPECT_EQ(r, ordered_json({{"success", true}, {"printer_name", "XP-80C"}, {"mode", "scripted"}}))
      << "the manager's result comes back unchanged";
  ASSERT_EQ(printer_->prints().size(), 1u);
  const auto call = printer_->prints()[0];
  EXPECT_EQ(call.doc_name, "ZAV_Ticket_A001");
  EXPECT_EQ(call.ticket_number, "A001");
  EXPECT_EQ(call.qr_data, std::nullopt);

  EffectiveTemplate effective = app_->get_effective_ticket_template();
  EXPECT_EQ(call.template_, effective.template_);
  ASSERT_TRUE(call.text);
  EXPECT_EQ(first_line(*call.text), "UBND PHƯỜNG BẾN NGHÉ");
  EXPECT_NE(call.text->find("A001"), std::string::npos);
  EXPECT_NE(call.text->find("Số người đang chờ: 0"), std::string::npos);

  // Both renderings come from the same values.
  TicketRawArgs raw;
  // These mirror the values the print used: the profile's name, the category name, A001, nobody
  // waiting, no creation time, width 80 with cutting, and the effective template. Equal bytes show
  // the raw rendering shares them with the text.
  raw.org_name = "UBND Phường Bến Nghé";
  raw.category_name = "Hồ sơ";
  raw.ticket_number = "A001";
  raw.waiting_ahead = 0;
  raw.created_at_str = "";
  raw.paper_width = 80;
  raw.vietnamese_mode = "clean_ascii";  // the agent configuration's default
  raw.cut_paper = true;
  raw.ticket_template = effective.template_;
  EXPECT_EQ(call.raw, EscPosGenerator::generate_ticket_raw(raw));

  EXPECT_EQ(kiosk->scripts().back(), hook("NORMAL", "")) << "a success clears the page's warning";
  EXPECT_TRUE(requests_to(kPrintError).empty());
}

// Traced through the cases: a page template is sent as given and its header decides the first
// line, with {org_name} filled from organization_name. With no page template the effective one is
// sent; its empty header falls back to the organisation's name, and a non-empty header beats the
// payload's org_name.
TEST_F(PrintingTest, TemplateChoiceAndOrganisationLine) {
  struct Case {
    const char* name;
    ordered_json payload;
    std::string profile;  // served by the organisation endpoint
    std::string header;   // first printed line
    std::optional<ordered_json> sent_template;  // unset: the effective template
  };
  const std::string bn = R"({"id": 7, "name": "UBND Phường Bến Nghé"})";
  const Case cases[] = {
      {"page template without names: the organisation line is UBND",
       {{"template", {{"show_qr", false}}}},
       bn,
       "UBND",
       ordered_json{{"show_qr", false}}},
      {"page template is used unchanged, its header decides",
       {{"template", {{"header_text", "Trung tâm {org_name}"}}}, {"organization_name", "Quận 1"}},
       bn,
       "TRUNG TÂM QUẬN 1",
       ordered_json{{"header_text", "Trung tâm {org_name}"}}},
      {"the first non-empty of template and ticket_template",
       {{"template", ordered_json::object()}, {"ticket_template", {{"header_text", "Hai"}}}},
       bn,
       "HAI",
       ordered_json{{"header_text", "Hai"}}},
      {"empty org_name and no template: the organisation's name",
       {{"org_name", ""}},
       R"({"id": 1, "name": "UBND Xã An Phú", "theme_config": {"ticket_template": {"header_text": ""}}})",
       "UBND XÃ AN PHÚ",
       std::nullopt},
      {"the organisation's header text wins over the payload's name on the printed header",
       {{"org_name", "Sở Tư pháp"}},
       R"({"id": 1, "name": "UBND Xã An Phú", "theme_config": {"ticket_template": {"header_text": "Trung tâm HCC"}}})",
       "TRUNG TÂM HCC",
       std::nullopt},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Served per case; rendering fetches the template at each print, so each case sees its own
    // profile.
    serve_profile(c.profile);
    const std::size_t before = printer_->prints().size();
    ordered_json r = print(c.payload);
    ASSERT_EQ(r["success"], true) << r.dump();
    ASSERT_EQ(printer_->prints().size(), before + 1);
    const auto call = printer_->prints().back();
    // value_or keeps a print without text from throwing here; such a print then fails on the
    // header.
    EXPECT_EQ(first_line(call.text.value_or("")), c.header);
    if (c.sent_template) {
      EXPECT_EQ(call.template_, c.sent_template);
    } else {
      EXPECT_EQ(call.template_, app_->get_effective_ticket_template().template_);
    }
  }
}

// QR source traced from the cases: a non-empty qr_url wins, an empty one falls back to qr_data,
// and with neither the renderer gets no QR data.
TEST_F(PrintingTest, QrSourceAndPayloadFieldsReachTheRenderer) {
  start();
  struct Case {
    ordered_json payload;
    std::optional<std::string> qr;
  };
  const Case cases[] = {
      {{{"qr_url", "https://x.vn/t/1"}, {"qr_data", "DATA"}}, "https://x.vn/t/1"},
      {{{"qr_data", "DATA"}}, "DATA"},
      {{{"qr_url", ""}, {"qr_data", "DATA"}}, "DATA"},
      {{{"qr_url", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    ordered_json payload = c.payload;
    // Each case turns show_qr on, so the QR source fields are the only difference between cases.
    payload["template"] = {{"show_qr", true}};
    print(payload);
    EXPECT_EQ(printer_->prints().back().qr_data, c.qr) << c.payload.dump();
  }
  // The payload's waiting count, creation time and ticket number appear in the printed text, and
  // the ticket number also names the document.
  print({{"template", {{"x", 1}}},
         {"ticket_number", "B015"},
         {"waiting_ahead", 3},
         {"created_at", "08:45 15/12/2026"},
         {"target_counter_name", "Quầy 2"}});
  const std::string text = printer_->prints().back().text.value_or("");
  EXPECT_NE(text.find("Số người đang chờ: 3"), std::string::npos) << text;
  EXPECT_NE(text.find("Thời gian in phiếu: 08:45 15/12/2026"), std::string::npos) << text;
  EXPECT_NE(text.find("B015"), std::string::npos);
  EXPECT_EQ(printer_->prints().back().doc_name, "ZAV_Ticket_B015");
}

// A failed manager result is returned unchanged; its status and error drive the hook and the
// report, and a result with neither gives ERROR with a generic message.
TEST_F(PrintingTest, ManagerFailuresGoToThePageAndTheServer) {
  start();
  auto kiosk = open_windows();
  struct Case {
    ordered_json result;
    std::string status, error;
  };
  const Case cases[] = {
      {{{"success", false}, {"status", "COVER_OPEN"}, {"error", "Nắp máy in đang mở"}, {"job_id", 5}},
       "COVER_OPEN",
       "Nắp máy in đang mở"},
      {{{"success", false}}, "ERROR", "Lỗi in phiếu"},
  };
  for (const auto& c : cases) {
    server_.clear_requests();
    printer_->set_print_result(c.result);
    ordered_json r = print({{"ticket_number", "C001"}, {"template", {{"a", 1}}}});
    EXPECT_EQ(r, c.result) << "returned unchanged";
    EXPECT_EQ(kiosk->scripts().back(), hook(c.status, c.error));
    auto reports = requests_to(kPrintError);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(parse_json(reports[0].body)["ticket_number"], "C001");
    EXPECT_EQ(parse_json(reports[0].body)["error"], c.error);
  }
}

// A failing factory yields an error carrying its message, and the next print creates the manager
// from the agent configuration's printer section and keeps it. A missing ticket generator or
// printer-driver layer yields its own fixed error, and a non-object payload fails.
TEST_F(PrintingTest, MissingComponentsAndLateManagerCreation) {
  printer_factory_fails_ = true;
  start();
  ordered_json r = print({{"template", {{"a", 1}}}});
  EXPECT_EQ(r, ordered_json({{"success", false}, {"error", "Không thể khởi tạo máy in: printer is not reachable"}}));

  printer_factory_fails_ = false;
  r = print({{"template", {{"a", 1}}}});
  EXPECT_EQ(r["success"], true) << "created at the first print and kept";
  EXPECT_EQ(app_->printer_manager(), printer_);
  ASSERT_FALSE(printer_sections_.empty());
  EXPECT_EQ(printer_sections_.back()["driver"], "windows") << "made from the agent configuration's printer section";

  OptionalComponents components;
  components.ticket_generator = false;
  set_optional_components(components);
  r = print(ordered_json::object());
  EXPECT_EQ(r, ordered_json({{"success", false},
                             {"error", "Module EscPosGenerator không khả dụng."},
                             {"message", "Không thể in phiếu: Thư viện máy in chưa được nạp."}}));

  stop();
  components = OptionalComponents{};
  components.printer_drivers = false;
  set_optional_components(components);
  start();
  r = print(ordered_json::object());
  EXPECT_EQ(r, ordered_json({{"success", false}, {"error", "Chưa kết nối máy in hoặc module phần cứng bị tắt."}}));
  EXPECT_TRUE(requests_to(kPrintError).empty()) << "nothing is reported for a missing printer layer";

  r = print("not an object");
  EXPECT_EQ(r["success"], false);
}

// Cases run in order and share the cache file. The first finds no cache and the second's good
// profile is written there. The next four fall back to it because the body is not JSON, the status
// is 500, the object has neither id nor name, or the body is a list. The last, a new good profile,
// replaces it.
TEST_F(PrintingTest, EffectiveTemplateFromServerCacheAndDefaults) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    std::string org_name, department, footer;
    bool cache_replaced;
  };
  const std::string profile =
      R"({"id": 7, "name": "UBND Phường Bến Nghé", "department": "Tổ một cửa", "theme_config": {"ticket_template": {"footer_text": "Cảm ơn", "extra": 1}}})";
  // Expected footer where the profile sets none.
  const std::string default_footer = default_ticket_template()["footer_text"];
  // A dropped connection stands for an unreachable server.
  ScriptedResponse dropped;
  dropped.drop_connection = true;
  const Case cases[] = {
      {"no cache, server down: the defaults and the org code", dropped, "so-tu-phap",
       "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ", default_footer, false},
      {"server up", ScriptedResponse::json(200, profile), "UBND Phường Bến Nghé", "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ",
       "Cảm ơn", true},
      {"garbage body: the cache", ScriptedResponse::json(200, "<html>oops</html>"), "UBND Phường Bến Nghé",
       "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ", "Cảm ơn", false},
      {"HTTP error: the cache", ScriptedResponse::json(500, R"({"id": 9, "name": "X"})"), "UBND Phường Bến Nghé",
       "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ", "Cảm ơn", false},
      {"no id and no name: the cache", ScriptedResponse::json(200, R"({"id": 0, "name": "", "department": "Y"})"),
       "UBND Phường Bến Nghé", "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ", "Cảm ơn", false},
      {"a list is not a profile", ScriptedResponse::json(200, R"([{"id": 1}])"), "UBND Phường Bến Nghé",
       "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ", "Cảm ơn", false},
      {"empty header and sub-header: the profile's name and department",
       ScriptedResponse::json(
           200,
           R"({"id": 8, "name": "Sở Tư pháp", "department": "Phòng HCTP", "theme_config": {"ticket_template": {"header_text": "", "sub_header_text": ""}}})"),
       "Sở Tư pháp", "Phòng HCTP", default_footer, true},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_requests();
    // Cache text before the call, empty when absent, to tell whether this call replaced it.
    const std::string cache_before =
        std::filesystem::exists(org_profile_file()) ? read_text_file(org_profile_file()) : "";
    server_.on("GET", kConfigPath, c.answer);
    EffectiveTemplate t = app_->get_effective_ticket_template();
    EXPECT_EQ(t.org_name, c.org_name);
    EXPECT_EQ(t.department, c.department);
    // In every case the header and sub-header equal the resolved name and department, which the
    // last case shows for empty profile values.
    EXPECT_EQ(t.template_["header_text"], c.org_name);
    EXPECT_EQ(t.template_["sub_header_text"], c.department);
    EXPECT_EQ(t.template_["footer_text"], c.footer);
    EXPECT_EQ(t.template_["ticket_title"], "SỐ THỨ TỰ") << "defaults under the organisation's keys";
    auto gets = requests_to(kConfigPath);
    ASSERT_EQ(gets.size(), 1u) << "the server is asked at every call";
    EXPECT_EQ(gets[0].header("User-Agent"), "ZAV-Kiosk-Station/1.0");
    const std::string cache_after =
        std::filesystem::exists(org_profile_file()) ? read_text_file(org_profile_file()) : "";
    if (c.cache_replaced) {
      // A replaced cache holds the served profile re-serialised by to_file_json, not the raw body.
      EXPECT_EQ(cache_after, to_file_json(parse_json(c.answer.body)));
    } else {
      EXPECT_EQ(cache_after, cache_before);
    }
  }
}

// Without an org code the server is not asked, the unreadable cache is ignored, and the template
// is the defaults with a fixed header name.
TEST_F(PrintingTest, EffectiveTemplateOfAnUnpairedStationAsksNobody) {
  env_.unset("ZAV_ORG_CODE");
  write_text_file(org_profile_file(), "not json");
  start();
  EffectiveTemplate t = app_->get_effective_ticket_template();
  EXPECT_EQ(t.org_name, "BỘ PHẬN MỘT CỬA");
  EXPECT_EQ(server_.request_count(), 0u);
  ordered_json want = default_ticket_template();
  want["header_text"] = "BỘ PHẬN MỘT CỬA";
  EXPECT_EQ(t.template_, want);
}

// test_print_native prints a TEST-01 ticket with the effective template through the station's
// printer manager, even when another printer name is passed. TZ is UTC so the printed time is
// fixed. A faulty printer refuses it like any ticket, with a report.
TEST_F(PrintingTest, TestPrintLooksLikeARealTicketOnTheConfiguredPrinter) {
  env_.set("TZ", "UTC");
  serve_profile(R"({"id": 7, "name": "UBND Phường Bến Nghé"})");
  start();
  ordered_json r = app_->test_print_native("Another printer");
  settle();
  EXPECT_EQ(r["success"], true);
  ASSERT_EQ(printer_->prints().size(), 1u);
  const auto call = printer_->prints()[0];
  EXPECT_EQ(call.doc_name, "ZAV_Ticket_TEST-01");
  EXPECT_EQ(call.template_, app_->get_effective_ticket_template().template_);
  const std::string text = call.text.value_or("");
  EXPECT_EQ(first_line(text), "UBND PHƯỜNG BẾN NGHÉ");
  EXPECT_NE(text.find("Thời gian in phiếu: 00:00:00 01/01/2026"), std::string::npos) << text;

  printer_->set_reading("PAPER_EMPTY");
  r = app_->test_print_native();
  settle();
  EXPECT_EQ(r["status"], "PAPER_EMPTY");
  EXPECT_EQ(r["ticket_number"], "TEST-01");
  ASSERT_EQ(requests_to(kPrintError).size(), 1u);
}

}  // namespace
}  // namespace zav
