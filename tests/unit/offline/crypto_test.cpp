/*
 * Checks the platform crypto helpers against fixed expected values: SHA-256 in one call and in
 * pieces, HMAC-SHA-256, constant-time equality, random bytes, version 4 UUID text, and standard
 * and URL-safe base64 with and without padding. Each hex expectation also checks the
 * byte-returning variant once unhex has turned it into raw bytes.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/crypto.h"

namespace zav::platform {
namespace {

// Turns each pair of hex digits into one byte; a trailing odd digit is ignored, and a non-hex pair
// makes std::stoi throw.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(Crypto, Sha256KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256("abc"), unhex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// A million "a" fed in uneven pieces gives the published digest; the object can
// then be used again for another input.
TEST(Crypto, Sha256Streaming) {
  Sha256 h;
  const std::string piece(997, 'a');
  std::size_t fed = 0;
  // 997 does not divide a million: 1003 pieces feed 999,991 bytes, and the last update adds the
  // remaining 9.
  while (fed + piece.size() <= 1'000'000) {
    h.update(piece);
    fed += piece.size();
  }
  h.update(std::string(1'000'000 - fed, 'a'));
  EXPECT_EQ(h.final_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // After final_hex the object starts a fresh digest, and split input with an empty piece gives
  // the one-call result.
  h.update("ab");
  h.update("");
  h.update("c");
  EXPECT_EQ(h.final_bytes(), sha256("abc"));
}

// RFC 4231 test cases 1, 2 and 6 (key longer than the block), and the empty key.
TEST(Crypto, HmacSha256Vectors) {
  struct Case {
    std::string key, data, want;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hmac_sha256_hex(c.key, c.data), c.want) << c.data;
    EXPECT_EQ(hmac_sha256(c.key, c.data), unhex(c.want)) << c.data;
  }
}

TEST(Crypto, ConstantTimeCompare) {
  // Equal strings compare true, the empty pair included; a length difference gives false rather
  // than a prefix match.
  EXPECT_TRUE(equal_constant_time("", ""));
  EXPECT_TRUE(equal_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_constant_time("abc", "abd"));
  EXPECT_FALSE(equal_constant_time("abc", "ab"));
}

TEST(Crypto, RandomBytesAndUuids) {
  EXPECT_EQ(random_bytes(0), "");
  EXPECT_EQ(random_bytes(33).size(), 33u);
  // Two 16-byte draws matching is vanishingly unlikely for a working source.
  EXPECT_NE(random_bytes(16), random_bytes(16));

  // Lowercase hex, version digit 4 and a variant digit of 8, 9, a or b; all 1000 draws must match
  // and all must differ.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string u = uuid4();
    ASSERT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Crypto, Base64UrlSafe) {
  const std::string bytes("\xfb\xff\xfe", 3);
  // The 24 bits of 0xfb 0xff 0xfe split into the 6-bit values 62, 63, 63, 62, which are '+' and
  // '/' in the standard alphabet and '-' and '_' in the URL-safe one.
  EXPECT_EQ(base64_encode(bytes), "+//+");
  EXPECT_EQ(base64url_encode(bytes), "-__-");

  struct Case {
    std::string bytes, padded, bare;
  };
  // Padding is on by default; false drops the '=' and the decoder accepts both forms. The
  // five-byte case gives 8 characters padded and 7 bare.
  const Case cases[] = {{"", "", ""}, {"a", "YQ==", "YQ"}, {"ab", "YWI=", "YWI"}, {"abc", "YWJj", "YWJj"},
                        {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP_-Pj8=", "AP_-Pj8"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_encode(c.bytes), c.padded);
    EXPECT_EQ(base64url_encode(c.bytes, false), c.bare);
    EXPECT_EQ(base64url_decode(c.padded), c.bytes) << c.padded;
    EXPECT_EQ(base64url_decode(c.bare), c.bytes) << c.bare;
  }
  // Rejected inputs cover standard-alphabet characters, one leftover character (6 bits, less than
  // a byte), wrong padding length, a character outside the alphabet, '=' before data and data
  // after '='.
  for (const char* bad : {"+//+", "Y", "YQ=", "YQ*=", "a=bc", "YQ=a", "Y==="}) {
    EXPECT_THROW(base64url_decode(bad), std::invalid_argument) << bad;
  }
  // The standard decoder still refuses the URL-safe alphabet.
  EXPECT_THROW(base64_decode("-__-"), std::invalid_argument);
}

}  // namespace
}  // namespace zav::platform
