#pragma once
// The offline ticket store: tickets issued while the server is unreachable are
// numbered locally, kept in offline_tickets.json until the backend confirms them,
// and uploaded in signed batches. The same folder keeps a cache of categories.
//
// Every store object working on one data folder in this process shares one lock,
// so the station's and the agent's objects never interleave their file updates.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json_text.h"

namespace zav {

inline constexpr const char* OFFLINE_TICKETS_FILE = "offline_tickets.json";
inline constexpr const char* OFFLINE_CATEGORIES_FILE = "categories_cache.json";
inline constexpr const char* OFFLINE_DEFAULT_CITIZEN_NAME = "Khách ngoại tuyến";
inline constexpr const char* OFFLINE_DEFAULT_DEVICE_CODE = "KIOSK-01";
inline constexpr const char* OFFLINE_SYNC_PATH = "/api/v1/tickets/batch-sync-offline/";
inline constexpr std::size_t OFFLINE_SYNC_BATCH_SIZE = 500;
inline constexpr double OFFLINE_SYNC_TIMEOUT_SECONDS = 10.0;

// What a new ticket is made of. Values left at their defaults are stored as the
// record's defaults; json members are stored as passed.
struct OfflineTicketRequest {
  ordered_json category_id = nullptr;
  std::string category_prefix;  // empty: "A"; trimmed
  std::string citizen_name = OFFLINE_DEFAULT_CITIZEN_NAME;
  std::string priority_type = "NORMAL";
  ordered_json citizen_id_hash = nullptr;
  ordered_json citizen_birth_year = nullptr;
  ordered_json org_code = nullptr;
  std::string device_code;  // empty: "KIOSK-01"; trimmed and upper-cased
};

class OfflineManager {
 public:
  // Uses data_dir, or the default folder when it is empty or absent. When the folder
  // cannot be created the store moves to "zav_kiosk_offline_data" in the temporary
  // folder; throws std::runtime_error when that fails too, or when the two files
  // cannot be created.
  explicit OfflineManager(const std::optional<std::string>& data_dir = std::nullopt, Clock& clock = system_clock());

  OfflineManager(const OfflineManager&) = delete;
  OfflineManager& operator=(const OfflineManager&) = delete;

  const std::string& data_dir() const { return data_dir_; }
  const std::string& tickets_file() const { return tickets_file_; }
  const std::string& categories_file() const { return categories_file_; }

  // Numbers, stores and returns a new ticket record. Throws std::runtime_error
  // (or std::filesystem::filesystem_error) when the ticket file cannot be read or
  // replaced; the file is then left as it was.
  ordered_json issue_offline_ticket(const OfflineTicketRequest& request);

  // The stored records not marked synced, oldest first. An unreadable file reads as [].
  ordered_json get_unsynced_tickets() const;

  // Uploads the first batch of unsynced tickets and returns the upload result
  // record. Never throws. Holds the folder's lock for the whole request.
  ordered_json sync_to_backend(const std::string& backend_url, const std::string& org_id,
                               const std::string& device_code = OFFLINE_DEFAULT_DEVICE_CODE,
                               const std::string& device_token = "");

  // Replaces the category cache with the given value; throws when it cannot be written.
  void cache_categories(const ordered_json& categories);
  // The cached categories; [] when missing or unreadable.
  ordered_json get_cached_categories() const;

 private:
  struct Shared;  // the lock and the parsed ticket file of one data folder

  // Under the lock: the ticket records as stored now.
  const ordered_json& load_tickets(bool lenient) const;
  // Under the lock: replaces the ticket file (text is the file form of records).
  void store_tickets(ordered_json records, std::string text);
  // Under the lock, after the file was written with text: keep it with the new stamp.
  void remember_tickets(std::string text);
  ordered_json sync_locked(const std::string& backend_url, const std::string& org_id, const std::string& device_code,
                           const std::string& device_token);

  std::string data_dir_;
  std::string tickets_file_;
  std::string categories_file_;
  Shared* shared_;
  Clock* clock_;
};

// The folder used when the caller names none: "offline_data" in the station's
// profile folder under the per-user application data folder (LOCALAPPDATA when
// set), else "data" in the agent's own folder.
std::string default_offline_data_dir();

// "2026-01-05T08:30:00.123456+00:00"; the fraction is left out when it is zero.
std::string format_offline_created_at(Clock::wall_time t);

// "{prefix}-OFF-{seq}" for the default device codes, else "{prefix}-OFF{tag}-{seq}";
// device_code is already trimmed and upper-cased.
std::string offline_ticket_number(const std::string& prefix, const std::string& device_code, std::int64_t sequence);

// HMAC-SHA256 hex of "{org_id}|{batch_id}|{device_code}|{canonical tickets}" keyed
// with the device token; empty when the token is empty.
std::string sign_offline_batch(const std::string& org_id, const std::string& batch_id, const std::string& device_code,
                               const ordered_json& tickets, const std::string& device_token);

}  // namespace zav
