/*
 * Implements the POSIX file helpers. Reads use a loop that retries on interruption. Atomic
 * replacement writes a fresh temporary file, flushes it, renames it over the target and then
 * flushes the directory. Both public writers funnel into replace_via and differ only in how the
 * temporary name is chosen. Failures become std::runtime_error messages carrying errno, its text
 * and the path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"

namespace zav::platform {
namespace {

// Must run while errno still holds the failing call's code, which is why callers build the error
// before close or unlink. Example: a missing "x" gives "[Errno 2] No such file or directory: 'x'",
// with " (read)" appended when what is given.
std::runtime_error sys_error(const std::string& what, const std::string& path) {
  return std::runtime_error("[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" + path + "'" +
                            (what.empty() ? "" : " (" + what + ")"));
}

void fsync_dir(const std::string& dir) {
  // An empty dir means the path had no parent part, so the current directory holds the entry.
  // Failure to open is ignored: the rename has already happened and only its durability is at
  // stake.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw sys_error("", path);
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Built before close so that errno still describes the read failure.
      auto err = sys_error("read", path);
      ::close(fd);
      throw err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// Writes bytes to the new file tmp, flushes it, renames it over path and flushes
// the directory, so a crash at any moment leaves the old or the new file whole.
void replace_via(const std::string& tmp, const std::string& path, const std::string& dir, const std::string& bytes,
                 FileMode mode) {
  // owner_only creates the file 0600, so no other user can open it even between create and rename.
  // normal asks for 0666 and leaves the rest to the umask.
  const mode_t perm = mode == FileMode::owner_only ? 0600 : 0666;
  // O_EXCL refuses an existing file, so two writers never share one temporary. When this open
  // fails there is nothing to clean up.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perm);
  if (fd < 0) throw sys_error("create", tmp);
  auto fail = [&](const char* what) {
    auto err = sys_error(what, path);
    ::close(fd);
    ::unlink(tmp.c_str());
    throw err;
  };
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    off += static_cast<std::size_t>(n);
  }
  // Created 0600 already (the umask only removes bits); make sure all the same.
  if (mode == FileMode::owner_only) (void)::fchmod(fd, 0600);
  // The data must reach the disk before the rename, or a crash could leave the new name on empty
  // or partial content.
  if (::fsync(fd) != 0) fail("fsync");
  if (::close(fd) != 0) {
    auto err = sys_error("close", path);
    ::unlink(tmp.c_str());
    throw err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto err = sys_error("rename", path);
    ::unlink(tmp.c_str());
    throw err;
  }
  fsync_dir(dir);
}

}  // namespace

void write_file_atomic(const std::string& path, const std::string& bytes, FileMode mode) {
  // The pid plus a process-wide counter keep temporary names distinct. Example: "a/b.json" becomes
  // "a/.b.json.tmp.<pid>.0", then ".1".
  static std::atomic<unsigned> counter{0};
  std::filesystem::path target(path);
  std::string dir = target.parent_path().string();
  std::string tmp = (dir.empty() ? std::string() : dir + "/") + "." + target.filename().string() + ".tmp." +
                    std::to_string(::getpid()) + "." + std::to_string(counter++);
  replace_via(tmp, path, dir, bytes, mode);
}

void write_file_atomic_via(const std::string& path, const std::string& tmp_path, const std::string& bytes) {
  replace_via(tmp_path, path, std::filesystem::path(path).parent_path().string(), bytes, FileMode::normal);
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return s;
}

bool is_owner_only(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // 077 masks the group and other bits: 0600 gives true, 0644 gives false. A file that cannot be
  // examined counts as false.
  return (st.st_mode & 077) == 0;
}

}  // namespace zav::platform
