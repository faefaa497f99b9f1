// zav-tool cccd: parse ID-card QR text, list serial ports, listen to a scanner.
#include <chrono>
#include <csignal>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "agent/cccd_parser.h"
#include "agent/cccd_scanner.h"
#include "core/json_text.h"
#include "core/log.h"
#include "tool_commands.h"

namespace zav::tool {
namespace {

// Written by the signal handler and polled by run_listen; a volatile sig_atomic_t is what a
// handler may safely write.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) { g_interrupted = 1; }

// "-" reads all of standard input, so multi-line text can be piped in. Prints the record as one
// JSON line and exits 0 only when its valid member is true.
int run_parse(const std::string& text_arg) {
  std::string text = text_arg;
  if (text_arg == "-") text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  CccdParseResult result = CccdQrParser::parse_raw_qr(text);
  std::cout << to_wire_json(result, false) << std::endl;
  return result.value("valid", false) ? 0 : 1;
}

int run_ports() {
  std::cout << to_wire_json(list_available_com_ports(), false) << std::endl;
  return 0;
}

// Each scanner callback prints one JSON event line. The flag is cleared and the handlers are
// installed before the scanner starts, so Ctrl+C ends the 100 ms polling loop and stops the
// scanner before returning 0.
int run_listen(const std::string& port, int baud) {
  CccdScannerSettings settings;
  settings.port = port;
  settings.baudrate = baud;
  settings.on_scanned = [](const CccdParseResult& record, const std::string& raw) {
    ordered_json event;
    event["event"] = "CCCD_SCANNED";
    event["result"] = record;
    event["raw_qr"] = raw;
    console_line(to_wire_json(event, false));
  };
  settings.on_status_changed = [](const std::string& status, const std::string& error) {
    ordered_json event;
    event["event"] = "SCANNER_STATUS_CHANGED";
    event["status"] = status;
    event["error"] = error;
    console_line(to_wire_json(event, false));
  };
  g_interrupted = 0;
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  CccdComScanner scanner(std::move(settings));
  scanner.start();
  while (!g_interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  scanner.stop();
  return 0;
}

}  // namespace

// Option values live in shared_ptr storage that the callbacks capture, because CLI11 writes them
// through references after this function returns. exit_code must outlive the parse.
void register_cccd_commands(CLI::App& app, int& exit_code) {
  auto* cccd = app.add_subcommand("cccd", "Citizen ID card QR codes and scanners");
  cccd->require_subcommand(1);

  auto* parse = cccd->add_subcommand("parse", "Parse the text of an ID-card QR code; prints the record as one JSON line");
  auto text = std::make_shared<std::string>();
  parse->add_option("text", *text, "The QR text, or - to read it from standard input")->required();
  parse->callback([text, &exit_code] { exit_code = run_parse(*text); });

  auto* ports = cccd->add_subcommand("ports", "List the serial ports of this machine as JSON");
  ports->callback([&exit_code] { exit_code = run_ports(); });

  auto* listen = cccd->add_subcommand(
      "listen", "Listen to a QR scanner on a serial port; prints each card and connection change until Ctrl+C");
  auto port = std::make_shared<std::string>();
  // Stays 9600 baud unless --baud is given.
  auto baud = std::make_shared<int>(9600);
  listen->add_option("--port", *port, "Serial port (/dev/ttyUSB0, COM3)")->required();
  listen->add_option("--baud", *baud, "Line speed")->capture_default_str();
  listen->callback([port, baud, &exit_code] { exit_code = run_listen(*port, *baud); });
}

}  // namespace zav::tool
