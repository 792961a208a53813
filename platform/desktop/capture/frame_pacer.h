// When a capture session offers its handler the next frame. Both ways of capturing pace their
// frames with it; it only reckons with the times it is given, so it runs on any clock.
//
// The handler's throttle stamps a frame a little before it reads the pixels, and a session's
// thread may be held up for a while between its offer and that stamp. So the next frame is
// timed from the handler's read, never from the offer: offered then, it always passes the
// throttle. A frame the handler lets go unread (its throttle turned it away) still carries a
// change the page has not seen, so it is offered again shortly rather than forgotten.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace qv::desktop {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  // How soon a frame the handler let go unread is offered again.
  static constexpr std::chrono::milliseconds kUnreadRetry{2};

  // Frames at least `interval` apart (none when it is not positive); the first one at `now`.
  FramePacer(std::chrono::nanoseconds interval, Clock::time_point now)
      : interval_(std::max(interval, std::chrono::nanoseconds::zero())), next_(now) {}

  // Whether a frame may be offered at `now`, and from when.
  bool due(Clock::time_point now) const { return now >= next_; }
  Clock::time_point next() const { return next_; }

  // The handler reads the frame on offer at `at`; a second read of the same frame is no new one.
  void read(Clock::time_point at) {
    if (!read_at_) read_at_ = at;
  }

  // The offer is over at `now`: whether its frame was read, and so its change is sent.
  bool offered(Clock::time_point now) {
    const std::optional<Clock::time_point> read_at = std::exchange(read_at_, std::nullopt);
    next_ = read_at ? *read_at + interval_ : now + kUnreadRetry;
    return read_at.has_value();
  }

 private:
  std::chrono::nanoseconds interval_;
  Clock::time_point next_;
  std::optional<Clock::time_point> read_at_;
};

}  // namespace qv::desktop
