#pragma once
// Cryptographic services: SHA-256 (one-shot and streaming), HMAC-SHA256, random
// bytes from the system's cryptographic source, random UUIDs, hexadecimal text and
// Base64 (standard and URL-safe). Byte strings travel in std::string.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zav::platform {

// RFC 4648 alphabet with "=" padding, no line breaks.
std::string base64_encode(const std::string& bytes);
// Throws std::invalid_argument for text that is not valid padded Base64.
std::string base64_decode(const std::string& text);

// RFC 4648 URL-safe alphabet ("-" and "_"); with padding unless told otherwise
// (tokens usually drop it).
std::string base64url_encode(const std::string& bytes, bool padding = true);
// Accepts the text with or without its "=" padding. Throws std::invalid_argument
// for characters outside the URL-safe alphabet or an impossible length.
std::string base64url_decode(const std::string& text);

// Lower-case hexadecimal form of bytes.
std::string hex_encode(std::string_view bytes);

// The 32-byte digest.
std::string sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

// Digest of data fed in pieces (large files). After final the object starts over.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  std::string final_bytes();
  std::string final_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// HMAC-SHA256 (RFC 2104): the 32-byte tag and its 64-character lower-case hex form.
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// Constant-time comparison for tags and tokens.
bool equal_constant_time(std::string_view a, std::string_view b);

// n bytes from the cryptographic random source. Throws std::runtime_error when the
// source fails (never falls back to a weaker one).
std::string random_bytes(std::size_t n);

// A random UUID (version 4) in its 36-character lower-case hyphenated form.
std::string uuid4();

}  // namespace zav::platform
