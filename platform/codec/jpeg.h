// JPEG encoding through libjpeg: baseline, JFIF 1.02 with a 1:1 aspect and no density unit,
// Y/Cb/Cr each sampled 1 x 1, the standard tables (quantisation scaled for the quality), no
// EXIF or ICC data. The alpha channel is not encoded.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qv::codec {

// Encodes an RGBA image (rows without padding) at `quality` (1..100). Errors carry libjpeg's
// message.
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
