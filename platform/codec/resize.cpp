#include "platform/codec/resize.h"

#include "platform/codec/range_pool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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
  // The positions [halving_begin, halving_end) take the source's 2i-1 .. 2i+2 weighted 1/8, 3/8,
  // 3/8, 1/8: the inner positions of an exact halving. Their sums are exact in integers as in
  // floats, so a row of them is made in 16-bit integers, with the same bytes as the float path.
  uint32_t halving_begin = 0, halving_end = 0;
};

bool is_halving_tap(const Taps& taps, uint32_t i) {
  static constexpr float kWeights[4] = {0.125f, 0.375f, 0.375f, 0.125f};
  return taps.count[i] == 4 && taps.first[i] + 1 == 2 * i &&
         std::equal(kWeights, kWeights + 4, taps.weights.begin() + taps.offset[i]);
}

// The inner range of halving taps, when every position between its ends has them.
void find_halving(Taps& taps, uint32_t to) {
  uint32_t begin = 0;
  while (begin < to && !is_halving_tap(taps, begin)) ++begin;
  uint32_t end = begin;
  while (end < to && is_halving_tap(taps, end)) ++end;
  taps.halving_begin = begin;
  taps.halving_end = end;
}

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
  find_halving(taps, to);
  return taps;
}

// The taps of the last few axes this thread resampled: a capture resamples the same sizes frame
// after frame.
std::shared_ptr<const Taps> taps_for(uint32_t from, uint32_t to) {
  struct Entry {
    uint32_t from = 0, to = 0;
    std::shared_ptr<const Taps> taps;
  };
  thread_local std::array<Entry, 4> recent;
  thread_local size_t oldest = 0;
  for (const Entry& e : recent)
    if (e.taps && e.from == from && e.to == to) return e.taps;
  Entry& e = recent[oldest];
  oldest = (oldest + 1) % recent.size();
  e = {from, to, std::make_shared<const Taps>(make_taps(from, to))};
  return e.taps;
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
QV_INLINE void blend_columns_in(const float* acc, const Taps& tx, uint8_t* out, uint32_t x_begin, uint32_t x_end) {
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
  for (uint32_t x = x_begin; x < x_end; ++x) {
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

// Each output pixel of [x_begin, x_end) from its horizontal taps over `acc`; `swap` exchanges red
// and blue.
QV_HOT_CLONES
void blend_columns(const float* acc, const Taps& tx, uint8_t* out, uint32_t x_begin, uint32_t x_end, bool swap) {
  if (swap)
    blend_columns_in<true>(acc, tx, out, x_begin, x_end);
  else
    blend_columns_in<false>(acc, tx, out, x_begin, x_end);
}

// The vertical sums of a halving row, in eighths: r0 + 3 r1 + 3 r2 + r3 (at most 2040).
QV_HOT_CLONES
void halve_rows(const uint8_t* __restrict r0, const uint8_t* __restrict r1, const uint8_t* __restrict r2,
                const uint8_t* __restrict r3, uint16_t* __restrict v, size_t n) {
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint16_t>(r0[i] + r3[i] + 3 * (r1[i] + r2[i]));
}

// The output pixels [x_begin, x_end) of halving columns over the sums `v`: (v(2x-1) + 3 v(2x) +
// 3 v(2x+1) + v(2x+2) + 32) / 64, which is what the float path's sum + 0.5 truncates to.
template <bool Swap>
QV_INLINE void halve_columns_in(const uint16_t* __restrict v, uint8_t* __restrict out, uint32_t x_begin,
                                uint32_t x_end) {
  for (uint32_t x = x_begin; x < x_end; ++x) {
    const uint16_t* p = v + (static_cast<size_t>(x) * 2 - 1) * 4;
    uint8_t* o = out + static_cast<size_t>(x) * 4;
    for (int c = 0; c < 4; ++c) {
      const int from = Swap && c != 3 ? 2 - c : c;
      o[c] = static_cast<uint8_t>((p[from] + p[12 + from] + 3 * (p[4 + from] + p[8 + from]) + 32) >> 6);
    }
  }
}

QV_HOT_CLONES
void halve_columns(const uint16_t* v, uint8_t* out, uint32_t x_begin, uint32_t x_end, bool swap) {
  if (swap)
    halve_columns_in<true>(v, out, x_begin, x_end);
  else
    halve_columns_in<false>(v, out, x_begin, x_end);
}

// Each thread's rows of sums, kept: every row writes what it reads before reading it.
template <class T>
T* row_buffer(size_t n) {
  thread_local std::vector<T, DefaultInitAllocator<T>> buffer;
  if (buffer.size() < n) buffer.resize(n);
  return buffer.data();
}

// One output row: the source rows blended vertically into `acc`, then each output pixel from
// its horizontal taps. An inner row of an exact halving is made in integers, but for the columns
// outside the halving range, which take the float path from the same sums.
void resize_row(const uint8_t* src, ImageSize from, const Taps& tx, const Taps& ty, uint32_t y, float* acc,
                uint8_t* out, uint32_t out_width, bool swap) {
  const size_t n = static_cast<size_t>(from.width) * 4;
  if (y < ty.halving_begin || y >= ty.halving_end || tx.halving_begin >= tx.halving_end) {
    blend_rows(src, n, ty.first[y], ty.count[y], &ty.weights[ty.offset[y]], acc);
    blend_columns(acc, tx, out, 0, out_width, swap);
    return;
  }
  const uint8_t* r = src + static_cast<size_t>(ty.first[y]) * n;
  uint16_t* v = row_buffer<uint16_t>(n);
  halve_rows(r, r + n, r + 2 * n, r + 3 * n, v, n);
  halve_columns(v, out, tx.halving_begin, tx.halving_end, swap);
  // The float path's vertical sums are these eighths exactly; the edge columns read only theirs.
  auto edge = [&](uint32_t x_begin, uint32_t x_end) {
    if (x_begin >= x_end) return;
    const size_t lo = static_cast<size_t>(tx.first[x_begin]) * 4;
    const size_t hi = (static_cast<size_t>(tx.first[x_end - 1]) + tx.count[x_end - 1]) * 4;
    for (size_t i = lo; i < hi; ++i) acc[i] = static_cast<float>(v[i]) * 0.125f;
    blend_columns(acc, tx, out, x_begin, x_end, swap);
  };
  edge(0, tx.halving_begin);
  edge(tx.halving_end, out_width);
}

// The taps of both axes, and the rows of the output from them.
struct Resampling {
  Resampling(const uint8_t* pixels, ImageSize from, ImageSize to, uint8_t* out, bool swap)
      : pixels(pixels),
        from(from),
        to(to),
        out(out),
        swap(swap),
        tx_owner(taps_for(from.width, to.width)),
        ty_owner(taps_for(from.height, to.height)),
        tx(*tx_owner),
        ty(*ty_owner) {}

  void rows(size_t begin, size_t end) const {
    float* acc = row_buffer<float>(static_cast<size_t>(from.width) * 4);
    for (size_t y = begin; y < end; ++y)
      resize_row(pixels, from, tx, ty, static_cast<uint32_t>(y), acc, out + y * to.width * 4, to.width, swap);
  }

  const uint8_t* pixels;
  ImageSize from, to;
  uint8_t* out;
  bool swap;
  std::shared_ptr<const Taps> tx_owner, ty_owner;
  const Taps &tx, &ty;
};

// Whether `pixels` holds a whole image of `from`, and there is an image to make.
bool can_resample(std::span<const uint8_t> pixels, ImageSize from, ImageSize to) {
  return to.width != 0 && to.height != 0 && from.width != 0 && from.height != 0 &&
         pixels.size() >= static_cast<size_t>(from.width) * from.height * 4;
}

}  // namespace

PixelBuffer resize_rgba(std::span<const uint8_t> pixels, ImageSize from, ImageSize to, RangePool* pool,
                        ChannelOrder order) {
  PixelBuffer out(static_cast<size_t>(to.width) * to.height * 4);
  if (!can_resample(pixels, from, to)) {
    std::fill(out.begin(), out.end(), 0);
    return out;
  }
  const Resampling resampling(pixels.data(), from, to, out.data(), order == ChannelOrder::Bgra);
  auto rows = [&](size_t begin, size_t end) { resampling.rows(begin, end); };
  // Below a few rows' worth of work the hand-over costs more than it saves.
  const size_t work_per_row = static_cast<size_t>(from.width) * 4 * std::max<size_t>(1, from.height / to.height);
  const size_t grain = std::max<size_t>(1, (1 << 18) / std::max<size_t>(1, work_per_row));
  if (pool)
    pool->parallel_for(to.height, grain, rows);
  else
    rows(0, to.height);
  return out;
}

// ---------------------------------------------------------------------------------------
// Strips

// What the workers and the consumer share. A worker that comes after the last strip was claimed
// touches nothing but this record, which it holds.
struct StripResampler::Job {
  Job(const uint8_t* pixels, ImageSize from, ImageSize to, uint8_t* out)
      : resampling(pixels, from, to, out, false),
        strips((to.height + kStripRows - 1) / kStripRows),
        done(std::make_unique<std::atomic<bool>[]>(strips)) {}

  // Claims the next strip and makes it; false when every strip is claimed.
  bool make_next() {
    const uint32_t s = next.fetch_add(1);
    if (s >= strips) return false;
    resampling.rows(size_t{s} * kStripRows, std::min<size_t>(size_t{s + 1} * kStripRows, resampling.to.height));
    done[s].store(true, std::memory_order_release);
    finished.fetch_add(1);
    finished.notify_all();
    return true;
  }

  const Resampling resampling;
  const uint32_t strips;
  std::unique_ptr<std::atomic<bool>[]> done;
  std::atomic<uint32_t> next{0};
  std::atomic<uint32_t> finished{0};
};

StripResampler::StripResampler(std::span<const uint8_t> pixels, ImageSize from, ImageSize to, uint8_t* out,
                               RangePool* pool) {
  if (!can_resample(pixels, from, to)) {
    std::fill(out, out + static_cast<size_t>(to.width) * to.height * 4, 0);
    return;
  }
  job_ = std::make_shared<Job>(pixels.data(), from, to, out);
  // The consumer makes strips too, so one strip fewer than there are is left to the workers.
  if (pool && job_->strips > 1)
    pool->offer(job_->strips - 1, [job = job_] {
      while (job->make_next()) {
      }
    });
}

void StripResampler::wait_for_rows(uint32_t end) {
  if (!job_ || end == 0) return;
  const uint32_t needed = std::min(job_->strips, (end + kStripRows - 1) / kStripRows);
  for (; ready_ < needed; ++ready_) {
    while (!job_->done[ready_].load(std::memory_order_acquire)) {
      const uint32_t seen = job_->finished.load();
      if (job_->done[ready_].load(std::memory_order_acquire)) break;
      // While a worker makes the strip needed, the next one unclaimed is made here.
      if (!job_->make_next()) job_->finished.wait(seen);
    }
  }
}

StripResampler::~StripResampler() {
  if (!job_) return;
  // No strip is claimed from now on; those claimed already are waited for.
  const uint32_t claimed = std::min(job_->next.exchange(job_->strips), job_->strips);
  for (uint32_t seen; (seen = job_->finished.load()) < claimed;) job_->finished.wait(seen);
}

}  // namespace qv::codec
