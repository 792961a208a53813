// One run of a piece of work at a time, shared: whoever asks while it runs is given its outcome
// instead of starting another. Those waiting hold no thread and no descriptor, only their waiter.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace qv::components {

template <class Outcome>
class SharedRun {
 public:
  using Waiter = std::move_only_function<void(const Outcome&)>;

  // Adds `waiter` to the run under way. True when there was none: the caller must then start the
  // run, and end it with finish() whatever becomes of it.
  [[nodiscard]] bool join(Waiter waiter) {
    std::lock_guard lock(mutex_);
    waiters_.push_back(std::move(waiter));
    return waiters_.size() == 1;
  }

  // Ends the run: every waiter gets `outcome`, on this thread, in the order they joined. Whoever
  // joins from now on starts a new run.
  void finish(const Outcome& outcome) {
    std::vector<Waiter> waiters;
    {
      std::lock_guard lock(mutex_);
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) waiter(outcome);
  }

 private:
  std::mutex mutex_;
  std::vector<Waiter> waiters_;  // empty exactly when no run is under way
};

}  // namespace qv::components
