#pragma once
// Child processes for the tests: start a program with its standard streams
// redirected to files, wait for it, and run zav-tool from the build's runtime folder.
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_env.h"

namespace zav::testing {

// Starts argv[0] (searched in PATH) with stdin, stdout and stderr from/to the
// given files ("" keeps the test's own). Returns the process id.
pid_t spawn_process(const std::vector<std::string>& args, const std::string& in = "", const std::string& out = "",
                    const std::string& err = "");

// Waits for the process; its exit status, or 128 + signal.
int wait_process(pid_t pid);

// The built zav-tool, or "" when it is not built.
std::string zav_tool_path();

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs tool with args, feeding stdin_text; the streams pass through files in dir.
ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& stdin_text,
                 const TempDir& dir);

}  // namespace zav::testing
