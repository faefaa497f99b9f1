/*
 * Runs named background tasks on their own jthreads and lets the owner stop and join them all.
 * Each task records itself as finished under mu_ when it ends, and the next spawn moves those
 * threads out and joins them. stop_and_join refuses new tasks, asks every thread to stop, then
 * joins them.
 */
#include "desktop_apps/kiosk_app/task_set.h"

#include <exception>

#include "core/log.h"
#include "desktop_apps/kiosk_app/station_config.h"
#include "platform/env.h"

namespace zav {

TaskSet::~TaskSet() { stop_and_join(); }

void TaskSet::reap_finished(std::vector<std::jthread>& out) {
  for (std::uint64_t id : finished_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    out.push_back(std::move(it->second));
    threads_.erase(it);
  }
  finished_.clear();
}

bool TaskSet::spawn(const std::string& name, std::function<void(std::stop_token)> fn) {
  std::vector<std::jthread> done;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    reap_finished(done);
    const std::uint64_t id = ++next_id_;
    ++active_;
    // Exceptions from the task are logged at debug level and never escape the thread. The lambda
    // uses this after fn returns, so mu_, finished_ and the counters must still exist at that
    // point.
    threads_.emplace(id, std::jthread([this, id, name, fn = std::move(fn)](std::stop_token stop) {
      platform::set_current_thread_name(name);
      try {
        fn(stop);
      } catch (const std::exception& e) {
        get_logger(KIOSK_LOGGER).debug(name + ": " + e.what());
      } catch (...) {
        get_logger(KIOSK_LOGGER).debug(name + ": unknown error");
      }
      std::lock_guard done_lock(mu_);
      finished_.push_back(id);
      --active_;
      cv_.notify_all();
    }));
  }
  // Threads that already ended are joined outside the lock; this takes no time.
  for (auto& t : done) t.join();
  return true;
}

void TaskSet::stop_and_join() {
  std::vector<std::jthread> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [id, t] : threads_) all.push_back(std::move(t));
    threads_.clear();
    finished_.clear();
  }
  // Stop is requested from every thread before any join, so they wind down together rather than
  // one after another.
  for (auto& t : all) t.request_stop();
  for (auto& t : all) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    // A task that ends its own owner cannot join itself; it is about to return.
    if (t.joinable()) t.detach();
  }
}

std::size_t TaskSet::running() const {
  std::lock_guard lock(mu_);
  return active_;
}

bool TaskSet::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return active_ == 0; });
}

}  // namespace zav
