#pragma once
// The printer status words shared by drivers, monitors, heartbeats, pages and agent clients.
#include <string_view>

namespace zav {

inline constexpr const char* STATUS_NORMAL = "NORMAL";
inline constexpr const char* STATUS_PAPER_EMPTY = "PAPER_EMPTY";
inline constexpr const char* STATUS_COVER_OPEN = "COVER_OPEN";
inline constexpr const char* STATUS_PAPER_JAM = "PAPER_JAM";
inline constexpr const char* STATUS_OFFLINE = "OFFLINE";
inline constexpr const char* STATUS_ERROR = "ERROR";

// The five words other than "NORMAL".
bool is_fault_status(std::string_view status);

}  // namespace zav
