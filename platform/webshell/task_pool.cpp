#include "platform/webshell/task_pool.h"

#include <pthread.h>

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
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    threads.swap(threads_);
  }
  queue_->ready.notify_all();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void TaskPool::start_worker(bool added) {
  threads_.emplace_back([queue = queue_, added, idle_limit = idle_limit_] { work(queue, added, idle_limit); });
  pthread_setname_np(threads_.back().native_handle(), "quorvella-task");
}

void TaskPool::submit(std::function<void()> task) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
    if (queue_->tasks.size() > queue_->idle) start_worker(true);
    // Workers that retired are joined here, outside the lock, rather than kept for the pool's end.
    for (const auto id : queue_->retired) {
      const auto it = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
      if (it == threads_.end()) continue;
      ended.push_back(std::move(*it));
      threads_.erase(it);
    }
    queue_->retired.clear();
  }
  queue_->ready.notify_one();
  for (auto& t : ended) t.join();
}

void TaskPool::work(const std::shared_ptr<Queue>& queue, bool added, std::chrono::milliseconds idle_limit) {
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
        if (added && !queue->stopping) queue->retired.push_back(std::this_thread::get_id());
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
