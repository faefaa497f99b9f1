// The agent's WebSocket service on a loopback port, driven by real WebSocket clients.
#include <utility>  // before Asio (coroutine support with GCC 12)

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <thread>

#include "agent/daemon/agent_server.h"
#include "support/agent_jwt.h"
#include "support/test_env.h"

namespace zav {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Serves as the agent's secret token, as the plain token in the query string and as the JWT
// signing key; RefusedConnections also checks that it never shows up in the log.
constexpr const char* kSecret = "integration-secret";

// A blocking client whose every operation gives up after a few seconds.
class Client {
 public:
  // Connects and completes the opening handshake; false when that fails.
  bool connect(std::uint16_t port, const std::string& target, const std::string& origin = "") {
    // This expiry bounds the asynchronous handshake below, while the plain socket connect is a
    // blocking call on the underlying socket.
    beast::get_lowest_layer(ws_).expires_after(5s);
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return false;
    // The Origin header is set only when origin is non-empty, so the default sends no Origin at
    // all, which is the case SignedTokenWithoutOriginIsAdmitted relies on.
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(beast::http::field::origin, origin);
    }));
    // The handler writes into the local ec by reference; run() drives the operation to completion
    // on this thread before ec is read, so the reference is still alive when the handler fires.
    ws_.async_handshake("127.0.0.1", target, [&](beast::error_code e) { ec = e; });
    run();
    return !ec;
  }
  // The next text frame, or nullopt when the connection ended (close_code() tells how).
  std::optional<std::string> read() {
    beast::get_lowest_layer(ws_).expires_after(5s);
    beast::flat_buffer buffer;
    beast::error_code ec;
    // A failure, including the server's closing handshake, is kept in error_, and close_code() and
    // close_reason() then read the close frame that ws_ received.
    ws_.async_read(buffer, [&](beast::error_code e, std::size_t) { ec = e; });
    run();
    if (ec) {
      error_ = ec;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }
  // An ended connection gives a default-constructed value, so a caller's field comparison fails
  // instead of parsing missing text; malformed text makes parse throw.
  ordered_json read_json() {
    auto text = read();
    return text ? ordered_json::parse(*text) : ordered_json();
  }
  void write(const std::string& text) {
    beast::get_lowest_layer(ws_).expires_after(5s);
    beast::error_code ec;
    ws_.async_write(asio::buffer(text), [&](beast::error_code e, std::size_t) { ec = e; });
    run();
    // ASSERT_FALSE in a void function leaves only write(), not the calling test, so a failed write
    // is recorded and the test goes on.
    ASSERT_FALSE(ec) << ec.message();
  }
  int close_code() const { return ws_.reason().code; }
  std::string close_reason() const { return std::string(ws_.reason().reason.c_str()); }
  beast::error_code error() const { return error_; }
  // Drops the TCP connection without a closing handshake.
  void drop() { beast::get_lowest_layer(ws_).close(); }

 private:
  // run() returns once it has no work left and leaves the context stopped; without restart() every
  // call after the first would return at once and the operation would never run.
  void run() {
    ioc_.restart();
    ioc_.run();
  }
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_{ioc_};
  beast::error_code error_;
};

// For example, with_token("guess") gives "/?token=guess".
std::string with_token(const std::string& token) { return "/?token=" + token; }

class AgentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_text_file(dir_.file("agent_config.json"), R"({"printer": {"driver": "file"}})");
    AgentServerOptions o;
    // Port 0 lets the system choose a free port; tests read the real one through port(), and
    // TakenPortFailsConstruction reuses it to cause a bind failure.
    o.port = 0;
    o.thread_name = "AgentTestLoop";
    o.agent.secret_token = kSecret;
    o.agent.config_path = dir_.file("agent_config.json");
    o.agent.data_dir = dir_.file("offline");
    o.agent.fallback_dir = dir_.file("fallback");
    server_ = std::make_unique<AgentServer>(std::move(o));
  }
  // Waits (bounded) until the server counts n admitted clients.
  bool wait_for_clients(std::size_t n) {
    // The count changes on the server's own thread, so this polls every 5 ms for up to 5 s and
    // needs an exact match, which means a count above n also keeps waiting.
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      if (server_->client_count() == n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  testing::TempDir dir_{"zav-agent-server"};
  std::unique_ptr<AgentServer> server_;
};

TEST_F(AgentServerTest, AdmittedClientIsGreetedAndAnswered) {
  testing::LogCapture log;
  Client c;
  ASSERT_TRUE(c.connect(server_->port(), with_token(kSecret), "http://localhost:5173"));
  ordered_json greeting = c.read_json();
  EXPECT_EQ(greeting["event"], "AGENT_CONNECTED");
  EXPECT_EQ(greeting["message"], "Kết nối ZAV Hardware Agent thành công");
  EXPECT_TRUE(greeting["printer"].is_object());
  EXPECT_EQ(greeting["scanner"], (ordered_json{{"enabled", false}}));
  EXPECT_TRUE(wait_for_clients(1));

  // Two commands back to back are answered in order.
  c.write(R"({"action": "GET_CONFIG"})");
  // Two commands are sent before either answer is read, one keyed "action" and one keyed
  // "command", so the reads check both the key forms and the answer order.
  c.write(R"({"command": "STATUS"})");
  EXPECT_EQ(c.read_json()["event"], "AGENT_CONFIG");
  EXPECT_EQ(c.read_json()["event"], "AGENT_STATUS");
  c.write("not json");
  EXPECT_EQ(c.read_json()["event"], "ERROR");
  c.write(R"({"action": "PRINT_TICKET", "ticket_number": "C012"})");
  ordered_json printed = c.read_json();
  EXPECT_EQ(printed["event"], "PRINT_SUCCESS");
  EXPECT_EQ(printed["ticket_number"], "C012");

  // A message that is not an object ends the connection.
  c.write("[1]");
  // After the non-object message the server closes with a normal closing handshake, so read()
  // gives nullopt and the close code is 1000.
  EXPECT_FALSE(c.read());
  EXPECT_EQ(c.close_code(), 1000);
  EXPECT_TRUE(wait_for_clients(0));
  EXPECT_TRUE(log.contains("[AGENT-WS] Client Kiosk da ket noi tu ('127.0.0.1', "));
  EXPECT_TRUE(log.contains("[AGENT-WS] Client Kiosk da ngat ket noi (('127.0.0.1', "));
}

TEST_F(AgentServerTest, RefusedConnections) {
  struct Case {
    const char* name;
    std::string target;
    std::string origin;
    int code;
    const char* reason;
    std::string frame_error;
  };
  const std::string unauthorized = "Xác thực thất bại: Token Agent không hợp lệ";
  // Each refused case gets one JSON error frame and then a close with its own code: 4001 for token
  // problems, 4003 for a forbidden origin. The expired case signs a token whose exp is 1000
  // seconds after the epoch, long past.
  const Case cases[] = {
      {"no token", "/", "", 4001, "Unauthorized", unauthorized},
      {"wrong token", with_token("guess"), "", 4001, "Unauthorized", unauthorized},
      {"expired jwt", with_token(testing::make_agent_jwt(kSecret, 1000)), "", 4001, "Unauthorized", unauthorized},
      {"forbidden origin, right token", with_token(kSecret), "https://evil.example.org", 4003, "Forbidden Origin",
       "Từ chối kết nối: Origin 'https://evil.example.org' không được phép truy cập Hardware Agent"},
  };
  testing::LogCapture log;
  for (const auto& c : cases) {
    Client client;
    ASSERT_TRUE(client.connect(server_->port(), c.target, c.origin)) << c.name;
    ordered_json frame = client.read_json();
    EXPECT_EQ(frame, (ordered_json{{"success", false}, {"error", c.frame_error}})) << c.name;
    EXPECT_FALSE(client.read()) << c.name;
    EXPECT_EQ(client.close_code(), c.code) << c.name;
    EXPECT_EQ(client.close_reason(), c.reason) << c.name;
  }
  EXPECT_EQ(server_->client_count(), 0u);
  EXPECT_TRUE(log.contains("[AGENT-AUTH] Loi giai ma chu ky JWT Agent: Signature has expired"));
  EXPECT_FALSE(log.contains(kSecret));
}

TEST_F(AgentServerTest, SignedTokenWithoutOriginIsAdmitted) {
  Client c;
  // exp is the current Unix time plus 300 seconds, so the token is valid for five minutes.
  const double exp = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count()) +
                     300;
  // The query carries two token parameters; because admission is expected, the trailing
  // token=other must not replace the signed one.
  ASSERT_TRUE(c.connect(server_->port(), with_token(testing::make_agent_jwt(kSecret, exp)) + "&token=other"));
  EXPECT_EQ(c.read_json()["event"], "AGENT_CONNECTED");
}

