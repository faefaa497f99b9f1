// zav-tool ticket ...: the built program writes exactly what the generator renders.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/printer/escpos_generator.h"
#include "support/child_process.h"
#include "support/sample_tickets.h"
#include "support/test_env.h"

namespace zav {
namespace {

using G = EscPosGenerator;
using testing::TempDir;
using testing::write_text_file;

// Runs the built command-line tool in a temporary directory; when the tool's path is empty the
// tests are skipped rather than failed.
class ZavToolTicket : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = testing::zav_tool_path();
    if (tool_.empty()) GTEST_SKIP() << "zav-tool is not built";
  }

  // Feeds stdin_text as standard input and runs inside dir_, returning the status, standard output
  // and standard error.
  testing::ToolRun run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    return testing::run_tool(tool_, args, stdin_text, dir_);
  }

  // Writes the file into the temporary directory and returns its full path for use as a command
  // argument.
  std::string file(const std::string& name, const std::string& content) {
    write_text_file(dir_.file(name), content);
    return dir_.file(name);
  }

  std::string tool_;
  TempDir dir_{"zav-tool-ticket"};
};

// The ticket of testing::reference_raw() in JSON form: the escpos test expects the tool's output
// to equal the generator's rendering of those arguments byte for byte.
const char* kReference = R"({"org_name": "UBND Phường 1", "category_name": "Hộ tịch", "ticket_number": "A001",
  "waiting_ahead": 3, "created_at_str": "08:30 05/01/2026", "counter_code": "01",
  "counter_name": "Quầy số 01 - Hộ tịch", "paper_width": 80, "vietnamese_mode": "clean_ascii",
  "cut_paper": true, "template": {}, "width": 38})";


TEST_F(ZavToolTicket, EscposWritesExactlyTheBytes) {
  const std::string want = G::generate_ticket_raw(testing::reference_raw());
  testing::ToolRun r = run({"ticket", "escpos", file("t.json", kReference)});
  EXPECT_EQ(r.status, 0) << r.err;
  // Pins the length, so a change to the reference rendering shows up here as well as in the byte
  // comparison.
  EXPECT_EQ(r.out.size(), 316u);
  EXPECT_EQ(r.out, want);

  // "-" reads the JSON from standard input instead of a file.
  r = run({"ticket", "escpos", "-"}, kReference);  // standard input
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want);
}

TEST_F(ZavToolTicket, AbsentMembersTakeDefaultsAndNullsArePassed) {
  testing::ToolRun r = run({"ticket", "escpos", file("empty.json", "{}")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, G::generate_ticket_raw(TicketRawArgs{}));  // 80 mm, accented, cut

  // JSON null is passed on rather than replaced by a default: a null mode resets the optional and
  // a null cut_paper stays null, while a null template renders like the default-constructed one.
  TicketRawArgs nulls;
  nulls.vietnamese_mode.reset();
  nulls.cut_paper = nullptr;
  r = run({"ticket", "escpos", file("nulls.json", R"({"vietnamese_mode": null, "cut_paper": null, "template": null})")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, G::generate_ticket_raw(nulls));
}

TEST_F(ZavToolTicket, RenderingErrorsExitWithOne) {
  // Each input fails in a different place: wrongly typed members, a null paper width, a non-object
  // document and malformed JSON. All must give status 1, empty standard output and a message on
  // standard error.
  for (const char* bad : {R"({"template": {"margin_left": "wide"}})", R"({"paper_width": null})",
                          R"({"template": {"paper_width": "80"}})", R"({"waiting_ahead": "3"})", "[1]", "{nope"}) {
    testing::ToolRun r = run({"ticket", "escpos", file("bad.json", bad)});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_NE(r.err, "") << bad;
  }
  EXPECT_EQ(run({"ticket", "escpos", dir_.file("missing.json")}).status, 1);
  // A missing file argument is a usage error with status 2, set apart from the status 1 of
  // rendering and reading errors.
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
  // Inserts at size() - 1, just before the closing brace, so the payload becomes one more
  // top-level member.
  json.insert(json.size() - 1, R"(, "payload": {"citizen_name": "Lê Văn Tám"})");
  testing::ToolRun r = run({"ticket", "text", file("t.json", json)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, G::generate_ticket_text(a));
  EXPECT_TRUE(r.out.ends_with("sảnh!"));

  // A number as header text fails in text mode too, with status 1.
  r = run({"ticket", "text", file("w.json", R"({"width": 20, "template": {"header_text": 7}})")});
  EXPECT_EQ(r.status, 1);
}

// The slips carry the clock time; compare with it masked.
std::string mask_clock(std::string s) {
  // Each label is searched once, and the 21 characters after it, the length of "HH:MM:SS -
  // dd/mm/yyyy", are overwritten so slips rendered at different seconds compare equal. The
  // accented label is matched as its UTF-8 bytes.
  for (std::string_view label : {"in phieu: ", "in phiếu: "}) {
    const auto at = s.find(label);
    if (at != std::string::npos) s.replace(at + label.size(), 21, "HH:MM:SS - dd/mm/yyyy");
  }
  return s;
}

TEST_F(ZavToolTicket, TestSlips) {
  testing::ToolRun r = run({"ticket", "test-slip", "--printer", "Máy in nhiệt 1", "--paper-width", "58", "--qr", "https://q/1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The tool and the generator each read the real clock here, hence the masking. Without --mode
  // the tool renders clean ASCII.
  EXPECT_EQ(mask_clock(r.out), mask_clock(G::generate_test_slip("Máy in nhiệt 1", 58, "clean_ascii", "https://q/1")));

  r = run({"ticket", "test-slip", "--printer", "P", "--mode", "vietnamese"});
  EXPECT_EQ(r.status, 0);
  // Without --paper-width the tool uses 80.
  EXPECT_EQ(mask_clock(r.out), mask_clock(G::generate_test_slip("P", 80, "vietnamese")));

  r = run({"ticket", "test-slip-text", "--printer", "Máy in", "--width", "30"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mask_clock(r.out), mask_clock(G::generate_test_slip_text("Máy in", 30)));

  EXPECT_EQ(run({"ticket", "test-slip"}).status, 2);  // --printer is required
}

}  // namespace
}  // namespace zav
