/*
 * Reports user-bound protection as unavailable: protect and unprotect always throw
 * ProtectionUnavailable, so callers can check user_protection_available first.
 */
#include "platform/protected_storage.h"

namespace zav::platform {

bool user_protection_available() { return false; }

std::string protect_for_user(const std::string&, const std::string&) {
  throw ProtectionUnavailable("DPAPI chỉ khả dụng trên hệ điều hành Windows");
}

std::string unprotect_for_user(const std::string&) {
  throw ProtectionUnavailable("DPAPI chỉ khả dụng trên hệ điều hành Windows");
}

}  // namespace zav::platform
