// PipeWire for tests, as a Wayland desktop offers a shared screen to its portal: a daemon of the
// test's own (its own runtime folder and a minimal configuration, no D-Bus, no devices) and a
// producer of a known picture on it that also links the streams that capture it, the way the
// desktop's session manager would.
#pragma once

#include "tests/support/desktop/desktop.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

using e2e::Result;

class PipeWireDaemon {
 public:
  // Starts `pipewire` and waits (up to ten seconds) for its socket.
  [[nodiscard]] static Result<PipeWireDaemon> start();
  PipeWireDaemon(PipeWireDaemon&&) noexcept = default;
  PipeWireDaemon& operator=(PipeWireDaemon&&) noexcept = default;
  ~PipeWireDaemon();

  // A new connection to the daemon, as the portal's OpenPipeWireRemote hands one out; the
  // caller owns the fd. -1 with errno on failure.
  int connect() const;
  bool running() const { return process_.running(); }

 private:
  PipeWireDaemon(e2e::Process process, std::string folder) : process_(std::move(process)), folder_(std::move(folder)) {}
  e2e::Process process_;
  std::string folder_;
};

// The byte orders a producer can send, by PipeWire's names.
enum class PixelOrder { BGRx, BGRA, RGBx, RGBA };

// A picture of horizontal bands of solid colours, equally high, top to bottom.
struct BandPicture {
  uint32_t width = 64, height = 48;
  uint32_t stride = 0;  // bytes per row; 0: width * 4
  PixelOrder order = PixelOrder::BGRx;
  std::vector<std::array<uint8_t, 3>> bands = {};  // R, G, B of each band
  // A part of the picture named by the buffers' crop metadata (x, y, width, height), if any.
  std::optional<std::array<uint32_t, 4>> crop = {};
};

// A driving output stream (a screen) on a daemon. It sends its picture `fps` times a second, or
// only on `send` when `fps` is 0, in shared-memory buffers. Every video input stream that asks
// for it is linked to it; the producer's going away (its destruction) ends its node.
class VideoProducer {
 public:
  [[nodiscard]] static Result<std::unique_ptr<VideoProducer>> start(const PipeWireDaemon& daemon, BandPicture picture,
                                                                    unsigned fps = 60);
  ~VideoProducer();
  VideoProducer(const VideoProducer&) = delete;
  VideoProducer& operator=(const VideoProducer&) = delete;

  // The node's id, as the portal reports it.
  uint32_t node_id() const;
  // The bands of the frames sent from now on.
  void set_bands(std::vector<std::array<uint8_t, 3>> bands);
  // Sends one frame now.
  void send();

  // The target that a capturing stream named (its "target.object" or "node.target"), waiting up
  // to `timeout` for one that names this producer's node (which is linked to it); another
  // stream's target, or none, when none does.
  std::optional<std::string> wait_for_consumer(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Whether every stream linked to the producer has gone from the daemon, waiting up to `timeout`.
  bool wait_consumer_gone(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  struct State;

 private:
  explicit VideoProducer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv::test
