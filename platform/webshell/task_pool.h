// A pool of worker threads for the shell's tasks: a few wait for work, and more are started
// while every one of them is busy.
//
// Who ends the workers: the pool's owner, the shell's core, by destroying it: in its teardown
// (ShellCore::end_tasks, from shutdown) or its own destruction. Tests end every shell that way,
// so no worker runs when static destruction begins; the running client never tears its shell
// down and ends with _Exit, which runs no static destructor beside a worker.
#pragma once

#include "platform/thread/named_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qv::webshell {

class TaskPool {
 public:
  // `threads` workers wait for tasks for as long as the pool lives. A task submitted while no
  // worker is free gets a worker of its own, so tasks that block for long (a silent server) never
  // keep later tasks waiting; such an added worker ends after `idle_limit` without work.
  explicit TaskPool(unsigned threads, std::chrono::milliseconds idle_limit = std::chrono::seconds(10));
  // Finishes the tasks already queued, then joins the workers. A worker whose task dropped the
  // pool's owner's last reference (a shell never torn down) cannot join itself: it is detached,
  // and it only leaves its loop and ends, touching nothing but the queue it shares.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    unsigned idle = 0;              // workers waiting for a task
    std::vector<uint64_t> retired;  // serials of added workers that have ended, not yet joined
    bool stopping = false;
  };
  // Under the queue's lock. A worker that cannot start is reported; its task waits for a free one.
  void start_worker(bool added);
  static void work(const std::shared_ptr<Queue>& queue, uint64_t serial, bool added,
                   std::chrono::milliseconds idle_limit);

  std::shared_ptr<Queue> queue_;
  std::chrono::milliseconds idle_limit_;
  uint64_t next_serial_ = 0;                                         // guarded by the queue's mutex
  std::vector<std::pair<uint64_t, platform::NamedThread>> threads_;  // guarded by the queue's mutex
};

}  // namespace qv::webshell
