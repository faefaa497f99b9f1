// The REST client core against a loopback server: URL joining, headers, bodies,
// the entity-tag cache, token renewal and the failure cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_apps/common/api_client.h"
#include "platform/http_client.h"
#include "support/http_server.h"

namespace zav {
namespace {
using testing::LocalHttpServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// Builds a 200 JSON answer whose headers are exactly one ETag, replacing whatever headers
// ScriptedResponse::json set; callers pass the tag with its quotes, e.g. "\"v1\"", and the client
// must send it back byte for byte.
ScriptedResponse with_etag(std::string body, const std::string& etag) {
  ScriptedResponse r = ScriptedResponse::json(200, std::move(body));
  r.headers = {{"ETag", etag}};
  return r;
}

// Returns copies of the recorded requests whose path equals the given one, in recorded order; used
// to count renewal calls apart from calls to the endpoint under test on the same server.
std::vector<RecordedRequest> to_path(const std::vector<RecordedRequest>& all, const std::string& path) {
  std::vector<RecordedRequest> out;
  for (const auto& r : all) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Members are initialised in declaration order, so server must stay declared before client: the
// client reads server.base_url() when it is constructed.
class ApiClientCoreTest : public ::testing::Test {
 protected:
  // The hook records each request's time-out and then forwards to the real transport, so traffic
  // still reaches the loopback server. It also sees the client's own internal calls, such as token
  // renewal, and tests compare the whole recorded sequence.
  void SetUp() override {
    // Watches the time-out of every request on its way to the real transport.
    client.set_transport([this](const platform::HttpRequest& r) {
      timeouts.push_back(r.timeout_seconds);
      return platform::http_request(r);
    });
  }
  // Fails the test without aborting unless exactly one request was recorded; on zero it returns an
  // empty RecordedRequest so later expectations fail on content instead of indexing an empty
  // vector.
  RecordedRequest only_request() {
    auto all = server.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? RecordedRequest{} : all.front();
  }

  LocalHttpServer server;
  ZavApiClient client{server.base_url()};
  std::vector<double> timeouts;
};

// Covers nine cases: zero, one or three trailing slashes on the base crossed with zero, one or
// three leading slashes on the endpoint. Each must produce the single target /api/v1/auth/me/, so
// the join collapses the slashes on both sides.
TEST_F(ApiClientCoreTest, JoinsEndpointsToTheBaseUrl) {
  server.on("GET", "/api/v1/auth/me/", ScriptedResponse::json(200, R"({"id": 1})"));
  for (const std::string base_suffix : {"", "/", "///"}) {
    for (const std::string endpoint : {"api/v1/auth/me/", "/api/v1/auth/me/", "///api/v1/auth/me/"}) {
      SCOPED_TRACE(base_suffix + " + " + endpoint);
      // A new client for each case, because the base URL is fixed when the client is built.
      ZavApiClient c(server.base_url() + base_suffix);
      // Cleared each round so only_request sees just this combination's request.
      server.clear_requests();
      EXPECT_EQ(c.get(endpoint), (ordered_json{{"id", 1}}));
      EXPECT_EQ(only_request().target, "/api/v1/auth/me/");
    }
  }
}

// Each base must be rejected before the transport runs. The message ends with the scheme the
// client extracted, which is expected to be empty for a bare host:port.
TEST_F(ApiClientCoreTest, RefusesOtherSchemesBeforeAnyTraffic) {
  const std::string port = std::to_string(server.port());
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://127.0.0.1:" + port, "ftp"},
      {"file:///tmp", "file"},
      {"127.0.0.1:" + port, ""},
      {"javascript:alert(1)//", "javascript"},
  };
  for (const auto& [base, scheme] : cases) {
    ZavApiClient c(base);
    bool transport_used = false;
    // Replaces the fixture's hook for this client only; the flag shows whether any send was
    // attempted.
    c.set_transport([&](const platform::HttpRequest& r) {
      transport_used = true;
      return platform::http_request(r);
    });
    try {
      c.get("/api/v1/auth/me/");
      ADD_FAILURE() << base << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Giao thức URL không hợp lệ hoặc bị chặn: " + scheme);
    }
    EXPECT_FALSE(transport_used) << base;
  }
  // The shared server must also have seen nothing, which also covers the case where the bare
  // host:port base points at it.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ApiClientCoreTest, SendsJsonWithTheStandardHeaders) {
  server.on("*", "/api/v1/x/", ScriptedResponse::json(200, R"({"ok": true})"));

  client._request("post", "/api/v1/x/", ordered_json{{"tên", "Nguyễn"}, {"n", 1}});
  auto r = only_request();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, R"({"t\u00ean": "Nguy\u1ec5n", "n": 1})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_FALSE(r.has_header("Authorization"));

  server.clear_requests();
  // A nullopt refresh token is allowed; only the access token is needed for the Bearer header.
  client.set_tokens("tok-1", std::nullopt);
  client._request("GET", "api/v1/x/", ordered_json{{"q", "a"}});  // a body also for GET
  r = only_request();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.body, R"({"q": "a"})");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");

