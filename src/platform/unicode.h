#pragma once
// Unicode services that the standard library lacks: normalisation form KD,
// combining classes, full case mapping, case folding and character properties.
// Text arguments and results are UTF-8; invalid sequences in the input are
// treated as U+FFFD. All functions are thread-safe and never throw for any text.
#include <optional>
#include <string>
#include <string_view>

namespace zav::platform {

// Normalisation Form KD (compatibility decomposition): "ﬁ" -> "fi", "²" -> "2",
// "ễ" -> "e" + U+0302 + U+0303.
std::string nfkd(std::string_view text);

// The canonical combining class of cp (0 for base characters and unassigned code points).
int canonical_combining_class(char32_t cp);

// Full Unicode upper-case mapping, independent of any locale: "đ" -> "Đ",
// "ặ" -> "Ặ", "ß" -> "SS".
std::string to_upper(std::string_view text);

// Full Unicode case folding (default, not Turkic): "QUẦY" -> "quầy", "ß" -> "ss".
std::string fold_case(std::string_view text);
// Simple (one code point to one code point) case folding of a single character;
// used where positions in the original text must be kept.
char32_t fold_case_simple(char32_t cp);
// True when both texts are equal after full case folding.
bool equals_ignore_case(std::string_view a, std::string_view b);

// The value 0..9 of a decimal digit (general category Nd), in any script:
// '7' -> 7, U+0667 ARABIC-INDIC SEVEN -> 7, U+FF17 FULLWIDTH SEVEN -> 7.
// Other characters, including superscripts and Roman numerals, give nullopt.
std::optional<int> decimal_digit_value(char32_t cp);

// General category L* (Lu, Ll, Lt, Lm, Lo).
bool is_letter(char32_t cp);
// General category Nd.
bool is_digit(char32_t cp);

}  // namespace zav::platform
