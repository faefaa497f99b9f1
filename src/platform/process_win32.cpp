/*
 * Starts a detached child with CreateProcessW. The arguments are quoted into one command line, and
 * the environment block is this process's own without the drop_env names. The child runs hidden
 * with no console window, in a new process group, and inherits no handles. Both returned handles
 * are closed at once, so only the process id is kept.
 */
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <stdexcept>

#include "platform/process.h"

namespace zav::platform {
namespace {

// Converts UTF-8 to UTF-16 in two passes: the first asks for the length and the second fills the
// buffer. A failed conversion gives an empty string.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quote_argument(const std::wstring& arg) {
  // An argument without spaces, tabs, newlines or quotes passes unquoted. An empty one still needs
  // a pair of quotes to count as an argument.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    // Backslashes before a quote are doubled, and one more escapes the quote itself: x"y becomes
    // "x\"y".
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

bool dropped(const std::vector<std::string>& names, const std::wstring& entry) {
  // The search for '=' starts at index 1 because per-drive variables such as =C: begin with '='.
  // Names compare case-insensitively.
  const std::wstring name = entry.substr(0, entry.find(L'=', 1));
  for (const auto& n : names) {
    if (CompareStringOrdinal(widen(n).c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
  }
  return false;
}

}  // namespace

long start_detached(const DetachedStart& start) {
  if (start.argv.empty()) throw std::runtime_error("no program to start");
  std::wstring command_line;
  for (const auto& a : start.argv) {
    if (!command_line.empty()) command_line.push_back(L' ');
    command_line += quote_argument(widen(a));
  }
  // A copy of this environment without the dropped names, as CreateProcessW wants it.
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
      const std::wstring entry(p);
      if (!dropped(start.drop_env, entry)) {
        block += entry;
        block.push_back(L'\0');
      }
    }
    FreeEnvironmentStringsW(env);
  }
  // The extra NUL after the last entry's own NUL marks the end of the block.
  block.push_back(L'\0');

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  // No handles inherited: the hidden child has no standard handles at all.
  PROCESS_INFORMATION pi{};
  const std::wstring dir = widen(start.working_dir);
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  const BOOL ok = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, flags, block.data(),
                                 dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  // The error is read straight after the call, before anything else can overwrite it.
  const DWORD error = GetLastError();
  if (!ok) throw std::runtime_error("CreateProcessW failed with error " + std::to_string(error));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
}

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace zav::platform
