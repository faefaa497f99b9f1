// zav-tool ticket ...: render tickets and test slips exactly as the printers get them.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "agent/printer/escpos_generator.h"
#include "core/json_text.h"
#include "tool_commands.h"

namespace zav::tool {
namespace {

// A problem with the input file; reported like a rendering error.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the whole file in binary. A failed open throws InputError, which run reports with exit 1.
std::string read_input(const std::string& path) {
  if (path == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Members that are not arguments of the operation are ignored, so one file can
// feed both the escpos and the text command.
ordered_json read_arguments(const std::string& path) {
  // Only JSON parse errors are rewrapped with the path. A top-level array or scalar such as [1] is
  // refused, because members are looked up by name.
  ordered_json args;
  try {
    args = parse_json(read_input(path));
  } catch (const ordered_json::exception& e) {
    throw InputError(path + " is not valid JSON: " + e.what());
  }
  if (!args.is_object()) throw InputError(path + " must hold one JSON object");
  return args;
}

// Absent: the fallback; null: nullopt; text as is; an integer as its decimal text.
std::optional<std::string> text_member(const ordered_json& args, const char* key,
                                       std::optional<std::string> fallback = std::nullopt) {
  auto it = args.find(key);
  if (it == args.end()) return fallback;
  if (it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  // An integer keeps its decimal form through dump, so "ticket_number": 12 gives "12"; booleans,
  // floats and objects throw.
  if (it->is_number_integer()) return it->dump();
  throw InputError(std::string("member \"") + key + "\" must be text or null, not " + it->type_name());
}

std::optional<std::int64_t> integer_member(const ordered_json& args, const char* key,
                                           std::optional<std::int64_t> fallback) {
  auto it = args.find(key);
  if (it == args.end()) return fallback;
  if (it->is_null()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    throw InputError(std::string("member \"") + key + "\" is too large");
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double v = it->get<double>();
    if (v == static_cast<double>(static_cast<std::int64_t>(v)) && v > -9e18 && v < 9e18) {
      return static_cast<std::int64_t>(v);
    }
  }
  throw InputError(std::string("member \"") + key + "\" must be an integer or null, not " + it->dump());
}

std::optional<double> number_member(const ordered_json& args, const char* key, std::optional<double> fallback) {
  auto it = args.find(key);
  if (it == args.end()) return fallback;
  if (it->is_null()) return std::nullopt;
  // Any JSON number, integer or float, is read as a double.
  if (it->is_number()) return it->get<double>();
  throw InputError(std::string("member \"") + key + "\" must be a number or null, not " + it->type_name());
}

// Unlike the other readers, a present member is returned as is, null included; only an absent
// member uses the fallback.
ordered_json json_member(const ordered_json& args, const char* key, ordered_json fallback) {
  auto it = args.find(key);
  return it == args.end() ? fallback : *it;
}

// fwrite with an explicit size passes ESC/POS bytes through unchanged, zero bytes included, and
// the flush sends them out before exit.
void write_stdout(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// Runs one command; any error goes to standard error with exit code 1.
template <class Fn>
void run(int& exit_code, Fn&& fn) {
  // Output is written only after fn returns, so a failed render leaves standard output empty.
  try {
    write_stdout(fn());
    exit_code = 0;
  } catch (const std::exception& e) {
    std::cerr << "zav-tool: " << e.what() << "\n";
    exit_code = 1;
  }
}

// Absent text members become nullopt. Paper width defaults to 80, the mode to "vietnamese" and
// cut_paper to true, and the JSON key "template" fills ticket_template.
std::string render_escpos(const std::string& path) {
  const ordered_json j = read_arguments(path);
  TicketRawArgs a;
  a.org_name = text_member(j, "org_name");
  a.category_name = text_member(j, "category_name");
  a.ticket_number = text_member(j, "ticket_number");
  a.waiting_ahead = integer_member(j, "waiting_ahead", std::nullopt);
  a.created_at_str = text_member(j, "created_at_str");
  a.note = text_member(j, "note");
  a.counter_name = text_member(j, "counter_name");
  a.counter_code = text_member(j, "counter_code");
  a.priority_text = text_member(j, "priority_text");
  a.citizen_name = text_member(j, "citizen_name");
  a.qr_url = text_member(j, "qr_url");
  a.qr_data = text_member(j, "qr_data");
  a.paper_width = number_member(j, "paper_width", 80.0);
  a.vietnamese_mode = text_member(j, "vietnamese_mode", std::string("vietnamese"));
  a.cut_paper = json_member(j, "cut_paper", true);
  a.ticket_template = json_member(j, "template", nullptr);
  return EscPosGenerator::generate_ticket_raw(a);
}

std::string render_text(const std::string& path) {
  const ordered_json j = read_arguments(path);
  TicketTextArgs a;
  a.org_name = text_member(j, "org_name");
  a.category_name = text_member(j, "category_name");
  a.ticket_number = text_member(j, "ticket_number");
  a.waiting_ahead = integer_member(j, "waiting_ahead", std::nullopt);
  a.created_at_str = text_member(j, "created_at_str");
  a.note = text_member(j, "note");
  a.counter_name = text_member(j, "counter_name");
  a.counter_code = text_member(j, "counter_code");
  a.priority_text = text_member(j, "priority_text");
  a.citizen_name = text_member(j, "citizen_name");
  a.qr_url = text_member(j, "qr_url");
  // Defaults to 38 characters. Null, or a value outside int's range, is refused because the text
  // renderer takes a plain int.
  const auto width = integer_member(j, "width", 38);
  if (!width || *width < std::numeric_limits<int>::min() || *width > std::numeric_limits<int>::max()) {
    throw InputError("member \"width\" must be an integer");
  }
  a.width = static_cast<int>(*width);
  a.ticket_template = json_member(j, "template", nullptr);
  // An absent payload is passed on as JSON null.
  a.payload = json_member(j, "payload", nullptr);
  return EscPosGenerator::generate_ticket_text(a);
}

}  // namespace

void register_ticket_commands(CLI::App& app, int& exit_code) {
  auto* ticket = app.add_subcommand("ticket", "Render tickets and test slips");
  ticket->require_subcommand(1);

  // Each file path lives in a shared_ptr that its callback captures, since CLI11 writes through
  // the bound reference after this function returns.
  auto escpos_file = std::make_shared<std::string>();
  auto* escpos = ticket->add_subcommand(
      "escpos", "Write the ESC/POS bytes of a ticket; FILE holds the arguments as one JSON object");
  escpos->add_option("FILE", *escpos_file, "JSON file, or - for standard input")->required();
  escpos->callback([escpos_file, &exit_code] { run(exit_code, [&] { return render_escpos(*escpos_file); }); });

  auto text_file = std::make_shared<std::string>();
  auto* text = ticket->add_subcommand(
      "text", "Write the plain-text form of a ticket; FILE holds the arguments as one JSON object");
  text->add_option("FILE", *text_file, "JSON file, or - for standard input")->required();
  text->callback([text_file, &exit_code] { run(exit_code, [&] { return render_text(*text_file); }); });

  // test-slip and test-slip-text share one SlipOptions and both bind --printer to the same field.
  // This works because the parent requires exactly one subcommand.
  struct SlipOptions {
    std::string printer;
    double paper_width = 80;
    // The test slip defaults to clean_ascii, unlike the ticket renderer's "vietnamese" default.
    std::string mode = "clean_ascii";
    std::optional<std::string> qr;
    int width = 38;
  };
  auto slip = std::make_shared<SlipOptions>();
  auto* test_slip = ticket->add_subcommand("test-slip", "Write the ESC/POS bytes of the printer test slip");
  test_slip->add_option("--printer", slip->printer, "Printer name printed on the slip")->required();
  test_slip->add_option("--paper-width", slip->paper_width, "Paper width in mm (58 or less: small QR code)")
      ->capture_default_str();
  test_slip->add_option("--mode", slip->mode, "Vietnamese mode: clean_ascii, vietnamese or raw_utf8")
      ->capture_default_str();
  // Left unset, qr stays nullopt and the generator receives no QR content.
  test_slip->add_option("--qr", slip->qr, "QR code content");
  test_slip->callback([slip, &exit_code] {
    run(exit_code, [&] {
      std::optional<std::string_view> qr;
      // The string_view points into slip->qr, which the captured shared_ptr keeps alive for the
      // call.
      if (slip->qr) qr = *slip->qr;
      return EscPosGenerator::generate_test_slip(slip->printer, slip->paper_width, slip->mode, qr);
    });
  });

  auto* test_slip_text = ticket->add_subcommand("test-slip-text", "Write the text form of the printer test slip");
  test_slip_text->add_option("--printer", slip->printer, "Printer name printed on the slip")->required();
  // Only test-slip-text reads width; test-slip uses paper_width and mode instead.
  test_slip_text->add_option("--width", slip->width, "Line width in characters")->capture_default_str();
  test_slip_text->callback([slip, &exit_code] {
    run(exit_code, [&] { return EscPosGenerator::generate_test_slip_text(slip->printer, slip->width); });
  });
}

}  // namespace zav::tool
