// A small fixed pool of worker threads for the shell's tasks.
//
// Who ends the workers: the pool's owner, the shell's core, by destroying it: in its teardown
// (ShellCore::end_tasks, from shutdown) or its own destruction. Tests end every shell that way,
// so no worker runs when static destruction begins; the running client never tears its shell
// down and ends with _Exit, which runs no static destructor beside a worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::webshell {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  // Finishes the tasks already queued, then joins the workers. A worker whose task dropped the
  // pool's owner's last reference (a shell never torn down) cannot join itself: it is detached,
  // and it only leaves its loop and ends, touching nothing but the queue it shares.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
  };
  static void work(const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_;
  std::vector<std::thread> threads_;
};

}  // namespace qv::webshell
