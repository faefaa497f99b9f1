/*
 * Starts a detached child with posix_spawnp. The child gets a copy of this process's environment
 * without the names in drop_env. Its standard streams are opened on /dev/null, descriptors from 3
 * up are closed, and it runs in its own session.
 */
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/process.h"

extern char** environ;

namespace zav::platform {

long start_detached(const DetachedStart& start) {
  if (start.argv.empty()) throw std::runtime_error("no program to start");
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    // The name is the text before the first '='; an entry without '=' is compared whole.
    const std::string name = entry.substr(0, entry.find('='));
    if (std::find(start.drop_env.begin(), start.drop_env.end(), name) == start.drop_env.end()) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv is copied because posix_spawnp takes non-const char pointers; args and env must stay
  // alive until the call returns.
  std::vector<std::string> args = start.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!start.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, start.working_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: no terminal, and not ended with this process's group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // posix_spawnp searches PATH when argv[0] has no slash. A failure comes back as an errno value
  // in rc, not as -1 with errno set.
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(start.argv[0] + ": " + std::strerror(rc));
  return static_cast<long>(pid);
}

long current_process_id() { return static_cast<long>(::getpid()); }

}  // namespace zav::platform
