// Which pages may use the bridge: origins of URLs and the allow-list, and the fake
// toolkit applying the same rule as the real one.
#include <gtest/gtest.h>

#include "core/json_text.h"
#include "platform/fake/fake_webview.h"
#include "platform/webview.h"
#include "support/test_env.h"

namespace zav::platform {
namespace {

TEST(UrlOrigin, SchemeHostAndPortOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://kiosk.zav.example.com/so-tu-phap/kiosk?device=K1", "https://kiosk.zav.example.com"},
      {"HTTPS://Kiosk.ZAV.example.com", "https://kiosk.zav.example.com"},
      {"https://kiosk.zav.example.com:443/x", "https://kiosk.zav.example.com"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"http://127.0.0.1:8765/demo/kiosk#top", "http://127.0.0.1:8765"},
      {"http://127.0.0.1:08765", "http://127.0.0.1:8765"},
      {"https://kiosk.zav.example.com:8443", "https://kiosk.zav.example.com:8443"},
      {"http://user:pass@host.example:81/p", "http://host.example:81"},
      {"http://[::1]:8080/kiosk", "http://[::1]:8080"},
      {"http://host.example?x=1", "http://host.example"},
      {"file:///home/kiosk/index.html", "null"},
      {"about:blank", "null"},
      {"data:text/html,<p>x</p>", "null"},
      {"kiosk.zav.example.com/kiosk", "null"},
      {"http://:80/", "null"},
      {"http://host.example:8o/", "null"},
      {"", "null"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(url_origin(url), origin) << url;
}

TEST(BridgeOrigin, AllowList) {
  const std::vector<std::string> allowed = {"http://127.0.0.1:8765/", "https://kiosk.zav.example.com"};
  EXPECT_TRUE(bridge_origin_allowed(allowed, "http://127.0.0.1:8765"));
  EXPECT_TRUE(bridge_origin_allowed(allowed, "https://kiosk.zav.example.com"));
  EXPECT_FALSE(bridge_origin_allowed(allowed, "http://127.0.0.1:8766"));
  EXPECT_FALSE(bridge_origin_allowed(allowed, "http://localhost:8765"));
  EXPECT_FALSE(bridge_origin_allowed(allowed, "https://kiosk.zav.example.com.evil.example"));
  EXPECT_FALSE(bridge_origin_allowed(allowed, "http://kiosk.zav.example.com"));
  EXPECT_FALSE(bridge_origin_allowed(allowed, "null"));
  EXPECT_FALSE(bridge_origin_allowed(allowed, ""));
  // A malformed entry allows nothing, not everything.
  EXPECT_FALSE(bridge_origin_allowed({"not a url"}, "null"));
  EXPECT_TRUE(bridge_origin_allowed({}, "https://anywhere.example"));
}

TEST(BridgeOrigin, FakeWindowRefusesLikeTheRealOne) {
  zav::testing::LogCapture logs;
  FakeWebViewToolkit toolkit;
  int handled = 0;
  WindowOptions o;
  o.bridge = [&](const BridgeCall& call) {
    ++handled;
    return std::string(R"({"success": true, "method": ")") + call.method + "\"}";
  };
  o.bridge_origins = {"http://127.0.0.1:8765"};
  auto window = std::static_pointer_cast<FakeWebWindow>(toolkit.create_window(o));

  EXPECT_EQ(window->call_bridge("get_config", "[]", "http://127.0.0.1:8765"),
            R"({"success": true, "method": "get_config"})");
  const auto refused = parse_json(window->call_bridge("exit_kiosk_app", "[]", "https://evil.example"));
  EXPECT_EQ(refused["success"], false);
  EXPECT_NE(refused["error"].get<std::string>().find("https://evil.example"), std::string::npos);
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(logs.contains("exit_kiosk_app"));
}

TEST(FakeToolkit, ScreensChangedCallback) {
  FakeWebViewToolkit toolkit;
  int calls = 0;
  toolkit.fire_screens_changed();  // no callback yet: nothing happens
  toolkit.set_screens_changed_callback([&] { ++calls; });
  toolkit.fire_screens_changed();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zav::platform
