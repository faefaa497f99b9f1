/*
 * Saves and loads one JSON object per file so that only the user account that wrote it can read
 * it. When platform::user_protection_available() holds, save_secure_json protects the serialized
 * text, base64-encodes it and writes an envelope with a "__crypto__" marker, a version and the
 * payload. Otherwise it writes the plain text with owner-only file mode. load_secure_json decodes
 * and unprotects only an object that carries the marker and a payload, and returns any other
 * object as read. Read, parse, protect and write errors are logged and become false or nullopt.
 */
#include "desktop_apps/common/secure_storage.h"

#include <filesystem>

#include "core/log.h"
#include "core/text.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/protected_storage.h"

namespace zav {
namespace {

Logger& logger() { return get_logger("zav_secure_storage"); }

// load_secure_json compares against this value exactly, so changing it makes earlier envelopes
// load as their raw envelope object.
constexpr const char* kMarker = "windows_dpapi";

}  // namespace

// save_secure_json passes no description, so the header's default is the one used.
std::string _dpapi_protect(const std::string& raw_bytes, const std::string& description) {
  return platform::protect_for_user(raw_bytes, description);
}

std::string _dpapi_unprotect(const std::string& encrypted_bytes) {
  return platform::unprotect_for_user(encrypted_bytes);
}

bool save_secure_json(const std::string& filepath, const ordered_json& data) {
  try {
    std::filesystem::path path(filepath);
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // Serialized once; both branches store this same text, protected or not.
    std::string plaintext = to_file_json(data);

    if (platform::user_protection_available()) {
      try {
        ordered_json envelope = ordered_json::object();
        envelope["__crypto__"] = kMarker;
        envelope["version"] = 1;
        // Protection yields raw bytes, which base64 turns into a JSON string; loading reverses
        // this: decode first, then unprotect.
        envelope["payload"] = platform::base64_encode(_dpapi_protect(plaintext));
        platform::write_file_atomic(filepath, to_file_json(envelope));
        return true;
      } catch (const std::exception& e) {
        // A protection or write failure returns false without falling back to the plain branch, so
        // no unprotected copy is written where protection exists.
        logger().warning(pct("Không thể mã hóa/lưu secure json vào %s: %s", filepath, e.what()));
        return false;
      }
    }

    // Created owner-only from the first byte, then renamed over the old file.
    platform::write_file_atomic(filepath, plaintext, platform::FileMode::owner_only);
    // Checked after the write; not getting owner-only mode is only logged at debug level and still
    // returns true.
    if (!platform::is_owner_only(filepath)) {
      logger().debug(pct("Không thể set chmod 0600: %s", filepath));
    }
    return true;
  } catch (const std::exception& e) {
    logger().error(pct("Lỗi khi lưu secure json vào %s: %s", filepath, e.what()));
    return false;
  }
}

std::optional<ordered_json> load_secure_json(const std::string& filepath) {
  ordered_json obj;
  try {
    std::error_code ec;
    // The error_code form turns a failing existence check into nullopt instead of a throw; a
    // missing file is not logged.
    if (!std::filesystem::exists(filepath, ec)) return std::nullopt;
    obj = parse_json(platform::read_file(filepath));
  } catch (const std::exception& e) {
    logger().debug(pct("Lỗi đọc secure json từ %s: %s", filepath, e.what()));
    return std::nullopt;
  }
  if (!obj.is_object()) return std::nullopt;

  auto marker = obj.find("__crypto__");
  // Only a string marker equal to kMarker plus a payload member makes an envelope; anything else
  // falls through and is returned unchanged.
  if (marker != obj.end() && marker->is_string() && marker->get<std::string>() == kMarker && obj.contains("payload")) {
    // A protected file cannot be read without the platform protection, so it is reported and
    // skipped rather than handed back as the envelope.
    if (!platform::user_protection_available()) {
      logger().warning(
          pct("File được mã hóa bằng Windows DPAPI nhưng đang chạy trên môi trường không phải Windows: %s", filepath));
      return std::nullopt;
    }
    try {
      const auto& payload = obj.at("payload");
      if (!payload.is_string()) throw std::invalid_argument("payload is not a string");
      std::string plain = _dpapi_unprotect(platform::base64_decode(payload.get<std::string>()));
      return parse_json(plain);
    } catch (const std::exception& e) {
      logger().error(pct("Không thể giải mã Windows DPAPI từ %s: %s", filepath, e.what()));
      return std::nullopt;
    }
  }
  return obj;
}

}  // namespace zav
