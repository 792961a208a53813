// A fixed pool of worker threads for splitting one piece of work into ranges that run in
// parallel. The caller takes part: it waits only for the ranges, never for a worker that has not
// got to run yet, so a worker the scheduler leaves waiting on a busy machine holds nobody up.
#pragma once

#include "platform/thread/named_thread.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace qv::codec {

class RangePool {
 public:
  // Starts up to `workers` threads; one that cannot start is reported and the pool does with fewer.
  explicit RangePool(unsigned workers);
  ~RangePool();
  RangePool(const RangePool&) = delete;
  RangePool& operator=(const RangePool&) = delete;

  // Calls fn(begin, end) over [0, count) in ranges of at least `grain` items, every item in
  // exactly one range; returns when all ranges have run.
  void parallel_for(size_t count, size_t grain, const std::function<void(size_t, size_t)>& fn);

  // Hands `work` to up to `helpers` workers and returns at once; each of them calls it once,
  // whenever it gets to run, possibly long after the caller has moved on: `work` must own or
  // share everything it touches by then.
  void offer(size_t helpers, const std::function<void()>& work);

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // The process's pool, made on first use with one worker per further core the process may run
  // on (its CPU affinity, not the machine's count). It is never destroyed and nobody ends its
  // workers: they run ranges only while a caller of parallel_for or of a StripResampler waits for
  // them (the capture sessions' threads, which their owners join, see capture_service.h), and
  // otherwise sleep on the pool's own condition. So once the callers are gone, the workers touch
  // nothing, the static storage of the process included.
  static RangePool& shared();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<platform::NamedThread> threads_;
};

}  // namespace qv::codec
