// The plain-text ticket (drawn on a page by the spooler driver and stored beside
// file copies) and the two printer test slips.
#include <ctime>
#include <mutex>
#include <vector>

#include "agent/printer/escpos_generator.h"
#include "agent/printer/ticket_text_prep.h"

namespace zav {

using namespace ticket_detail;
using M = TicketTemplateView;

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Puts CR LF between lines and none after the last. The reserve counts one separator per line,
// which is one more than is used.
std::string join_lines(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& l : lines) size += l.size() + kCrLf.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += kCrLf;
    out += lines[i];
  }
  return out;
}

// A text member of the print payload: nullopt when absent, "" when null.
std::optional<std::string> payload_text(const ordered_json& payload, const char* key) {
  // A payload that is not an object, such as a null payload, has no members.
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end()) return std::nullopt;
  if (it->is_null()) return std::string();
  // Invalid UTF-8 is repaired through Utf8 before the copy.
  if (it->is_string()) return std::string(Utf8(it->get_ref<const std::string&>()).view());
  throw TicketRenderError(std::string("print payload member \"") + key + "\" must be text, not " + it->type_name());
}

}  // namespace

// If localtime fails, tm stays zeroed and is formatted as it is. strftime returns 0 when the
// result does not fit in 128 bytes, which gives an empty string.
std::string format_local_time(Clock::wall_time t, const char* pattern) {
  static std::mutex mu;  // std::localtime shares one buffer
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  {
    std::lock_guard lock(mu);
    if (const std::tm* local = std::localtime(&tt)) tm = *local;
  }
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// Builds the lines in this order: header, department, blank, title, number, citizen, counter
// block, blank, timestamp, waiting count, priority badge, blank, footer, each centred to a.width.
// The template is read first, so a malformed template raises before a malformed payload does.
std::string EscPosGenerator::generate_ticket_text(const TicketTextArgs& a) {
  const TicketTemplateView t(a.ticket_template);
  if (!a.payload.is_null() && !a.payload.is_object()) {
    throw TicketRenderError(std::string("print payload must be a JSON object, not ") + a.payload.type_name());
  }

  const Utf8 org_name(a.org_name);
  const Utf8 category(a.category_name);
  const Utf8 ticket_number(a.ticket_number);
  const Utf8 created_at(a.created_at_str);
  const Utf8 counter_name(a.counter_name);
  const Utf8 counter_code(a.counter_code);
  const Utf8 priority(a.priority_text);
  // An unknown waiting count prints as 0.
  const std::int64_t waiting = a.waiting_ahead.value_or(0);

  const Utf8 citizen_arg(a.citizen_name);
  const Utf8 citizen_member(t.text(M::kCitizenName));
  std::string citizen_source;
  // Precedence is the argument, then the template's citizen_name, then the payload's citizen_name.
  // The test uses the untrimmed text, so an argument of only spaces wins, trims to empty, and
  // citizen_empty_text is shown instead.
  if (!citizen_arg.empty()) {
    citizen_source = citizen_arg.view();
  } else if (!citizen_member.empty()) {
    citizen_source = citizen_member.view();
  } else {
    citizen_source = payload_text(a.payload, "citizen_name").value_or("");
  }
  const std::string_view citizen = trim_view(citizen_source);
  const Utf8 empty_citizen_member(t.text(M::kCitizenEmptyText));
  const std::string_view empty_citizen = trim_view(empty_citizen_member);
  // Only a boolean false hides the citizen line.
  const bool show_citizen = t.on_unless_false(M::kShowCitizenName);

  // Tokens see the trimmed citizen and the UTF-8-repaired arguments. ctx keeps its own string
  // copies of them.
  const TokenContext ctx(citizen, ticket_number, counter_name, counter_code, category, created_at, org_name, waiting);
  auto tokens = [&](std::string_view text) { return replace_tokens(Utf8(text), ctx); };

  // Tokens are replaced before sanitizing, so control bytes that come from token values are
  // stripped too. Accents are kept.
  const std::string header = upper(sanitize(tokens(t.non_empty_text(M::kHeaderText).value_or(org_name.view())), false));
  const std::string number = sanitize(ticket_number, false);
  const CounterLines counter = counter_lines(counter_name, counter_code, category, false);
  std::string department;
  if (auto s = t.non_empty_text(M::kSubHeaderText)) {
    department = tokens(*s);
  } else {
    auto d = payload_text(a.payload, "department");
    // An empty payload department falls back to the default, the same as an absent one.
    department = tokens(d && !d->empty() ? std::string_view(*d) : kDefaultDepartment);
  }
  // This uses text, not non_empty_text, so a present empty or null ticket_title gives a blank
  // title line instead of the default.
  const std::string title = tokens(t.text(M::kTicketTitle).value_or(kDefaultTitle));

  // Lines go straight into the result, joined with CR LF.
  const int w = a.width;
  std::string out;
  out.reserve(640);
  bool first = true;
  // The separator goes before every line except the first. So a line whose text trims to empty
  // still takes up a blank line, and the result has no trailing CR LF.
  auto line = [&](std::string_view text) {
    if (!first) out += kCrLf;
    first = false;
    append_centered(out, text, w);
  };
  auto empty_line = [&] { line({}); };

  if (t.on_unless_falsy(M::kShowHeader)) line(header);
  if (t.on_unless_falsy(M::kShowSubHeader)) line(department);
  empty_line();
  line(title);
  line(number);

  // citizen_empty_text stands in only when the citizen trims to empty. If both are empty, the line
  // is left out.
  const std::string_view citizen_text = citizen.empty() ? empty_citizen : citizen;
  if (!citizen_text.empty() && show_citizen) {
    const auto label_member = t.text(M::kCitizenNameLabel);
    // A present label, even an empty one, replaces the default. A null label gives text that
    // starts with a space, which centring trims.
    std::string text = label_member ? tokens(*label_member) : std::string(kCitizenLabel);
    text += ' ';
    text += upper(citizen_text);
    line(text);
  }

  if (t.on_unless_falsy(M::kShowCounter)) {
    empty_line();
    line(counter.number_line);
    line(counter.name_line);
  }
  empty_line();
  if (t.on_unless_falsy(M::kShowTimestamp)) line(std::string(kTimeLabel) + " " + std::string(created_at.view()));
  if (t.on_unless_falsy(M::kShowWaitingAhead)) line(std::string(kQueueLabel) + " " + std::to_string(waiting));
  // The badge needs non-empty priority text that contains "UU TIEN" once accents are removed and
  // letters are upper-cased.
  if (t.on_unless_falsy(M::kShowPriorityBadge) && !priority.empty() && is_priority_text(priority)) {
    line("*** " + upper(sanitize(priority, false)) + " ***");
  }
  empty_line();

  if (t.on_unless_falsy(M::kShowFooter)) {
    // An absent footer_text uses the default, while a null one gives "" and no lines. Each footer
    // line is centred on its own, and blank lines are dropped.
    const std::string footer = tokens(t.text(M::kFooterText).value_or(kDefaultFooter));
    for (std::string_view footer_line : split_lines(footer)) {
      if (!trim_view(footer_line).empty()) line(footer_line);
    }
  }
  return out;
}

// Plain-text counterpart of the ESC/POS test slip: fixed Vietnamese lines, the local time and the
// upper-cased printer name, each centred to width and joined with CR LF. Empty entries in raw
// become empty lines.
std::string EscPosGenerator::generate_test_slip_text(std::string_view printer_name, int width, const Clock& clock) {
  const std::string clock_text = format_local_time(clock.wall_now(), "%H:%M:%S - %d/%m/%Y");
  const std::string printer = upper(Utf8(printer_name));
  const std::vector<std::string_view> raw = {
      "HỆ THỐNG XẾP HÀNG TỰ ĐỘNG ZAV",
      kDefaultDepartment,
      "",
      kDefaultTitle,
      "   TEST 001   ",
      "",
      "QUẦY SỐ 01",
      "TIẾP NHẬN VÀ TRẢ KẾT QUẢ",
      "",
  };
  std::vector<std::string> lines;
  lines.reserve(14);
  for (std::string_view line : raw) lines.push_back(center_line(line, width));
  lines.push_back(center_line(std::string(kTimeLabel) + " " + clock_text, width));
  lines.push_back(center_line("Máy in: " + printer, width));
  lines.emplace_back();
  lines.push_back(center_line("Xin quý khách chú ý lắng nghe", width));
  lines.push_back(center_line("loa và theo dõi màn hình gọi số tại sảnh!", width));
  return join_lines(lines);
}

// Emits raw ESC/POS bytes. In clean-ASCII mode each text uses its ASCII variant, and the printer
// name loses its accents but is not upper-cased. Otherwise the accented text is sent and the name
// is upper-cased.
std::string EscPosGenerator::generate_test_slip(std::string_view printer_name, double paper_width,
                                                std::string_view vietnamese_mode,
                                                std::optional<std::string_view> qr_data, const Clock& clock) {
  const bool clean = vietnamese_mode == kCleanAscii;
  const std::string clock_text = format_local_time(clock.wall_now(), "%H:%M:%S - %d/%m/%Y");
  // Control bytes are stripped so the printer name cannot open a command in the byte stream.
  const std::string name = strip_printer_controls(Utf8(printer_name));
  const std::string printer = clean ? remove_accents(name) : upper(name);

  auto text = [clean](std::string_view accented, std::string_view ascii) { return clean ? ascii : accented; };
  std::string out;
  out.reserve(400 + (qr_data ? qr_data->size() : 0));
  auto put = [&out](std::initializer_list<unsigned char> bytes) {
    for (unsigned char b : bytes) out += static_cast<char>(b);
  };
  auto line = [&out](std::string_view s) {
    out += s;
    out += LF;
  };

  // ESC @ resets the printer, then ESC a 1 centres the text that follows.
  put({0x1B, 0x40, 0x1B, 0x61, 0x01});
  // ESC E 1 and ESC E 0 switch bold on and off around the headings.
  put({0x1B, 0x45, 0x01});
  line(text("HỆ THỐNG XẾP HÀNG TỰ ĐỘNG ZAV", "HE THONG XEP HANG TU DONG ZAV"));
  line(text(kDefaultDepartment, "BO PHAN TIEP NHAN VA TRA KET QUA"));
  out += LF;
  put({0x1B, 0x45, 0x00});
  put({0x1B, 0x45, 0x01});
  line(text(kDefaultTitle, "SO THU TU"));
  put({0x1B, 0x45, 0x00});
  // GS ! 0x33 selects four times the width and height for the number; GS ! 0 restores normal size.
  put({0x1D, 0x21, 0x33});
  line("TEST 001");
  put({0x1D, 0x21, 0x00});
  out += LF;
  put({0x1B, 0x45, 0x01});
  line(text("QUẦY SỐ 01", "QUAY SO 01"));
  line(text("TIẾP NHẬN VÀ TRẢ KẾT QUẢ", "TIEP NHAN VA TRA KET QUA"));
  put({0x1B, 0x45, 0x00});
  out += LF;
  line(std::string(text("Thời gian in phiếu: ", "Thoi gian in phieu: ")) + clock_text);
  line(std::string(text("Máy in: ", "May in: ")) + printer);
  if (qr_data && !qr_data->empty()) {
    out += LF;
    // Module size is 4 for paper up to 58 mm and 5 for wider paper (80 gives 5), with error
    // correction level M. An empty qr_data prints no code.
    out += generate_qr_code_bytes(*qr_data, paper_width <= 58 ? 4 : 5, "M");
    out += LF;
  }
  out += LF;
  line(text("Xin quý khách chú ý lắng nghe", "Xin quy khach chu y lang nghe"));
  line(text("loa và theo dõi màn hình gọi số tại sảnh!", "loa va theo doi man hinh goi so tai sanh!"));
  // Four line feeds, then GS V 66 0 cuts the paper.
  out.append(4, LF);
  put({0x1D, 0x56, 0x42, 0x00});
  return out;
}

}  // namespace zav
