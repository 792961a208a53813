#include "platform/codec/range_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <latch>
#include <thread>

namespace qv::codec {

RangePool::RangePool(unsigned workers) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    auto thread = platform::start_named_thread("qv-ranges", 0, [this] { run(); });
    if (!thread) {
      std::fprintf(stderr, "could not start a codec worker: %s\n", thread.error().c_str());
      break;
    }
    threads_.push_back(std::move(*thread));
  }
}

RangePool::~RangePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void RangePool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void RangePool::parallel_for(size_t count, size_t grain, const std::function<void(size_t, size_t)>& fn) {
  if (count == 0) return;
  grain = std::max<size_t>(grain, 1);
  const size_t parts = std::min<size_t>(threads_.size() + 1, (count + grain - 1) / grain);
  if (parts <= 1) {
    fn(0, count);
    return;
  }
  // Ranges are claimed one at a time, so a busy worker does not hold the caller up.
  const size_t chunks = std::min(count, parts * 4);
  std::atomic<size_t> next{0};
  auto drain = [&] {
    for (size_t c; (c = next.fetch_add(1)) < chunks;) fn(count * c / chunks, count * (c + 1) / chunks);
  };
  std::latch done(static_cast<std::ptrdiff_t>(parts - 1));
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i + 1 < parts; ++i)
      queue_.emplace_back([&] {
        drain();
        done.count_down();
      });
  }
  wake_.notify_all();
  drain();
  done.wait();
}

RangePool& RangePool::shared() {
  // Never destroyed: destroying it at exit would join workers beside static destruction.
  static RangePool* pool = new RangePool(std::max(1u, std::thread::hardware_concurrency()) - 1);
  return *pool;
}

}  // namespace qv::codec
