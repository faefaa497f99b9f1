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
  // Two 1366x768 monitors side by side, (0,0) and (1366,0): Xorg with the dummy video
  // driver, whose outputs xrandr can switch on and off. nullptr (and why) when Xorg or
  // the driver is missing.
  static std::unique_ptr<VirtualDisplay> start_two_monitors(std::string* why = nullptr);
  // Switches the second monitor on or off, as plugging a screen in or out does.
  bool set_second_monitor(bool on);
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
  std::string config_path_;
  bool display_set_ = false;
  void finish_start();
};

}  // namespace zav::testing
