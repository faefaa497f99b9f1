/*
 * Exercises save_secure_json and load_secure_json on a POSIX system. Saving creates missing parent
 * folders, writes indented JSON that keeps key order and Vietnamese text, and leaves the file
 * readable and writable by its owner alone, whatever the umask or earlier mode. No temporary file
 * remains beside it. Loading returns plain objects and unrecognised markers as they are, returns
 * nothing for a missing file, non-objects or unreadable text, and rejects a Windows DPAPI envelope
 * with a logged message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "desktop_apps/common/secure_storage.h"
#include "platform/files.h"
#include "support/test_env.h"

namespace zav {
namespace {

using testing::read_text_file;
using testing::write_text_file;

TEST(SecureStorage, RoundTripKeepsVietnameseAndIsOwnerOnly) {
  testing::TempDir dir;
  const std::string path = dir.file("nested/deeper/kiosk_config.json");
  ordered_json data = ordered_json::parse(R"({"org_code": "sở-tư-pháp", "device_code": "KIOSK-01", "n": 3})");
  ::umask(0);  // even with a permissive umask the file is owner-only
  ASSERT_TRUE(save_secure_json(path, data));
  ::umask(022);
  EXPECT_EQ(read_text_file(path),
            "{\n  \"org_code\": \"sở-tư-pháp\",\n  \"device_code\": \"KIOSK-01\",\n  \"n\": 3\n}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only permission bits are compared; 0600 means read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = load_secure_json(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, data);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("nested/deeper")), {}), 1);
}

TEST(SecureStorage, ReplacingAFileKeepsItOwnerOnly) {
  testing::TempDir dir;
  const std::string path = dir.file("c.json");
  write_text_file(path, R"({"old": true})");
  // The old file starts open to everyone, showing that saving resets the mode instead of keeping
  // it.
  std::filesystem::permissions(path, std::filesystem::perms::all);
  ASSERT_TRUE(save_secure_json(path, ordered_json::object()));
  EXPECT_EQ(read_text_file(path), "{}");
  EXPECT_TRUE(platform::is_owner_only(path));
}

TEST(SecureStorage, LoadCases) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::optional<std::string> want;  // wire form, or nullopt for null
    const char* log;                  // expected log text, or nullptr
  };
  // Arrays, strings and numbers load as nothing. A DPAPI marker without a payload, or a different
  // crypto name, passes through as a plain object, while a DPAPI envelope with a payload is
  // rejected off Windows.
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt, nullptr},
      {"legacy object", R"({"a": "Bộ"})", R"({"a": "Bộ"})", nullptr},
      {"array", "[1]", std::nullopt, nullptr},
      {"string", R"("x")", std::nullopt, nullptr},
      {"number", "5", std::nullopt, nullptr},
      {"broken", "{", std::nullopt, "Lỗi đọc secure json từ"},
      {"invalid utf-8", "{\"a\": \"\xff\"}", std::nullopt, "Lỗi đọc secure json từ"},
      {"marker without payload", R"({"__crypto__": "windows_dpapi", "version": 1})",
       R"({"__crypto__": "windows_dpapi", "version": 1})", nullptr},
      {"other marker", R"({"__crypto__": "aes", "payload": "x"})", R"({"__crypto__": "aes", "payload": "x"})", nullptr},
      {"envelope on this system", R"({"__crypto__": "windows_dpapi", "version": 2, "payload": "AAAA"})", std::nullopt,
       "File được mã hóa bằng Windows DPAPI nhưng đang chạy trên môi trường không phải Windows"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.file("f.json");
    // A case with no content writes no file, which covers the missing-file row.
    if (c.content) write_text_file(path, *c.content);
    // Capture starts just before the load, so only that load's log lines are searched.
    testing::LogCapture logs;
    auto got = load_secure_json(path);
    if (c.want) {
      ASSERT_TRUE(got) << c.name;
      // Compared as wire text with escaping off, so Vietnamese letters match the literal.
      EXPECT_EQ(to_wire_json(*got, false), *c.want) << c.name;
    } else {
      EXPECT_FALSE(got) << c.name;
    }
    if (c.log) {
      EXPECT_TRUE(logs.contains(c.log)) << c.name;
    }
  }
}

TEST(SecureStorage, UnwritablePathReportsFailure) {
  testing::TempDir dir;
  // A regular file sits where the save needs a folder, so creating the parents fails and the save
  // returns false with a log line.
  write_text_file(dir.file("file"), "x");
  testing::LogCapture logs;
  EXPECT_FALSE(save_secure_json(dir.file("file/sub/c.json"), ordered_json::object()));
  EXPECT_TRUE(logs.contains("Lỗi khi lưu secure json vào"));
}

TEST(SecureStorage, DpapiIsWindowsOnly) {
  // The message is checked inside, and the rethrow lets EXPECT_THROW still see the exception.
  EXPECT_THROW(
      {
        try {
          _dpapi_protect("x");
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "DPAPI chỉ khả dụng trên hệ điều hành Windows");
          throw;
        }
      },
      std::exception);
  EXPECT_THROW(_dpapi_unprotect("x"), std::exception);
}

}  // namespace
}  // namespace zav
