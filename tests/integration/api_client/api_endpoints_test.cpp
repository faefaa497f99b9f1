// Every named operation of the client: request line, query, body bytes and
// time-out as the server receives them; then login and logout token handling.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_apps/common/api_client.h"
#include "platform/http_client.h"
#include "support/http_server.h"
#include "support/test_env.h"

namespace zav {
namespace {
using testing::EnvGuard;
using testing::LocalHttpServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// One row per named client operation. target is the path plus query exactly as received, so the
// percent-encoding is checked byte for byte, and nullopt for body also means the request carries
// no non-zero Content-Length.
struct OperationCase {
  const char* name;
  std::function<void(ZavApiClient&)> call;
  std::string method;
  std::string target;               // path and query as sent
  std::optional<std::string> body;  // exact bytes; nullopt: no body
  double timeout;
};

// The same recording fixture as the core tests, so each operation's chosen time-out can be
// asserted.
class ApiEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client.set_transport([this](const platform::HttpRequest& r) {
      timeouts.push_back(r.timeout_seconds);
      return platform::http_request(r);
    });
  }
  // Answers every method on this exact path with a fixed 200 JSON object; the loop calls it once
  // per case.
  void answer_everything_on(const std::string& path) {
    server.on("*", path, ScriptedResponse::json(200, R"({"ok": true})"));
  }

  LocalHttpServer server;
  ZavApiClient client{server.base_url()};
  std::vector<double> timeouts;
};

