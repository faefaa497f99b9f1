#include "agent/offline_manager.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "agent/agent_paths.h"
#include "core/result.h"
#include "core/text.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/unicode.h"

namespace zav {
namespace fs = std::filesystem;

namespace {

const char* const kNothingToSync = "Không có vé nào cần đồng bộ";
const char* const kServerRefusal = "Lỗi đồng bộ từ máy chủ";
const char* const kAlreadyRecorded = "Batch đã được ghi nhận trước đó (409 Conflict handled)";

// Reads a JSON array file. Missing, unparsable and non-array files read as []. A
// file that exists but cannot be read reads as [] too when lenient (and *readable
// is cleared); otherwise the error goes on, so that a read-modify-write never
// replaces tickets it could not see.
ordered_json read_array(const std::string& path, bool lenient, bool* readable = nullptr) {
  if (readable) *readable = true;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (!ec) return ordered_json::array();
    if (!lenient) throw std::runtime_error("Không đọc được " + path + ": " + ec.message());
    if (readable) *readable = false;
    return ordered_json::array();
  }
  std::string text;
  try {
    text = platform::read_file(path);
  } catch (const std::exception&) {
    if (!lenient) throw;
    if (readable) *readable = false;
    return ordered_json::array();
  }
  try {
    ordered_json v = parse_json(text);
    if (v.is_array()) return v;
  } catch (const std::exception&) {
  }
  return ordered_json::array();
}

// File form with the platform's line ends; text uses "\n".
void write_text_atomic(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::string tmp = path + ".tmp_" + platform::uuid4().substr(0, 8);
  platform::write_file_atomic_via(path, tmp, platform::is_windows() ? replace_all(text, "\n", "\r\n") : text);
}

void write_json_file(const std::string& path, const ordered_json& value) { write_text_atomic(path, to_file_json(value)); }

// The file form of records plus one more record, built from the file form of
// records without serialising them again (an issue then costs the same whatever
// the number of stored tickets). Equal to to_file_json of the longer array.
std::string append_file_form(const std::string& text, bool empty, const std::string& record_text) {
  std::string item = "  " + replace_all(record_text, "\n", "\n  ");
  if (empty) return "[\n" + item + "\n]";
  std::string out;
  out.reserve(text.size() + item.size() + 4);
  out.append(text, 0, text.size() - 2);  // without the closing "\n]"
  out += ",\n";
  out += item;
  out += "\n]";
  return out;
}

bool is_synced(const ordered_json& record) {
  auto it = record.find("synced");
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

std::string normalise_device_code(const std::string& device_code) {
  return platform::to_upper(trim(device_code.empty() ? OFFLINE_DEFAULT_DEVICE_CODE : device_code));
}

std::string local_id_of(const ordered_json& record) {
  if (!record.is_object()) return {};
  auto it = record.find("local_id");
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Keeps the records whose local_id is not in ids.
ordered_json without_ids(const ordered_json& records, const std::set<std::string>& ids) {
  ordered_json kept = ordered_json::array();
  for (const auto& r : records) {
    if (ids.count(local_id_of(r))) continue;
    kept.push_back(r);
  }
  return kept;
}

}  // namespace

// One per data folder for the whole process, shared by every store object on it.
// The parsed ticket file is kept with the stamp of the file it came from and used
// as long as the file has that stamp.
struct OfflineManager::Shared {
  std::mutex mu;
  bool cached = false;
  platform::FileStamp stamp;
  ordered_json records = ordered_json::array();
  std::string text = "[]";  // to_file_json(records)

  // The table is never freed: store objects and the workers using them may
  // outlive static destruction at exit.
  static Shared& of(const std::string& dir) {
    static auto* table_mu = new std::mutex;
    static auto* table = new std::map<std::string, std::unique_ptr<Shared>>;
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    if (ec) key = fs::absolute(dir).lexically_normal();
    std::string k = key.string();
    while (k.size() > 1 && k.back() == '/') k.pop_back();
    std::lock_guard lock(*table_mu);
    auto& slot = (*table)[k];
    if (!slot) slot = std::make_unique<Shared>();
    return *slot;
  }
};

std::string default_offline_data_dir() {
  // On systems without LOCALAPPDATA the per-user data folder of the platform plays
  // its part, so the station and the agent still meet in one folder.
  std::string base;
  if (auto v = platform::get_env("LOCALAPPDATA"); v && !v->empty()) {
    base = *v;
  } else {
    base = platform::profile_bases().primary;
  }
  if (!base.empty()) return (fs::path(base) / "ZAV_Kiosk_Station_Data" / "offline_data").string();
  return (fs::path(agent_module_dir()) / "data").string();
}

std::string format_offline_created_at(Clock::wall_time t) {
  using namespace std::chrono;
  auto us = floor<microseconds>(t);
  auto day = floor<days>(us);
  year_month_day ymd{day};
  hh_mm_ss hms{us - day};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string out = buf;
  if (auto frac = hms.subseconds().count(); frac != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(frac));
    out += buf;
  }
  return out + "+00:00";
}

std::string offline_ticket_number(const std::string& prefix, const std::string& device_code, std::int64_t sequence) {
  char seq[32];
  std::snprintf(seq, sizeof seq, "%03lld", static_cast<long long>(sequence));
  if (device_code.empty() || device_code == "KIOSK-01" || device_code == "KIOSK" || device_code == "DEFAULT") {
    return prefix + "-OFF-" + seq;
  }
  std::string tag;
  if (auto dash = device_code.rfind('-'); dash != std::string::npos) {
    tag = device_code.substr(dash + 1);
  } else {
    std::u32string cps = utf8_to_u32(device_code);
    tag = u32_to_utf8(cps.substr(cps.size() >= 2 ? cps.size() - 2 : 0));
  }
  return prefix + "-OFF" + tag + "-" + seq;
}

std::string sign_offline_batch(const std::string& org_id, const std::string& batch_id, const std::string& device_code,
                               const ordered_json& tickets, const std::string& device_token) {
  if (device_token.empty()) return {};
  std::string message = org_id + "|" + batch_id + "|" + device_code + "|" + to_canonical_json(tickets);
  return platform::hmac_sha256_hex(device_token, message);
}

OfflineManager::OfflineManager(const std::optional<std::string>& data_dir, Clock& clock) : clock_(&clock) {
  std::string dir = data_dir && !data_dir->empty() ? *data_dir : default_offline_data_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    dir = (fs::path(platform::temp_dir()) / "zav_kiosk_offline_data").string();
    ec.clear();
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
      throw std::runtime_error("Không thể tạo thư mục dữ liệu ngoại tuyến: " + dir +
                               (ec ? ": " + ec.message() : std::string()));
    }
  }
  data_dir_ = dir;
  tickets_file_ = (fs::path(dir) / OFFLINE_TICKETS_FILE).string();
  categories_file_ = (fs::path(dir) / OFFLINE_CATEGORIES_FILE).string();
  shared_ = &Shared::of(dir);

  std::lock_guard lock(shared_->mu);
  for (const auto* path : {&tickets_file_, &categories_file_}) {
    std::error_code exists_ec;
    if (!fs::exists(*path, exists_ec) && !exists_ec) write_json_file(*path, ordered_json::array());
  }
}

