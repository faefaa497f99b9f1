/*
 * Checks the platform Unicode helpers against fixed code points: compatibility decomposition with
 * U+FFFD for bad UTF-8, canonical combining classes, root-locale upper-casing and case folding
 * with their full multi-character mappings, and decimal-digit and letter classification across
 * scripts.
 */
#include <gtest/gtest.h>

#include "platform/unicode.h"

namespace zav::platform {
namespace {

TEST(Unicode, NfkdDecomposesCompatibilityAndCanonicalForms) {
  EXPECT_EQ(nfkd("ﬁ"), "fi");
  EXPECT_EQ(nfkd("x²…"), "x2...");
  EXPECT_EQ(nfkd("ễ"), "e\xCC\x82\xCC\x83");  // e, circumflex, tilde
  EXPECT_EQ(nfkd("Đ"), "Đ");                  // no decomposition
  EXPECT_EQ(nfkd("plain"), "plain");
  EXPECT_EQ(nfkd("a\xFF" "b"), "a\xEF\xBF\xBD" "b");  // a bad byte becomes U+FFFD
}

TEST(Unicode, CombiningClass) {
  EXPECT_EQ(canonical_combining_class(U'a'), 0);
  EXPECT_EQ(canonical_combining_class(0x0301), 230);  // acute
  EXPECT_EQ(canonical_combining_class(0x0323), 220);  // dot below
  EXPECT_EQ(canonical_combining_class(0x031B), 216);  // horn
  // A precomposed letter such as ư has class 0; only separate combining marks like the horn carry
  // a non-zero class.
  EXPECT_EQ(canonical_combining_class(U'ư'), 0);
}

TEST(Unicode, FullUpperCaseKeepsVietnameseMarks) {
  EXPECT_EQ(to_upper("đư ặ ừ"), "ĐƯ Ặ Ừ");
  // Full mappings may lengthen the text: one ß becomes two letters.
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_upper("istanbul"), "ISTANBUL");  // root locale: no Turkish dotted I
  EXPECT_EQ(to_upper("abc-12"), "ABC-12");
}

TEST(Unicode, CaseFolding) {
  EXPECT_EQ(fold_case("QUẦY Số"), "quầy số");
  EXPECT_EQ(fold_case("Straße"), "strasse");
  EXPECT_EQ(fold_case_simple(U'Ầ'), U'ầ');
  EXPECT_EQ(fold_case_simple(U'ſ'), U's');
  EXPECT_EQ(fold_case_simple(U'7'), U'7');
  EXPECT_TRUE(equals_ignore_case("QUẦY", "quầy"));
  // The comparison uses full folding, so "STRASSE" and "straße" fold to the same string, while a
  // missing mark, as in "quay" against "quầy", still makes the strings differ.
  EXPECT_TRUE(equals_ignore_case("STRASSE", "straße"));
  EXPECT_FALSE(equals_ignore_case("quay", "quầy"));
}

TEST(Unicode, DigitsAndLetters) {
  EXPECT_EQ(decimal_digit_value(U'0'), 0);
  EXPECT_EQ(decimal_digit_value(U'9'), 9);
  EXPECT_EQ(decimal_digit_value(0x0667), 7);  // Arabic-Indic seven
  EXPECT_EQ(decimal_digit_value(0xFF17), 7);  // fullwidth seven
  EXPECT_EQ(decimal_digit_value(U'²'), std::nullopt);
  // Only decimal digits get a value; superscript two and the Roman numeral are numbers without
  // one.
  EXPECT_EQ(decimal_digit_value(0x2167), std::nullopt);  // Roman numeral eight
  EXPECT_EQ(decimal_digit_value(U'a'), std::nullopt);
  EXPECT_TRUE(is_digit(0x0669));
  EXPECT_FALSE(is_digit(U'½'));
  EXPECT_TRUE(is_letter(U'Đ'));
  EXPECT_TRUE(is_letter(U'ư'));
  EXPECT_TRUE(is_letter(0x4E2D));  // CJK
  EXPECT_TRUE(is_letter(0x02B0));  // modifier letter (Lm)
  EXPECT_FALSE(is_letter(0x0301));
  EXPECT_FALSE(is_letter(U'5'));
  EXPECT_FALSE(is_letter(U' '));
  // 0x110000 lies past the last code point, so it is rejected rather than classified.
  EXPECT_FALSE(is_letter(0x110000));
}

}  // namespace
}  // namespace zav::platform
