/*
 * Tests the agent's connection admission helpers: origin parsing and allow-list rules, query
 * parameter decoding, token checks against a fixed secret and time, the exact refusal frames, and
 * how the agent secret is chosen and rejected. Each table case carries its input and expected
 * result, and the input is printed on failure.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/agent_paths.h"
#include "agent/daemon/admission.h"
#include "agent/daemon/agent_secret.h"
#include "support/agent_jwt.h"
#include "support/test_env.h"

namespace zav {
namespace {

using testing::make_agent_jwt;
using testing::make_jwt;

TEST(AgentAdmission, OriginHost) {
  // The host is lowercased and loses its scheme, port, user info, path and IPv6 brackets; "null"
  // and an empty authority give an empty host.
  EXPECT_EQ(origin_host("https://Kiosk.Example.COM:8443"), "kiosk.example.com");
  EXPECT_EQ(origin_host("http://user:pw@host.vn/path?q"), "host.vn");
  EXPECT_EQ(origin_host("http://[::1]:3000"), "::1");
  EXPECT_EQ(origin_host("null"), "");
  EXPECT_EQ(origin_host("file://"), "");
}

TEST(AgentAdmission, OriginRules) {
  const ordered_json defaults = {"localhost", "127.0.0.1", default_frontend_host(), default_frontend_domain_suffix()};
  const ordered_json custom = {"admin.city.vn", "Upper.City.vn", ".dept.gov.vn"};
  const std::string suffix = default_frontend_domain_suffix();  // ".zav.example.com" style
  struct Case {
    std::string origin;
    const ordered_json* list;
    bool admitted;
  };
  const Case cases[] = {
      {"", &custom, true},  // programs that are not browsers send no Origin
      {"http://localhost:5173", &custom, true},
      {"http://LOCALHOST", &custom, true},
      {"http://127.0.0.1:8080", &custom, true},
      {"https://admin.city.vn", &custom, true},
      {"https://upper.city.vn", &custom, false},  // entries are compared as written
      {"https://x.dept.gov.vn", &custom, true},
      {"https://dept.gov.vn", &custom, false},  // a suffix entry needs a label in front
      {"https://evil-dept.gov.vn", &custom, false},
      {"https://" + default_frontend_host(), &custom, true},  // built in, whatever the list says
      {"https://other" + suffix, &custom, true},
      {"https://" + suffix.substr(1), &custom, false},
      {"http://192.168.1.5", &custom, true},
      {"http://10.0.0.7:3000", &custom, true},
      {"http://172.16.4.2", &custom, true},
      {"http://172.31.255.1", &custom, true},
      {"http://172.217.1.1", &custom, false},  // public address space outside 172.16/12
      {"http://10.evil.com", &custom, false},  // begins with "10." but is no address literal
      {"http://10.0.0.300", &custom, false},
      {"http://8.8.8.8", &custom, false},
      {"http://printer-pc.local", &custom, true},
      {"https://evil.com", &defaults, false},
      {"https://evil.com", &custom, false},
      {"null", &custom, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_allowed(c.origin, *c.list), c.admitted) << c.origin;
  }
  // A single string in place of an array does not admit its host.
  EXPECT_FALSE(origin_allowed("https://evil.com", ordered_json("evil.com")));  // a list that is no list
}

TEST(AgentAdmission, QueryParameter) {
  EXPECT_EQ(query_parameter("/?token=abc", "token"), "abc");
  // Values are percent-decoded with + as a space and the first non-empty value wins, so "a%2Bb+c"
  // gives "a+b c".
  EXPECT_EQ(query_parameter("/ws?x=1&token=a%2Bb+c&token=second", "token"), "a+b c");
  EXPECT_EQ(query_parameter("/?token=&token=later", "token"), "later");
  // A name without = counts as absent, not as empty.
  EXPECT_EQ(query_parameter("/?token", "token"), std::nullopt);
  EXPECT_EQ(query_parameter("/", "token"), std::nullopt);
  // The name is decoded too, and a broken escape such as a trailing % is kept as written.
  EXPECT_EQ(query_parameter("/?tok%65n=x", "token"), "x");
  EXPECT_EQ(query_parameter("/?token=100%", "token"), "100%");
}

TEST(AgentAdmission, TokenCheck) {
  const std::string secret = "s3cret-for-tests";
  // A fixed time, so the expiry cases do not depend on the clock.
  const double now = 1'800'000'000;
  const ordered_json hs256 = {{"alg", "HS256"}, {"typ", "JWT"}};
  struct Case {
    const char* name;
    std::optional<std::string> token;
    bool valid;
    const char* error;  // substring of the logged reason, "" for none
  };
  // The secret itself is accepted as a token, while other strings are parsed as JWTs, so a near
  // miss of the secret fails on its segment count. A token expiring exactly at now is already
  // expired; HS512 and none are refused, as are a missing or other scope.
  const Case cases[] = {
      {"secret itself", secret, true, ""},
      {"absent", std::nullopt, false, ""},
      {"empty", std::string(), false, ""},
      {"wrong secret", std::string("s3cret-for-test"), false, "segments"},
      {"signed, agent scope", make_agent_jwt(secret, now + 60), true, ""},
      {"signed, other scope", make_agent_jwt(secret, now + 60, "admin"), false, "scope"},
      {"no scope", make_jwt(hs256, {{"exp", now + 60}}, secret), false, "scope"},
      {"expired", make_agent_jwt(secret, now - 1), false, "expired"},
      {"expires now", make_agent_jwt(secret, now), false, "expired"},
      {"other key", make_agent_jwt("another-key", now + 60), false, "Signature verification failed"},
      {"other algorithm", make_jwt({{"alg", "HS512"}}, {{"scope", "agent"}, {"exp", now + 60}}, secret), false,
       "alg"},
      {"alg none", make_jwt({{"alg", "none"}}, {{"scope", "agent"}}, secret), false, "alg"},
      {"not yet valid", make_jwt(hs256, {{"scope", "agent"}, {"nbf", now + 60}}, secret), false, "nbf"},
      {"exp not a number", make_jwt(hs256, {{"scope", "agent"}, {"exp", "never"}}, secret), false, "exp"},
      {"garbage", std::string("a.b.c"), false, "Invalid header"},
  };
  for (const auto& c : cases) {
    TokenCheck r = check_agent_token(c.token, secret, now);
    EXPECT_EQ(r.valid, c.valid) << c.name;
    // An empty expected error means the reason must be empty as well.
    if (*c.error) {
      EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
    } else {
      EXPECT_EQ(r.error, "") << c.name;
    }
    // The reason is logged: it must never carry the token or the secret.
    EXPECT_EQ(r.error.find(secret), std::string::npos) << c.name;
  }
  // A token whose payload was changed after signing.
  std::string forged = make_agent_jwt(secret, now + 60, "admin");
  std::string good_payload = make_agent_jwt(secret, now + 60);
  // Extracts the payload segment with its leading dot, from the first dot up to the last one.
  auto mid = [](const std::string& t) { return t.substr(t.find('.'), t.rfind('.') - t.find('.')); };
  // Splices an agent-scoped payload into a token signed for admin scope, so the signature no
  // longer matches the payload.
  forged.replace(forged.find('.'), mid(forged).size(), mid(good_payload));
  EXPECT_FALSE(check_agent_token(forged, secret, now).valid);
}

TEST(AgentAdmission, RefusalFrames) {
  // The frames are compared as exact text, with non-ASCII characters left unescaped.
  EXPECT_EQ(forbidden_origin_frame("https://évil.com"),
            "{\"success\": false, \"error\": \"Từ chối kết nối: Origin 'https://évil.com' không được phép truy cập "
            "Hardware Agent\"}");
  EXPECT_EQ(unauthorized_frame(), "{\"success\": false, \"error\": \"Xác thực thất bại: Token Agent không hợp lệ\"}");
}

TEST(AgentSecret, Sources) {
  testing::TempDir dir;
  const std::string agent_dir = dir.file("agent");
  std::filesystem::create_directories(agent_dir);
  std::filesystem::create_directories(dir.file("backend"));
  // The guard puts LOCAL_AGENT_SECRET back when the test ends.
  testing::EnvGuard env;

  env.set("LOCAL_AGENT_SECRET", "from-env");
  // The .env sits in a backend folder beside the agent folder and holds two entries for the key,
  // which shows which one is used.
  testing::write_text_file(dir.file("backend/.env"), "OTHER=1\nLOCAL_AGENT_SECRET= from-file = x \nLOCAL_AGENT_SECRET=2\n");
  // The environment variable wins over the file.
  EXPECT_EQ(determine_agent_secret(agent_dir), "from-env");

  // An empty environment value falls through to the file, whose first entry is taken with the
  // surrounding spaces trimmed.
  env.set("LOCAL_AGENT_SECRET", "");
  EXPECT_EQ(determine_agent_secret(agent_dir), "from-file = x");

  // An empty value in the file is returned as it is, and no secret is generated.
  testing::write_text_file(dir.file("backend/.env"), "LOCAL_AGENT_SECRET=\n");
  EXPECT_EQ(determine_agent_secret(agent_dir), "");  // construction rejects it

  std::filesystem::remove(dir.file("backend/.env"));
  env.unset("LOCAL_AGENT_SECRET");
  testing::LogCapture log;
  // With neither source, a new secret is made on each call: "gen_" plus 64 characters of the
  // URL-safe base64 alphabet, 68 in all.
  const std::string generated = determine_agent_secret(agent_dir);
  EXPECT_EQ(generated.size(), 68u);
  EXPECT_EQ(generated.rfind("gen_", 0), 0u);
  EXPECT_EQ(generated.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 4),
            std::string::npos);
  EXPECT_NE(determine_agent_secret(agent_dir), generated);
  EXPECT_TRUE(log.contains("[WARN] LOCAL_AGENT_SECRET chua duoc cau hinh. Da sinh secret ngau nhien cho session nay."));
  // The warning is logged without the generated value.
  EXPECT_FALSE(log.contains(generated));
}

// Returns the invalid_argument message, or an empty string when the value is accepted.
TEST(AgentSecret, RejectedValues) {
  auto message = [](const std::string& s) {
    try {
      check_agent_secret(s);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message(""), "Agent secret_token là bắt buộc. Hãy đặt LOCAL_AGENT_SECRET=... trong backend/.env");
  const std::string retired =
      "Agent secret_token không được dùng giá trị mặc định cũ. Hãy đặt LOCAL_AGENT_SECRET ngẫu nhiên.";
  // Both retired default values are refused with the same message.
  EXPECT_EQ(message("zav_local_agent_secret_2024"), retired);
  EXPECT_EQ(message("ZAV_HARDWARE_AGENT_TOKEN_2024"), retired);
  EXPECT_EQ(message("a-real-secret"), "");
}

}  // namespace
}  // namespace zav
