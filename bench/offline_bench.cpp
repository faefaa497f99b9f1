// Cost of storing one offline ticket (read, number, write to a temporary file,
// flush, rename, flush the folder) with 0, 1,000 and 5,000 tickets already stored,
// and of signing a full upload batch of 500 tickets.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/offline_manager.h"
#include "core/json_text.h"
#include "platform/crypto.h"

namespace {

namespace fs = std::filesystem;
using zav::OfflineManager;
using zav::OfflineTicketRequest;
using zav::ordered_json;

ordered_json make_tickets(int n) {
  ordered_json out = ordered_json::array();
  for (int i = 1; i <= n; ++i) {
    ordered_json r;
    r["local_id"] = zav::platform::uuid4();
    r["org_code"] = "UBND-Q1";
    r["category_id"] = "c8a1f0e2";
    r["category_prefix"] = "A";
    r["ticket_number"] = zav::offline_ticket_number("A", "KIOSK-03", i);
    r["sequence_number"] = i;
    r["citizen_name"] = "Nguyễn Thị Minh Khai";
    r["priority_type"] = "NORMAL";
    r["citizen_id_hash"] = nullptr;
    r["citizen_birth_year"] = 1980 + i % 40;
    r["device_code"] = "KIOSK-03";
    r["created_at"] = "2026-01-05T08:30:00.123456+00:00";
    r["synced"] = false;
    out.push_back(r);
  }
  return out;
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

fs::path bench_dir() {
  std::string name = "zav-offline-bench-";
  name += zav::platform::uuid4().substr(0, 8);
  return fs::temp_directory_path() / name;
}

OfflineTicketRequest bench_request() {
  OfflineTicketRequest req;
  req.category_prefix = std::string(1, 'A');
  req.citizen_name = std::string("Trần Văn Bình");
  req.device_code = std::string("KIOSK-03");
  return req;
}

// Issuing one ticket with `stored` tickets in the file, as a kiosk does it in a row:
// the store already knows the file from its previous issue. The file grows by one
// ticket per iteration (a few dozen at most, small against 1,000 and 5,000).
void BM_IssueOfflineTicket(benchmark::State& state) {
  fs::path dir = bench_dir();
  {
    OfflineManager store(dir.string());
    write_text(store.tickets_file(), zav::to_file_json(make_tickets(static_cast<int>(state.range(0)))));
    store.get_unsynced_tickets();
    const OfflineTicketRequest req = bench_request();
    for (auto _ : state) benchmark::DoNotOptimize(store.issue_offline_ticket(req));
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_IssueOfflineTicket)->Arg(0)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same after the file was changed behind the store's back (another process):
// the file is read and parsed again. It is put back to `stored` tickets before
// every issue, outside the timing.
void BM_IssueOfflineTicketAfterOutsideChange(benchmark::State& state) {
  fs::path dir = bench_dir();
  {
    OfflineManager store(dir.string());
    const std::string base = zav::to_file_json(make_tickets(static_cast<int>(state.range(0))));
    const OfflineTicketRequest req = bench_request();
    for (auto _ : state) {
      state.PauseTiming();
      write_text(store.tickets_file(), base);
      state.ResumeTiming();
      benchmark::DoNotOptimize(store.issue_offline_ticket(req));
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_IssueOfflineTicketAfterOutsideChange)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TicketFileRoundTrip(benchmark::State& state) {
  const std::string text = zav::to_file_json(make_tickets(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    ordered_json records = zav::parse_json(text);
    records.push_back(records.empty() ? ordered_json::object() : records.back());
    benchmark::DoNotOptimize(zav::to_file_json(records));
  }
}
BENCHMARK(BM_TicketFileRoundTrip)->Arg(0)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_SignBatch500(benchmark::State& state) {
  const ordered_json batch = make_tickets(500);
  const std::string batch_id = zav::platform::uuid4();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zav::sign_offline_batch("UBND-Q1", batch_id, "KIOSK-03", batch, "device-token-123"));
  }
}
BENCHMARK(BM_SignBatch500)->Unit(benchmark::kMillisecond);

}  // namespace
