/*
 * Implements the crypto interface on OpenSSL. Base64 goes through EVP_EncodeBlock and
 * EVP_DecodeBlock, with extra checks and a padding correction on the decode side. The URL-safe
 * form is mapped onto the standard alphabet and then handled by the same functions. SHA-256 and
 * HMAC use the EVP and HMAC calls, and random bytes come from RAND_bytes. OpenSSL failures become
 * std::runtime_error carrying the oldest queued error text. Sha256 owns one digest context that is
 * set up again after each final, so one object can hash several messages in turn.
 */
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "platform/crypto.h"

namespace zav::platform {
namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Takes the oldest queued error and then clears the whole queue, so a stale error cannot show up
// in a later, unrelated message.
std::runtime_error openssl_error(const char* what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return std::runtime_error(std::string(what) + ": " + buf);
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
  // Every 3 input bytes become 4 characters, rounded up: 5 bytes give 4*((5+2)/3) = 8 characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string base64_decode(const std::string& text) {
  // The length must be a multiple of 4 before anything else is checked; unpadded text has to go
  // through base64url_decode, which adds the padding.
  if (text.size() % 4 != 0) throw std::invalid_argument("Incorrect padding");
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!ok) throw std::invalid_argument("Invalid base64-encoded string");
  }
  // Padding only at the end, at most two characters (EVP_DecodeBlock lets "a=bc" pass).
  if (auto eq = text.find('='); eq != std::string::npos) {
    if (text.size() - eq > 2 || text.find_first_not_of('=', eq) != std::string::npos) {
      throw std::invalid_argument("Incorrect padding");
    }
  }
  // EVP_DecodeBlock yields 3 bytes per 4 characters, counting padding as data: "QQ==" decodes to 3
  // bytes, and pad then trims 2 of them, leaving 1. Empty text gives n = 0 and an empty result.
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw std::invalid_argument("Invalid base64-encoded string");
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string base64url_encode(const std::string& bytes, bool padding) {
  std::string out = base64_encode(bytes);
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  if (!padding) {
    while (!out.empty() && out.back() == '=') out.pop_back();
  }
  return out;
}

std::string base64url_decode(const std::string& text) {
  std::string std_text;
  std_text.reserve(text.size() + 2);
  for (char c : text) {
    // The standard alphabet's "+" and "/" are not URL-safe text: refuse them rather
    // than accept two spellings of one value.
    if (c == '+' || c == '/') throw std::invalid_argument("Invalid base64-encoded string");
    std_text += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  // A length of 1 mod 4 cannot come from any byte count (1 byte already gives 2 characters), so it
  // is refused. A length of 2 or 3 mod 4 is padded with "=" up to a multiple of 4.
  if (std_text.size() % 4 == 1) throw std::invalid_argument("Invalid base64-encoded string");
  // Padding is added only when the text has none, so text with partial padding is passed on
  // unchanged and base64_decode refuses its length.
  if (std_text.find('=') == std::string::npos) {
    while (std_text.size() % 4 != 0) std_text += '=';
  }
  return base64_decode(std_text);
}

std::string hex_encode(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High nibble first, so the byte 0xA5 gives "a5".
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  void reset() {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw openssl_error("SHA-256 init");
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx) throw openssl_error("SHA-256 context");
  impl_->reset();
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(std::string_view data) {
  if (EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1) throw openssl_error("SHA-256 update");
}

std::string Sha256::final_bytes() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, md, &len) != 1) throw openssl_error("SHA-256 final");
  // Setting the context up again here is what lets the object start over. If that step throws, the
  // digest just computed is lost with the exception.
  impl_->reset();
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string Sha256::final_hex() { return hex_encode(final_bytes()); }

std::string sha256(std::string_view data) {
  unsigned char md[32];
  if (EVP_Digest(data.data(), data.size(), md, nullptr, EVP_sha256(), nullptr) != 1) throw openssl_error("SHA-256");
  return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

std::string sha256_hex(std::string_view data) { return hex_encode(sha256(data)); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
  // HMAC takes the key length as an int, so longer keys are refused before the cast could wrap.
  if (key.size() > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("HMAC key too long");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A null key pointer with length 0 is refused by some OpenSSL versions.
  static const unsigned char kEmpty = 0;
  const unsigned char* k = key.empty() ? &kEmpty : bytes_of(key);
  if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()), bytes_of(data), data.size(), md, &len)) {
    throw openssl_error("HMAC-SHA256");
  }
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) { return hex_encode(hmac_sha256(key, data)); }

bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Lengths are compared openly, and only the contents are compared in constant time. Two empty
  // views are equal without calling CRYPTO_memcmp.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t off = 0;
  while (off < n) {
    // RAND_bytes takes an int count, so a larger request is filled in pieces of at most INT_MAX
    // bytes.
    int chunk = static_cast<int>(std::min<std::size_t>(n - off, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + off), chunk) != 1) {
      throw openssl_error("random source");
    }
    off += static_cast<std::size_t>(chunk);
  }
  return out;
}

std::string uuid4() {
  std::string b = random_bytes(16);
  // Keeps the low nibble of byte 6 and forces its high nibble to 4, so the third hyphenated group
  // always starts with "4". Byte 8 gets its top bits set to 10, so the fourth group starts with 8,
  // 9, a or b.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);  // RFC 4122 variant
  std::string h = hex_encode(b);
  // Splits the 32 hex digits into groups of 8, 4, 4, 4 and 12.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

}  // namespace zav::platform
