// Instance lock on Windows: a named mutex in the session's namespace; the running
// copy's window is found by its title and brought to the front.
#include <windows.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/single_instance.h"

namespace zav::platform {
namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string last_error_text(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out = "Windows error " + std::to_string(code);
  if (n > 0 && buf) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    if (len > 0) WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), text.data(), len, nullptr, nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) out += ": " + text;
  }
  if (buf) LocalFree(buf);
  return out;
}

// Unicode lower case, so Vietnamese titles compare as the user reads them.
void to_lower(std::wstring& s) {
  if (!s.empty()) CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
}

struct WindowSearch {
  std::wstring needle;
  HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  if (!IsWindow(hwnd)) return TRUE;
  const int len = GetWindowTextLengthW(hwnd);
  if (len <= 0) return TRUE;
  std::wstring title(static_cast<std::size_t>(len) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, title.data(), len + 1);
  title.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  to_lower(title);
  if (title.find(search->needle) == std::wstring::npos) return TRUE;
  search->found = hwnd;
  return FALSE;  // top of the Z order wins
}

using MessageBoxTimeoutFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);

std::mutex g_raise_mu;
std::function<bool()> g_raise_handler;

}  // namespace

struct InstanceLock::Impl {
  std::string app_id;
  HANDLE mutex = nullptr;
  bool primary = false;
};

InstanceLock::InstanceLock(std::string app_id) : impl_(std::make_unique<Impl>()) {
  impl_->app_id = std::move(app_id);
}

InstanceLock::~InstanceLock() = default;  // a held mutex lives until release or process end

bool InstanceLock::acquire() noexcept {
  if (impl_->primary) return true;
  try {
    const std::wstring name = widen(instance_mutex_name(impl_->app_id));
    HANDLE handle = CreateMutexW(nullptr, TRUE, name.c_str());
    // Read at once: any later call may overwrite it.
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
      if (handle) CloseHandle(handle);
      impl_->mutex = nullptr;
      impl_->primary = false;
      return false;
    }
    // A mutex that could not be made at all does not keep the program from running.
    impl_->mutex = handle;
    impl_->primary = true;
    return true;
  } catch (...) {
    impl_->primary = true;
    return true;
  }
}

void InstanceLock::release() noexcept {
  if (!impl_->mutex) return;
  ReleaseMutex(impl_->mutex);
  CloseHandle(impl_->mutex);
  impl_->mutex = nullptr;
}

bool InstanceLock::held() const noexcept { return impl_->primary; }

std::string InstanceLock::name() const { return instance_mutex_name(impl_->app_id); }

std::string instance_mutex_name(const std::string& app_id) { return "Local\\" + app_id + "_SingleInstanceMutex"; }

std::string instance_lock_path(const std::string& app_id) { return instance_mutex_name(app_id); }

void set_instance_raise_handler(std::function<bool()> handler) {
  // The later copy finds the window by its title; kept for the same interface.
  std::lock_guard lock(g_raise_mu);
  g_raise_handler = std::move(handler);
}

bool raise_running_instance(const std::string& app_id, const std::string& search_text) {
  (void)app_id;
  WindowSearch search;
  search.needle = widen(search_text);
  to_lower(search.needle);
  if (search.needle.empty()) return false;
  EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return false;
  ShowWindow(search.found, SW_SHOW);
  ShowWindow(search.found, SW_RESTORE);
  SetForegroundWindow(search.found);
  BringWindowToTop(search.found);
  return true;
}

bool show_notice_box(const std::string& title, const std::string& body, int timeout_ms) {
  const std::wstring wtitle = widen(title);
  const std::wstring wbody = widen(body);
  const UINT style = MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL | MB_SETFOREGROUND;  // 0x11040
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) user32 = LoadLibraryW(L"user32.dll");
  FARPROC proc = user32 ? GetProcAddress(user32, "MessageBoxTimeoutW") : nullptr;
  int answer = 0;
  if (proc) {
    // Through void(*)(): the one cast between function types GCC accepts silently.
    auto fn = reinterpret_cast<MessageBoxTimeoutFn>(reinterpret_cast<void (*)()>(proc));
    answer = fn(nullptr, wbody.c_str(), wtitle.c_str(), style, 0, static_cast<DWORD>(timeout_ms));
  } else {
    answer = MessageBoxW(nullptr, wbody.c_str(), wtitle.c_str(), style);
  }
  if (answer == 0) throw std::runtime_error(last_error_text(GetLastError()));
  return true;
}

bool console_output_available() noexcept {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE;
}

}  // namespace zav::platform
