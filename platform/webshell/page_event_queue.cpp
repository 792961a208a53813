/*
 * Keeps a deque whose first firsts_ items were pushed with first, each group in push order. bytes_
 * tracks the total, so push can drop the oldest items until the queue is back within the bound.
 */
#include "platform/webshell/page_event_queue.h"

namespace qv::webshell {

size_t PageEventQueue::push(std::shared_ptr<const std::string> item, bool first) {
  bytes_ += item->size();
  if (first) {
    items_.insert(items_.begin() + std::ptrdiff_t(firsts_++), std::move(item));
  } else {
    items_.push_back(std::move(item));
  }
  size_t dropped = 0;
  while (bytes_ > bound_) {
    // The oldest of the others first; then the oldest of those sent first.
    const size_t others = items_.size() - firsts_ - (first ? 0 : 1);
    const size_t firsts = firsts_ - (first ? 1 : 0);
    if (others > 0) {
      drop(firsts_);
    } else if (firsts > 0) {
      drop(0);
    } else {
      break;
    }
    ++dropped;
  }
  return dropped;
}

void PageEventQueue::drop(size_t at) {
  bytes_ -= items_[at]->size();
  items_.erase(items_.begin() + std::ptrdiff_t(at));
  if (at < firsts_) --firsts_;
}

std::vector<std::shared_ptr<const std::string>> PageEventQueue::take(size_t max_bytes) {
  std::vector<std::shared_ptr<const std::string>> out;
  size_t taken = 0;
  // The front item always goes, even past max_bytes. Items leave from the front, so firsts_
  // shrinks by one for each first item taken.
  while (!items_.empty() && (out.empty() || taken + items_.front()->size() <= max_bytes)) {
    taken += items_.front()->size();
    out.push_back(std::move(items_.front()));
    items_.pop_front();
    if (firsts_ > 0) --firsts_;
  }
  bytes_ -= taken;
  return out;
}

}  // namespace qv::webshell
