#pragma once
// The growing thread pool behind nimbo::runtime. Every queued task has an
// idle worker waiting for it or a new worker started for it, so tasks that
// block on one another never starve the pool; workers idle for longer than
// idle_timeout end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "nimbo/runtime.hpp"

namespace nimbo::runtime::detail {

class Pool {
 public:
  explicit Pool(std::chrono::milliseconds idle_timeout);
  // Waits until every worker has ended; only for pools of tests, never for
  // the process-wide ones (their workers may block for ever).
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void spawn(Task task);
  // Workers alive now (running or idle), and those idle among them.
  std::size_t workers() const;
  std::size_t idle() const;

 private:
  void work();

  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mu_;
  std::condition_variable cv_;       // tasks queued, or the pool is ending
  std::condition_variable gone_cv_;  // a worker ended
  std::deque<Task> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Runs a task, logging what it throws (target "nimbo") instead of letting it
// end the process.
void run_task(Task& task) noexcept;

}  // namespace nimbo::runtime::detail
