#include <gtest/gtest.h>

#include "core/json_text.h"

namespace zav {
namespace {

TEST(JsonText, ByteForms) {
  ordered_json v = ordered_json::parse(R"({"b": "Số 5", "a": [1, 2.5, true, null], "e": {}, "z": []})");
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"wire ascii", to_wire_json(v), R"({"b": "S\u1ed1 5", "a": [1, 2.5, true, null], "e": {}, "z": []})"},
      {"wire kept", to_wire_json(v, false), R"({"b": "Số 5", "a": [1, 2.5, true, null], "e": {}, "z": []})"},
      {"canonical", to_canonical_json(v), R"({"a": [1, 2.5, true, null], "b": "Số 5", "e": {}, "z": []})"},
      {"file", to_file_json(v),
       "{\n  \"b\": \"Số 5\",\n  \"a\": [\n    1,\n    2.5,\n    true,\n    null\n  ],\n  \"e\": {},\n  \"z\": []\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(JsonText, StringEscapes) {
  struct Case {
    std::string in;
    bool ascii;
    std::string want;
  };
  const Case cases[] = {
      {"a\"b\\c", false, R"("a\"b\\c")"},
      {"\n\r\t\b\f", false, R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), false, R"("\u0001\u001f")"},
      {"/", true, R"("/")"},
      {"\x7f", false, "\"\x7f\""},
      {"\x7f", true, R"("\u007f")"},
      {"😀", true, R"("\ud83d\ude00")"},
      {"😀", false, "\"😀\""},
      {"\xff", false, "\"\xEF\xBF\xBD\""},  // invalid UTF-8 becomes U+FFFD
      {"Đ", true, R"("\u0110")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in, c.ascii);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonText, NumbersKeepShortestForm) {
  ordered_json v = ordered_json::array({0.1, 1e16, -3, 58.0, 1234567890123LL});
  EXPECT_EQ(to_wire_json(v), "[0.1, 1e+16, -3, 58.0, 1234567890123]");
}

}  // namespace
}  // namespace zav
