// The HTTP client against a loopback server.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"
#include "support/http_server.h"

namespace zav {
namespace {
using platform::HttpRequest;
using platform::http_request;
using testing::LocalHttpServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// Runs the platform HTTP client against a loopback test server that records each request and
// answers with scripted responses. The tests cover connect and read time-outs, status lines,
// headers, bodies, redirects, body sinks, size limits, input checks and concurrent calls. echo
// mirrors the request body and puts the method in X-Method, so a test can compare what went out
// with what came back. make builds a request with a five-second time-out unless told otherwise.
// closed_port_url yields a URL whose listener has already been stopped. Before each test the
// fixture routes "/echo" for the method pattern "*", and tests register their own routes before
// sending.
ScriptedResponse echo(const RecordedRequest& r) {
  ScriptedResponse s;
  s.body = r.body;
  s.content_type = "application/octet-stream";
  s.headers = {{"X-Method", r.method}};
  return s;
}

// timeout goes into timeout_seconds; SilentServerTimesOut passes 0 here and sets
// total_timeout_seconds to 0.3 instead, so each of the two limits is tried on its own.
HttpRequest make(const std::string& method, const std::string& url, double timeout = 5.0) {
  HttpRequest r;
  r.method = method;
  r.url = url;
  r.timeout_seconds = timeout;
  return r;
}

// The server is started only to get a free loopback port and then stopped, so a connection to the
// returned URL finds no listener and is refused.
std::string closed_port_url() {
  LocalHttpServer s;
  const std::string url = s.base_url();
  s.stop();
  return url + "/x";
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { server.on("*", "/echo", testing::Handler(echo)); }
  LocalHttpServer server;
};

// A refused connection must surface as HttpConnectError, the same type the connect time-out test
// below expects.
TEST_F(HttpClientTest, RefusedConnectionIsAConnectError) {
  EXPECT_THROW(http_request(make("GET", closed_port_url())), platform::HttpConnectError);
}

TEST_F(HttpClientTest, TimeOutWhileConnectingIsAConnectError) {
  // A listener whose accept queue is full drops further SYNs, so connecting hangs.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  acceptor.open(boost::asio::ip::tcp::v4());
  acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  // A backlog of 0 asks for the smallest accept queue the system allows; the four filler
  // connections below are there to fill it.
  acceptor.listen(0);
  std::vector<boost::asio::ip::tcp::socket> fillers;
  fillers.reserve(4);
  for (int i = 0; i < 4; ++i) {
    // Started but never awaited: the SYNs go out, the handlers never run.
    fillers.emplace_back(io);
    fillers.back().async_connect(acceptor.local_endpoint(), [](const boost::system::error_code&) {});
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  // With no answer to the SYN within 0.3 s, no connection ever exists, so the failure must be
  // HttpConnectError and not HttpTimeoutError.
  EXPECT_THROW(http_request(make("GET", url, 0.3)), platform::HttpConnectError);
}

TEST_F(HttpClientTest, SilentServerTimesOut) {
  ScriptedResponse slow = ScriptedResponse::json(200, "{}");
  // The answer is held back for 10 s, far past both 0.3 s limits, so the call can only end within
  // the test by timing out.
  slow.delay = std::chrono::seconds(10);
  server.on("GET", "/slow", slow);

  HttpRequest idle = make("GET", server.base_url() + "/slow", 0.3);
  HttpRequest total = make("GET", server.base_url() + "/slow", 0);
  total.total_timeout_seconds = 0.3;
  // Both requests connect and then wait for an answer; whichever limit fires, HttpConnectError is
  // caught first so that a wrongly classified time-out reports its message.
  for (const auto& request : {idle, total}) {
    try {
      http_request(request);
      ADD_FAILURE() << "no time-out";
    } catch (const platform::HttpConnectError& e) {
      ADD_FAILURE() << "time-out after connecting reported as connect failure: " << e.what();
    } catch (const platform::HttpTimeoutError&) {
    }
  }
}

TEST_F(HttpClientTest, KeepsTheReasonPhraseOfTheStatusLine) {
  ScriptedResponse teapot = ScriptedResponse::json(418, "{}");
  teapot.reason = "I'm a teapot";
  server.on("GET", "/teapot", teapot);
  ScriptedResponse raw;
  // raw is sent as it stands, so the reason phrase here has spaces in it and the whole rest of the
  // status line must be kept, not just its first word.
  raw.raw = "HTTP/1.1 503 Bao tri he thong\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno";
  server.on("GET", "/raw", raw);
  ScriptedResponse bare;
  // A status line with no reason phrase at all must give an empty reason, not a parse failure.
  bare.raw = "HTTP/1.1 200\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  server.on("GET", "/bare", bare);

  auto r = http_request(make("GET", server.base_url() + "/teapot"));
  EXPECT_EQ(r.status, 418);
  EXPECT_EQ(r.reason, "I'm a teapot");
  r = http_request(make("GET", server.base_url() + "/raw"));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.reason, "Bao tri he thong");
  EXPECT_EQ(r.body, "no");
  r = http_request(make("GET", server.base_url() + "/bare"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "");
}

TEST_F(HttpClientTest, HeadersTravelBothWays) {
  ScriptedResponse answer = ScriptedResponse::json(201, "{}");
  // The two spaces in a row in X-Trace check that values are passed on without trimming or
  // collapsing.
  answer.headers = {{"ETag", "\"v1\""}, {"X-Trace", "a b  c"}};
  server.on("GET", "/h", answer);

  HttpRequest request = make("GET", server.base_url() + "/h");
  // The empty value must still be sent, and X-Multi must arrive as two separate headers in the
  // given order, not merged into one.
  request.headers = {{"Accept", "application/json"}, {"X-Empty", ""}, {"X-Multi", "1"}, {"X-Multi", "2"}};
  const auto r = http_request(request);

  EXPECT_EQ(r.status, 201);
  // The lookups use a different letter case from the one the server sent, so header() must match
  // names regardless of case.
  EXPECT_EQ(r.header("etag"), "\"v1\"");
  EXPECT_EQ(r.header("X-TRACE"), "a b  c");
  EXPECT_EQ(r.header("X-Absent"), std::nullopt);
  ASSERT_EQ(server.requests().size(), 1u);
  const auto recorded = server.requests();
    const auto& got = recorded[0];
  EXPECT_EQ(got.header("Accept"), "application/json");
  EXPECT_TRUE(got.has_header("X-Empty"));
  EXPECT_EQ(got.header("X-Empty"), "");
  std::vector<std::string> multi;
  for (const auto& [k, v] : got.headers) {
    if (k == "X-Multi") multi.push_back(v);
  }
  EXPECT_EQ(multi, (std::vector<std::string>{"1", "2"}));
  // The client must not add an Expect header of its own.
  EXPECT_FALSE(got.has_header("Expect"));
}

TEST_F(HttpClientTest, BodiesArriveByteForByte) {
  using namespace std::string_literals;
  // The body mixes multi-byte UTF-8, a NUL, high bytes and 200000 filler bytes; the s suffix keeps
  // the NUL inside the string, where a plain char literal would end at it.
  const std::string body = "Nguyễn Văn Ánh \x00\xff\xfe\x01"s + std::string(200000, 'x');
  // GET and DELETE carry the body too, so the client must not drop it for methods that usually
  // have none.
  for (const char* method : {"POST", "PUT", "PATCH", "GET", "DELETE"}) {
    SCOPED_TRACE(method);
    // The server keeps its record across iterations, so it is cleared here to make requests()[0]
    // this method's call.
    server.clear_requests();
    HttpRequest request = make(method, server.base_url() + "/echo");
    request.body = body;
    const auto r = http_request(request);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("X-Method"), method);
    EXPECT_TRUE(r.body == body) << "answer body changed";
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].body == body) << "request body changed";
    // No content type is invented for a body the caller did not label.
    EXPECT_FALSE(server.requests()[0].has_header("Content-Type"));
  }
}

