// The events waiting for one page while it is still busy with those sent before: bounded in bytes,
// events sent first (EmitOptions::first) ahead of the others, each kind in emit order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace qv::webshell {

class PageEventQueue {
 public:
  explicit PageEventQueue(size_t byte_bound) : bound_(byte_bound) {}

  // Queues one event item (bridge::event_item). Past the bound the oldest items are dropped, those
  // not sent first before those sent first, but never the one just queued. Gives how many went.
  size_t push(std::shared_ptr<const std::string> item, bool first);
  // What waits, in delivery order, up to `max_bytes` (the first item whatever its size); the rest
  // stays for the next take.
  std::vector<std::shared_ptr<const std::string>> take(size_t max_bytes = SIZE_MAX);
  bool empty() const { return items_.empty(); }
  bool has_firsts() const { return firsts_ > 0; }
  size_t bytes() const { return bytes_; }

 private:
  void drop(size_t at);

  std::deque<std::shared_ptr<const std::string>> items_;  // those sent first at the front
  size_t firsts_ = 0;
  size_t bytes_ = 0;
  size_t bound_;
};

}  // namespace qv::webshell
