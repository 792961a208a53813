/*
 * A fixed number of named worker threads, all started up front, share one unbounded queue. submit
 * never refuses a task, and the destructor lets the workers drain the queue before joining them.
 */
#include "platform/webshell/worker_pool.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace qv::webshell {

WorkerPool::WorkerPool(unsigned threads) : queue_(std::make_shared<Queue>()) {
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([queue = queue_] { work(queue); });
    pthread_setname_np(threads_.back().native_handle(), "quorvella-task");
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->ready.notify_all();
  for (auto& t : threads_) {
    // A worker running the task that destroyed the pool cannot join itself, so it is detached and
    // keeps the queue through its own shared_ptr.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
  }
  queue_->ready.notify_one();
}

void WorkerPool::work(const std::shared_ptr<Queue>& queue) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
      // The wake is either a task or a stop; the queue is empty only on a stop, so every task
      // queued before destruction still runs.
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
