#include "platform/codec/resize.h"

#include "platform/codec/worker_pool.h"

#include <algorithm>
#include <cmath>

namespace qv::codec {

ImageSize fit_within(ImageSize image, ImageSize bound) {
  if (image == bound || image.width == 0 || image.height == 0) return image;
  const double ratio = std::min(static_cast<double>(bound.width) / image.width,
                                static_cast<double>(bound.height) / image.height);
  auto side = [ratio](uint32_t n) {
    return static_cast<uint32_t>(std::max(1.0, std::round(n * ratio)));
  };
  return {side(image.width), side(image.height)};
}

namespace {

// The taps of every output position along one axis, weights normalised to sum 1.
struct Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<uint32_t> offset;  // into weights
  std::vector<float> weights;
};

Taps make_taps(uint32_t from, uint32_t to) {
  Taps taps;
  taps.first.resize(to);
  taps.count.resize(to);
  taps.offset.resize(to);
  const double scale = static_cast<double>(from) / to;
  const double support = std::max(1.0, scale);
  for (uint32_t i = 0; i < to; ++i) {
    const double center = (i + 0.5) * scale - 0.5;
    const auto lo = static_cast<int64_t>(std::max(0.0, std::floor(center - support)));
    const auto hi = static_cast<int64_t>(std::min<double>(from - 1, std::ceil(center + support)));
    taps.offset[i] = static_cast<uint32_t>(taps.weights.size());
    double sum = 0;
    int64_t first = -1;
    std::vector<double> w;
    for (int64_t j = lo; j <= hi; ++j) {
      const double v = 1.0 - std::abs(j - center) / support;
      if (v <= 0) {
        if (first >= 0) break;
        continue;
      }
      if (first < 0) first = j;
      w.push_back(v);
      sum += v;
    }
    if (first < 0) {  // cannot happen for from >= 1, but keep the nearest pixel then
      first = std::clamp<int64_t>(std::llround(center), 0, from - 1);
      w.assign(1, 1.0);
      sum = 1.0;
    }
    taps.first[i] = static_cast<uint32_t>(first);
    taps.count[i] = static_cast<uint32_t>(w.size());
    for (double v : w) taps.weights.push_back(static_cast<float>(v / sum));
  }
  return taps;
}

using Float4 = float __attribute__((vector_size(16)));

inline uint8_t to_byte(float v) {
  return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// One output row: the source rows blended vertically into `acc`, then each output pixel from
// its horizontal taps.
void resize_row(const uint8_t* src, ImageSize from, const Taps& tx, const Taps& ty, uint32_t y,
                float* acc, uint8_t* out, uint32_t out_width) {
  const size_t n = static_cast<size_t>(from.width) * 4;
  const uint32_t first = ty.first[y];
  const float* wy = &ty.weights[ty.offset[y]];
  {
    const uint8_t* row = src + first * n;
    const float w = wy[0];
    for (size_t i = 0; i < n; ++i) acc[i] = w * row[i];
  }
  for (uint32_t k = 1; k < ty.count[y]; ++k) {
    const uint8_t* row = src + (first + k) * n;
    const float w = wy[k];
    for (size_t i = 0; i < n; ++i) acc[i] += w * row[i];
  }
  for (uint32_t x = 0; x < out_width; ++x) {
    const float* p = acc + static_cast<size_t>(tx.first[x]) * 4;
    const float* wx = &tx.weights[tx.offset[x]];
    Float4 sum = {0, 0, 0, 0};
    for (uint32_t k = 0; k < tx.count[x]; ++k) {
      Float4 v;
      __builtin_memcpy(&v, p + k * 4, sizeof v);
      sum += wx[k] * v;
    }
    uint8_t* o = out + static_cast<size_t>(x) * 4;
    o[0] = to_byte(sum[0]);
    o[1] = to_byte(sum[1]);
    o[2] = to_byte(sum[2]);
    o[3] = to_byte(sum[3]);
  }
}

}  // namespace

std::vector<uint8_t> resize_rgba(std::span<const uint8_t> rgba, ImageSize from, ImageSize to, WorkerPool* pool) {
  std::vector<uint8_t> out(static_cast<size_t>(to.width) * to.height * 4);
  if (out.empty() || from.width == 0 || from.height == 0 ||
      rgba.size() < static_cast<size_t>(from.width) * from.height * 4)
    return out;
  const Taps tx = make_taps(from.width, to.width);
  const Taps ty = make_taps(from.height, to.height);
  auto rows = [&](size_t begin, size_t end) {
    std::vector<float> acc(static_cast<size_t>(from.width) * 4);
    for (size_t y = begin; y < end; ++y)
      resize_row(rgba.data(), from, tx, ty, static_cast<uint32_t>(y), acc.data(),
                 out.data() + y * to.width * 4, to.width);
  };
  // Below a few rows' worth of work the hand-over costs more than it saves.
  const size_t work_per_row = static_cast<size_t>(from.width) * 4 * std::max<size_t>(1, from.height / to.height);
  const size_t grain = std::max<size_t>(1, (1 << 18) / std::max<size_t>(1, work_per_row));
  if (pool)
    pool->parallel_for(to.height, grain, rows);
  else
    rows(0, to.height);
  return out;
}

}  // namespace qv::codec
