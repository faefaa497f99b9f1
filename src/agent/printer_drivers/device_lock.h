#pragma once
#include <mutex>
#include <string>

namespace zav {

// One lock per physical printer ("tcp:10.0.0.5:9100", "serial:/dev/ttyUSB0"),
// shared by every driver object in the process, so two prints to one printer
// never interleave their bytes.
std::mutex& device_lock(const std::string& key);

}  // namespace zav