TEST_F(AgentServerTest, BroadcastReachesEveryClientAndDropsDeadOnes) {
  Client a, b, dead;
  for (Client* c : {&a, &b, &dead}) {
    ASSERT_TRUE(c->connect(server_->port(), with_token(kSecret)));
    EXPECT_EQ(c->read_json()["event"], "AGENT_CONNECTED");
  }
  ASSERT_TRUE(wait_for_clients(3));
  // A refused client is never part of the set.
  Client refused;
  // The handshake itself succeeds without a token; refusal comes afterwards as an error frame and
  // a close, so connect() still returns true.
  ASSERT_TRUE(refused.connect(server_->port(), "/"));

  server_->broadcast({{"event", "PRINTER_STATUS_CHANGED"}, {"status", "PAPER_EMPTY"}, {"message", "Hết giấy"}});
  for (Client* c : {&a, &b}) {
    ordered_json e = c->read_json();
    EXPECT_EQ(e["event"], "PRINTER_STATUS_CHANGED");
    EXPECT_EQ(e["message"], "Hết giấy");
  }
  // The refused client reads only its rejection frame and not the broadcast, showing it was never
  // added to the set.
  EXPECT_EQ(refused.read_json()["success"], false);  // its rejection, nothing else

  // The TCP connection is closed with no closing handshake, so the server learns of it only
  // through a failed write or read.
  dead.drop();
  // The dead client goes at a later broadcast (or when the server notices the drop);
  // the others keep receiving.
  for (int i = 0; i < 3; ++i) server_->broadcast({{"event", "PING"}, {"n", i}});
  for (Client* c : {&a, &b}) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c->read_json()["n"], i);
  }
  EXPECT_TRUE(wait_for_clients(2));
}

TEST_F(AgentServerTest, StopEndsConnectionsAndFreesThePort) {
  Client c;
  ASSERT_TRUE(c.connect(server_->port(), with_token(kSecret)));
  EXPECT_EQ(c.read_json()["event"], "AGENT_CONNECTED");
  const std::uint16_t port = server_->port();
  const auto t0 = std::chrono::steady_clock::now();
  server_->stop();
  // stop() has to return within 3 s even while a client connection is still open.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  server_->wait();
  EXPECT_FALSE(c.read());
  Client late;
  // After wait(), connecting to the freed port fails because nothing is listening there anymore.
  EXPECT_FALSE(late.connect(port, with_token(kSecret)));
  server_->stop();  // repeatable
}

TEST_F(AgentServerTest, TakenPortFailsConstruction) {
  AgentServerOptions o;
  o.port = server_->port();
  o.agent.secret_token = kSecret;
  o.agent.config_path = dir_.file("agent_config.json");
  o.agent.data_dir = dir_.file("offline");
  o.agent.fallback_dir = dir_.file("fallback");
  // The fixture's server already holds this port, so construction throws std::system_error, which
  // shows that binding happens inside the constructor.
  EXPECT_THROW(AgentServer{std::move(o)}, std::system_error);
}

}  // namespace
}  // namespace zav
