#include "src/capture/capture.h"

#include "platform/base64/base64.h"
#include "platform/codec/jpeg.h"
#include "platform/codec/range_pool.h"
#include "platform/codec/resize.h"

#include <cstring>
#include <optional>

namespace qv::capture {

namespace {

constexpr auto kHeadStart = std::chrono::milliseconds(80);
constexpr codec::ImageSize kBound{1920, 1080};
constexpr int kJpegQuality = 85;
constexpr const char* kInvalidFrame = "invalid WGC frame";

// Rows per task: enough bytes that handing them out pays.
size_t rows_per_task(size_t row_bytes) {
  return std::max<size_t>(1, (size_t{1} << 18) / std::max<size_t>(1, row_bytes));
}

}  // namespace

CaptureHandler create_capture_handler(CaptureStartData start_data) {
  CaptureHandler handler;
  handler.shell = std::move(start_data.shell);
  handler.state = std::move(start_data.state);
  handler.generation = start_data.generation;
  // The first frame of a session always passes the throttle.
  handler.last_accepted = handler.state->now() - kHeadStart;
  return handler;
}

bool capture_superseded(const CaptureHandler& handler) { return handler.state->generation() != handler.generation; }

[[nodiscard]] Result<> handle_capture_frame(CaptureHandler& handler, desktop::CaptureFrame& frame,
                                            desktop::StopControl& stop) {
  if (capture_superseded(handler)) {
    stop.request_stop();
    return {};
  }
  if (handler.state->now() - handler.last_accepted < kCaptureFrameInterval) return {};
  handler.last_accepted = handler.state->now();

  const uint32_t width = frame.width();
  const uint32_t height = frame.height();
  auto mapped = frame.map();
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  auto& pool = codec::RangePool::shared();

  const size_t row_bytes = static_cast<size_t>(width) * 4;
  std::span<const uint8_t> pixels(mapped->data, mapped->size);
  if (mapped->row_pitch != row_bytes) {
    // A pitch shorter than a row, or rows that run past the mapped bytes, would be read out
    // of bounds: such a frame is as invalid as a short one.
    if (height > 0 && (mapped->row_pitch < row_bytes ||
                       mapped->size < static_cast<size_t>(height - 1) * mapped->row_pitch + row_bytes))
      return std::unexpected(kInvalidFrame);
    const size_t n = row_bytes * height;
    if (handler.scratch.size() < n) handler.scratch.resize(n);
    uint8_t* dst = handler.scratch.data();
    const uint8_t* src = mapped->data;
    const size_t pitch = mapped->row_pitch;
    pool.parallel_for(height, rows_per_task(row_bytes), [&](size_t begin, size_t end) {
      for (size_t y = begin; y < end; ++y) std::memcpy(dst + y * row_bytes, src + y * pitch, row_bytes);
    });
    pixels = std::span<const uint8_t>(handler.scratch.data(), n);
  }

  // The image holds every complete group of four bytes; it must cover Width x Height.
  const size_t image_length = pixels.size() / 4 * 4;
  uint64_t needed = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(width) * 4, static_cast<uint64_t>(height), &needed) ||
      needed > image_length)
    return std::unexpected(kInvalidFrame);
  pixels = pixels.first(needed);

  // The encoder reads B, G, R where they lie, so no pass swaps them into R, G, B; a picture that
  // needs resampling is made in strips the encoder takes as they are done.
  const codec::ImageSize size{width, height};
  const codec::ImageSize fitted = codec::fit_within(size, kBound);
  codec::JpegPicture picture{pixels, width, height, row_bytes, codec::ChannelOrder::Bgra};
  std::optional<codec::StripResampler> strips;
  if (fitted != size) {
    const size_t fitted_bytes = static_cast<size_t>(fitted.width) * fitted.height * 4;
    if (handler.fitted.size() < fitted_bytes) handler.fitted.resize(fitted_bytes);
    strips.emplace(pixels, size, fitted, handler.fitted.data(), &pool);
    picture = {std::span<const uint8_t>(handler.fitted.data(), fitted_bytes), fitted.width, fitted.height,
               static_cast<size_t>(fitted.width) * 4, codec::ChannelOrder::Bgra};
  }

  // The payload's JSON is written straight into the event's text, and the JPEG file goes into it as
  // base64 piece by piece as the encoder writes it: the picture's text is written once.
  webshell::EventText event(kCaptureFrameEvent, handler.last_text_size + handler.last_text_size / 8 + 64);
  std::string& payload = event.payload();
  payload += "{\"width\":" + std::to_string(picture.width) + ",\"height\":" + std::to_string(picture.height) +
             ",\"jpegBase64\":\"";
  const size_t text_start = payload.size();
  base64::StreamEncoder text(payload);
  const codec::JpegWriter write = [&text](std::span<const uint8_t> piece) { text.add(piece); };
  codec::RowsNeeded rows_needed;
  if (strips) rows_needed = [&strips](uint32_t end) { strips->wait_for_rows(end); };
  auto jpeg = codec::encode_jpeg(picture, kJpegQuality, write, rows_needed);
  strips.reset();
  if (!jpeg) return std::unexpected(std::move(jpeg.error()));
  text.finish();
  handler.last_text_size = payload.size() - text_start;
  payload += "\"}";
  (void)handler.shell.emit_event(std::move(event));
  return {};
}

[[nodiscard]] Result<> handle_capture_closed(CaptureHandler& handler) {
  (void)handler.shell.emit_event(kCaptureEndedEvent, nullptr);
  return {};
}

}  // namespace qv::capture
