#pragma once
// The REST client through which the desktop programs talk to the ZAV backend,
// and the resolution of the backend's base URL.
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"
#include "platform/http_client.h"

namespace zav {

// The backend's base URL, without trailing "/":
//  1. the first non-empty of ZAV_BACKEND_URL, ZAV_SERVER_URL, ZAV_API_URL;
//  2. the first candidate file of the program (see backend_url_candidates) holding a
//     non-empty "backend_url" or else "server_url" text; files are read as plain
//     JSON, so a protected container yields nothing;
//  3. the default frontend server URL of the build.
// Reads only the environment and files; never throws.
std::string resolve_backend_url(const std::optional<std::string>& app_name = std::nullopt);

// The configuration files consulted for a program, in order.
std::vector<std::string> backend_url_candidates(const std::optional<std::string>& app_name);

// resolve_backend_url() as it stood when the program started.
extern const std::string BACKEND_URL;

// An HTTP error answer of the backend.
class ApiClientError : public std::runtime_error {
 public:
  // data: the error body when it was a JSON object; anything else is kept as {}.
  explicit ApiClientError(const std::string& message, int status_code = 0, ordered_json data = nullptr);
  int status_code() const { return status_code_; }
  const ordered_json& data() const { return data_; }

 private:
  int status_code_;
  ordered_json data_;
};

// Arguments of ZavApiClient::moj_init_payment, with the operation's defaults.
// Every member has an initialiser so that callers may name only what they set.
struct MojInitPayment {
  std::string dossier_code{};
  std::string detail_url{};
  long long fee_amount = 0;
  std::string citizen_name{};
  std::string procedure_name{};
  std::string counter_code{};
  std::string qr_image_url{};
  std::string transaction_id{};
  long long expires_in = 900;  // seconds
  std::string expires_at{};
  std::string payment_provider = "VNPAY";
  std::optional<long long> lephi_id{};  // sent only when set and not 0
};

// REST client of the backend: joins endpoints to the base URL, sends JSON, carries
// the bearer token, renews an expired token once with the refresh token, and uses
// conditional GET requests with entity tags.
//
// Operations return the parsed JSON answer. They throw ApiClientError for an HTTP
// error answer, std::runtime_error "Không thể kết nối máy chủ ZAV: ..." when the
// server cannot be reached, std::invalid_argument for arguments refused before any
// traffic, and let other failures (a read time-out, a success body that is not
// JSON) through unchanged.
//
// A client has no locks: its tokens and entity-tag cache change with every request,
// so it serves one thread at a time. Programs that share a client between threads
// must serialise the calls.
class ZavApiClient {
 public:
  using TokenCallback = std::function<void(const std::string& access, const std::string& refresh)>;
  using Transport = std::function<platform::HttpResponse(const platform::HttpRequest&)>;

  struct CachedAnswer {
    std::string etag;
    ordered_json data;
  };

  // An empty or missing base URL means resolve_backend_url(). Trailing "/" removed.
  explicit ZavApiClient(const std::optional<std::string>& base_url = std::nullopt);

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& access_token() const { return access_token_; }
  const std::optional<std::string>& refresh_token() const { return refresh_token_; }
  // Restores tokens kept from an earlier session.
  void set_tokens(std::optional<std::string> access, std::optional<std::string> refresh);
  // Called after a successful renewal with the new tokens, so the program can keep
  // them; an exception it throws is ignored.
  void set_on_token_refreshed(TokenCallback callback) { on_token_refreshed_ = std::move(callback); }
  // Replaces the HTTP transport (platform::http_request), e.g. to watch the requests.
  void set_transport(Transport transport) { transport_ = std::move(transport); }
  // Last entity tag and answer per GET endpoint key.
  const std::map<std::string, CachedAnswer>& etag_cache() const { return etag_cache_; }

  // The request routine behind every operation. data null: no body (a body is sent
  // for GET too). timeout <= 0 or missing: 10 s for connecting and for each wait.
  ordered_json _request(const std::string& method, const std::string& endpoint, const ordered_json& data = nullptr,
                        std::optional<double> timeout = std::nullopt, int retry_count = 0);
  ordered_json post(const std::string& endpoint, const ordered_json& data = nullptr,
                    std::optional<double> timeout = std::nullopt);
  ordered_json get(const std::string& endpoint, std::optional<double> timeout = std::nullopt);