  server.clear_requests();
  // get() with no body sends an empty body, unlike the GET above.
  client.get("/api/v1/x/");
  EXPECT_EQ(only_request().body, "");
}

// Omitted gives 10, 3.5 is kept, and both 0 and -1 fall back to 10: only a strictly positive value
// is used.
TEST_F(ApiClientCoreTest, TimeOutIsTheGivenPositiveValueElseTenSeconds) {
  server.on("GET", "/t/", ScriptedResponse::json(200, "{}"));
  client.get("/t/");
  client.get("/t/", 3.5);
  client.get("/t/", 0);
  client.get("/t/", -1);
  EXPECT_EQ(timeouts, (std::vector<double>{10, 3.5, 10, 10}));
}

TEST_F(ApiClientCoreTest, AnswersAreParsedJson) {
  // An empty 200 body yields an empty object, not null.
  server.on("GET", "/empty/", ScriptedResponse::json(200, ""));
  server.on("GET", "/list/", ScriptedResponse::json(200, R"([1, "hai"])"));
  // 201 counts as success as well as 200.
  server.on("GET", "/created/", ScriptedResponse::json(201, R"({"id": 9})"));
  server.on("GET", "/html/", ScriptedResponse::json(200, "<html>oops</html>"));
  server.on("GET", "/bad/", ScriptedResponse::json(400, R"({"detail": "Thiếu dữ liệu", "field": "x"})"));

  EXPECT_EQ(client.get("/empty/"), ordered_json::object());
  EXPECT_EQ(client.get("/list/"), (ordered_json::array({1, "hai"})));
  EXPECT_EQ(client.get("/created/"), (ordered_json{{"id", 9}}));
  // A success body that is not JSON reaches the caller as the parser's error.
  try {
    client.get("/html/");
    ADD_FAILURE() << "accepted a non-JSON body";
  } catch (const ApiClientError&) {
    ADD_FAILURE() << "non-JSON success body reported as an HTTP error";
  } catch (const ordered_json::parse_error&) {
  }
  try {
    // For a 400 the message is the body's "detail", the status is kept, and data() holds the whole
    // parsed body, extra fields included.
    client.get("/bad/");
    ADD_FAILURE() << "no error for 400";
  } catch (const ApiClientError& e) {
    EXPECT_EQ(std::string(e.what()), "Thiếu dữ liệu");
    EXPECT_EQ(e.status_code(), 400);
    EXPECT_EQ(e.data(), (ordered_json{{"detail", "Thiếu dữ liệu"}, {"field", "x"}}));
  }
}

TEST_F(ApiClientCoreTest, EntityTagThenNotModifiedReturnsTheCachedBody) {
  // The one-shot answer from enqueue is served first; after that the standing 304 answer applies.
  server.enqueue("GET", "/api/v1/auth/me/", with_etag(R"({"name": "An"})", "\"v1\""));
  server.on("GET", "/api/v1/auth/me/", ScriptedResponse::json(304, ""));

  EXPECT_EQ(client.get("/api/v1/auth/me/"), (ordered_json{{"name", "An"}}));
  // The cache key drops the leading and trailing slashes: "/api/v1/auth/me/" becomes
  // "api/v1/auth/me".
  ASSERT_EQ(client.etag_cache().count("api/v1/auth/me"), 1u);
  // The same endpoint written without its leading slash shares the cache entry.
  EXPECT_EQ(client.get("api/v1/auth/me/"), (ordered_json{{"name", "An"}}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].has_header("If-None-Match"));
  // The stored tag is sent back with its quotes, and the 304 answer's empty body is replaced by
  // the cached object.
  EXPECT_EQ(requests[1].header("If-None-Match"), "\"v1\"");
}

TEST_F(ApiClientCoreTest, CacheIsKeyedByEndpointWithQuery) {
  // The handler returns the query as the tag, so "a=1" gets "\"a=1\"" and each query string gets a
  // distinct tag.
  server.on("GET", "/x/", [](const RecordedRequest& r) { return with_etag("{}", "\"" + r.query + "\""); });
  client.get("/x/?a=1");
  client.get("/x/?a=2");
  client.get("/x/?a=1");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // "?a=2" is a different key from "?a=1", so the second request goes out unconditional, while the
  // third reuses the first tag.
  EXPECT_FALSE(requests[1].has_header("If-None-Match"));
  EXPECT_EQ(requests[2].header("If-None-Match"), "\"a=1\"");
}

// A 304 with no cached body to return is an error; with no "detail" in the body the message falls
// back to "HTTP " plus the status.
TEST_F(ApiClientCoreTest, NotModifiedWithoutCacheIsAnError) {
  server.on("GET", "/x/", ScriptedResponse::json(304, ""));
  try {
    client.get("/x/");
    ADD_FAILURE() << "no error";
  } catch (const ApiClientError& e) {
    EXPECT_EQ(e.status_code(), 304);
    EXPECT_EQ(std::string(e.what()), "HTTP 304");
  }
}

// The POST clears every entry, including the one for /b/, which it never touched.
TEST_F(ApiClientCoreTest, AnyChangeEmptiesTheCache) {
  server.on("GET", "/a/", with_etag(R"({"a": 1})", "\"ea\""));
  server.on("GET", "/b/", with_etag(R"({"b": 1})", "\"eb\""));
  server.on("POST", "/change/", ScriptedResponse::json(200, "{}"));
  client.get("/a/");
  client.get("/b/");
  EXPECT_EQ(client.etag_cache().size(), 2u);

  client.post("/change/", ordered_json{{"x", 1}});
  EXPECT_TRUE(client.etag_cache().empty());
  server.clear_requests();
  client.get("/a/");
  EXPECT_FALSE(only_request().has_header("If-None-Match"));
}

// The first GET gets a 401. The client then posts the refresh token once, stores the new pair,
// calls the callback and repeats the GET with the new token.
TEST_F(ApiClientCoreTest, RenewsAnExpiredTokenOnceAndRetries) {
  server.enqueue("GET", "/api/v1/auth/me/", ScriptedResponse::json(401, R"({"detail": "Token hết hạn"})"));
  server.on("GET", "/api/v1/auth/me/", ScriptedResponse::json(200, R"({"id": 7})"));
  server.on("POST", "/api/v1/auth/refresh/", ScriptedResponse::json(200, R"({"access": "new-a", "refresh": "new-r"})"));
  client.set_tokens("old-a", "old-r");
  std::vector<std::pair<std::string, std::string>> saved;
  client.set_on_token_refreshed([&](const std::string& a, const std::string& r) {
    saved.emplace_back(a, r);
    // Thrown on purpose: the renewed result must survive an exception from the save hook.
    throw std::runtime_error("disk full");  // ignored: the renewal itself worked
  });

  EXPECT_EQ(client.get("/api/v1/auth/me/"), (ordered_json{{"id", 7}}));
  EXPECT_EQ(client.access_token(), "new-a");
  EXPECT_EQ(client.refresh_token(), "new-r");
  EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::string>>{{"new-a", "new-r"}}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer old-a");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/api/v1/auth/refresh/");
  EXPECT_EQ(requests[1].body, R"({"refresh": "old-r"})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("Accept"), "application/json");
  // The renewal request carries JSON headers but no Authorization, even though an access token is
  // set.
  EXPECT_FALSE(requests[1].has_header("Authorization"));
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer new-a");
  // The renewal call uses its own 8-second time-out; both GETs use the default 10.
  EXPECT_EQ(timeouts, (std::vector<double>{10, 8, 10}));
}

// An answer without "refresh" replaces only the access token and keeps r1.
TEST_F(ApiClientCoreTest, RenewalKeepsTheRefreshTokenWhenNotRotated) {
  server.enqueue("GET", "/me/", ScriptedResponse::json(401, "{}"));
  server.on("GET", "/me/", ScriptedResponse::json(200, "{}"));
  server.on("POST", "/api/v1/auth/refresh/", ScriptedResponse::json(200, R"({"access": "a2"})"));
  client.set_tokens("a1", "r1");
  client.get("/me/");
  EXPECT_EQ(client.access_token(), "a2");
  EXPECT_EQ(client.refresh_token(), "r1");
}

// One failing scenario. The last two counts are the renewal and endpoint requests the server must
// see, and renewed marks the one case where the tokens change before the error.
struct NoRenewalCase {
  const char* name;
  std::optional<std::string> refresh_token;
  std::string method;
  std::string endpoint;
  ScriptedResponse refresh_answer;
  std::size_t refresh_calls;
  std::size_t endpoint_calls;
  bool renewed = false;  // the tokens were replaced before the final failure
};

// The "refresh endpoint" case calls the renewal path itself, so refresh_calls counts that single
// call and endpoint_calls is not checked. A path that merely contains "refresh" is not renewed
// either. A retry that fails again is not renewed a second time.
TEST_F(ApiClientCoreTest, RenewalOnlyUnderItsConditions) {
  const auto ok_refresh = ScriptedResponse::json(200, R"({"access": "new-a"})");
  const NoRenewalCase cases[] = {
      {"no refresh token", std::nullopt, "GET", "/api/v1/officer/my-counter/", ok_refresh, 0, 1},
      {"login endpoint", "r", "POST", "/api/v1/auth/login/", ok_refresh, 0, 1},
      {"refresh endpoint", "r", "POST", "/api/v1/auth/refresh/", ok_refresh, 1, 0},
      {"endpoint naming refresh", "r", "GET", "/api/v1/cache/refresh-all/", ok_refresh, 0, 1},
      {"renewal refused", "r", "GET", "/api/v1/officer/my-counter/",
       ScriptedResponse::json(401, R"({"detail": "expired"})"), 1, 1},
      {"renewal answer without access", "r", "GET", "/api/v1/officer/my-counter/",
       ScriptedResponse::json(200, R"({"token": "x"})"), 1, 1},
      {"retried request fails again", "r", "GET", "/api/v1/officer/my-counter/", ok_refresh, 1, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and client for each case, so request counts and tokens never carry over between
    // cases.
    LocalHttpServer s;
    s.on(c.method, c.endpoint, ScriptedResponse::json(401, R"({"detail": "Chưa xác thực"})"));
    // Skipped when the endpoint is the renewal path, which is already answered with 401 above.
    if (c.endpoint != "/api/v1/auth/refresh/") s.on("POST", "/api/v1/auth/refresh/", c.refresh_answer);
    ZavApiClient cl(s.base_url());
    cl.set_tokens("old-a", c.refresh_token);
    try {
      cl._request(c.method, c.endpoint);
      ADD_FAILURE() << "no error";
    } catch (const ApiClientError& e) {
      EXPECT_EQ(e.status_code(), 401);
      // The error reported is the endpoint's 401, even when renewal was refused or answered 200.
      EXPECT_EQ(std::string(e.what()), "Chưa xác thực");
    }
    const auto all = s.requests();
    EXPECT_EQ(to_path(all, "/api/v1/auth/refresh/").size(), c.refresh_calls);
    if (c.endpoint != "/api/v1/auth/refresh/") {
      EXPECT_EQ(to_path(all, c.endpoint).size(), c.endpoint_calls);
    }
    // A renewal that did not happen or failed leaves the tokens as they were.
    EXPECT_EQ(cl.access_token(), c.renewed ? "new-a" : "old-a");
    // The refresh token stays the same in every case, since none of the answers carries "refresh".
    EXPECT_EQ(cl.refresh_token(), c.refresh_token);
  }
}

TEST_F(ApiClientCoreTest, TryRefreshTokenReportsFailure) {
  // With no refresh token it returns false at once, without sending anything.
  EXPECT_FALSE(client._try_refresh_token());  // no refresh token: no traffic
  EXPECT_EQ(server.request_count(), 0u);

  client.set_tokens("a", "r");
  // A non-JSON body, an empty body (which parses to an object without "access") and a 500 with a
  // valid "access" all report false and leave the access token as it was.
  server.enqueue("POST", "/api/v1/auth/refresh/", ScriptedResponse::json(200, "not json"));
  EXPECT_FALSE(client._try_refresh_token());
  server.enqueue("POST", "/api/v1/auth/refresh/", ScriptedResponse::json(200, ""));
  EXPECT_FALSE(client._try_refresh_token());
  server.enqueue("POST", "/api/v1/auth/refresh/", ScriptedResponse::json(500, R"({"access": "x"})"));
  EXPECT_FALSE(client._try_refresh_token());
  EXPECT_EQ(client.access_token(), "a");

  // A failed connection is also reported as false rather than thrown, and the refresh token is
  // kept.
  server.stop();
  EXPECT_FALSE(client._try_refresh_token());
  EXPECT_EQ(client.refresh_token(), "r");
}

TEST_F(ApiClientCoreTest, UnreachableServerIsAConnectionError) {
  server.stop();
  try {
    client.get("/api/v1/auth/me/");
    ADD_FAILURE() << "no error";
  } catch (const ApiClientError& e) {
    ADD_FAILURE() << "reported as an HTTP error: " << e.what();
  } catch (const std::runtime_error& e) {
    // rfind with position 0 only matches at the start, so this checks the message prefix; the
    // failure must be a plain runtime_error, not an ApiClientError.
    EXPECT_EQ(std::string(e.what()).rfind("Không thể kết nối máy chủ ZAV: ", 0), 0u) << e.what();
  }
}

TEST_F(ApiClientCoreTest, ReadTimeOutReachesTheCallerUnchanged) {
  ScriptedResponse slow = ScriptedResponse::json(200, "{}");
  slow.delay = std::chrono::seconds(10);
  server.on("GET", "/slow/", slow);
  // A 0.3 s limit against a 10 s delay: the transport's timeout exception must reach the caller
  // without being wrapped.
  EXPECT_THROW(client.get("/slow/", 0.3), platform::HttpTimeoutError);
}

}  // namespace
}  // namespace zav