// Rules the rows pin down. An org code is encoded as one path segment ("/" becomes %2F), while
// query values keep "/" but encode spaces and UTF-8 bytes. Id arguments keep their JSON type, and
// empty strings or 0 ids are left out. Time-outs are 10 for the core operations and 45, 15, 60, 20
// or 35 for the moj ones.
TEST_F(ApiEndpointsTest, EachOperationSendsItsRequest) {
  // Ticket-id quirks: call_next_ticket trims its id, sends {} for "undefined", "null", "[object
  // Object]", "None" and for a numeric id, yet finish_ticket keeps 42 as a number. A single
  // transfer id goes under ticket_id and a list under ticket_ids. moj_dossiers adds force_refresh
  // only when true.
  const OperationCase cases[] = {
      {"kiosk config with device", [](ZavApiClient& c) { c.get_kiosk_config("HCM01", "KIOSK 02"); }, "GET",
       "/api/v1/orgs/HCM01/config/?device=KIOSK%2002", std::nullopt, 10},
      {"kiosk config, org code as one segment", [](ZavApiClient& c) { c.get_kiosk_config("HCM/01"); }, "GET",
       "/api/v1/orgs/HCM%2F01/config/", std::nullopt, 10},
      {"kiosk config, device keeps /", [](ZavApiClient& c) { c.get_kiosk_config("HN", "Hà Nội/1"); }, "GET",
       "/api/v1/orgs/HN/config/?device=H%C3%A0%20N%E1%BB%99i/1", std::nullopt, 10},
      {"issue ticket with defaults", [](ZavApiClient& c) { c.issue_kiosk_ticket(1, 2); }, "POST",
       "/api/v1/kiosk/issue-ticket/",
       R"({"organization_id": 1, "category_id": 2, "priority_type": "NORMAL", "device_code": "KIOSK-01"})", 10},
      {"issue ticket for a citizen",
       [](ZavApiClient& c) { c.issue_kiosk_ticket("org", "cat", "PRIORITY", "K2", "Trần Văn A", "0012****789"); },
       "POST", "/api/v1/kiosk/issue-ticket/",
       R"({"organization_id": "org", "category_id": "cat", "priority_type": "PRIORITY", "device_code": "K2", )"
       R"("citizen_name": "Tr\u1ea7n V\u0103n A", "citizen_identity_masked": "0012****789"})",
       10},
      {"issue ticket, empty citizen values left out",
       [](ZavApiClient& c) { c.issue_kiosk_ticket("o", "c", "NORMAL", "K", "", ""); }, "POST",
       "/api/v1/kiosk/issue-ticket/",
       R"({"organization_id": "o", "category_id": "c", "priority_type": "NORMAL", "device_code": "K"})", 10},
      {"current user", [](ZavApiClient& c) { c.get_current_user(); }, "GET", "/api/v1/auth/me/", std::nullopt, 10},
      {"update profile", [](ZavApiClient& c) { c.update_profile(ordered_json{{"full_name", "Lê Thị C"}}); }, "PUT",
       "/api/v1/auth/me/", R"({"full_name": "L\u00ea Th\u1ecb C"})", 10},
      {"counter state", [](ZavApiClient& c) { c.get_officer_counter_state(); }, "GET", "/api/v1/officer/my-counter/",
       std::nullopt, 10},
      {"call next", [](ZavApiClient& c) { c.call_next_ticket(); }, "POST", "/api/v1/officer/call-next/", "{}", 10},
      {"call next, padded id", [](ZavApiClient& c) { c.call_next_ticket("  T-15  "); }, "POST",
       "/api/v1/officer/call-next/", R"({"ticket_id": "T-15"})", 10},
      {"call next, undefined", [](ZavApiClient& c) { c.call_next_ticket("undefined"); }, "POST",
       "/api/v1/officer/call-next/", "{}", 10},
      {"call next, null", [](ZavApiClient& c) { c.call_next_ticket("  null "); }, "POST",
       "/api/v1/officer/call-next/", "{}", 10},
      {"call next, object", [](ZavApiClient& c) { c.call_next_ticket("[object Object]"); }, "POST",
       "/api/v1/officer/call-next/", "{}", 10},
      {"call next, number", [](ZavApiClient& c) { c.call_next_ticket(15); }, "POST", "/api/v1/officer/call-next/",
       "{}", 10},
      {"recall", [](ZavApiClient& c) { c.recall_current_ticket("A-1"); }, "POST", "/api/v1/officer/recall/",
       R"({"ticket_id": "A-1"})", 10},
      {"recall, None", [](ZavApiClient& c) { c.recall_current_ticket("None"); }, "POST", "/api/v1/officer/recall/",
       "{}", 10},
      {"skip", [](ZavApiClient& c) { c.skip_ticket("T-1"); }, "POST", "/api/v1/officer/skip/",
       R"({"ticket_id": "T-1"})", 10},
      {"finish", [](ZavApiClient& c) { c.finish_ticket(42); }, "POST", "/api/v1/officer/finish/",
       R"({"ticket_id": 42})", 10},
      {"pause", [](ZavApiClient& c) { c.toggle_pause_counter(true); }, "POST", "/api/v1/officer/toggle-pause/",
       R"({"is_paused": true})", 10},
      {"transfer a list", [](ZavApiClient& c) { c.transfer_ticket(ordered_json::array({"T-1", "T-2"}), 5); }, "POST",
       "/api/v1/officer/transfer-counter/", R"({"target_counter_id": 5, "ticket_ids": ["T-1", "T-2"]})", 10},
      {"transfer one", [](ZavApiClient& c) { c.transfer_ticket("T-1", "C2"); }, "POST",
       "/api/v1/officer/transfer-counter/", R"({"target_counter_id": "C2", "ticket_id": "T-1"})", 10},
      {"select counter", [](ZavApiClient& c) { c.select_counter(3); }, "POST", "/api/v1/officer/select-counter/",
       R"({"counter_id": 3})", 10},
      {"rating, defaults", [](ZavApiClient& c) { c.toggle_rating(); }, "POST", "/api/v1/officer/toggle-rating/",
       R"({"action": "toggle"})", 10},
      {"rating, empty ids left out", [](ZavApiClient& c) { c.toggle_rating("", 0, "off"); }, "POST",
       "/api/v1/officer/toggle-rating/", R"({"action": "off"})", 10},
      {"rating, both ids", [](ZavApiClient& c) { c.toggle_rating("T-1", 4, "on"); }, "POST",
       "/api/v1/officer/toggle-rating/", R"({"action": "on", "ticket_id": "T-1", "counter_id": 4})", 10},
      {"portal login", [](ZavApiClient& c) { c.moj_login("cb01", "p@ss"); }, "POST", "/api/v1/officer/moj/login/",
       R"({"username": "cb01", "password": "p@ss"})", 45},
      {"portal status", [](ZavApiClient& c) { c.moj_get_status(); }, "GET", "/api/v1/officer/moj/status/",
       std::nullopt, 15},
      {"portal logout", [](ZavApiClient& c) { c.moj_logout(); }, "POST", "/api/v1/officer/moj/logout/",
       std::nullopt, 15},
      {"dossiers", [](ZavApiClient& c) { c.moj_get_dossiers(); }, "GET",
       "/api/v1/officer/moj/dossiers/?only_unpaid=true&max_pages=4", std::nullopt, 60},
      {"dossiers, forced", [](ZavApiClient& c) { c.moj_get_dossiers(true, 2); }, "GET",
       "/api/v1/officer/moj/dossiers/?only_unpaid=true&max_pages=2&force_refresh=true", std::nullopt, 60},
      {"call citizen", [](ZavApiClient& c) { c.moj_call_citizen("Nguyễn Thị B", "Q1", "Quầy 1"); }, "POST",
       "/api/v1/officer/moj/call-citizen/",
       R"({"citizen_name": "Nguy\u1ec5n Th\u1ecb B", "counter_code": "Q1", "counter_name": "Qu\u1ea7y 1"})", 20},
      {"init payment, defaults", [](ZavApiClient& c) { c.moj_init_payment({.dossier_code = "HS-1"}); }, "POST",
       "/api/v1/officer/moj/init-payment/",
       R"({"dossier_code": "HS-1", "detail_url": "", "fee_amount": 0, "citizen_name": "", "procedure_name": "", )"
       R"("counter_code": "", "qr_image_url": "", "transaction_id": "", "expires_in": 900, "expires_at": "", )"
       R"("payment_provider": "VNPAY", "provider": "VNPAY"})",
       35},
      {"init payment, fee id 0 left out",
       [](ZavApiClient& c) { c.moj_init_payment({.dossier_code = "HS-1", .lephi_id = 0}); }, "POST",
       "/api/v1/officer/moj/init-payment/",
       R"({"dossier_code": "HS-1", "detail_url": "", "fee_amount": 0, "citizen_name": "", "procedure_name": "", )"
       R"("counter_code": "", "qr_image_url": "", "transaction_id": "", "expires_in": 900, "expires_at": "", )"
       R"("payment_provider": "VNPAY", "provider": "VNPAY"})",
       35},
      {"init payment, everything",
       [](ZavApiClient& c) {
         // Every field of the payment body is always sent, except lephi_id, which appears only
         // when non-zero (77 here, left out for 0). payment_provider is repeated as "provider",
         // and qr_image_url stays empty here.
         c.moj_init_payment({.dossier_code = "HS-2",
                             .detail_url = "https://dvc/hs-2",
                             .fee_amount = 50000,
                             .citizen_name = "Phạm Văn D",
                             .procedure_name = "Chứng thực",
                             .counter_code = "Q2",
                             .transaction_id = "TX9",
                             .expires_in = 600,
                             .expires_at = "2026-01-01T10:00:00",
                             .payment_provider = "MOMO",
                             .lephi_id = 77});
       },
       "POST", "/api/v1/officer/moj/init-payment/",
       R"({"dossier_code": "HS-2", "detail_url": "https://dvc/hs-2", "fee_amount": 50000, )"
       R"("citizen_name": "Ph\u1ea1m V\u0103n D", "procedure_name": "Ch\u1ee9ng th\u1ef1c", "counter_code": "Q2", )"
       R"("qr_image_url": "", "transaction_id": "TX9", "expires_in": 600, "expires_at": "2026-01-01T10:00:00", )"
       R"("payment_provider": "MOMO", "provider": "MOMO", "lephi_id": 77})",
       35},
      {"close payment", [](ZavApiClient& c) { c.moj_close_payment(); }, "POST", "/api/v1/officer/moj/close-payment/",
       R"({"counter_code": "", "dossier_code": "", "status": "CANCELLED"})", 15},
      {"payment callback, defaults", [](ZavApiClient& c) { c.moj_payment_callback("TX1"); }, "POST",
       "/api/v1/officer/moj/payment-callback/",
       R"({"transaction_id": "TX1", "status": "PAID", "dossier_code": "", "raw": {}})", 15},
      {"payment callback, everything",
       [](ZavApiClient& c) {
         // The ticket id is trimmed (" T-9 " becomes "T-9") and raw is nested as given, defaulting
         // to {}; a numeric ticket id is sent as the string "12", unlike in the officer calls.
         c.moj_payment_callback("TX1", "FAILED", "HS-1", " T-9 ", ordered_json{{"code", "00"}, {"msg", "Thành công"}});
       },
       "POST", "/api/v1/officer/moj/payment-callback/",
       R"({"transaction_id": "TX1", "status": "FAILED", "dossier_code": "HS-1", )"
       R"("raw": {"code": "00", "msg": "Th\u00e0nh c\u00f4ng"}, "ticket_id": "T-9"})",
       15},
      {"payment callback, numeric ticket id", [](ZavApiClient& c) { c.moj_payment_callback("TX1", "PAID", "", 12); },
       "POST", "/api/v1/officer/moj/payment-callback/",
       R"({"transaction_id": "TX1", "status": "PAID", "dossier_code": "", "raw": {}, "ticket_id": "12"})", 15},
      {"check payment", [](ZavApiClient& c) { c.moj_check_payment("TX 1"); }, "GET",
       "/api/v1/officer/moj/check-payment/?transaction_id=TX%201", std::nullopt, 15},
      {"check payment, everything", [](ZavApiClient& c) { c.moj_check_payment("TX1", "HS/1", "Q 1", 5); }, "GET",
       "/api/v1/officer/moj/check-payment/?transaction_id=TX1&dossier_code=HS/1&counter_code=Q%201&lephi_id=5",
       std::nullopt, 15},
      {"generic post", [](ZavApiClient& c) { c.post("api/v1/custom/", ordered_json{{"a", 1}}, 2.5); }, "POST",
       "/api/v1/custom/", R"({"a": 1})", 2.5},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    // Cleared per case so the single expected time-out is compared alone.
    timeouts.clear();
    // Registers the path part of the target: find returns npos when there is no '?', and substr
    // then keeps the whole string.
    answer_everything_on(c.target.substr(0, c.target.find('?')));
    c.call(client);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].body, c.body.value_or(""));
    // A non-zero Content-Length must appear exactly when a body is expected, so "{}" counts as a
    // body while moj_logout sends none.
    EXPECT_EQ(requests[0].has_header("Content-Length") && requests[0].header("Content-Length") != "0",
              c.body.has_value());
    // Exactly one transport call, with this operation's time-out.
    EXPECT_EQ(timeouts, std::vector<double>{c.timeout});
  }
}

