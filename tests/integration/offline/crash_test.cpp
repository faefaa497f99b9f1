// Crash safety: a child process issues tickets in a loop and is killed with SIGKILL
// at random moments. After every kill the ticket file must parse and hold every
// ticket whose issue had returned.
//
// The child is this test program itself, started again with the environment
// variables below and a filter selecting OfflineCrashChild.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/offline_manager.h"
#include "core/json_text.h"
#include "support/test_env.h"

extern char** environ;

namespace zav {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text_file;

constexpr const char* kDirVar = "ZAV_OFFLINE_CRASH_DIR";
constexpr int kAckFd = 3;  // the child reports each returned issue here

TEST(OfflineCrashChild, IssueUntilKilled) {
  const char* dir = std::getenv(kDirVar);
  if (!dir) GTEST_SKIP() << "runs only as the child of OfflineCrash";
  OfflineManager store(dir);
  for (int i = 0; i < 100000; ++i) {
    OfflineTicketRequest req;
    req.citizen_name = "Phạm Thị Thu " + std::to_string(i);
    std::string line = store.issue_offline_ticket(req)["local_id"].get<std::string>() + "\n";
    // One short write to a pipe is atomic: the parent never sees half a line.
    if (::write(kAckFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
  }
}

struct Child {
  pid_t pid = -1;
  int ack = -1;  // read end of the report pipe
};

Child start_child(const std::string& dir) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Close the read end first: it may itself be descriptor 3.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kAckFd);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=OfflineCrashChild.*";
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kDirVar) + "=" + dir);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  Child c;
  int rc = posix_spawn(&c.pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("posix_spawn failed");
  }
  c.ack = fds[0];
  return c;
}

// Reads report lines until the first one arrives (returns false at end of stream).
bool read_lines(int fd, std::string& buffer, std::vector<std::string>& lines, bool until_first) {
  char chunk[4096];
  while (true) {
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
      lines.push_back(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
    }
    if (until_first && !lines.empty()) return true;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

TEST(OfflineCrash, KilledWriterLeavesAWholeFileWithEveryReturnedTicket) {
  TempDir tmp("zav-offline-crash");
  const std::string dir = tmp.str();
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  SCOPED_TRACE("seed " + std::to_string(seed));

  // Up to 30 kills; on a busy machine the rounds stop once the time budget is spent
  // (after at least 5), so the test stays well under a minute.
  constexpr int kRounds = 30;
  constexpr int kMinRounds = 5;
  const auto budget = std::chrono::seconds(25);
  std::set<std::string> acknowledged;
  const auto started = std::chrono::steady_clock::now();
  int round = 0;
  for (; round < kRounds; ++round) {
    if (round >= kMinRounds && std::chrono::steady_clock::now() - started > budget) break;
    Child child = start_child(dir);
    std::string buffer;
    std::vector<std::string> lines;
    bool running = read_lines(child.ack, buffer, lines, /*until_first=*/true);
    // A random moment of the issuing loop, real time on purpose: the kill must
    // land anywhere inside a write, a flush or a rename.
    if (running) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    read_lines(child.ack, buffer, lines, /*until_first=*/false);
    ::close(child.ack);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child ended on its own";
    acknowledged.insert(lines.begin(), lines.end());

    // Parse strictly: a lenient read would hide a torn file.
    std::string text = read_text_file(dir + "/offline_tickets.json");
    ordered_json records;
    ASSERT_NO_THROW(records = parse_json(text)) << "round " << round << ": torn file";
    ASSERT_TRUE(records.is_array());
    std::set<std::string> stored;
    std::set<std::int64_t> sequences;
    for (const auto& r : records) {
      stored.insert(r["local_id"].get<std::string>());
      EXPECT_TRUE(sequences.insert(r["sequence_number"].get<std::int64_t>()).second);
    }
    EXPECT_EQ(stored.size(), records.size()) << "round " << round << ": duplicate record";
    for (const auto& id : acknowledged) {
      ASSERT_TRUE(stored.count(id)) << "round " << round << ": lost ticket " << id;
    }
  }
  EXPECT_GE(acknowledged.size(), static_cast<std::size_t>(round)) << "the kills came before any issue returned";
}

}  // namespace
}  // namespace zav
