// The task pool: a fixed number of workers, a bounded queue, and a refusal that leaves the task to
// its poster.
#include "platform/webshell/task_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace qv::webshell {
namespace {

// Tasks that block until released, and a count of those that have started and of the threads
// they ran on.
class Blockers {
 public:
  std::function<void()> task() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++started_;
      threads_.insert(std::this_thread::get_id());
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    };
  }
  bool wait_started(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  size_t threads() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool released_ = false;
  std::set<std::thread::id> threads_;
};

TEST(TaskPool, FixedWorkersAndABoundedQueueRefusingWithATextAndLeavingTheTask) {
  Blockers blockers;
  bool later = false;
  {
    TaskPool pool(2, 3);
    // Two workers busy, three tasks waiting: the queue is full.
    for (int i = 0; i < 5; ++i) {
      auto task = blockers.task();
      ASSERT_TRUE(pool.submit(std::move(task))) << i;
      if (i == 1) {
        ASSERT_TRUE(blockers.wait_started(2));
      }
    }
    EXPECT_EQ(pool.workers(), 2u);
    bool ran = false;
    std::function<void()> refused = [&ran] { ran = true; };
    EXPECT_EQ(pool.submit(std::move(refused)),
              std::unexpected(std::string("the task queue is full: 3 tasks are waiting for a worker")));
    // Still the poster's, to answer whoever waits on it.
    ASSERT_TRUE(refused);
    refused();
    EXPECT_TRUE(ran);

    blockers.release();
    ASSERT_TRUE(blockers.wait_started(5));
    // Every queued task has been taken: the queue has room again.
    EXPECT_TRUE(pool.submit([&later] { later = true; }));
  }
  // The pool's end ran what was queued, on the two workers it had.
  EXPECT_TRUE(later);
  EXPECT_EQ(blockers.threads(), 2u);
}

}  // namespace
}  // namespace qv::webshell
