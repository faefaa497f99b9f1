/*
 * Tests the self-updater's helpers: parsing and ordering version text, streamed SHA-256 of files,
 * how ZavAppUpdater cleans its inputs and picks its folders, and the scripts that replace the
 * running program with a downloaded one. The script tests pass paths and arguments containing
 * quotes, dollar signs and command separators and check that they come out as literal values. The
 * PowerShell text is inspected as a string, while the POSIX script is actually run by /bin/sh
 * against a small throwaway program.
 */
#include "desktop_apps/common/updater.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/crypto.h"
#include "support/test_env.h"

namespace zav {
namespace {

using testing::EnvGuard;
using testing::TempDir;

TEST(UpdaterVersions, ParseAndCompare) {
  struct Case {
    const char* text;
    std::vector<long long> parsed;
  };
  // Parsing takes runs of digits in order. A leading v and surrounding spaces are ignored, leading
  // zeros vanish, a pre-release such as -beta.1 adds its number as a further part, and text with
  // no digits gives {0}.
  const Case parse[] = {{"1.2.10", {1, 2, 10}}, {"v2", {2}},           {"abc", {0}},
                        {"", {0}},              {"1.2.3-beta.1", {1, 2, 3, 1}}, {" 01.002 ", {1, 2}}};
  for (const auto& c : parse) EXPECT_EQ(parse_semver(c.text), c.parsed) << c.text;

  struct Order {
    const char* latest;
    const char* current;
    bool newer;
  };
  // Parts compare one by one, and a longer list beats its own prefix, so 1.2.0 is newer than 1.2
  // and 1.2.3-beta.1 is newer than 1.2.3. "abc" against "" is {0} against {0}, so it is not newer.
  const Order order[] = {{"1.2.10", "1.2.9", true},  {"1.2.9", "1.2.10", false}, {"1.2.0", "1.2", true},
                         {"1.2", "1.2.0", false},    {"1.2.3", "1.2.3", false},  {"1.2.3-beta.1", "1.2.3", true},
                         {"v1.0.123", "1.0.122", true}, {"abc", "", false},      {"2", "1.99.99", true}};
  for (const auto& o : order) EXPECT_EQ(is_newer_version(o.latest, o.current), o.newer) << o.latest << " vs " << o.current;
}

TEST(UpdaterVersions, FileDigestStreamsLargeFiles) {
  TempDir dir;
  std::string data;
  for (int i = 0; i < 200000; ++i) data += static_cast<char>('a' + i % 26);  // spans several blocks
  testing::write_text_file(dir.file("f.bin"), data);
  // Compared with the digest of the same bytes in memory, so a lost or repeated block would show.
  EXPECT_EQ(compute_file_sha256(dir.file("f.bin")), platform::sha256_hex(data));
  testing::write_text_file(dir.file("empty"), "");
  // The expected value is the standard SHA-256 of zero bytes.
  EXPECT_EQ(compute_file_sha256(dir.file("empty")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A missing file throws instead of giving an empty digest.
  EXPECT_THROW(compute_file_sha256(dir.file("missing")), std::runtime_error);
}

TEST(UpdaterObject, ConstructorCleansVersionAndBaseUrl) {
  TempDir tmp;
  EnvGuard env;
  env.set("TMPDIR", tmp.str());
  env.set("LOCALAPPDATA", tmp.file("appdata"));
  // Surrounding spaces and the leading v and V are removed from the version, and trailing slashes
  // are removed from the base URL.
  ZavAppUpdater u("kiosk_station", " vV1.0.5 ", "", "http://127.0.0.1:9//");
  EXPECT_EQ(u.current_version(), "1.0.5");
  EXPECT_EQ(u.base_url(), "http://127.0.0.1:9");
  EXPECT_EQ(u.display_name(), "kiosk_station");
  // The update folder is zav_updater under TMPDIR and already exists after construction.
  EXPECT_EQ(u.update_dir(), tmp.file("zav_updater"));
  EXPECT_TRUE(std::filesystem::is_directory(u.update_dir()));
  // An empty version falls back to 1.0.0.
  EXPECT_EQ(ZavAppUpdater("x", "").current_version(), "1.0.0");
  // The log folder under LOCALAPPDATA depends on the app id; kiosk_station, officer_desk and
  // hardware_agent each map to a folder of their own.
  EXPECT_EQ(u.log_file(), tmp.file("appdata/ZavKioskStation/updater.log"));
  EXPECT_EQ(ZavAppUpdater("officer_desk", "1", "", "http://h").log_file(),
            tmp.file("appdata/ZavOfficerWidget/updater.log"));
  EXPECT_EQ(ZavAppUpdater("hardware_agent", "1", "", "http://h").log_file(),
            tmp.file("appdata/ZavHardwareAgent/updater.log"));
}

// The values of the swap scripts come from paths and arguments; none may end the
// literal it sits in.
TEST(UpdaterScripts, HostileNamesStayInsideTheirLiterals) {
  SwapScriptValues v;
  v.pid_wait = 4242;
  v.target_exe = "C:\\Users\\O'Brien\\ZAV Kiosk\u2019s\\zav.exe";
  v.new_file = "C:\\Temp\\zav_updater\\x'; Remove-Item C:\\ -Recurse; '.exe";
  v.exe_name = "zav";
  v.work_dir = "C:\\Users\\O'Brien\\ZAV Kiosk\u2019s";
  v.extra_args = {"--server", "https://a b/'$(calc)'", "--org", "quote\"d"};
  const std::string ps = powershell_swap_script(v);
  EXPECT_NE(ps.find("$pidWait = 4242\n"), std::string::npos);
  // Single quotes are doubled inside PowerShell single-quoted literals. The typographic right
  // quote is doubled too, because PowerShell also treats it as a quote.
  EXPECT_NE(ps.find("$targetExe = 'C:\\Users\\O''Brien\\ZAV Kiosk\u2019\u2019s\\zav.exe'\n"), std::string::npos) << ps;
  EXPECT_NE(ps.find("$newFile = 'C:\\Temp\\zav_updater\\x''; Remove-Item C:\\ -Recurse; ''.exe'\n"), std::string::npos);
  EXPECT_NE(ps.find("$workDir = 'C:\\Users\\O''Brien\\ZAV Kiosk\u2019\u2019s'\n"), std::string::npos);
  // Extra arguments are first joined into one Windows command line (double quotes, backslash
  // before an inner quote), and that whole line then goes into a single-quoted literal.
  EXPECT_NE(ps.find("  $start.Arguments = '--server \"https://a b/''$(calc)''\" --org \"quote\\\"d\"'\n"),
            std::string::npos)
      << ps;
  // The first and last occurrence are the same, so Arguments is set exactly once.
  EXPECT_EQ(ps.find("$start.Arguments"), ps.rfind("$start.Arguments"));
  v.extra_args.clear();
  EXPECT_EQ(powershell_swap_script(v).find("Arguments"), std::string::npos) << "no arguments line without arguments";

  EXPECT_EQ(windows_arguments_line({"plain", "two words", "", "a\\b\\", "x\\\"y"}),
            "plain \"two words\" \"\" a\\b\\ \"x\\\\\\\"y\"");
}

// The POSIX script, run for real by sh with a hostile name: the values arrive intact.
TEST(UpdaterScripts, PosixScriptKeepsHostileValuesIntact) {
  TempDir dir;
  // The folder name holds a single quote, command substitution, backticks, double quotes and a
  // command separator. It is created on disk so the script's paths exist.
  const std::string odd = dir.file("it's $(touch pwned) `x` \"q\"; rm -rf ~");
  std::filesystem::create_directories(odd);
  SwapScriptValues v;
  v.pid_wait = 999999;  // no such process
  v.target_exe = odd + "/app";
  v.new_file = odd + "/new 'file'";
  v.work_dir = odd;
  v.extra_args = {"a b", "it's", "$(touch pwned2)"};
  testing::write_text_file(v.target_exe, "old");
  // The replacement program writes each argument followed by | and then its working folder into
  // args.txt.
  testing::write_text_file(v.new_file, "#!/bin/sh\nprintf '%s|' \"$@\" > ./args.txt\npwd >> ./args.txt\n");
  const std::string script = dir.file("swap.sh");
  testing::write_text_file(script, posix_swap_script(v));
  // args.txt is then polled for up to 5 seconds (100 tries of 50 ms), since the program may still
  // be running when sh returns.
  ASSERT_EQ(std::system(("/bin/sh '" + script + "'").c_str()), 0);
  for (int i = 0; i < 100 && !std::filesystem::exists(odd + "/args.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The three arguments arrive unchanged, and the program ran with work_dir as its current folder.
  EXPECT_EQ(testing::read_text_file(odd + "/args.txt"), "a b|it's|$(touch pwned2)|" + odd + "\n");
  EXPECT_FALSE(std::filesystem::exists(v.new_file));
  EXPECT_FALSE(std::filesystem::exists(script)) << "the script removes itself";
  // Neither command substitution ran: no pwned file exists beside the folder or inside it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
  EXPECT_FALSE(std::filesystem::exists(odd + "/pwned2"));
}

}  // namespace
}  // namespace zav
