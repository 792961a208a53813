// JPEG encoding through libjpeg: baseline, JFIF 1.02 with a 1:1 aspect and no density unit,
// Y/Cb/Cr each sampled 1 x 1, the standard tables (quantisation scaled for the quality), no
// EXIF or ICC data. The alpha channel is not encoded.
#pragma once

#include "platform/codec/image.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qv::codec {

// The picture an encoder reads: `height` rows of `width` pixels of 4 bytes in `order`, rows
// `stride` bytes apart within `pixels`. The fourth byte of a pixel is never read.
struct JpegPicture {
  std::span<const uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  ChannelOrder order = ChannelOrder::Rgba;
};

// Where the file goes as it is made: each piece once, in order.
using JpegWriter = std::function<void(std::span<const uint8_t>)>;
// Called with `end` before the encoder reads rows below `end`, in rising order: a picture still
// being made (StripResampler) is waited for here.
using RowsNeeded = std::function<void(uint32_t end)>;

// Encodes `picture` at `quality` (1..100). Errors carry libjpeg's message, or say the picture's
// size or buffer is wrong; `write` may have had part of the file by then.
[[nodiscard]] std::expected<void, std::string> encode_jpeg(const JpegPicture& picture, int quality,
                                                           const JpegWriter& write, const RowsNeeded& rows_needed = {});

// The same for an RGBA image (rows without padding), the file in one buffer.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> encode_jpeg_rgba(std::span<const uint8_t> rgba,
                                                                                uint32_t width, uint32_t height,
                                                                                int quality);

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows without padding
};

// Decodes a JPEG file to RGB. Errors carry libjpeg's message.
[[nodiscard]] std::expected<DecodedImage, std::string> decode_jpeg_rgb(std::span<const uint8_t> jpeg);

}  // namespace qv::codec
