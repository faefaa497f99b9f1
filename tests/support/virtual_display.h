#pragma once
// A private X display for window tests: Xvfb on a free display number with openbox as
// window manager (full screen, keep above and minimise need one). DISPLAY points at it
// while the object lives.
#include <memory>
#include <string>
#include <sys/types.h>

namespace zav::testing {

class VirtualDisplay {
 public:
  // Starts the display; nullptr (and why) when Xvfb cannot start on this machine.
  static std::unique_ptr<VirtualDisplay> start(int width = 1366, int height = 768, std::string* why = nullptr);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N"
  bool has_window_manager() const { return wm_pid_ > 0; }

 private:
  VirtualDisplay() = default;
  std::string name_;
  std::string old_display_;
  bool had_display_ = false;
  pid_t server_pid_ = -1;
  pid_t wm_pid_ = -1;
};

}  // namespace zav::testing