// The parsed answer is returned as is, nested objects and non-ASCII text included.
TEST_F(ApiEndpointsTest, OperationsReturnTheAnswerUnchanged) {
  server.on("GET", "/api/v1/officer/my-counter/",
            ScriptedResponse::json(200, R"({"counter": {"id": 3, "name": "Quầy 3"}, "waiting": [1, 2]})"));
  EXPECT_EQ(client.get_officer_counter_state(),
            parse_json(R"({"counter": {"id": 3, "name": "Quầy 3"}, "waiting": [1, 2]})"));
}

TEST_F(ApiEndpointsTest, KioskConfigNeedsAnOrgCode) {
  try {
    // An empty org code raises invalid_argument before any request is sent.
    client.get_kiosk_config("", "KIOSK-01");
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "Mã cơ quan (org_code) là bắt buộc");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// ---- Officer login ----

class OfficerLoginTest : public ApiEndpointsTest {
 protected:
  // Clears both default-credential variables so each test starts with no fallback values; changes
  // go through the guard member.
  void SetUp() override {
    ApiEndpointsTest::SetUp();
    env.unset("OFFICER_DEFAULT_USER");
    env.unset("OFFICER_DEFAULT_PASS");
  }
  EnvGuard env;
};

// Login token rules: "access" wins over "token", and the refresh token is taken from the answer or
// cleared when absent. If the answer has neither access nor token, or is not an object, both old
// tokens stay, and the parsed answer is always returned.
TEST_F(OfficerLoginTest, StoresTheTokensTheAnswerCarries) {
  const struct {
    const char* name;
    std::string answer;
    std::optional<std::string> access;
    std::optional<std::string> refresh;
  } cases[] = {
      {"access and refresh", R"({"access": "A", "refresh": "R", "user": {"id": 1}})", "A", "R"},
      {"access only", R"({"access": "A"})", "A", std::nullopt},
      {"token only clears the refresh token", R"({"token": "T"})", "T", std::nullopt},
      {"token and refresh", R"({"token": "T", "refresh": "R2"})", "T", "R2"},
      {"access wins over token", R"({"token": "T", "access": "A"})", "A", std::nullopt},
      {"neither keeps the tokens", R"({"detail": "ok"})", "old-a", "old-r"},
      {"not an object keeps the tokens", R"(["ok"])", "old-a", "old-r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Relies on a later on() for the same route taking over, since each case expects its own
    // answer.
    server.on("POST", "/api/v1/auth/login/", ScriptedResponse::json(200, c.answer));
    // Reset each round so every case starts from the same "old-a"/"old-r" pair.
    client.set_tokens("old-a", "old-r");
    EXPECT_EQ(client.officer_login("cb01", "secret"), parse_json(c.answer));
    EXPECT_EQ(client.access_token(), c.access);
    EXPECT_EQ(client.refresh_token(), c.refresh);
  }
}

// Each field is trimmed and falls back on its own: nullopt or "" takes the environment value,
// itself trimmed, while inner spaces such as "pa ss" are kept.
TEST_F(OfficerLoginTest, CredentialsFromArgumentsOrEnvironmentTrimmed) {
  server.on("POST", "/api/v1/auth/login/", ScriptedResponse::json(200, "{}"));
  env.set("OFFICER_DEFAULT_USER", " env-user ");
  env.set("OFFICER_DEFAULT_PASS", "env-pass\t");

  client.officer_login("  cb01 ", " pa ss ");
  client.officer_login();
  client.officer_login("", std::nullopt);
  client.officer_login("arg-user", "");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].body, R"({"username": "cb01", "password": "pa ss"})");
  EXPECT_EQ(requests[1].body, R"({"username": "env-user", "password": "env-pass"})");
  EXPECT_EQ(requests[2].body, R"({"username": "env-user", "password": "env-pass"})");
  EXPECT_EQ(requests[3].body, R"({"username": "arg-user", "password": "env-pass"})");
}

