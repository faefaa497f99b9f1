/*
 * Table-driven checks of the API client's helpers, each called directly with no network. They
 * cover how an HTTP error body becomes an ApiClientError message and data object, and
 * percent-encoding with a caller-chosen safe set. They also cover the cache key made from an
 * endpoint, the scheme read from a URL, and the filter that turns a JSON value into a ticket id or
 * nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text.h"
#include "desktop_apps/common/api_client.h"

namespace zav {
namespace {

// One error body with the message and status it should give; keeps_object picks between the parsed
// body and an empty object as the expected data.
struct ErrorCase {
  const char* name;
  int status;
  std::string body;
  std::string message;
  bool keeps_object;  // data is the parsed body (else {})
};

// For objects, the message is the first of detail, error and message that is not falsy (empty
// text, null, 0), with non-text detail written as JSON. Otherwise it joins field errors as name:
// values with | between fields, skipping empty lists and numbers, and as a last resort it is HTTP
// plus the status. Plain text follows the status, cut to 200 code points, and bytes that are not
// UTF-8 become replacement characters.
TEST(DecodeApiError, BuildsTheReadableMessage) {
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "ắ";
  const ErrorCase cases[] = {
      {"detail", 404, R"({"detail": "Không tìm thấy.", "error": "x"})", "Không tìm thấy.", true},
      {"empty detail, then error", 400, R"({"detail": "", "error": "Sai mã", "message": "m"})", "Sai mã", true},
      {"falsy members skipped", 400, R"({"detail": null, "error": 0, "message": "Thông báo"})", "Thông báo", true},
      {"non-text detail as text", 400, R"({"detail": {"code": 7}})", R"({"code": 7})", true},
      {"field errors", 400,
       R"({"phone": ["Số điện thoại không hợp lệ."], "email": "Trùng"})",
       "phone: Số điện thoại không hợp lệ. | email: Trùng", true},
      {"field lists joined, empty list and numbers skipped", 400,
       R"({"a": [], "n": 3, "b": ["x", 2, null], "c": ""})", "b: x, 2, null | c: ", true},
      {"object with nothing usable", 409, R"({"count": 3, "ok": false})", "HTTP 409", true},
      {"list", 400, R"(["Lỗi một", "Lỗi hai"])", "Lỗi một, Lỗi hai", false},
      {"empty list", 400, "[]", "HTTP 400", false},
      {"JSON text", 403, R"("Bị cấm")", "Bị cấm", false},
      {"empty JSON text", 403, R"("")", "HTTP 403", false},
      {"JSON number", 418, "42", "HTTP 418", false},
      {"plain text", 502, "Bad Gateway", "HTTP 502: Bad Gateway", false},
      {"empty body", 500, "", "HTTP 500", false},
      {"long text cut at 200 characters", 500, long_text, "HTTP 500: " + cp_cut(long_text, 200), false},
      {"undecodable bytes replaced", 500, "\xff\xfeoops", "HTTP 500: \xEF\xBF\xBD\xEF\xBF\xBDoops", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ApiClientError e = decode_api_error(c.status, c.body);
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(e.status_code(), c.status);
    EXPECT_EQ(e.data(), c.keeps_object ? parse_json(c.body) : ordered_json::object());
  }
}

// data holds only JSON objects: an array passed in is replaced by an empty object, and the
// one-argument form has status 0.
TEST(ApiClientErrorTest, DataIsAlwaysAnObject) {
  EXPECT_EQ(ApiClientError("x").data(), ordered_json::object());
  EXPECT_EQ(ApiClientError("x").status_code(), 0);
  EXPECT_EQ(ApiClientError("x", 400, ordered_json::array({1})).data(), ordered_json::object());
  EXPECT_EQ(ApiClientError("x", 400, ordered_json{{"k", 1}}).data(), (ordered_json{{"k", 1}}));
}

// Letters, digits and -._~ are never encoded and characters in safe are kept; every other byte
// becomes %XX of its UTF-8 encoding in upper-case hex, so à becomes %C3%A0.
TEST(PercentEncode, LeavesUnreservedAndSafeCharacters) {
  const struct {
    std::string in;
    std::string safe;
    std::string out;
  } cases[] = {
      {"KIOSK 02", "/", "KIOSK%2002"},
      {"a/b", "/", "a/b"},
      {"a/b", "", "a%2Fb"},
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"a&b=c?d#e+f%g", "/", "a%26b%3Dc%3Fd%23e%2Bf%25g"},
      {"Hà Nội", "/", "H%C3%A0%20N%E1%BB%99i"},
      {"", "/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in, c.safe), c.out) << c.in;
}

// Every leading and trailing slash is removed, while inner slashes and the query stay, so a lone
// slash gives an empty key.
TEST(EndpointKey, StripsSlashesAtBothEndsAndKeepsTheQuery) {
  EXPECT_EQ(endpoint_cache_key("/api/v1/auth/me/"), "api/v1/auth/me");
  EXPECT_EQ(endpoint_cache_key("api/v1/auth/me"), "api/v1/auth/me");
  EXPECT_EQ(endpoint_cache_key("//a/b//"), "a/b");
  EXPECT_EQ(endpoint_cache_key("/x/?device=K%2002"), "x/?device=K%2002");
  EXPECT_EQ(endpoint_cache_key("/"), "");
}

TEST(UrlScheme, IsTheLowerCasePrefixBeforeTheColon) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://x.example/api", "https"}, {"HTTP://x", "http"},     {"ftp://x", "ftp"},
      {"file:///etc/passwd", "file"},     {"javascript:alert(1)", "javascript"},
      {"localhost:8000/api", "localhost"}, {"127.0.0.1:8000/api", ""}, {"/api/v1", ""},
      {"", ""},
  };
  for (const auto& [url, scheme] : cases) EXPECT_EQ(url_scheme(url), scheme) << url;
}

// Only JSON strings count. They are trimmed, and blank text or a placeholder word (undefined, null
// in any case, None, or text starting with [object) gives nothing. Text that merely contains such
// a word, like nullable or x[object, passes.
TEST(TicketIdFilter, KeepsOnlyRealIds) {
  const std::pair<ordered_json, std::optional<std::string>> cases[] = {
      {"T-15", "T-15"},
      {"  T-15  ", "T-15"},
      {"nullable", "nullable"},
      {"x[object", "x[object"},
      {"undefined", std::nullopt},
      {"  null ", std::nullopt},
      {"NULL", std::nullopt},
      {"None", std::nullopt},
      {"[object Object]", std::nullopt},
      {" [object Array]", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {15, std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
      {ordered_json::array({"T-1"}), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(clean_ticket_id(value), expected) << value.dump();
}

}  // namespace
}  // namespace zav