const ordered_json& OfflineManager::load_tickets(bool lenient) const {
  Shared& sh = *shared_;
  auto stamp = platform::file_stamp(tickets_file_);
  if (sh.cached && stamp && *stamp == sh.stamp) return sh.records;
  sh.cached = false;
  bool readable = true;
  sh.records = read_array(tickets_file_, lenient, &readable);
  sh.text = to_file_json(sh.records);
  // Stamped before reading: a change in between only costs one more read. A file
  // that could not be read is not remembered as empty.
  if (stamp && readable) {
    sh.stamp = *stamp;
    sh.cached = true;
  }
  return sh.records;
}

void OfflineManager::store_tickets(ordered_json records, std::string text) {
  write_text_atomic(tickets_file_, text);
  Shared& sh = *shared_;
  sh.records = std::move(records);
  remember_tickets(std::move(text));
}

void OfflineManager::remember_tickets(std::string text) {
  Shared& sh = *shared_;
  sh.text = std::move(text);
  auto stamp = platform::file_stamp(tickets_file_);
  sh.cached = stamp.has_value();
  if (stamp) sh.stamp = *stamp;
}

ordered_json OfflineManager::issue_offline_ticket(const OfflineTicketRequest& request) {
  std::lock_guard lock(shared_->mu);
  const ordered_json& tickets = load_tickets(/*lenient=*/false);

  // Numbered after the highest number still stored rather than after the count of
  // records: once an upload confirms only part of the file, the count would hand
  // out a number that an unconfirmed ticket still carries.
  std::int64_t highest = 0;
  for (const auto& r : tickets) {
    if (!r.is_object()) continue;
    auto it = r.find("sequence_number");
    if (it != r.end() && it->is_number_integer()) highest = std::max(highest, it->get<std::int64_t>());
  }
  const std::int64_t sequence = highest + 1;

  const std::string prefix = trim(request.category_prefix.empty() ? "A" : request.category_prefix);
  const std::string device_code = normalise_device_code(request.device_code);

  ordered_json record;
  record["local_id"] = platform::uuid4();
  record["org_code"] = request.org_code;
  record["category_id"] = request.category_id;
  record["category_prefix"] = prefix;
  record["ticket_number"] = offline_ticket_number(prefix, device_code, sequence);
  record["sequence_number"] = sequence;
  record["citizen_name"] = request.citizen_name;
  record["priority_type"] = request.priority_type;
  record["citizen_id_hash"] = request.citizen_id_hash;
  record["citizen_birth_year"] = request.citizen_birth_year;
  record["device_code"] = device_code;
  record["created_at"] = format_offline_created_at(clock_->wall_now());
  record["synced"] = false;

  // The record as it reads back from the file (text that is not valid UTF-8 is
  // written with replacement characters), so the caller and later uploads see
  // what is stored.
  const std::string record_text = to_file_json(record);
  ordered_json stored = parse_json(record_text);
  std::string text = append_file_form(shared_->text, tickets.empty(), record_text);
  write_text_atomic(tickets_file_, text);
  shared_->records.push_back(stored);  // tickets is this array: no copy of the stored ones
  remember_tickets(std::move(text));
  return stored;
}

