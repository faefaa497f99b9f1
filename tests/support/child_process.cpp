/*
 * Runs external programs for the tests through posix_spawnp and reports how they ended. run_tool
 * ties the steps together: it writes the stdin text to a file in the temp dir, spawns the program
 * with its three standard streams bound to files there, waits for it, then reads both output files
 * back. zav_tool_path picks the first existing candidate path for the tool.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "platform/env.h"

extern char** environ;

namespace zav::testing {

pid_t spawn_process(const std::vector<std::string>& args, const std::string& in, const std::string& out,
                    const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child before exec, so the parent's own descriptors are untouched;
  // output files are created or truncated with mode 0644.
  if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The child gets the test's whole environment; rc carries the error number directly rather than
  // through errno.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

int wait_process(pid_t pid) {
  int status = 0;
  // Only an interrupted wait is retried; any other waitpid failure gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137, the shell's convention for signal deaths.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string zav_tool_path() {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  if (auto dir = platform::get_env("ZAV_TEST_RUNTIME_DIR")) candidates.push_back(fs::path(*dir) / "zav-tool");
  // The fallback is runtime/zav-tool beside the folder that holds the test executable; the
  // environment variable's candidate wins when that file exists.
  candidates.push_back(fs::path(platform::executable_path()).parent_path().parent_path() / "runtime" / "zav-tool");
  for (const auto& c : candidates) {
    if (fs::exists(c)) return c.string();
  }
  return "";
}

ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& stdin_text,
                 const TempDir& dir) {
  std::vector<std::string> argv{tool};
  argv.insert(argv.end(), args.begin(), args.end());
  write_text_file(dir.file("stdin"), stdin_text);
  const int status = wait_process(spawn_process(argv, dir.file("stdin"), dir.file("out"), dir.file("err")));
  return {status, read_text_file(dir.file("out")), read_text_file(dir.file("err"))};
}

}  // namespace zav::testing
