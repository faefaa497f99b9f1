#pragma once
// Starting other programs.
#include <string>
#include <vector>

namespace zav::platform {

struct DetachedStart {
  std::vector<std::string> argv;  // argv[0] is the program (a path, or a name looked up in PATH)
  std::string working_dir;        // empty: the current one
  // Variables removed from the child's copy of this process's environment.
  std::vector<std::string> drop_env;
};

// Starts a program that outlives this process: no console window, its own session
// or process group, standard streams on the null device, no handles inherited.
// Returns its process id; throws std::runtime_error when it cannot be started.
long start_detached(const DetachedStart& start);

// This process's id.
long current_process_id();

}  // namespace zav::platform
