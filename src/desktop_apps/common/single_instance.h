#pragma once
// One running copy per user session for the desktop programs of the family. A later
// start raises the running copy's window, tells the user and ends with status 0.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zav {

namespace platform {
class InstanceLock;
}

class SingleInstanceGuard {
 public:
  SingleInstanceGuard(std::string_view app_id, std::string_view app_display_name,
                      std::optional<std::string> window_search_text = std::nullopt,
                      std::optional<std::string> custom_message = std::nullopt);
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // True when this is the first running copy. Never throws.
  bool acquire() noexcept;
  // Gives the mutex back (Windows only).
  void release() noexcept;
  // True when the running copy's window was found and raised. Never throws.
  bool bring_existing_window_to_front() noexcept;
  // The console block and, unless switched off, the self-closing box. Never throws.
  void show_already_running_dialog(bool show_dialog = true) noexcept;

  const std::string& app_id() const { return app_id_; }
  const std::string& app_display_name() const { return app_display_name_; }
  const std::string& window_search_text() const { return window_search_text_; }
  const std::optional<std::string>& custom_message() const { return custom_message_; }
  bool is_primary() const { return is_primary_; }

  // The mutex (Windows) or lock file (elsewhere) this guard takes.
  std::string lock_name() const;
  std::string dialog_title() const;
  std::string dialog_body() const;

 private:
  std::string app_id_;
  std::string app_display_name_;
  std::string window_search_text_;
  std::optional<std::string> custom_message_;
  bool is_primary_ = false;
  std::unique_ptr<platform::InstanceLock> lock_;
};

// The one call programs make: true for the first copy (its guard then lives until
// the process ends). A later copy raises the first one's window, shows the notice
// and, with exit_on_duplicate, ends the process with status 0; otherwise false.
bool ensure_single_instance(std::string_view app_id, std::string_view app_display_name,
                            std::optional<std::string> window_search_text = std::nullopt,
                            std::optional<std::string> custom_message = std::nullopt, bool exit_on_duplicate = true,
                            bool show_dialog = true);

// How many guards this process has won.
std::size_t active_instance_guards();

// A console line only when the process has a console; never fails.
void guarded_print(std::string_view line) noexcept;

}  // namespace zav
