/*
 * Runs shell tasks on worker threads that start only as tasks arrive, up to a cap, and take work
 * from a bounded queue that lives in a shared block. submit starts workers and queues tasks, each
 * worker loops in work, and the destructor stops the workers once the queue is drained.
 */
#include "platform/webshell/task_pool.h"

#include <cstdio>
#include <exception>
#include <string>

namespace qv::webshell {

TaskPool::TaskPool(unsigned workers, size_t queue_limit)
    : queue_(std::make_shared<Queue>()), max_workers_(workers), queue_limit_(queue_limit) {}

TaskPool::~TaskPool() {
  std::vector<platform::NamedThread> threads;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    // Taking the threads out under the lock leaves threads_ empty, and the joins below happen
    // outside the lock, which each worker still needs in order to see stopping and return.
    threads.swap(threads_);
  }
  queue_->ready.notify_all();
  for (auto& t : threads) {
    if (t.is_current()) {
      // This is the worker whose task destroyed the pool, and it cannot join itself; its lambda's
      // copy of the shared Queue keeps the queue alive after the pool is gone.
      t.detach();
    } else {
      t.join();
    }
  }
}

unsigned TaskPool::workers() const {
  std::lock_guard lock(queue_->mutex);
  return static_cast<unsigned>(threads_.size());
}

Result<> TaskPool::submit(std::function<void()>&& task) {
  {
    std::lock_guard lock(queue_->mutex);
    // The task has only been bound, not moved, so on refusal it is still the caller's.
    if (queue_->tasks.size() >= queue_limit_) {
      return std::unexpected("the task queue is full: " + std::to_string(queue_limit_) +
                             " tasks are waiting for a worker");
    }
    // A worker is started when no idle worker is left over for this task: with idle 1 and no tasks
    // waiting none starts, with idle 1 and 1 waiting one does.
    if (queue_->idle <= queue_->tasks.size() && threads_.size() < max_workers_) {
      auto thread = platform::start_named_thread("quorvella-task", 0, [queue = queue_] { work(queue); });
      if (thread) {
        threads_.push_back(std::move(*thread));
      } else if (threads_.empty()) {
        return std::unexpected("could not start a task worker: " + thread.error());
      }
      // Otherwise the task waits for a worker that runs.
    }
    queue_->tasks.push_back(std::move(task));
  }
  queue_->ready.notify_one();
  return {};
}

void TaskPool::work(const std::shared_ptr<Queue>& queue) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue->mutex);
      ++queue->idle;
      // idle counts this worker as free only while it waits; stopping alone returns only once the
      // queue is empty, so queued tasks still run.
      queue->ready.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
      --queue->idle;
      if (queue->tasks.empty()) return;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    // A failing task ends only itself.
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "thread 'quorvella-task' panicked: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "thread 'quorvella-task' panicked\n");
    }
  }
}

}  // namespace qv::webshell
