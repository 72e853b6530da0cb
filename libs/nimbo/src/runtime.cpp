// Task runtime: two process-wide growing pools, one for commands and one for
// blocking work. Threads are detached and the pools never destroyed, so the
// process may end while tasks still run.
#include <exception>
#include <system_error>
#include <thread>

#include "nimbo/log.hpp"
#include "runtime_internal.hpp"

namespace nimbo::runtime {
namespace detail {

void run_task(Task& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    log::error("nimbo", "Task failed: {}", e.what());
  } catch (...) {
    log::error("nimbo", "Task failed: unknown exception");
  }
}

Pool::Pool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

Pool::~Pool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  gone_cv_.wait(lock, [this] { return workers_ == 0; });
}

void Pool::spawn(Task task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  // Each queued task needs a waiting worker of its own; grow when short.
  if (queue_.size() <= idle_) {
    cv_.notify_one();
    return;
  }
  ++workers_;
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error& e) {
    --workers_;
    lock.unlock();
    // The task stays queued for the next worker that comes free.
    log::error("nimbo", "Cannot start a worker thread: {}", e.what());
  }
}

std::size_t Pool::workers() const {
  std::lock_guard lock(mu_);
  return workers_;
}

std::size_t Pool::idle() const {
  std::lock_guard lock(mu_);
  return idle_;
}

void Pool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_task(task);
    task = nullptr;  // captured state dies outside the lock
    lock.lock();
  }
  --workers_;
  gone_cv_.notify_all();
}

namespace {
constexpr std::chrono::seconds kIdleTimeout{10};

Pool& task_pool() {
  static Pool* pool = new Pool(kIdleTimeout);
  return *pool;
}
Pool& blocking_pool() {
  static Pool* pool = new Pool(kIdleTimeout);
  return *pool;
}
}  // namespace

}  // namespace detail

void spawn(Task task) { detail::task_pool().spawn(std::move(task)); }

void spawn_blocking(Task task) { detail::blocking_pool().spawn(std::move(task)); }

}  // namespace nimbo::runtime
