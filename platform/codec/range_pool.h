// A fixed pool of worker threads for splitting one piece of work into ranges that run in
// parallel; the caller takes part and waits until every range is done.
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

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // The process's pool, made on first use with one worker per further core. It is never
  // destroyed and nobody ends its workers: they run ranges only while a caller of parallel_for
  // waits for them (the capture sessions' threads, which their owners join, see
  // capture_service.h), and otherwise sleep on the pool's own condition. So once the callers are
  // gone, the workers touch nothing, the static storage of the process included.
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
