#pragma once
// One JSON object per file, readable only by the user account that wrote it.
// Windows: the object is protected with DPAPI and wrapped in an envelope
//   {"__crypto__": "windows_dpapi", "version": 1, "payload": "<base64>"}.
// Elsewhere: plain JSON in a file of mode 0600.
// Plain files written before the protection existed are still read.
#include <optional>
#include <string>

#include "core/json_text.h"

namespace zav {

// True when the file was written; never throws. The file is replaced atomically.
bool save_secure_json(const std::string& filepath, const ordered_json& data);
// The stored object, or nullopt for a missing, unreadable, unparsable, non-object or
// undecipherable file; never throws.
std::optional<ordered_json> load_secure_json(const std::string& filepath);

// Windows only; elsewhere they throw "DPAPI chỉ khả dụng trên hệ điều hành Windows".
std::string _dpapi_protect(const std::string& raw_bytes, const std::string& description = "ZAV_SESSION_TOKEN");
std::string _dpapi_unprotect(const std::string& encrypted_bytes);

}  // namespace zav
