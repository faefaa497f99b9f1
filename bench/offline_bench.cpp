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
  OfflineTicketRequest req;
  req.category_id = "c8a1f0e2";
  req.category_prefix = "A";
  req.citizen_name = "Nguyễn Thị Minh Khai";
  req.org_code = "UBND-Q1";
  req.device_code = "KIOSK-03";
  ordered_json out = ordered_json::array();
  for (int i = 1; i <= n; ++i) {
    ordered_json r;
    r["local_id"] = zav::platform::uuid4();
    r["org_code"] = req.org_code;
    r["category_id"] = req.category_id;
    r["category_prefix"] = "A";
    r["ticket_number"] = zav::offline_ticket_number("A", "KIOSK-03", i);
    r["sequence_number"] = i;
    r["citizen_name"] = req.citizen_name;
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

// The file is put back to its starting size before every issue (outside the timing),
// so each measured issue sees exactly `stored` tickets.
void BM_IssueOfflineTicket(benchmark::State& state) {
  const int stored = static_cast<int>(state.range(0));
  std::string name = "zav-offline-bench-";
  name += zav::platform::uuid4().substr(0, 8);
  fs::path dir = fs::temp_directory_path() / name;
  {
    OfflineManager store(dir.string());
    const std::string base = zav::to_file_json(make_tickets(stored));
    OfflineTicketRequest req;
    req.category_prefix = "A";
    req.citizen_name = "Trần Văn Bình";
    req.device_code = "KIOSK-03";
    for (auto _ : state) {
      state.PauseTiming();
      write_text(store.tickets_file(), base);
      state.ResumeTiming();
      benchmark::DoNotOptimize(store.issue_offline_ticket(req));
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_IssueOfflineTicket)->Arg(0)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The in-memory part of one issue: parse the stored file and write it out again.
// The difference to BM_IssueOfflineTicket is the cost of the disk (two flushes).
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
