#include "platform/codec/range_pool.h"

#include "platform/thread/usable_cores.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace qv::codec {

namespace {

// One parallel_for: ranges are claimed one at a time, so a busy worker does not hold the others
// up, and a worker that comes after the last claim touches nothing but this record.
struct Ranges {
  size_t count = 0;
  size_t chunks = 0;
  const std::function<void(size_t, size_t)>* fn = nullptr;  // read only after a successful claim
  std::atomic<size_t> next{0};
  std::atomic<uint32_t> finished{0};

  void drain() {
    for (size_t c; (c = next.fetch_add(1)) < chunks;) {
      (*fn)(count * c / chunks, count * (c + 1) / chunks);
      if (finished.fetch_add(1) + 1 == chunks) finished.notify_all();
    }
  }
};

}  // namespace

RangePool::RangePool(unsigned workers) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    // Capture waits on the workers frame by frame: they must not queue behind long runners.
    auto thread = platform::start_named_thread(
        "qv-ranges", 0, [this] { run(); }, platform::Scheduling::Prompt);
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

void RangePool::offer(size_t helpers, const std::function<void()>& work) {
  helpers = std::min<size_t>(helpers, threads_.size());
  if (helpers == 0) return;
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < helpers; ++i) queue_.push_back(work);
  }
  // Only as many workers as there is work for: the others sleep on.
  for (size_t i = 0; i < helpers; ++i) wake_.notify_one();
}

void RangePool::parallel_for(size_t count, size_t grain, const std::function<void(size_t, size_t)>& fn) {
  if (count == 0) return;
  grain = std::max<size_t>(grain, 1);
  const size_t parts = std::min<size_t>(threads_.size() + 1, (count + grain - 1) / grain);
  if (parts <= 1) {
    fn(0, count);
    return;
  }
  auto ranges = std::make_shared<Ranges>();
  ranges->count = count;
  ranges->chunks = std::min(count, parts * 4);
  ranges->fn = &fn;
  offer(parts - 1, [ranges] { ranges->drain(); });
  ranges->drain();
  // Every range is claimed now; wait for those still running elsewhere.
  for (uint32_t done; (done = ranges->finished.load()) < ranges->chunks;) ranges->finished.wait(done);
}

RangePool& RangePool::shared() {
  // Never destroyed: destroying it at exit would join workers beside static destruction.
  static RangePool* pool = new RangePool(platform::usable_cores() - 1);
  return *pool;
}

}  // namespace qv::codec
