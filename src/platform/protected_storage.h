#pragma once
// Data protection bound to the current user account (DPAPI on Windows).
#include <stdexcept>
#include <string>

namespace zav::platform {

// Raised where the platform offers no user-bound protection.
class ProtectionUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when protect/unprotect work on this system.
bool user_protection_available();

// Throws ProtectionUnavailable, or std::runtime_error with the system's error.
std::string protect_for_user(const std::string& bytes, const std::string& description = "ZAV_SESSION_TOKEN");
std::string unprotect_for_user(const std::string& blob);

}  // namespace zav::platform
