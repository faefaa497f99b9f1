#pragma once
// Whole-file reads and atomic replacement.
#include <cstdint>
#include <optional>
#include <string>

namespace zav::platform {

// Reads the whole file; throws std::runtime_error with the system's reason.
std::string read_file(const std::string& path);

enum class FileMode { normal, owner_only };

// Writes bytes to a temporary file beside path, flushes it to disk and renames it
// over path, so a reader sees the old or the new content, never a part. With
// owner_only the file is created readable by its owner only from the first byte.
// Throws std::runtime_error on failure (the target is then untouched).
void write_file_atomic(const std::string& path, const std::string& bytes, FileMode mode = FileMode::normal);

// Like write_file_atomic, with the temporary file named by the caller (it must be in
// the same folder as path and must not exist). It is removed again on failure.
void write_file_atomic_via(const std::string& path, const std::string& tmp_path, const std::string& bytes);

// What the file system tells about a file's current version: writing the file or
// replacing it by a rename changes the stamp. Lets a reader keep a parsed copy
// until the file changes.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// nullopt when the file does not exist or cannot be examined.
std::optional<FileStamp> file_stamp(const std::string& path);

// True when the file at path can be read by nobody but its owner.
bool is_owner_only(const std::string& path);

}  // namespace zav::platform
