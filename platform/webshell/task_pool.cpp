#include "platform/webshell/task_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace qv::webshell {

TaskPool::TaskPool(unsigned threads, std::chrono::milliseconds idle_limit)
    : queue_(std::make_shared<Queue>()), idle_limit_(idle_limit) {
  std::lock_guard lock(queue_->mutex);
  for (unsigned i = 0; i < threads; ++i) start_worker(false);
}

TaskPool::~TaskPool() {
  std::vector<std::pair<uint64_t, platform::NamedThread>> threads;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    threads.swap(threads_);
  }
  queue_->ready.notify_all();
  for (auto& [serial, t] : threads) {
    if (t.is_current()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void TaskPool::start_worker(bool added) {
  const uint64_t serial = next_serial_++;
  auto thread = platform::start_named_thread(
      "quorvella-task", 0,
      [queue = queue_, serial, added, idle_limit = idle_limit_] { work(queue, serial, added, idle_limit); });
  if (!thread) {
    std::fprintf(stderr, "could not start a task worker: %s\n", thread.error().c_str());
    return;
  }
  threads_.emplace_back(serial, std::move(*thread));
}

void TaskPool::submit(std::function<void()> task) {
  std::vector<platform::NamedThread> ended;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
    if (queue_->tasks.size() > queue_->idle) start_worker(true);
    // Workers that retired are joined here, outside the lock, rather than kept for the pool's end.
    for (const uint64_t serial : queue_->retired) {
      const auto it =
          std::find_if(threads_.begin(), threads_.end(), [serial](const auto& t) { return t.first == serial; });
      if (it == threads_.end()) continue;
      ended.push_back(std::move(it->second));
      threads_.erase(it);
    }
    queue_->retired.clear();
  }
  queue_->ready.notify_one();
  for (auto& t : ended) t.join();
}

void TaskPool::work(const std::shared_ptr<Queue>& queue, uint64_t serial, bool added,
                    std::chrono::milliseconds idle_limit) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue->mutex);
      ++queue->idle;
      const auto has_work = [&] { return queue->stopping || !queue->tasks.empty(); };
      if (added) {
        queue->ready.wait_for(lock, idle_limit, has_work);
      } else {
        queue->ready.wait(lock, has_work);
      }
      --queue->idle;
      if (queue->tasks.empty()) {
        if (added && !queue->stopping) queue->retired.push_back(serial);
        return;
      }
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