ordered_json OfflineManager::get_unsynced_tickets() const {
  std::lock_guard lock(shared_->mu);
  ordered_json out = ordered_json::array();
  for (const auto& r : load_tickets(/*lenient=*/true)) {
    if (r.is_object() && !is_synced(r)) out.push_back(r);
  }
  return out;
}

ordered_json OfflineManager::sync_to_backend(const std::string& backend_url, const std::string& org_id,
                                             const std::string& device_code, const std::string& device_token) {
  try {
    std::lock_guard lock(shared_->mu);
    return sync_locked(backend_url, org_id, device_code, device_token);
  } catch (const std::exception& e) {
    return failure_record(e.what());
  } catch (...) {
    return failure_record("unknown error");
  }
}

ordered_json OfflineManager::sync_locked(const std::string& backend_url, const std::string& org_id,
                                         const std::string& device_code, const std::string& device_token) {
  ordered_json batch = ordered_json::array();
  for (const auto& r : load_tickets(/*lenient=*/false)) {
    if (!r.is_object() || is_synced(r)) continue;
    if (batch.size() == OFFLINE_SYNC_BATCH_SIZE) break;
    batch.push_back(r);
  }
  if (batch.empty()) {
    ordered_json r;
    r["success"] = true;
    r["synced_count"] = 0;
    r["message"] = kNothingToSync;
    return r;
  }
  std::set<std::string> batch_ids;
  for (const auto& r : batch) batch_ids.insert(local_id_of(r));

  const std::string batch_id = platform::uuid4();
  const std::string device = normalise_device_code(device_code);
  ordered_json body;
  body["organization_id"] = org_id;
  body["device_code"] = device;
  body["device_token"] = device_token;
  body["batch_id"] = batch_id;
  body["signature"] = sign_offline_batch(org_id, batch_id, device, batch, device_token);
  body["tickets"] = batch;

  platform::HttpRequest request;
  request.method = "POST";
  request.url = rstrip_char(backend_url, '/') + OFFLINE_SYNC_PATH;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = to_wire_json(body);
  request.timeout_seconds = OFFLINE_SYNC_TIMEOUT_SECONDS;
  platform::HttpResponse response = platform::http_request(request);

  if (response.status == 200 || response.status == 201) {
    ordered_json answer = ordered_json::object();
    try {
      ordered_json parsed = parse_json(response.body);
      if (parsed.is_object()) answer = std::move(parsed);
    } catch (const std::exception&) {
    }
    if (auto it = answer.find("success"); it != answer.end() && it->is_boolean() && !it->get<bool>()) {
      ordered_json r;
      r["success"] = false;
      auto err = answer.find("error");
      r["error"] = err != answer.end() && !err->is_null() ? *err : ordered_json(kServerRefusal);
      r["response"] = answer;
      return r;
    }
    // An empty or missing list confirms the whole batch. A list in an unexpected
    // form confirms only the ids it carries, never the whole batch.
    std::set<std::string> confirmed;
    bool listed = false;
    if (auto it = answer.find("synced_local_ids"); it != answer.end()) {
      const ordered_json& ids = *it;
      listed = !(ids.is_null() || (ids.is_boolean() && !ids.get<bool>()) || (ids.is_number() && ids == 0) ||
                 (ids.is_string() && ids.get_ref<const std::string&>().empty()) ||
                 ((ids.is_array() || ids.is_object()) && ids.empty()));
      if (ids.is_array()) {
        for (const auto& id : ids) {
          if (id.is_string()) confirmed.insert(id.get<std::string>());
        }
      } else if (ids.is_object()) {
        for (auto k = ids.begin(); k != ids.end(); ++k) confirmed.insert(k.key());
      }
    }
    // Read again: the confirmation applies to the file as it is now.
    ordered_json kept = without_ids(load_tickets(/*lenient=*/false), listed ? confirmed : batch_ids);
    const std::size_t remaining = kept.size();
    std::string text = to_file_json(kept);
    store_tickets(std::move(kept), std::move(text));
    ordered_json r;
    r["success"] = true;
    auto count = answer.find("synced_count");
    r["synced_count"] = count != answer.end() ? *count : ordered_json(batch.size());
    r["remaining_count"] = remaining;
    r["response"] = answer;
    return r;
  }
  if (response.status == 409) {
    ordered_json kept = without_ids(load_tickets(/*lenient=*/false), batch_ids);
    const std::size_t remaining = kept.size();
    std::string text = to_file_json(kept);
    store_tickets(std::move(kept), std::move(text));
    ordered_json r;
    r["success"] = true;
    r["synced_count"] = batch.size();
    r["remaining_count"] = remaining;
    r["note"] = kAlreadyRecorded;
    return r;
  }
  return failure_record("HTTP " + std::to_string(response.status) + ": " + response.body);
}

void OfflineManager::cache_categories(const ordered_json& categories) {
  std::lock_guard lock(shared_->mu);
  write_json_file(categories_file_, categories);
}

ordered_json OfflineManager::get_cached_categories() const {
  std::lock_guard lock(shared_->mu);
  return read_array(categories_file_, /*lenient=*/true);
}

}  // namespace zav