TEST_F(OfficerLoginTest, MissingCredentialsFailBeforeAnyRequest) {
  // No environment values are set here, so every case ends with a missing or blank field after
  // trimming, and no request may go out.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt}, {"cb01", std::nullopt}, {std::nullopt, "pw"}, {"   ", "pw"}, {"cb01", " "}};
  for (const auto& [user, pass] : cases) {
    try {
      client.officer_login(user, pass);
      ADD_FAILURE() << "accepted " << user.value_or("<none>") << " / " << pass.value_or("<none>");
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Vui lòng nhập đầy đủ tên đăng nhập và mật khẩu cán bộ");
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// A 401 from the login endpoint is not renewed even though a refresh token is set and a renewal
// answer is ready, and the password taken from the environment must not appear in any captured log
// line.
TEST_F(OfficerLoginTest, RejectedLoginIsNotRenewedAndKeepsThePasswordSecret) {
  env.set("OFFICER_DEFAULT_USER", "cb01");
  env.set("OFFICER_DEFAULT_PASS", "Sup3r-Secret-Pw");
  server.on("POST", "/api/v1/auth/login/", ScriptedResponse::json(401, R"({"detail": "Sai thông tin đăng nhập"})"));
  server.on("POST", "/api/v1/auth/refresh/", ScriptedResponse::json(200, R"({"access": "x"})"));
  // No access token but a refresh token: the state in which a renewal would otherwise be possible.
  client.set_tokens(std::nullopt, "r");
  testing::LogCapture logs;
  try {
    client.officer_login();
    ADD_FAILURE() << "no error";
  } catch (const ApiClientError& e) {
    EXPECT_EQ(e.status_code(), 401);
    EXPECT_EQ(std::string(e.what()), "Sai thông tin đăng nhập");
  }
  EXPECT_EQ(server.request_count(), 1u);  // no renewal
  EXPECT_FALSE(logs.contains("Sup3r-Secret-Pw"));
}

// ---- Logout ----

TEST_F(ApiEndpointsTest, LogoutEndsTheShiftAndSessionThenForgetsEverything) {
  // Built by a lambda called at once so the standing answer carries an ETag and get_current_user
  // leaves a cache entry.
  server.on("GET", "/api/v1/auth/me/", ScriptedResponse([] {
              auto r = ScriptedResponse::json(200, "{}");
              r.headers = {{"ETag", "\"e\""}};
              return r;
            }()));
  // A 500 from checkout and a 403 from logout must both be swallowed.
  server.on("POST", "/api/v1/officer/checkout/", ScriptedResponse::json(500, "boom"));
  server.on("POST", "/api/v1/auth/logout/", ScriptedResponse::json(403, R"({"detail": "no"})"));
  client.set_tokens("A", "R");
  client.get_current_user();
  ASSERT_FALSE(client.etag_cache().empty());
  server.clear_requests();

  client.logout();  // errors of both calls are ignored

  // Checkout is sent before session logout, both as bodiless POSTs under the old access token.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/officer/checkout/");
  EXPECT_EQ(requests[1].target, "/api/v1/auth/logout/");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Authorization"), "Bearer A");
    EXPECT_EQ(r.body, "");
  }
  // Afterwards both tokens and the whole cache are gone, even though both calls failed.
  EXPECT_EQ(client.access_token(), std::nullopt);
  EXPECT_EQ(client.refresh_token(), std::nullopt);
  EXPECT_TRUE(client.etag_cache().empty());
}

TEST_F(ApiEndpointsTest, LogoutWithoutTokenSendsNothingButClearsTheCache) {
  server.on("GET", "/api/v1/auth/me/", ScriptedResponse([] {
              auto r = ScriptedResponse::json(200, "{}");
              r.headers = {{"ETag", "\"e\""}};
              return r;
            }()));
  // Only a refresh token is set: with no access token, logout sends nothing.
  client.set_tokens(std::nullopt, "R");
  client.get_current_user();
  server.clear_requests();

  client.logout();
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(client.etag_cache().empty());
  // The refresh token is cleared as well, not just the cache.
  EXPECT_EQ(client.refresh_token(), std::nullopt);
}

TEST_F(ApiEndpointsTest, LogoutWithUnreachableServerStillForgetsTheTokens) {
  client.set_tokens("A", "R");
  server.stop();
  // Connection failures during logout are swallowed too, and the tokens are still forgotten.
  EXPECT_NO_THROW(client.logout());
  EXPECT_EQ(client.access_token(), std::nullopt);
}

}  // namespace
}  // namespace zav
