// The Windows print spooler (winspool). The status bits are the spooler's own.
#include <windows.h>
#include <winspool.h>

#include <string>
#include <vector>

#include "platform/print_spooler.h"

namespace zav::platform {
namespace {

// Empty input returns early, since a zero length makes MultiByteToWideChar fail. A failed
// conversion gives n 0 and an empty result; "é" (2 UTF-8 bytes) gives one wide character.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* s) {
  if (!s || !*s) return {};
  // Length -1 makes the count include the terminating NUL, so n 1 means empty text and n 0 means
  // failure.
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  // Drops the NUL that the conversion wrote.
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// Standard padded Base64, as -EncodedCommand reads it: each 3 bytes give 4 characters.
std::string base64(const std::string& bytes) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives 2 characters plus "==", two give 3 plus "="; e.g. 5 bytes give 4 + 3 +
  // 1 = 8 characters.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Owns the handle from OpenPrinterW. in_doc_ tracks an open StartDocPrinterW, so the destructor
// ends the document before ClosePrinter.
class WinPrinter final : public SpoolerPrinter {
 public:
  explicit WinPrinter(HANDLE h) : h_(h) {}
  ~WinPrinter() override {
    if (in_doc_) end_doc();
    ClosePrinter(h_);
  }

  std::optional<PrinterState> state() override {
    DWORD needed = 0;
    // A first call with no buffer only asks for the size; needed 0 means even that failed.
    GetPrinterW(h_, 2, nullptr, 0, &needed);
    if (needed == 0) return record(), std::nullopt;
    std::vector<BYTE> buf(needed);
    if (!GetPrinterW(h_, 2, buf.data(), needed, &needed)) return record(), std::nullopt;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    // The spooler's own bits are copied unchanged, since they are the shared language.
    return PrinterState{info->Attributes, info->Status, info->cJobs};
  }

  std::optional<std::vector<SpoolerJob>> jobs(std::uint32_t first, std::uint32_t count) override {
    DWORD needed = 0, returned = 0;
    // Size query; a queue with no jobs in the range needs no bytes.
    EnumJobsW(h_, first, count, 1, nullptr, 0, &needed, &returned);
    if (needed == 0) return std::vector<SpoolerJob>{};  // nothing queued
    std::vector<BYTE> buf(needed);
    if (!EnumJobsW(h_, first, count, 1, buf.data(), needed, &needed, &returned)) return record(), std::nullopt;
    const auto* infos = reinterpret_cast<const JOB_INFO_1W*>(buf.data());
    std::vector<SpoolerJob> out;
    out.reserve(returned);
    for (DWORD i = 0; i < returned; ++i) {
      const JOB_INFO_1W& j = infos[i];
      SpoolerJob job;
      job.id = j.JobId;
      job.document = narrow(j.pDocument);
      job.status_text = narrow(j.pStatus);
      job.status = j.Status;
      // SYSTEMTIME fields of Submitted, kept by the spooler in UTC.
      job.submitted = {j.Submitted.wYear, j.Submitted.wMonth, j.Submitted.wDay, j.Submitted.wHour,
                       j.Submitted.wMinute, j.Submitted.wSecond, j.Submitted.wMilliseconds};
      out.push_back(std::move(job));
    }
    return out;
  }

  bool delete_job(std::uint32_t job_id) override {
    // Level 0 with no buffer sends the delete command alone.
    if (!SetJobW(h_, job_id, 0, nullptr, JOB_CONTROL_DELETE)) return record(), false;
    return true;
  }

  std::uint32_t start_doc(const std::string& doc_name) override {
    std::wstring name = widen(doc_name);
    // RAW makes the spooler pass bytes to the device unchanged; it is an array because pDatatype
    // takes a non-const pointer.
    wchar_t datatype[] = L"RAW";
    DOC_INFO_1W info{};
    info.pDocName = name.data();
    info.pOutputFile = nullptr;
    info.pDatatype = datatype;
    DWORD id = StartDocPrinterW(h_, 1, reinterpret_cast<LPBYTE>(&info));
    if (id == 0) return record(), 0;
    // Set only on success, so the destructor never ends a document that was not started.
    in_doc_ = true;
    return id;
  }

