#pragma once
// Cryptographic services: Base64 (standard and URL-safe). Hashes, HMAC and random
// values join here as their users arrive.
#include <stdexcept>
#include <string>

namespace zav::platform {

// RFC 4648 alphabet with "=" padding, no line breaks.
std::string base64_encode(const std::string& bytes);
// Throws std::invalid_argument for text that is not valid padded Base64.
std::string base64_decode(const std::string& text);

}  // namespace zav::platform
