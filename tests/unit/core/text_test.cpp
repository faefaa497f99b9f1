/*
 * Covers the UTF-8 text helpers: lengths and cuts count code points, not bytes, trimming removes
 * Unicode white space, decoding drops or rejects invalid sequences, and the small string helpers
 * are tested at their edges.
 */
#include <gtest/gtest.h>

#include "core/text.h"

namespace zav {
namespace {

TEST(Text, CodePointLengthAndCut) {
  EXPECT_EQ(cp_length("Bộ Phận Một Cửa"), 15u);
  EXPECT_EQ(cp_cut("Bộ Phận", 4), "Bộ P");
  EXPECT_EQ(cp_cut("abc", 10), "abc");
  // A cut of one code point keeps the whole four-byte emoji.
  EXPECT_EQ(cp_cut("😀x", 1), "😀");
}

TEST(Text, TrimUnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  };
  // No-break space, ideographic space, line separator, the control characters 0x1C to 0x1F and NEL
  // all count as white space.
  const Case cases[] = {
      {"  abc \t\n", "abc"},
      {"\u00a0\u3000Số\u2028", "Số"},
      {"\x1c\x1f x \u0085", "x"},
      {"\u200b x", "\u200b x"},  // zero-width space is not white space
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.in;
}

TEST(Text, Utf8Decoding) {
  // A lone invalid byte and a three-byte sequence missing its last byte are both removed, not
  // replaced.
  EXPECT_EQ(utf8_drop_invalid("a\xff" "b\xe1\xbb" "c"), "abc");
  EXPECT_TRUE(utf8_is_valid("Đăng ký"));
  EXPECT_FALSE(utf8_is_valid("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(utf8_is_valid("\xc0\xaf"));      // overlong
  EXPECT_EQ(u32_to_utf8(utf8_to_u32("Việt 😀")), "Việt 😀");
}

TEST(Text, Helpers) {
  EXPECT_EQ(rstrip_char("https://x.vn///", '/'), "https://x.vn");
  EXPECT_EQ(rstrip_char("///", '/'), "");
  EXPECT_EQ(pct("Lỗi %s: %s (100%%)", "a", "b"), "Lỗi a: b (100%)");
  // A missing argument leaves its %s in place rather than failing.
  EXPECT_EQ(pct("%s and %s", "only"), "only and %s");
  // Empty pieces between adjacent separators are kept.
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(replace_all("a-b-c", "-", "--"), "a--b--c");
}

}  // namespace
}  // namespace zav