  bool start_page() override { return StartPagePrinter(h_) || (record(), false); }

  std::optional<std::size_t> write(const std::string& bytes) override {
    DWORD written = 0;
    // The spooler may accept fewer bytes than given; the caller sees the accepted count.
    if (!WritePrinter(h_, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), &written)) {
      return record(), std::nullopt;
    }
    return static_cast<std::size_t>(written);
  }

  bool end_page() override { return EndPagePrinter(h_) || (record(), false); }

  bool end_doc() override {
    // Cleared first, so the destructor never ends the document a second time, even if this call
    // fails.
    in_doc_ = false;
    return EndDocPrinter(h_) || (record(), false);
  }

  long last_error() const override { return error_; }

 private:
  // Must run right after the failing call, before another API call replaces the thread's last
  // error.
  void record() { error_ = static_cast<long>(GetLastError()); }

  HANDLE h_;
  bool in_doc_ = false;
  long error_ = 0;
};

class WinSpooler final : public PrintSpooler {
 public:
  bool available() const override { return true; }

  std::optional<std::string> default_printer() override {
    DWORD size = 0;
    // The size comes back in characters, including the NUL.
    GetDefaultPrinterW(nullptr, &size);
    if (size == 0) return std::nullopt;
    std::wstring buf(size, L'\0');
    if (!GetDefaultPrinterW(buf.data(), &size)) return std::nullopt;
    std::string name = narrow(buf.c_str());
    if (name.empty()) return std::nullopt;
    return name;
  }

  std::optional<std::vector<std::string>> printer_names() override {
    // Only the spooler's own list: no device or network discovery.
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, returned = 0;
    // Level 4 returns only names and attributes, the lightest listing.
    EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &returned);
    // Needed 0 is read as no printers installed.
    if (needed == 0) return std::vector<std::string>{};
    std::vector<BYTE> buf(needed);
    if (!EnumPrintersW(flags, nullptr, 4, buf.data(), needed, &needed, &returned)) return std::nullopt;
    const auto* infos = reinterpret_cast<const PRINTER_INFO_4W*>(buf.data());
    std::vector<std::string> names;
    for (DWORD i = 0; i < returned; ++i) {
      std::string name = narrow(infos[i].pPrinterName);
      if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
  }

  std::unique_ptr<SpoolerPrinter> open(const std::string& printer_name, long* error) override {
    // An empty name would open the print server itself, not a printer.
    if (printer_name.empty()) {
      if (error) *error = ERROR_INVALID_PRINTER_NAME;
      return nullptr;
    }
    std::wstring name = widen(printer_name);
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) {
      if (error) *error = static_cast<long>(GetLastError());
      return nullptr;
    }
    return std::make_unique<WinPrinter>(h);
  }

  void clear_queue_fallback(const std::string& printer_name, int timeout_ms) override {
    // The command goes in encoded (UTF-16LE, Base64) so no quoting of the command
    // line is involved; inside it the name is a PowerShell literal.
    const std::string quoted = powershell_quoted(printer_name);
    // SilentlyContinue on both commands keeps a missing printer or a failed removal from writing
    // errors; the outcome is not read.
    std::wstring command = widen("Get-PrintJob -PrinterName " + quoted +
                                 " -ErrorAction SilentlyContinue | Remove-PrintJob -ErrorAction SilentlyContinue");
    // On Windows wchar_t is 2 bytes of UTF-16 little-endian, so the string's raw bytes are exactly
    // the UTF-16LE that -EncodedCommand expects.
    std::string utf16le(reinterpret_cast<const char*>(command.data()), command.size() * sizeof(wchar_t));
    // Base64 output has only letters, digits, '+', '/' and '=', so the command line needs no
    // quoting.
    std::wstring line = L"powershell -NoProfile -NonInteractive -EncodedCommand " + widen(base64(utf16le));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CREATE_NO_WINDOW keeps a console from appearing; if the process cannot start, the fallback
    // silently does nothing.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
      return;
    }
    // A process still running after timeout_ms is killed with exit code 1.
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout_ms)) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
};

}  // namespace

// One spooler per process, built on the first call.
PrintSpooler& system_print_spooler() {
  static WinSpooler spooler;
  return spooler;
}

}  // namespace zav::platform
