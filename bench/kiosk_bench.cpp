// Cost of one native ticket print of the station, from the page's payload to the
// last byte received by a thermal printer on a loopback TCP port: live status check,
// organisation template fetched from a local server (and cached), both renderings,
// the network driver's own status check and the send. Reports the median and the
// 99th percentile of the iterations.
//
// The network driver waits 40 ms after each of its two status requests, and a print
// asks twice (the station before printing, the driver before sending): 160 ms of every
// print are the printer protocol's own waits. The second benchmark replaces the
// printer manager by one that answers NORMAL at once and sends the same bytes over
// a fresh loopback connection, which leaves the station's own share.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "agent/printer_drivers/tcp_link.h"
#include "desktop_apps/kiosk_app/components.h"
#include "desktop_apps/kiosk_app/kiosk_app.h"
#include "desktop_apps/kiosk_app/station_config.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/fake_escpos_printer.h"
#include "support/http_server.h"

namespace {
namespace fs = std::filesystem;
using zav::ordered_json;

// Console lines of every print would bury the results table.
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(1)) {
    std::fflush(stdout);
    FILE* null = std::fopen("/dev/null", "w");
    if (null) {
      ::dup2(::fileno(null), 1);
      std::fclose(null);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Answers NORMAL without asking the printer and sends the ticket on a new connection.
class DirectPrinter final : public zav::StationPrinter {
 public:
  explicit DirectPrinter(int port) : port_(port) {}
  ordered_json get_status() override { return ordered_json::object(); }
  std::string get_hardware_status() override { return "NORMAL"; }
  int purge_stuck_jobs() override { return 0; }
  ordered_json print_ticket(const std::string& raw, const std::string&, const std::optional<std::string>&,
                            const std::optional<std::string>&, const std::optional<std::string>&,
                            const std::optional<ordered_json>&) override {
    zav::TcpLink link("127.0.0.1", port_, 2.0);
    link.send_all(raw, 2.0);
    return {{"success", true}, {"bytes_sent", raw.size()}};
  }
  ordered_json config() const override { return ordered_json::object(); }

 private:
  int port_;
};

void run_prints(benchmark::State& state, bool network_driver) {
  const fs::path root = fs::temp_directory_path() / ("zav-kiosk-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "profile");
  zav::testing::LocalHttpServer server;
  zav::testing::FakeEscPosPrinter printer;
  server.on("GET", "/api/v1/orgs/so-tu-phap/config/",
            zav::testing::ScriptedResponse::json(
                200, R"({"id": 7, "name": "UBND Phường Bến Nghé", "department": "Bộ Phận Một Cửa", )"
                     R"("theme_config": {"ticket_template": {"show_qr": true, "footer_text": "Cảm ơn quý khách"}}})"));
  zav::platform::set_env("ZAV_SERVER_URL", server.base_url());
  zav::platform::set_env("ZAV_ORG_CODE", "so-tu-phap");
  zav::platform::set_env("ZAV_DEVICE_CODE", "KIOSK-01");
  zav::set_profile_dir_for_testing((root / "profile").string());
  zav::platform::MemoryAutostartStore autostart;
  zav::set_autostart_store_for_testing(&autostart);
  const std::string agent_config = (root / "agent_config.json").string();
  ordered_json cfg = {{"printer",
                       {{"driver", "network"},
                        {"network_ip", "127.0.0.1"},
                        {"network_port", printer.port()},
                        {"vietnamese_mode", "raw_utf8"}}}};
  zav::platform::write_file_atomic(agent_config, zav::to_file_json(cfg));

  std::vector<double> ms;
  {
    QuietStdout quiet;
    zav::KioskAppContext context;
    context.agent_config_path = agent_config;
    context.start_heartbeat_worker = false;
    context.start_printer_monitor = false;
    context.start_embedded_agent = false;
    context.start_offline_sync_worker = false;
    const std::string copies = (root / "copies").string();
    context.printer_factory = [&](const ordered_json& section) -> std::shared_ptr<zav::StationPrinter> {
      if (network_driver) return zav::make_station_printer(section, copies);
      return std::make_shared<DirectPrinter>(printer.port());
    };
    zav::KioskDesktopApp app(std::nullopt, std::nullopt, std::nullopt, context);
    const ordered_json payload = {{"ticket_number", "A015"},         {"category_name", "Hộ tịch"},
                                  {"waiting_ahead", 3},              {"created_at", "08:45 15/12/2026"},
                                  {"counter_name", "Quầy 2"},        {"priority_text", "ƯU TIÊN"},
                                  {"citizen_name", "Nguyễn Văn A"}, {"qr_url", "https://x.vn/t/A015"}};
    // A first print caches the organisation profile and gives the size of one ticket.
    app.print_ticket_native(payload);
    std::size_t ticket_size = 0;
    for (std::size_t last = SIZE_MAX; last != ticket_size;) {
      last = ticket_size;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ticket_size = printer.received_data().size();
    }

    for (auto _ : state) {
      const std::size_t before = printer.received_data().size();
      const auto t0 = std::chrono::steady_clock::now();
      ordered_json r = app.print_ticket_native(payload);
      if (r.value("success", false) != true) {
        state.SkipWithError("print failed");
        break;
      }
      while (printer.received_data().size() < before + ticket_size) std::this_thread::yield();
      const auto t1 = std::chrono::steady_clock::now();
      const double seconds = std::chrono::duration<double>(t1 - t0).count();
      state.SetIterationTime(seconds);
      ms.push_back(seconds * 1000.0);
    }
  }
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
  zav::set_autostart_store_for_testing(nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);
}
void BM_PrintTicketNative_NetworkDriver(benchmark::State& state) { run_prints(state, true); }
void BM_PrintTicketNative_StationShare(benchmark::State& state) { run_prints(state, false); }
BENCHMARK(BM_PrintTicketNative_NetworkDriver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_PrintTicketNative_StationShare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace
