#pragma once
// Short-lived background tasks of the station (instant heartbeats, fault reports,
// the timed tasks after a page load). Nobody waits for a task, but the owner joins
// whatever still runs when it goes away, so no task outlives the state it uses.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace zav {

class TaskSet {
 public:
  TaskSet() = default;
  ~TaskSet();
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // Runs fn on a new thread with that name. Exceptions of fn are logged and dropped.
  // Returns false (and runs nothing) once stop_and_join has begun.
  bool spawn(const std::string& name, std::function<void(std::stop_token)> fn);

  // Asks every task to stop, then waits for all of them. Later spawns are refused.
  void stop_and_join();

  std::size_t running() const;
  // Waits (real time) until no task runs; false when the time-out passed first.
  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void reap_finished(std::vector<std::jthread>& out);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::uint64_t, std::jthread> threads_;
  std::vector<std::uint64_t> finished_;
  std::uint64_t next_id_ = 0;
  std::size_t active_ = 0;
  bool stopping_ = false;
};

}  // namespace zav
