// The named backend operations of ZavApiClient. Each builds its endpoint and body
// (members in the order written here) and goes through _request.
#include <stdexcept>

#include "core/text.h"
#include "desktop_apps/common/api_client.h"
#include "platform/env.h"

namespace zav {
namespace {

// The portal calls wait on a government site behind the backend, hence the longer limits.
constexpr double kMojLoginTimeout = 45.0;
// Each value is passed as _request's timeout and so replaces the 10 s default.
constexpr double kMojShortTimeout = 15.0;
constexpr double kMojDossiersTimeout = 60.0;
constexpr double kMojCallTimeout = 20.0;
constexpr double kMojInitPaymentTimeout = 35.0;

// A fresh {} rather than null, so _request always sends a body, "{}" at the least, for operations
// built on it.
ordered_json object() { return ordered_json::object(); }

// The id is added only when clean_ticket_id accepts it: " 42 " becomes "42", while "undefined" or
// the number 42 leave the body as {}.
ordered_json ticket_body(const ordered_json& ticket_id) {
  ordered_json body = object();
  if (auto id = clean_ticket_id(ticket_id)) body["ticket_id"] = *id;
  return body;
}

// The argument when it is non-empty, else the environment variable, else "".
std::string argument_or_env(const std::optional<std::string>& argument, const char* variable) {
  // The fallback is taken only for a missing or empty argument; an argument of spaces is used as
  // is and may trim to "".
  if (argument && !argument->empty()) return *argument;
  if (auto value = platform::get_env(variable); value && !value->empty()) return *value;
  return {};
}

// Null gives nullopt; any other non-text, such as 12345, gives its JSON text "12345".
std::optional<std::string> token_from(const ordered_json& value) {
  if (value.is_null()) return std::nullopt;
  return value.is_string() ? value.get<std::string>() : to_wire_json(value, false);
}

}  // namespace

// ---- Kiosk ----

ordered_json ZavApiClient::get_kiosk_config(const std::string& org_code, const std::string& device_code) {
  // The org code is encoded with no extra kept characters, so "/" becomes "%2F"; the device code
  // keeps "/" through the default.
  if (org_code.empty()) throw std::invalid_argument("Mã cơ quan (org_code) là bắt buộc");
  std::string endpoint = "/api/v1/orgs/" + percent_encode(org_code, "") + "/config/";
  if (!device_code.empty()) endpoint += "?device=" + percent_encode(device_code);
  return _request("GET", endpoint);
}

ordered_json ZavApiClient::issue_kiosk_ticket(const ordered_json& org_id, const ordered_json& category_id,
                                              const std::string& priority_type, const std::string& device_code,
                                              const std::optional<std::string>& citizen_name,
                                              const std::optional<std::string>& citizen_id) {
  // Both ids go into the body as given, whatever their JSON type; the citizen members are added
  // only when non-empty.
  ordered_json body = object();
  body["organization_id"] = org_id;
  body["category_id"] = category_id;
  body["priority_type"] = priority_type;
  body["device_code"] = device_code;
  if (citizen_name && !citizen_name->empty()) body["citizen_name"] = *citizen_name;
  if (citizen_id && !citizen_id->empty()) body["citizen_identity_masked"] = *citizen_id;
  return _request("POST", "/api/v1/kiosk/issue-ticket/", body);
}

// ---- Officer session ----

ordered_json ZavApiClient::officer_login(const std::optional<std::string>& username,
                                         const std::optional<std::string>& password) {
  // Trimming comes after the fallback: a username of "  " does not fall back to the environment,
  // trims to "" and throws below.
  const std::string user = trim(argument_or_env(username, "OFFICER_DEFAULT_USER"));
  // The password is a secret: it goes into the request body and nowhere else.
  const std::string pass = trim(argument_or_env(password, "OFFICER_DEFAULT_PASS"));
  if (user.empty() || pass.empty()) {
    throw std::invalid_argument("Vui lòng nhập đầy đủ tên đăng nhập và mật khẩu cán bộ");
  }
  ordered_json body = object();
  body["username"] = user;
  body["password"] = pass;
  // The endpoint names "login", so a 401 here never triggers a renewal.
  ordered_json answer = _request("POST", "/api/v1/auth/login/", body);

  // "access" is preferred over "token". The refresh token is taken from this answer or reset, so
  // an earlier one never survives a login; with neither key, both tokens stay as they were.
  if (answer.is_object()) {
    for (const char* key : {"access", "token"}) {
      auto it = answer.find(key);
      if (it == answer.end() || !json_truthy(*it)) continue;
      access_token_ = token_from(*it);
      auto refresh = answer.find("refresh");
      refresh_token_ = refresh == answer.end() ? std::nullopt : token_from(*refresh);
      break;
    }
  }
  return answer;
}

ordered_json ZavApiClient::get_current_user() { return _request("GET", "/api/v1/auth/me/"); }

ordered_json ZavApiClient::update_profile(const ordered_json& payload) {
  return _request("PUT", "/api/v1/auth/me/", payload);
}

// Both server calls carry the current bearer token and run before the tokens are dropped; they are
// sent without a body.
void ZavApiClient::logout() {
  if (access_token_) {
    // Ends the officer's shift, then the session; neither may keep the program
    // from forgetting the tokens.
    try {
      _request("POST", "/api/v1/officer/checkout/");
    } catch (...) {
    }
    try {
      _request("POST", "/api/v1/auth/logout/");
    } catch (...) {
    }
  }
  access_token_.reset();
  refresh_token_.reset();
  etag_cache_.clear();
}

// ---- Counter and tickets ----

ordered_json ZavApiClient::get_officer_counter_state() { return _request("GET", "/api/v1/officer/my-counter/"); }

ordered_json ZavApiClient::call_next_ticket(const ordered_json& ticket_id) {
  return _request("POST", "/api/v1/officer/call-next/", ticket_body(ticket_id));
}

ordered_json ZavApiClient::recall_current_ticket(const ordered_json& ticket_id) {
  return _request("POST", "/api/v1/officer/recall/", ticket_body(ticket_id));
}

// Unlike call_next_ticket and recall_current_ticket, the id is sent as given, without cleaning.
ordered_json ZavApiClient::skip_ticket(const ordered_json& ticket_id) {
  ordered_json body = object();
  body["ticket_id"] = ticket_id;
  return _request("POST", "/api/v1/officer/skip/", body);
}

ordered_json ZavApiClient::finish_ticket(const ordered_json& ticket_id) {
  ordered_json body = object();
  body["ticket_id"] = ticket_id;
  return _request("POST", "/api/v1/officer/finish/", body);
}

ordered_json ZavApiClient::toggle_pause_counter(bool is_paused) {
  ordered_json body = object();
  body["is_paused"] = is_paused;
  return _request("POST", "/api/v1/officer/toggle-pause/", body);
}

ordered_json ZavApiClient::transfer_ticket(const ordered_json& ticket_id, const ordered_json& target_counter_id) {
  ordered_json body = object();
  body["target_counter_id"] = target_counter_id;
  // An array becomes "ticket_ids"; any other value, even null, becomes "ticket_id".
  if (ticket_id.is_array()) {
    body["ticket_ids"] = ticket_id;
  } else {
    body["ticket_id"] = ticket_id;
  }
  return _request("POST", "/api/v1/officer/transfer-counter/", body);
}

ordered_json ZavApiClient::select_counter(const ordered_json& counter_id) {
  ordered_json body = object();
  body["counter_id"] = counter_id;
  return _request("POST", "/api/v1/officer/select-counter/", body);
}

// "action" is always sent; each id only when json_truthy, so null ids leave the body as just the
// action.
ordered_json ZavApiClient::toggle_rating(const ordered_json& ticket_id, const ordered_json& counter_id,
                                         const std::string& action) {
  ordered_json body = object();
  body["action"] = action;
  if (json_truthy(ticket_id)) body["ticket_id"] = ticket_id;
  if (json_truthy(counter_id)) body["counter_id"] = counter_id;
  return _request("POST", "/api/v1/officer/toggle-rating/", body);
}

// ---- Justice ministry one-stop portal ----

ordered_json ZavApiClient::moj_login(const std::string& username, const std::string& password) {
  ordered_json body = object();
  body["username"] = username;
  body["password"] = password;
  return _request("POST", "/api/v1/officer/moj/login/", body, kMojLoginTimeout);
}

ordered_json ZavApiClient::moj_get_status() {
  return _request("GET", "/api/v1/officer/moj/status/", nullptr, kMojShortTimeout);
}

ordered_json ZavApiClient::moj_logout() {
  return _request("POST", "/api/v1/officer/moj/logout/", nullptr, kMojShortTimeout);
}

ordered_json ZavApiClient::moj_get_dossiers(bool force_refresh, long long max_pages) {
  // max_pages is written as a decimal number; as a GET, the query is part of the cache key, so
  // forced and normal listings keep separate entity tags.
  std::string endpoint = "/api/v1/officer/moj/dossiers/?only_unpaid=true&max_pages=" + std::to_string(max_pages);
  if (force_refresh) endpoint += "&force_refresh=true";
  return _request("GET", endpoint, nullptr, kMojDossiersTimeout);
}

ordered_json ZavApiClient::moj_call_citizen(const std::string& citizen_name, const std::string& counter_code,
                                            const std::string& counter_name) {
  // All three members are sent, even when empty.
  ordered_json body = object();
  body["citizen_name"] = citizen_name;
  body["counter_code"] = counter_code;
  body["counter_name"] = counter_name;
  return _request("POST", "/api/v1/officer/moj/call-citizen/", body, kMojCallTimeout);
}

ordered_json ZavApiClient::moj_init_payment(const MojInitPayment& args) {
  ordered_json body = object();
  body["dossier_code"] = args.dossier_code;
  body["detail_url"] = args.detail_url;
  body["fee_amount"] = args.fee_amount;
  body["citizen_name"] = args.citizen_name;
  body["procedure_name"] = args.procedure_name;
  body["counter_code"] = args.counter_code;
  body["qr_image_url"] = args.qr_image_url;
  body["transaction_id"] = args.transaction_id;
  body["expires_in"] = args.expires_in;
  body["expires_at"] = args.expires_at;
  body["payment_provider"] = args.payment_provider;
  body["provider"] = args.payment_provider;  // the same value under both names
  // A lephi_id of 0 is treated like no value and left out.
  if (args.lephi_id && *args.lephi_id != 0) body["lephi_id"] = *args.lephi_id;
  return _request("POST", "/api/v1/officer/moj/init-payment/", body, kMojInitPaymentTimeout);
}

ordered_json ZavApiClient::moj_close_payment(const std::string& counter_code, const std::string& dossier_code,
                                             const std::string& status) {
  ordered_json body = object();
  body["counter_code"] = counter_code;
  body["dossier_code"] = dossier_code;
  body["status"] = status;
  return _request("POST", "/api/v1/officer/moj/close-payment/", body, kMojShortTimeout);
}

ordered_json ZavApiClient::moj_payment_callback(const std::string& transaction_id, const std::string& status,
                                                const std::string& dossier_code, const ordered_json& ticket_id,
                                                const ordered_json& raw) {
  // raw is sent as {} when it is not json_truthy. A ticket id of "" (the default) trims to nothing
  // and is omitted; a number 7 is sent as the text "7".
  ordered_json body = object();
  body["transaction_id"] = transaction_id;
  body["status"] = status;
  body["dossier_code"] = dossier_code;
  body["raw"] = json_truthy(raw) ? raw : object();
  if (!ticket_id.is_null()) {
    std::string id = trim(ticket_id.is_string() ? ticket_id.get<std::string>() : to_wire_json(ticket_id, false));
    if (!id.empty()) body["ticket_id"] = id;
  }
  return _request("POST", "/api/v1/officer/moj/payment-callback/", body, kMojShortTimeout);
}

ordered_json ZavApiClient::moj_check_payment(const std::string& transaction_id, const std::string& dossier_code,
                                             const std::string& counter_code,
                                             const std::optional<long long>& lephi_id) {
  // transaction_id is always in the query, even when empty. Unlike moj_init_payment, any set
  // lephi_id, 0 included, is added here.
  std::string endpoint = "/api/v1/officer/moj/check-payment/?transaction_id=" + percent_encode(transaction_id);
  if (!dossier_code.empty()) endpoint += "&dossier_code=" + percent_encode(dossier_code);
  if (!counter_code.empty()) endpoint += "&counter_code=" + percent_encode(counter_code);
  if (lephi_id) endpoint += "&lephi_id=" + std::to_string(*lephi_id);
  return _request("GET", endpoint, nullptr, kMojShortTimeout);
}

}  // namespace zav
