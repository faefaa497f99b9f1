// zav-tool ticket ...: the built program writes exactly what the generator renders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "agent/printer/escpos_generator.h"
#include "platform/env.h"
#include "support/test_env.h"

namespace zav {
namespace {

using G = EscPosGenerator;
using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

std::string tool_path() {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  if (auto dir = platform::get_env("ZAV_TEST_RUNTIME_DIR")) candidates.push_back(fs::path(*dir) / "zav-tool");
  candidates.push_back(fs::path(platform::executable_path()).parent_path().parent_path() / "runtime" / "zav-tool");
  for (const auto& c : candidates) {
    if (fs::exists(c)) return c.string();
  }
  return "";
}

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

class ZavToolTicket : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = tool_path();
    if (tool_.empty()) GTEST_SKIP() << "zav-tool is not built";
  }

  // args are put in single quotes; none of them holds one.
  ToolRun run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    write_text_file(dir_.file("stdin"), stdin_text);
    std::string cmd = "'" + tool_ + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " < '" + dir_.file("stdin") + "' > '" + dir_.file("out") + "' 2> '" + dir_.file("err") + "'";
    int status = std::system(cmd.c_str());
    if (status > 255) status >>= 8;  // a wait status where the shell reports one
    return {status, read_text_file(dir_.file("out")), read_text_file(dir_.file("err"))};
  }

  std::string file(const std::string& name, const std::string& content) {
    write_text_file(dir_.file(name), content);
    return dir_.file(name);
  }

  std::string tool_;
  TempDir dir_{"zav-tool-ticket"};
};

const char* kReference = R"({"org_name": "UBND Phường 1", "category_name": "Hộ tịch", "ticket_number": "A001",
  "waiting_ahead": 3, "created_at_str": "08:30 05/01/2026", "counter_code": "01",
  "counter_name": "Quầy số 01 - Hộ tịch", "paper_width": 80, "vietnamese_mode": "clean_ascii",
  "cut_paper": true, "template": {}, "width": 38})";

TicketRawArgs reference_raw() {
  TicketRawArgs a;
  a.org_name = "UBND Phường 1";
  a.category_name = "Hộ tịch";
  a.ticket_number = "A001";
  a.waiting_ahead = 3;
  a.created_at_str = "08:30 05/01/2026";
  a.counter_code = "01";
  a.counter_name = "Quầy số 01 - Hộ tịch";
  a.vietnamese_mode = "clean_ascii";
  a.ticket_template = ordered_json::object();
  return a;
}

TEST_F(ZavToolTicket, EscposWritesExactlyTheBytes) {
  const std::string want = G::generate_ticket_raw(reference_raw());
  ToolRun r = run({"ticket", "escpos", file("t.json", kReference)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 316u);
  EXPECT_EQ(r.out, want);

  r = run({"ticket", "escpos", "-"}, kReference);  // standard input
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want);
}

TEST_F(ZavToolTicket, AbsentMembersTakeDefaultsAndNullsArePassed) {
  ToolRun r = run({"ticket", "escpos", file("empty.json", "{}")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, G::generate_ticket_raw(TicketRawArgs{}));  // 80 mm, accented, cut

  TicketRawArgs nulls;
  nulls.vietnamese_mode.reset();
  nulls.cut_paper = nullptr;
  r = run({"ticket", "escpos", file("nulls.json", R"({"vietnamese_mode": null, "cut_paper": null, "template": null})")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, G::generate_ticket_raw(nulls));
}

TEST_F(ZavToolTicket, RenderingErrorsExitWithOne) {
  for (const char* bad : {R"({"template": {"margin_left": "wide"}})", R"({"paper_width": null})",
                          R"({"template": {"paper_width": "80"}})", R"({"waiting_ahead": "3"})", "[1]", "{nope"}) {
    ToolRun r = run({"ticket", "escpos", file("bad.json", bad)});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_NE(r.err, "") << bad;
  }
  EXPECT_EQ(run({"ticket", "escpos", dir_.file("missing.json")}).status, 1);
  EXPECT_EQ(run({"ticket", "escpos"}).status, 2);  // usage
}

TEST_F(ZavToolTicket, TextHasNoAddedNewline) {
  TicketTextArgs a;
  a.org_name = "UBND Phường 1";
  a.category_name = "Hộ tịch";
  a.ticket_number = "A001";
  a.waiting_ahead = 3;
  a.created_at_str = "08:30 05/01/2026";
  a.counter_code = "01";
  a.counter_name = "Quầy số 01 - Hộ tịch";
  a.ticket_template = ordered_json::object();
  a.payload = {{"citizen_name", "Lê Văn Tám"}};
  std::string json = kReference;
  json.insert(json.size() - 1, R"(, "payload": {"citizen_name": "Lê Văn Tám"})");
  ToolRun r = run({"ticket", "text", file("t.json", json)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, G::generate_ticket_text(a));
  EXPECT_TRUE(r.out.ends_with("sảnh!"));

  r = run({"ticket", "text", file("w.json", R"({"width": 20, "template": {"header_text": 7}})")});
  EXPECT_EQ(r.status, 1);
}

// The slips carry the clock time; compare with it masked.
std::string mask_clock(std::string s) {
  for (std::string_view label : {"in phieu: ", "in phiếu: "}) {
    const auto at = s.find(label);
    if (at != std::string::npos) s.replace(at + label.size(), 21, "HH:MM:SS - dd/mm/yyyy");
  }
  return s;
}

TEST_F(ZavToolTicket, TestSlips) {
  ToolRun r = run({"ticket", "test-slip", "--printer", "Máy in nhiệt 1", "--paper-width", "58", "--qr", "https://q/1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mask_clock(r.out), mask_clock(G::generate_test_slip("Máy in nhiệt 1", 58, "clean_ascii", "https://q/1")));

  r = run({"ticket", "test-slip", "--printer", "P", "--mode", "vietnamese"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mask_clock(r.out), mask_clock(G::generate_test_slip("P", 80, "vietnamese")));

  r = run({"ticket", "test-slip-text", "--printer", "Máy in", "--width", "30"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mask_clock(r.out), mask_clock(G::generate_test_slip_text("Máy in", 30)));

  EXPECT_EQ(run({"ticket", "test-slip"}).status, 2);  // --printer is required
}

}  // namespace
}  // namespace zav
