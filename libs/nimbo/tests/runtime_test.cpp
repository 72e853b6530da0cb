/*
 * Checks that the pools grow while tasks block, carry on after a task throws, let idle workers go
 * and reuse one that is still waiting. Tasks report back to the test thread through promises, a
 * Rendezvous or captured log text. The growth test runs against both spawn functions, while the
 * retirement and reuse tests build a Pool of their own with a chosen idle time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "nimbo/runtime.hpp"
#include "runtime_internal.hpp"
#include "test_util.hpp"

namespace nimbo {
namespace {

// n tasks that each wait until all n have started: only a pool that grows to
// n threads can finish them.
class Rendezvous {
 public:
  explicit Rendezvous(int n) : n_(n) {}
  void arrive_and_wait() {
    std::unique_lock lock(mu_);
    // The last arrival wakes the rest and passes straight through, as its own condition already
    // holds. The count never goes back down, so one Rendezvous serves one meeting.
    if (++arrived_ == n_) cv_.notify_all();
    cv_.wait(lock, [this] { return arrived_ >= n_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_;
  int arrived_ = 0;
};

using SpawnFn = void (*)(runtime::Task);

class RuntimeGrowth : public ::testing::TestWithParam<SpawnFn> {};

TEST_P(RuntimeGrowth, TasksBlockedOnEachOtherAllFinish) {
  constexpr int kTasks = 200;
  Rendezvous meet(kTasks);
  std::atomic<int> done{0};
  std::promise<void> all_done;
  for (int i = 0; i < kTasks; ++i) {
    GetParam()([&] {
      meet.arrive_and_wait();
      // The atomic increment lets exactly one task see 200; a second set_value on the promise
      // would throw.
      if (++done == kTasks) all_done.set_value();
    });
  }
  // A starved pool never gets here; the limit only ends the test run.
  ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P(BothPools, RuntimeGrowth, ::testing::Values(&runtime::spawn, &runtime::spawn_blocking),
                         [](const auto& info) { return info.param == &runtime::spawn ? "spawn" : "spawn_blocking"; });

TEST(Runtime, ATaskThatThrowsIsLoggedAndThePoolGoesOn) {
  test::LogCapture records;
  std::promise<void> after;
  runtime::spawn([] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(test::eventually([&] { return records.text().find("Task failed: boom") != std::string::npos; }));
  runtime::spawn([&] { after.set_value(); });
  ASSERT_EQ(after.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::string text = records.text();
  EXPECT_NE(text.find("[nimbo][\x1b[31mERROR\x1b[0m] Task failed: boom\n"), std::string::npos) << text;
}

TEST(Runtime, ANonStandardExceptionIsLoggedToo) {
  test::LogCapture records;
  runtime::spawn([] { throw 42; });
  EXPECT_TRUE(test::eventually(
      [&] { return records.text().find("[nimbo][\x1b[31mERROR\x1b[0m] Task failed: unknown exception") != std::string::npos; }));
}

TEST(RuntimePool, IdleWorkersRetire) {
  runtime::detail::Pool pool(std::chrono::milliseconds(50));
  constexpr int kTasks = 8;
  // The extra place is the test thread's. Until it arrives as the ninth, all eight tasks stay
  // blocked, so the worker count below is exactly 8.
  Rendezvous meet(kTasks + 1);
  for (int i = 0; i < kTasks; ++i) pool.spawn([&] { meet.arrive_and_wait(); });
  EXPECT_EQ(pool.workers(), static_cast<std::size_t>(kTasks));
  meet.arrive_and_wait();
  EXPECT_TRUE(test::eventually([&] { return pool.workers() == 0; }));
  // A retired pool still takes work.
  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(RuntimePool, AnIdleWorkerIsReusedInsteadOfANewThread) {
  runtime::detail::Pool pool(std::chrono::seconds(60));
  for (int i = 0; i < 20; ++i) {
    std::promise<void> ran;
    pool.spawn([&] { ran.set_value(); });
    ran.get_future().wait();
    // The promise is fulfilled inside the task, before its worker is back to waiting. Spawning
    // again at once could find nobody idle and start a second thread.
    ASSERT_TRUE(test::eventually([&] { return pool.idle() == 1; }));
    ASSERT_EQ(pool.workers(), 1u);
  }
}

}  // namespace
}  // namespace nimbo