TEST_F(HttpClientTest, RequestsWithoutBody) {
  for (const char* method : {"POST", "PUT", "GET", "DELETE", "HEAD"}) {
    SCOPED_TRACE(method);
    server.clear_requests();
    const auto r = http_request(make(method, server.base_url() + "/echo"));
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    const auto recorded = server.requests();
    const auto& got = recorded[0];
    EXPECT_EQ(got.method, method);
    EXPECT_EQ(got.body, "");
    // Only POST and PUT are expected to announce an empty body with Content-Length 0; for GET,
    // DELETE and HEAD, header() must give an empty string.
    const bool announces_empty = std::string(method) == "POST" || std::string(method) == "PUT";
    EXPECT_EQ(got.header("Content-Length"), announces_empty ? "0" : "");
  }
}

TEST_F(HttpClientTest, RedirectsOnlyWhenAsked) {
  ScriptedResponse moved = ScriptedResponse::json(302, "{}");
  moved.headers = {{"Location", server.base_url() + "/target"}};
  server.on("GET", "/old", moved);
  ScriptedResponse target = ScriptedResponse::json(200, R"({"here": true})");
  target.headers = {{"X-Final", "yes"}};
  server.on("GET", "/target", target);

  HttpRequest request = make("GET", server.base_url() + "/old");
  // follow_redirects is off here, so the 302 comes back as it is and /target is never requested,
  // as the count of 1 shows.
  auto r = http_request(request);
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("Location"), server.base_url() + "/target");
  EXPECT_EQ(server.request_count(), 1u);

  request.follow_redirects = true;
  // With redirects followed, the result is the final response alone: its reason, body and X-Final,
  // and no Location from the 302.
  r = http_request(request);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.body, R"({"here": true})");
  EXPECT_EQ(r.header("X-Final"), "yes");
  EXPECT_EQ(r.header("Location"), std::nullopt);
}

