// The station's and the agent's store objects on one folder, used from several
// threads at once while a backend confirms uploads in every way it can.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/offline_manager.h"
#include "core/json_text.h"
#include "support/http_server.h"
#include "support/test_env.h"

namespace zav {
namespace {

using testing::LocalHttpServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::TempDir;
using testing::read_text_file;

TEST(OfflineConcurrency, NoTicketLostOrDuplicated) {
  TempDir tmp("zav-offline-conc");
  // Two spellings of one folder, as the station and the agent may name it.
  OfflineManager station(tmp.str());
  OfflineManager agent(tmp.str() + "/./");

  // The backend keeps what it recorded; it answers in turn with a partial list,
  // no list, a conflict for a batch it "already has", and a server error.
  std::mutex mu;
  std::map<std::string, int> recorded;  // local_id -> times recorded
  int answer_no = 0;
  LocalHttpServer server;
  server.on("POST", "/api/v1/tickets/batch-sync-offline/", [&](const RecordedRequest& req) {
    ordered_json body = parse_json(req.body);
    std::lock_guard lock(mu);
    const int mode = answer_no++ % 4;
    if (mode == 3) return ScriptedResponse::json(500, "busy");
    // Mode 0 lists every other ticket of the batch; a one-ticket batch gets its
    // ticket listed, since an empty list would confirm the whole batch.
    ordered_json listed = ordered_json::array();
    const bool single = body["tickets"].size() == 1;
    bool odd = false;
    for (const auto& t : body["tickets"]) {
      std::string id = t["local_id"];
      if (mode == 0 && (odd = !odd) && !single) continue;
      ++recorded[id];
      listed.push_back(id);
    }
    if (mode == 0) return ScriptedResponse::json(200, ordered_json({{"synced_local_ids", listed}}).dump());
    if (mode == 1) return ScriptedResponse::json(201, "{}");
    return ScriptedResponse::json(409, "{}");
  });

  constexpr int kIssuers = 4;
  constexpr int kPerIssuer = 30;
  std::vector<std::vector<std::string>> issued(kIssuers);
  std::atomic<int> issuers_done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kIssuers; ++i) {
    threads.emplace_back([&, i] {
      OfflineManager& store = i % 2 ? agent : station;
      for (int n = 0; n < kPerIssuer; ++n) {
        OfflineTicketRequest req;
        req.category_prefix = i % 2 ? "B" : "A";
        issued[i].push_back(store.issue_offline_ticket(req)["local_id"]);
      }
      ++issuers_done;
    });
  }
  for (int u = 0; u < 2; ++u) {
    threads.emplace_back([&, u] {
      OfflineManager& store = u ? agent : station;
      while (issuers_done.load() < kIssuers) {
        store.sync_to_backend(server.base_url(), "ORG", "KIOSK-02", "tok");
        store.get_unsynced_tickets();
      }
    });
  }
  for (auto& t : threads) t.join();

  // No two stored tickets share a number or an id.
  ordered_json stored = parse_json(read_text_file(station.tickets_file()));
  std::set<std::string> numbers, stored_ids;
  for (const auto& r : stored) {
    EXPECT_TRUE(numbers.insert(r["ticket_number"].get<std::string>()).second) << r["ticket_number"];
    EXPECT_TRUE(stored_ids.insert(r["local_id"].get<std::string>()).second);
  }

  // Drain what is left, then the backend holds every issued ticket exactly once.
  for (int i = 0; i < 100 && !station.get_unsynced_tickets().empty(); ++i) {
    station.sync_to_backend(server.base_url(), "ORG", "KIOSK-02", "tok");
  }
  EXPECT_EQ(station.get_unsynced_tickets(), ordered_json::array());
  std::set<std::string> all_issued;
  for (const auto& list : issued) all_issued.insert(list.begin(), list.end());
  EXPECT_EQ(all_issued.size(), static_cast<std::size_t>(kIssuers * kPerIssuer));
  std::lock_guard lock(mu);
  EXPECT_EQ(recorded.size(), all_issued.size());
  for (const auto& id : all_issued) EXPECT_EQ(recorded[id], 1) << id;
}

}  // namespace
}  // namespace zav
