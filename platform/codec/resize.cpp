#include "platform/codec/resize.h"

#include "platform/codec/range_pool.h"

#include <algorithm>
#include <cmath>

namespace qv::codec {

ImageSize fit_within(ImageSize image, ImageSize bound) {
  if (image == bound || image.width == 0 || image.height == 0) return image;
  const double ratio =
      std::min(static_cast<double>(bound.width) / image.width, static_cast<double>(bound.height) / image.height);
  auto side = [ratio](uint32_t n) { return static_cast<uint32_t>(std::max(1.0, std::round(n * ratio))); };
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
using Int4 = int32_t __attribute__((vector_size(16)));

// The hot loops get a clone for current x86 processors (AVX2), picked at load time. Not under
// ThreadSanitizer: the loader runs the clone's chooser before the sanitizer's run time is ready.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define QV_HOT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_HOT_CLONES
#endif

#define QV_INLINE inline __attribute__((always_inline))

// Up to four source rows per pass over `acc`, so it is loaded and stored once per four taps.
template <int M, bool Init>
QV_INLINE void blend_rows_group(const uint8_t* const* rows, const float* w, float* __restrict acc, size_t n) {
  const uint8_t* __restrict r0 = rows[0];
  const uint8_t* __restrict r1 = rows[M > 1 ? 1 : 0];
  const uint8_t* __restrict r2 = rows[M > 2 ? 2 : 0];
  const uint8_t* __restrict r3 = rows[M > 3 ? 3 : 0];
  const float w0 = w[0], w1 = M > 1 ? w[1] : 0, w2 = M > 2 ? w[2] : 0, w3 = M > 3 ? w[3] : 0;
  for (size_t i = 0; i < n; ++i) {
    float v = w0 * r0[i];
    if constexpr (M > 1) v += w1 * r1[i];
    if constexpr (M > 2) v += w2 * r2[i];
    if constexpr (M > 3) v += w3 * r3[i];
    if constexpr (Init)
      acc[i] = v;
    else
      acc[i] += v;
  }
}

template <bool Init>
QV_INLINE void blend_rows_step(int m, const uint8_t* const* rows, const float* w, float* acc, size_t n) {
  switch (m) {
    case 1: blend_rows_group<1, Init>(rows, w, acc, n); break;
    case 2: blend_rows_group<2, Init>(rows, w, acc, n); break;
    case 3: blend_rows_group<3, Init>(rows, w, acc, n); break;
    default: blend_rows_group<4, Init>(rows, w, acc, n); break;
  }
}

// acc = the source rows `first` .. `first + count - 1` weighted by `w`.
QV_HOT_CLONES
void blend_rows(const uint8_t* src, size_t n, uint32_t first, uint32_t count, const float* w, float* acc) {
  for (uint32_t k = 0; k < count; k += 4) {
    const uint8_t* rows[4];
    const int m = static_cast<int>(std::min<uint32_t>(4, count - k));
    for (int j = 0; j < m; ++j) rows[j] = src + (first + k + j) * n;
    if (k == 0)
      blend_rows_step<true>(m, rows, w + k, acc, n);
    else
      blend_rows_step<false>(m, rows, w + k, acc, n);
  }
}

template <bool Swap>
QV_INLINE void blend_columns_in(const float* acc, const Taps& tx, uint8_t* out, uint32_t out_width) {
  using Byte4 = uint8_t __attribute__((vector_size(4)));
  const Float4 half = {0.5f, 0.5f, 0.5f, 0.5f};
  const uint32_t* first = tx.first.data();
  const uint32_t* count = tx.count.data();
  const uint32_t* offset = tx.offset.data();
  const float* weights = tx.weights.data();
  auto load = [](const float* p) {
    Float4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  };
  for (uint32_t x = 0; x < out_width; ++x) {
    const float* p = acc + static_cast<size_t>(first[x]) * 4;
    const float* wx = weights + offset[x];
    Float4 sum = half;
    if (count[x] == 4) {
      sum += wx[0] * load(p) + wx[1] * load(p + 4) + wx[2] * load(p + 8) + wx[3] * load(p + 12);
    } else {
      for (uint32_t k = 0; k < count[x]; ++k) sum += wx[k] * load(p + k * 4);
    }
    // Weights are positive and sum to 1, so sum + 0.5 lies in [0, 255.5): truncation rounds.
    Int4 i = __builtin_convertvector(sum, Int4);
    if constexpr (Swap) i = __builtin_shufflevector(i, i, 2, 1, 0, 3);
    const Byte4 b = __builtin_convertvector(i, Byte4);
    __builtin_memcpy(out + static_cast<size_t>(x) * 4, &b, 4);
  }
}

// Each output pixel from its horizontal taps over `acc`; `swap` exchanges red and blue.
QV_HOT_CLONES
void blend_columns(const float* acc, const Taps& tx, uint8_t* out, uint32_t out_width, bool swap) {
  if (swap)
    blend_columns_in<true>(acc, tx, out, out_width);
  else
    blend_columns_in<false>(acc, tx, out, out_width);
}

// One output row: the source rows blended vertically into `acc`, then each output pixel from
// its horizontal taps.
void resize_row(const uint8_t* src, ImageSize from, const Taps& tx, const Taps& ty, uint32_t y, float* acc,
                uint8_t* out, uint32_t out_width, ChannelOrder order) {
  const size_t n = static_cast<size_t>(from.width) * 4;
  blend_rows(src, n, ty.first[y], ty.count[y], &ty.weights[ty.offset[y]], acc);
  blend_columns(acc, tx, out, out_width, order == ChannelOrder::Bgra);
}

}  // namespace

PixelBuffer resize_rgba(std::span<const uint8_t> pixels, ImageSize from, ImageSize to, RangePool* pool,
                        ChannelOrder order) {
  PixelBuffer out(static_cast<size_t>(to.width) * to.height * 4);
  if (out.empty() || from.width == 0 || from.height == 0 ||
      pixels.size() < static_cast<size_t>(from.width) * from.height * 4) {
    std::fill(out.begin(), out.end(), 0);
    return out;
  }
  const Taps tx = make_taps(from.width, to.width);
  const Taps ty = make_taps(from.height, to.height);
  auto rows = [&](size_t begin, size_t end) {
    std::vector<float> acc(static_cast<size_t>(from.width) * 4);
    for (size_t y = begin; y < end; ++y)
      resize_row(pixels.data(), from, tx, ty, static_cast<uint32_t>(y), acc.data(), out.data() + y * to.width * 4,
                 to.width, order);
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
