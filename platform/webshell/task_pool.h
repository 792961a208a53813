// A pool of worker threads for the shell's tasks: a fixed number of workers and a bounded queue,
// so what the pool holds never grows with what is asked of it, and a poster learns at once that
// it is full.
//
// Who ends the workers: the pool's owner, the shell's core, by destroying it: in its teardown
// (ShellCore::end_tasks, from shutdown) or its own destruction. Tests end every shell that way,
// so no worker runs when static destruction begins; the running client never tears its shell
// down and ends with _Exit, which runs no static destructor beside a worker.
#pragma once

#include "platform/result/result.h"
#include "platform/thread/named_thread.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::webshell {

// The shell's pool: a worker for each core the process may run on, for work that computes, and
// this many more for work that waits (a transfer to a slow server). The program's waiting work
// runs once at a time and is shared by those who ask meanwhile (one update check, one download),
// so it takes a few workers at most and never the cores' share.
inline constexpr unsigned kBlockingTaskWorkers = 4;
// Tasks waiting for a worker at most. Normal use has a handful at once; a page (1024 calls in
// flight) that had every call post a task is refused past this rather than queueing work whose
// answers would come long after anyone still looked.
inline constexpr size_t kQueuedTasks = 256;

class TaskPool {
 public:
  // Workers are started as tasks come while none is free, up to `workers`, and kept until the
  // pool ends; at most `queue_limit` tasks wait for one.
  TaskPool(unsigned workers, size_t queue_limit);
  // Finishes the tasks already queued, then joins the workers. A worker whose task dropped the
  // pool's owner's last reference (a shell never torn down) cannot join itself: it is detached,
  // and it only leaves its loop and ends, touching nothing but the queue it shares.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`, moving from it only when it is taken. Refused, with a text that says why, when
  // `queue_limit` tasks already wait, or when no worker runs and none can be started: the task is
  // then the caller's still, to answer whoever waits on it. A task that throws ends only itself.
  [[nodiscard]] Result<> submit(std::function<void()>&& task);

  // The workers started so far.
  unsigned workers() const;

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    unsigned idle = 0;  // workers waiting for a task
    bool stopping = false;
  };
  static void work(const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_;
  unsigned max_workers_;
  size_t queue_limit_;
  std::vector<platform::NamedThread> threads_;  // guarded by the queue's mutex
};

}  // namespace qv::webshell