  // Exchanges the refresh token for a new access token; false (tokens unchanged)
  // without a refresh token, on any error, or when the answer has no "access".
  bool _try_refresh_token();

  // ---- Kiosk ----
  ordered_json get_kiosk_config(const std::string& org_code, const std::string& device_code = "");
  ordered_json issue_kiosk_ticket(const ordered_json& org_id, const ordered_json& category_id,
                                  const std::string& priority_type = "NORMAL",
                                  const std::string& device_code = "KIOSK-01",
                                  const std::optional<std::string>& citizen_name = std::nullopt,
                                  const std::optional<std::string>& citizen_id = std::nullopt);

  // ---- Officer session ----
  // Missing or empty arguments fall back to OFFICER_DEFAULT_USER / OFFICER_DEFAULT_PASS.
  ordered_json officer_login(const std::optional<std::string>& username = std::nullopt,
                             const std::optional<std::string>& password = std::nullopt);
  ordered_json get_current_user();
  ordered_json update_profile(const ordered_json& payload);
  // Ends the shift and the session on the server when logged in (errors ignored);
  // always forgets the tokens and the cache.
  void logout();

  // ---- Counter and tickets ----
  ordered_json get_officer_counter_state();
  ordered_json call_next_ticket(const ordered_json& ticket_id = nullptr);
  ordered_json recall_current_ticket(const ordered_json& ticket_id = nullptr);
  ordered_json skip_ticket(const ordered_json& ticket_id);
  ordered_json finish_ticket(const ordered_json& ticket_id);
  ordered_json toggle_pause_counter(bool is_paused);
  // ticket_id: one id, or a list of ids.
  ordered_json transfer_ticket(const ordered_json& ticket_id, const ordered_json& target_counter_id);
  ordered_json select_counter(const ordered_json& counter_id);
  ordered_json toggle_rating(const ordered_json& ticket_id = nullptr, const ordered_json& counter_id = nullptr,
                             const std::string& action = "toggle");

  // ---- Justice ministry one-stop portal, relayed by the backend ----
  ordered_json moj_login(const std::string& username, const std::string& password);
  ordered_json moj_get_status();
  ordered_json moj_logout();
  ordered_json moj_get_dossiers(bool force_refresh = false, long long max_pages = 4);
  ordered_json moj_call_citizen(const std::string& citizen_name, const std::string& counter_code = "",
                                const std::string& counter_name = "");
  ordered_json moj_init_payment(const MojInitPayment& args);
  ordered_json moj_close_payment(const std::string& counter_code = "", const std::string& dossier_code = "",
                                 const std::string& status = "CANCELLED");
  ordered_json moj_payment_callback(const std::string& transaction_id, const std::string& status = "PAID",
                                    const std::string& dossier_code = "", const ordered_json& ticket_id = "",
                                    const ordered_json& raw = nullptr);
  ordered_json moj_check_payment(const std::string& transaction_id, const std::string& dossier_code = "",
                                 const std::string& counter_code = "",
                                 const std::optional<long long>& lephi_id = std::nullopt);

 private:
  std::string base_url_;
  std::optional<std::string> access_token_;
  std::optional<std::string> refresh_token_;
  TokenCallback on_token_refreshed_;
  Transport transport_ = platform::http_request;
  std::map<std::string, CachedAnswer> etag_cache_;
};

// ---- Helpers of the client, exposed for their own use and for tests ----

// Percent-encodes the UTF-8 bytes of text (upper-case hex), leaving unreserved
// characters (letters, digits, "-._~") and the characters of safe as they are.
std::string percent_encode(std::string_view text, std::string_view safe = "/");

// The cache key of an endpoint: the text with "/" removed at both ends, query kept.
std::string endpoint_cache_key(std::string_view endpoint);

// The scheme of a URL in lower case ("" when the text has none).
std::string url_scheme(std::string_view url);

// The ApiClientError for an HTTP error answer with this status and body.
ApiClientError decode_api_error(int status, std::string_view body);

// The ticket id a page handed over, when it is a real one: a text that, trimmed, is
// non-empty, is not "null", "undefined" or "none" in any letter case, and does not
// begin with "[object" (what a page makes of a missing value or an object).
std::optional<std::string> clean_ticket_id(const ordered_json& value);

}  // namespace zav