TEST_F(HttpClientTest, BodySinkAndSizeLimit) {
  const std::string big(300000, 'b');
  server.on("GET", "/big", ScriptedResponse::json(200, big));

  std::string collected;
  int status_seen = 0;
  HttpRequest request = make("GET", server.base_url() + "/big");
  // With a sink set, each chunk goes to it together with the parsed head, and r.body stays empty
  // even though collected must end up with all 300000 bytes.
  request.body_sink = [&](const platform::HttpResponse& head, std::string_view chunk) {
    status_seen = head.status;
    collected.append(chunk);
  };
  const auto r = http_request(request);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(status_seen, 200);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(collected == big);

  // An exception from the sink must reach the caller with its own type rather than being turned
  // into an HTTP error.
  request.body_sink = [](const platform::HttpResponse&, std::string_view) { throw std::logic_error("disk full"); };
  EXPECT_THROW(http_request(request), std::logic_error);

  HttpRequest limited = make("GET", server.base_url() + "/big");
  // 300000 bytes against a limit of 1000 must fail, while a limit exactly equal to the body size
  // must pass, so only a body longer than the limit is refused.
  limited.max_body_bytes = 1000;
  EXPECT_THROW(http_request(limited), platform::HttpBodyTooLargeError);
  limited.max_body_bytes = big.size();
  EXPECT_EQ(http_request(limited).body.size(), big.size());
}

TEST_F(HttpClientTest, RefusesMalformedRequestsWithoutTraffic) {
  HttpRequest injected = make("GET", server.base_url() + "/echo");
  // The CR LF inside the value would start a second header line if it were sent as it is.
  injected.headers = {{"Authorization", "Bearer x\r\nX-Evil: 1"}};
  HttpRequest bad_name = make("GET", server.base_url() + "/echo");
  bad_name.headers = {{"Bad Name", "1"}};
  const HttpRequest cases[] = {
      injected, bad_name, make("GE T", server.base_url() + "/echo"), make("GET", ""),
      make("GET", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/echo"),
      make("GET", "file:///etc/hostname"),
  };
  for (const auto& request : cases) EXPECT_THROW(http_request(request), std::invalid_argument) << request.url;
  // The server saw no request at all, so every one of the six cases is refused before any
  // connection is made.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, SeparateCallsFromSeveralThreads) {
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  // 6 threads make 5 calls each, 30 in all, and each body names its thread and call, so an answer
  // that reached the wrong call shows up as a mismatch.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        HttpRequest request = make("POST", server.base_url() + "/echo");
        request.body = "thread " + std::to_string(t) + " call " + std::to_string(i);
        if (http_request(request).body != *request.body) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(server.request_count(), 30u);
}

}  // namespace
}  // namespace zav
