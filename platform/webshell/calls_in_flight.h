// The calls of one page waiting for their answers, as the web-process extension counts them: a
// call past the bounds of page_limits.h is refused at once, before it leaves the page's web process,
// with a text that names the bound.
#pragma once

#include "platform/webshell/page_limits.h"

#include <cstddef>
#include <string>

namespace qv::webshell {

class CallsInFlight {
 public:
  // Why a call of `bytes` (its text) may not go now, or "" when it may.
  std::string refusal(size_t bytes) const {
    if (bytes > limits::kCallTextBytes) return too_large();
    if (calls_ >= limits::kCallsInFlightPerPage || (bytes > limits::kLargeCallBytes && large_bytes_ > 0 &&
                                                    large_bytes_ + bytes > limits::kLargeCallBytesInFlightPerPage))
      return "too many calls in flight: a page may wait for the answers of " +
             std::to_string(limits::kCallsInFlightPerPage) + " calls at once, and of " +
             std::to_string(limits::kLargeCallBytesInFlightPerPage >> 20) + " MiB of calls larger than " +
             std::to_string(limits::kLargeCallBytes >> 10) + " KiB";
    return {};
  }
  void add(size_t bytes) {
    ++calls_;
    if (bytes > limits::kLargeCallBytes) large_bytes_ += bytes;
  }
  void remove(size_t bytes) {
    --calls_;
    if (bytes > limits::kLargeCallBytes) large_bytes_ -= bytes;
  }

  // The refusal of a call whose text is longer than a call may be.
  static std::string too_large() {
    return "the call is too large: its text may be at most " + std::to_string(limits::kCallTextBytes >> 20) + " MiB";
  }

 private:
  size_t calls_ = 0;
  size_t large_bytes_ = 0;
};

}  // namespace qv::webshell
