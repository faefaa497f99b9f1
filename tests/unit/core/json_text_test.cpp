/*
 * Pins the exact bytes of each JSON text form. Wire form keeps key order and escapes non-ASCII by
 * default, canonical form sorts keys, and file form indents by two spaces. The single-line forms
 * use ", " and ": " as separators. String escaping and number output are fixed precisely because a
 * signature check on the other side compares these bytes.
 */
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
  // Canonical form sorts the keys (a, b, e, z) while wire form keeps insertion order. An empty
  // object and array stay {} and [] even in the indented file form.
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
  // Only ASCII mode escapes DEL and non-ASCII text, a character beyond U+FFFF becomes a surrogate
  // pair, and / stays unescaped.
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
  // Whole-valued doubles keep .0 (58.0) while integers stay bare, so the two types stay distinct;
  // 1e16 switches to exponent form.
  EXPECT_EQ(to_wire_json(v), "[0.1, 1e+16, -3, 58.0, 1234567890123]");
}

// Signatures are checked by a backend that writes numbers as Python's json does;
// the expected text below is what json.dumps gives for the same values.
TEST(JsonText, FloatsMatchPythonRepr) {
  ordered_json v = ordered_json::array({0.0, -0.0, 0.1, 1e15, 1234567890123456.7, 1e16, -1e16, 0.0001, 1e-5,
                                        123456789012345.6, 5e-324, 1.7976931348623157e308, 2.5, -58.0, 1.5e-7, 1e22,
                                        9999999999999998.0, 0.30000000000000004});
  // 1e15 is written out in full and 1e16 switches to exponent form. Exponents carry a sign and at
  // least two digits (1e-05), and negative zero keeps its sign.
  EXPECT_EQ(to_canonical_json(v),
            "[0.0, -0.0, 0.1, 1000000000000000.0, 1234567890123456.8, 1e+16, -1e+16, 0.0001, 1e-05, "
            "123456789012345.6, 5e-324, 1.7976931348623157e+308, 2.5, -58.0, 1.5e-07, 1e+22, 9999999999999998.0, "
            "0.30000000000000004]");
}

}  // namespace
}  // namespace zav
