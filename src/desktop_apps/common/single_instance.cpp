/*
 * Keeps one running copy of a program per lock name. ensure_single_instance builds a
 * SingleInstanceGuard and returns true at once if this process already holds a guard with the same
 * lock name. Otherwise it tries the guard's platform::InstanceLock. A winning guard moves into a
 * process-wide list that is never destroyed, and the first win registers an atexit handler that
 * releases every listed guard. A losing guard raises the running copy's window, prints a console
 * notice, may show a timed box, then ends the process with status 0 or returns false.
 */
#include "desktop_apps/common/single_instance.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/single_instance.h"
#include "platform/unicode.h"

namespace zav {
namespace {

constexpr int kNoticeTimeoutMs = 4000;

// Winning guards; every read and push of items holds mu.
struct ActiveGuards {
  std::mutex mu;
  std::vector<std::unique_ptr<SingleInstanceGuard>> items;
};

// Never destroyed: a won lock must outlive every static destructor.
ActiveGuards& active_guards() {
  static ActiveGuards* guards = new ActiveGuards();
  return *guards;
}

// At normal exit the mutexes go back, on the thread that runs the exit (the main
// thread, which took them).
void release_active_guards() {
  auto& guards = active_guards();
  std::lock_guard lock(guards.mu);
  // Guards are released but stay in the list, so active_instance_guards still counts them
  // afterwards.
  for (auto& g : guards.items) g->release();
}

// An empty text counts as absent: given "" with fallback "Kiosk" yields "Kiosk".
std::string choose(const std::optional<std::string>& given, const std::string& fallback) {
  return given && !given->empty() ? *given : fallback;
}

}  // namespace

// Writes only when the platform reports a console; the catch-all keeps a throwing write from
// ending the process through noexcept.
void guarded_print(std::string_view line) noexcept {
  try {
    if (platform::console_output_available()) console_line(line);
  } catch (...) {
  }
}

// Members initialize in declaration order, so app_display_name_ is trimmed before
// window_search_text_ falls back to it, and app_id_ is trimmed before the lock is built from it.
// The lock is only constructed here; acquire takes it.
SingleInstanceGuard::SingleInstanceGuard(std::string_view app_id, std::string_view app_display_name,
                                         std::optional<std::string> window_search_text,
                                         std::optional<std::string> custom_message)
    : app_id_(trim(app_id)),
      app_display_name_(trim(app_display_name)),
      window_search_text_(choose(window_search_text, app_display_name_)),
      custom_message_(custom_message && !custom_message->empty() ? custom_message : std::nullopt),
      lock_(std::make_unique<platform::InstanceLock>(app_id_)) {}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::acquire() noexcept {
  // Stored so is_primary can report the outcome later; calling again overwrites it.
  is_primary_ = lock_->acquire();
  return is_primary_;
}

void SingleInstanceGuard::release() noexcept { lock_->release(); }

bool SingleInstanceGuard::bring_existing_window_to_front() noexcept {
  try {
    return platform::raise_running_instance(app_id_, window_search_text_);
  } catch (const std::exception& e) {
    guarded_print(std::string("[SINGLE-INSTANCE] Không thể focus cửa sổ đang chạy: ") + e.what());
  } catch (...) {
    guarded_print("[SINGLE-INSTANCE] Không thể focus cửa sổ đang chạy: unknown error");
  }
  return false;
}

std::string SingleInstanceGuard::lock_name() const {
  // ensure_single_instance compares guards by this name, not by app_id_.
  return platform::is_windows() ? platform::instance_mutex_name(app_id_) : platform::instance_lock_path(app_id_);
}

std::string SingleInstanceGuard::dialog_title() const { return app_display_name_ + " - Ứng Dụng Đang Chạy"; }

std::string SingleInstanceGuard::dialog_body() const {
  if (custom_message_) return *custom_message_;
  return "Ứng dụng '" + app_display_name_ +
         "' hiện ĐANG CHẠY trên máy tính!\n\n"
         "• Vui lòng kiểm tra thanh Taskbar hoặc khay hệ thống (System Tray ở góc dưới bên phải màn hình).\n"
         "• Để đảm bảo đồng bộ ca trực, phiên làm việc và thiết bị ngoại vi, hệ thống chỉ cho phép chạy duy nhất 1 "
         "phiên tại một thời điểm.";
}

void SingleInstanceGuard::show_already_running_dialog(bool show_dialog) noexcept {
  try {
    // A line of 65 '=' characters frames the console block.
    const std::string rule(65, '=');
    std::string upper;
    try {
      // If the conversion throws, the name is shown as given.
      upper = platform::to_upper(app_display_name_);
    } catch (...) {
      upper = app_display_name_;
    }
    guarded_print("");
    guarded_print(rule);
    guarded_print("  [CANH BAO] UNG DUNG '" + upper + "' DANG CHAY!");
    guarded_print("  He thong chi cho phep chay duy nhat 1 phien ung dung.");
    guarded_print("  Da tu dong kich hoat cua so dang chay len man hinh.");
    guarded_print(rule);
    guarded_print("");
    // ZAV_NO_DIALOG set to exactly "1" suppresses the box even when show_dialog is true; the
    // console block above is printed either way.
    if (!show_dialog || platform::get_env("ZAV_NO_DIALOG").value_or("") == "1") return;
    // The box gets kNoticeTimeoutMs, 4000 ms.
    platform::show_notice_box(dialog_title(), dialog_body(), kNoticeTimeoutMs);
  } catch (const std::exception& e) {
    guarded_print(std::string("[SINGLE-INSTANCE] Khong the hien MessageBox: ") + e.what());
  } catch (...) {
    guarded_print("[SINGLE-INSTANCE] Khong the hien MessageBox: unknown error");
  }
}

bool ensure_single_instance(std::string_view app_id, std::string_view app_display_name,
                            std::optional<std::string> window_search_text, std::optional<std::string> custom_message,
                            bool exit_on_duplicate, bool show_dialog) {
  auto guard = std::make_unique<SingleInstanceGuard>(app_id, app_display_name, std::move(window_search_text),
                                                     std::move(custom_message));
  {
    // Asked again by the process that already won: it is still the first copy, and
    // must not take itself for a duplicate and end.
    auto& guards = active_guards();
    std::lock_guard lock(guards.mu);
    for (const auto& g : guards.items) {
      // Returns before acquire, so the new guard is dropped and its lock never tried; the process
      // does not compete with a lock it already holds.
      if (g->lock_name() == guard->lock_name()) return true;
    }
  }
  if (guard->acquire()) {
    auto& guards = active_guards();
    std::lock_guard lock(guards.mu);
    // Registered only when the list goes from empty to one entry, so release_active_guards is
    // registered once however many guards are won.
    if (guards.items.empty()) std::atexit(release_active_guards);
    guards.items.push_back(std::move(guard));
    return true;
  }
  // The window raise and the notice happen whatever exit_on_duplicate says; only the ending
  // depends on it.
  guard->bring_existing_window_to_front();
  guard->show_already_running_dialog(show_dialog);
  if (exit_on_duplicate) {
    // A duplicate holds nothing worth cleaning up, while the program's workers may
    // already run: end here without static destructors racing them.
    std::cout.flush();
    // std::_Exit flushes no stdio buffers, so both streams are flushed by hand first.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return false;
}

// Counts guards won, including those already released at exit.
std::size_t active_instance_guards() {
  auto& guards = active_guards();
  std::lock_guard lock(guards.mu);
  return guards.items.size();
}

}  // namespace zav
