/*
 * Tests the image codec: fit_within's table of sizes, resize_rgba against a plain double-precision
 * filter, RangePool's sharing of work, StripResampler's row-by-row output, and the JPEG encoder
 * and decoder. Each resize runs with no pool and with a three-thread pool, and with B,G,R,A input,
 * and must give the same bytes every way. JPEG headers are split by a small segment walker and
 * compared byte for byte with the standard's quantisation and Huffman tables.
 */
#include "platform/codec/jpeg.h"
#include "platform/codec/range_pool.h"
#include "platform/codec/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <random>

namespace qv::codec {
namespace {

// Sizes scale to fit 1920x1080 with their aspect kept, and smaller ones are enlarged: 800x600
// gives 1440x1080 and 64x64 gives 1080x1080. 1920x500 and 700x1080 stay as they are because one
// side already meets the bound. 1366x768 gives a height of 768 * 1920 / 1366 ≈ 1079.47, so 1079.
// 1x10000 keeps a width of 1 where the exact 0.108 would be 0.
TEST(FitWithin, EveryRowOfTheTable) {
  struct Case {
    ImageSize in, out;
  } cases[] = {
      {{1920, 1080}, {1920, 1080}}, {{3840, 2160}, {1920, 1080}}, {{2560, 1440}, {1920, 1080}},
      {{1366, 768}, {1920, 1079}},  {{1280, 720}, {1920, 1080}},  {{800, 600}, {1440, 1080}},
      {{1920, 1200}, {1728, 1080}}, {{500, 2000}, {270, 1080}},   {{64, 64}, {1080, 1080}},
      {{1, 10000}, {1, 1080}},      {{1920, 500}, {1920, 500}},   {{700, 1080}, {700, 1080}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_within(c.in, {1920, 1080}), c.out) << c.in.width << "x" << c.in.height;
}

// The filter written out plainly: every output pixel as a 2-D weighted sum in double.
std::vector<uint8_t> reference_resize(const std::vector<uint8_t>& src, ImageSize from, ImageSize to) {
  // Triangle weights centred on the output pixel's centre mapped into the source. When shrinking,
  // the support widens to the scale. For 40 to 20 (scale 2), output 0 has centre 0.5, and inputs
  // 0, 1 and 2 weigh 0.75, 0.75 and 0.25. Inputs past the edges simply do not exist, which the
  // division by norm below makes up for.
  auto weights = [](uint32_t n_from, uint32_t n_to, uint32_t i) {
    const double scale = double(n_from) / n_to, support = std::max(1.0, scale);
    const double center = (i + 0.5) * scale - 0.5;
    std::vector<double> w(n_from);
    for (uint32_t j = 0; j < n_from; ++j) w[j] = std::max(0.0, 1.0 - std::abs(j - center) / support);
    return w;
  };
  std::vector<uint8_t> out(size_t(to.width) * to.height * 4);
  for (uint32_t y = 0; y < to.height; ++y) {
    auto wy = weights(from.height, to.height, y);
    for (uint32_t x = 0; x < to.width; ++x) {
      auto wx = weights(from.width, to.width, x);
      for (int c = 0; c < 4; ++c) {
        // Dividing by the sum of the weights used keeps a flat image flat, even at the edges where
        // fewer inputs contribute.
        double sum = 0, norm = 0;
        for (uint32_t j = 0; j < from.height; ++j)
          for (uint32_t i = 0; i < from.width; ++i) {
            const double w = wy[j] * wx[i];
            sum += w * src[(size_t(j) * from.width + i) * 4 + c];
            norm += w;
          }
        // Rounds to the nearest level and clamps to 0..255.
        out[(size_t(y) * to.width + x) * 4 + c] = uint8_t(std::clamp(std::round(sum / norm), 0.0, 255.0));
      }
    }
  }
  return out;
}

TEST(ResizeRgba, MatchesThePlainFilterWithinOneLevel) {
  const struct {
    ImageSize from, to;
  } cases[] = {
      {{8, 8}, {8, 8}},  {{40, 30}, {20, 15}}, {{37, 23}, {11, 7}}, {{7, 5}, {23, 19}},
      {{1, 40}, {1, 9}}, {{40, 1}, {13, 1}},   {{1, 1}, {5, 3}},    {{30, 20}, {45, 10}},
  };
  std::mt19937 rng(7);
  RangePool pool(3);
  for (const auto& c : cases) {
    std::vector<uint8_t> src(size_t(c.from.width) * c.from.height * 4);
    for (auto& b : src) b = uint8_t(rng());
    const auto want = reference_resize(src, c.from, c.to);
    for (RangePool* p : {static_cast<RangePool*>(nullptr), &pool}) {
      const auto got = resize_rgba(src, c.from, c.to, p);
      auto swapped_src = src;
      // Swaps bytes 0 and 2 of each pixel to make B,G,R,A input. The Bgra call must return exactly
      // the R,G,B,A result, so the output order does not depend on the input order.
      for (size_t i = 0; i < swapped_src.size(); i += 4) std::swap(swapped_src[i], swapped_src[i + 2]);
      EXPECT_EQ(resize_rgba(swapped_src, c.from, c.to, p, ChannelOrder::Bgra), got);
      ASSERT_EQ(got.size(), want.size());
      int worst = 0;
      // The largest difference of any channel of any pixel from the reference.
      for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
      EXPECT_LE(worst, 1) << c.from.width << "x" << c.from.height << " -> " << c.to.width << "x" << c.to.height;
    }
  }
}

// Halving sums are exact, so every pixel away from the edges is the plain filter's to the level,
// whichever channel order and however the rows are shared out.
TEST(ResizeRgba, AnExactHalvingIsThePlainFilterInside) {
  // Every case halves both sides exactly, each source size being twice the target size.
  const struct { ImageSize from, to; } cases[] = {{{6, 6}, {3, 3}}, {{40, 30}, {20, 15}}, {{66, 34}, {33, 17}}};
  std::mt19937 rng(11);
  RangePool pool(3);
  for (const auto& c : cases) {
    std::vector<uint8_t> src(size_t(c.from.width) * c.from.height * 4);
    for (auto& b : src) b = uint8_t(rng());
    auto swapped_src = src;
    for (size_t i = 0; i < swapped_src.size(); i += 4) std::swap(swapped_src[i], swapped_src[i + 2]);
    const auto want = reference_resize(src, c.from, c.to);
    for (RangePool* p : {static_cast<RangePool*>(nullptr), &pool}) {
      const auto got = resize_rgba(src, c.from, c.to, p);
      EXPECT_EQ(resize_rgba(swapped_src, c.from, c.to, p, ChannelOrder::Bgra), got);
      for (uint32_t y = 0; y < c.to.height; ++y)
        for (uint32_t x = 0; x < c.to.width; ++x)
          for (size_t i = (size_t(y) * c.to.width + x) * 4, k = i; k < i + 4; ++k) {
            // Inside pixels must match the reference exactly, and border pixels within one level.
            // Inside, each axis uses the weights 0.25, 0.75, 0.75 and 0.25, which sum to 2. At an
            // edge the outside neighbour is missing, so the sum is 1.75.
            const bool inside = x > 0 && y > 0 && x + 1 < c.to.width && y + 1 < c.to.height;
            ASSERT_LE(std::abs(int(got[k]) - int(want[k])), inside ? 0 : 1)
                << c.from.width << "x" << c.from.height << " at " << x << "," << y;
          }
    }
  }
}

// Resizing to the same size must copy every byte. A flat colour must stay exactly that colour
// under both a shrink and an enlargement, because any weighted average of equal values is that
// value.
TEST(ResizeRgba, SameSizeAndFlatColourStayExact) {
  std::vector<uint8_t> src(64 * 48 * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 31);
  const auto same = resize_rgba(src, {64, 48}, {64, 48});
  EXPECT_EQ(std::vector<uint8_t>(same.begin(), same.end()), src);
  std::vector<uint8_t> flat(100 * 60 * 4);
  for (size_t i = 0; i < flat.size(); i += 4) flat[i] = 10, flat[i + 1] = 200, flat[i + 2] = 77, flat[i + 3] = 255;
  for (ImageSize to : {ImageSize{33, 17}, ImageSize{250, 131}}) {
    const auto got = resize_rgba(flat, {100, 60}, to);
    for (size_t i = 0; i < got.size(); i += 4)
      ASSERT_EQ((std::array{got[i], got[i + 1], got[i + 2], got[i + 3]}), (std::array<uint8_t, 4>{10, 200, 77, 255}));
  }
}

// Each index from 0 to count must be hit once, with count 0 calling nothing harmful. A grain of 1
// lets the ranges be as small as one item.
TEST(RangePool, EveryItemRunsExactlyOnce) {
  RangePool pool(3);
  for (size_t count : {size_t(0), size_t(1), size_t(5), size_t(1000)}) {
    std::vector<std::atomic<int>> hits(count);
    pool.parallel_for(count, 1, [&](size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) hits[i]++;
    });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  }
}

// A worker held up elsewhere (or not yet scheduled) holds no parallel_for up: the caller runs the
// ranges itself and returns.
TEST(RangePool, ParallelForDoesNotWaitForAWorkerThatIsBusy) {
  // A single worker is kept busy by an offered task that blocks on the future. parallel_for must
  // still finish all 100 items within 5 s without that worker.
  RangePool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.offer(1, [released] { released.wait(); });
  auto done = std::async(std::launch::async, [&] {
    std::atomic<size_t> items{0};
    pool.parallel_for(100, 1, [&](size_t begin, size_t end) { items += end - begin; });
    return items.load();
  });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Lets the offered task return; get then checks that every item was counted once.
  release.set_value();
  EXPECT_EQ(done.get(), 100u);
}

// Strip by strip, with or without workers, the rows come out exactly as the whole resample makes
// them (channels in their order), each ready once waited for.
TEST(StripResampler, MakesWhatTheWholeResampleMakes) {
  const struct {
    ImageSize from, to;
  } cases[] = {
      {{97, 61}, {53, 29}}, {{40, 30}, {200, 150}}, {{64, 64}, {1080, 1080}},
      {{5, 3}, {17, 7}},    {{300, 17}, {300, 17}}, {{66, 34}, {33, 17}},
  };
  std::mt19937 rng(11);
  RangePool pool(3);
  for (const auto& c : cases) {
    std::vector<uint8_t> src(size_t(c.from.width) * c.from.height * 4);
    for (auto& b : src) b = uint8_t(rng());
    const auto want = resize_rgba(src, c.from, c.to);
    // Bytes in one output row: 4 per pixel.
    const size_t row = size_t(c.to.width) * 4;
    for (RangePool* p : {static_cast<RangePool*>(nullptr), &pool}) {
      // 0xEE fills the buffer so a row not yet written differs from the expected rows.
      std::vector<uint8_t> out(want.size(), 0xEE);
      StripResampler strips(src, c.from, c.to, out.data(), p);
      // Waits for 1, 10, 19 and so on rows. Rows from 0 up to end must already equal the whole
      // resample at each step, even while later rows may still be in work.
      for (uint32_t end = 1; end <= c.to.height; end += 9) {
        strips.wait_for_rows(end);
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + end * row, want.begin()))
            << c.from.width << "x" << c.from.height << " -> " << c.to.width << "x" << c.to.height << ", rows to "
            << end;
      }
      strips.wait_for_rows(c.to.height);
      EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin()));
    }
  }
}

// A consumer that stops early (an encoder that failed) leaves nothing running on its buffers.
TEST(StripResampler, AConsumerThatStopsEarlyLeavesNoWorkBehind) {
  RangePool pool(3);
  // A flat source of 77 means any pixel written to the output is 77.
  std::vector<uint8_t> src(size_t(640) * 480 * 4, 77);
  for (int i = 0; i < 20; ++i) {
    // The output is on the heap so that reset below frees it as soon as the resampler is gone.
    auto out = std::make_unique<std::vector<uint8_t>>(size_t(1440) * 1080 * 4);
    {
      // The resampler ends after only 8 of 1080 rows have been waited for, with the pool still
      // able to hold work for it.
      StripResampler strips(src, {640, 480}, {1440, 1080}, out->data(), &pool);
      strips.wait_for_rows(8);
      EXPECT_EQ((*out)[0], 77);
    }
    out.reset();  // a worker still writing would write into freed memory (seen by the sanitizers)
  }
}

// ---------------------------------------------------------------------------------------
// JPEG

struct Segment {
  uint8_t marker;
  std::vector<uint8_t> body;  // without the length field
};

// The marker segments up to and including SOS (the entropy-coded data is not parsed).
std::vector<Segment> segments(const std::vector<uint8_t>& jpeg) {
  // Starts after the two-byte SOI. Each segment's length field counts itself, so the body is len -
  // 2 bytes from p + 4, and the next marker sits at p + 2 + len; an APP0 with length 16 gives the
  // 14-byte body checked below. The walk stops at SOS, at a byte other than 0xFF, or when fewer
  // than 4 bytes remain.
  std::vector<Segment> out;
  size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF) {
    const uint8_t m = jpeg[p + 1];
    const size_t len = size_t(jpeg[p + 2]) << 8 | jpeg[p + 3];
    out.push_back({m, {jpeg.begin() + p + 4, jpeg.begin() + p + 2 + len}});
    p += 2 + len;
    if (m == 0xDA) break;
  }
  return out;
}

// Annex K's example tables (natural order) scaled for quality 85, in zig-zag order.
std::vector<uint8_t> expected_quant(bool chroma) {
  // The tables are in natural row-by-row order; zigzag below reorders them.
  static const int luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static const int chrom[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                                99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  std::vector<uint8_t> out;
  // Quality 85 scales by 200 - 2 * 85 = 30 percent, rounding to the nearest and keeping each entry
  // within 1..255. The luma value 16 gives (480 + 50) / 100 = 5, and the chroma value 99 gives 30.
  // Entry i of the result is the table's natural index zigzag[i].
  for (int k : zigzag) out.push_back(uint8_t(std::clamp(((chroma ? chrom : luma)[k] * 30 + 50) / 100, 1, 255)));
  return out;
}

// Every channel varies across the picture and wraps modulo 256, alpha included (x * y).
std::vector<uint8_t> gradient(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 3), p[1] = uint8_t(y * 5), p[2] = uint8_t(x + y), p[3] = uint8_t(x * y);
    }
  return rgba;
}

TEST(EncodeJpeg, HeadersAreBaselineJfif102FullChromaQuality85) {
  // 300x17 has neither side a multiple of 8 or 16, so the encoder must handle partial blocks.
  const auto jpeg = encode_jpeg_rgba(gradient(300, 17), 300, 17, 85);
  ASSERT_TRUE(jpeg) << jpeg.error();
  ASSERT_GE(jpeg->size(), 4u);
  // The file must start with SOI (FF D8) and end with EOI (FF D9).
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  EXPECT_EQ((*jpeg)[jpeg->size() - 2], 0xFF);
  EXPECT_EQ((*jpeg)[jpeg->size() - 1], 0xD9);

  const auto segs = segments(*jpeg);
  std::vector<uint8_t> order;
  for (const auto& s : segs) order.push_back(s.marker);
  // APP0, two DQT, SOF0, four DHT, SOS: no APP1 (EXIF), APP2 (ICC) or APP14.
  EXPECT_EQ(order, (std::vector<uint8_t>{0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
  ASSERT_EQ(segs.size(), 9u);

  // JFIF identifier with its NUL, version 1.02, density units 0, density 1 by 1 and no thumbnail.
  EXPECT_EQ(segs[0].body, (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));

  for (int t = 0; t < 2; ++t) {
    // The high nibble 0 means 8-bit entries, and the low nibble is the table number.
    std::vector<uint8_t> want{uint8_t(t)};  // 8-bit precision, table t
    const auto q = expected_quant(t == 1);
    want.insert(want.end(), q.begin(), q.end());
    EXPECT_EQ(segs[1 + t].body, want) << "table " << t;
  }

  // Precision 8, height 0x0011 = 17 and width 0x012C = 300, then 3 components. Each component has
  // sampling 0x11, that is 1x1 with no chroma subsampling. Y uses quantisation table 0, and Cb and
  // Cr use table 1.
  EXPECT_EQ(segs[3].body, (std::vector<uint8_t>{8, 0, 17, 0x01, 0x2C, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));

  // The standard Huffman tables: class/id, then the code counts for lengths 1..16.
  const std::vector<std::vector<uint8_t>> counts = {
      {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
      {0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
      {0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
      {0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
  };
  for (int i = 0; i < 4; ++i) {
    const auto& body = segs[4 + i].body;
    ASSERT_GE(body.size(), 17u);
    EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 17), counts[i]) << "DHT " << i;
    // The counts sum to 12 values for the DC tables and 162 for the AC tables; bit 0x10 of the
    // class byte marks an AC table.
    EXPECT_EQ(body.size(), 17u + ((counts[i][0] & 0x10) ? 162u : 12u));
  }
  // Three components: Y uses DC and AC tables 0, and Cb and Cr use tables 1. Then spectral
  // selection 0..63 and successive approximation 0, as a baseline scan has.
  EXPECT_EQ(segs[8].body, (std::vector<uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

TEST(EncodeJpeg, DecodesBackToTheImageSizeAndColour) {
  const uint32_t w = 97, h = 41;
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  // Alpha is 0 throughout, yet the colour must decode as the RGB given, so alpha plays no part in
  // it.
  for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 200, rgba[i + 1] = 40, rgba[i + 2] = 90, rgba[i + 3] = 0;
  const auto jpeg = encode_jpeg_rgba(rgba, w, h, 85);
  ASSERT_TRUE(jpeg);

  const auto image = decode_jpeg_rgb(*jpeg);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, w);
  EXPECT_EQ(image->height, h);
  for (size_t i = 0; i < image->rgb.size(); i += 3) {
    // Three levels allow for the loss of the lossy coding.
    EXPECT_NEAR(image->rgb[i], 200, 3);
    EXPECT_NEAR(image->rgb[i + 1], 40, 3);
    EXPECT_NEAR(image->rgb[i + 2], 90, 3);
  }
}

// A B,G,R picture with padded rows gives exactly the file of the same picture as tight R,G,B rows,
// and every row is asked for, in rising order, before it is read.
TEST(EncodeJpeg, ReadsTheChannelOrderAndRowsItIsGiven) {
  const uint32_t w = 37, h = 29;
  // Each row is padded with 12 bytes: 37 * 4 + 12 = 160.
  const size_t stride = w * 4 + 12;
  const auto rgba = gradient(w, h);
  // The last row ends the buffer: no padding is needed after it.
  std::vector<uint8_t> bgra(stride * (h - 1) + w * 4, 0xAB);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* s = &rgba[(size_t(y) * w + x) * 4];
      uint8_t* d = &bgra[y * stride + x * 4];
      // The fourth byte differs from the gradient's alpha. The file still equals the R,G,B one,
      // which shows that byte does not reach the output.
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0x5A;  // the fourth byte is never read
    }
  const auto want = encode_jpeg_rgba(rgba, w, h, 85);
  ASSERT_TRUE(want);

  std::vector<uint8_t> got;
  std::vector<uint32_t> asked;
  // The file arrives in pieces, and their concatenation must equal the one-call encoding.
  const JpegWriter append = [&](std::span<const uint8_t> piece) { got.insert(got.end(), piece.begin(), piece.end()); };
  // Records each row end the encoder asks for. The ends must never decrease, and the last must be
  // the full height.
  const RowsNeeded rows = [&](uint32_t end) { asked.push_back(end); };
  ASSERT_TRUE(encode_jpeg({bgra, w, h, stride, ChannelOrder::Bgra}, 85, append, rows));
  EXPECT_EQ(got, *want);
  ASSERT_FALSE(asked.empty());
  EXPECT_TRUE(std::ranges::is_sorted(asked));
  EXPECT_EQ(asked.back(), h);

  const auto wrong = [&](JpegPicture picture) {
    auto r = encode_jpeg(picture, 85, append);
    return r ? std::string() : r.error();
  };
  // A stride of w * 4 - 4 is shorter than one row of pixels.
  EXPECT_EQ(wrong({bgra, w, h, w * 4 - 4, ChannelOrder::Bgra}), "Image buffer too small");
  // One byte short of the last row's end.
  EXPECT_EQ(wrong({std::span(bgra).first(bgra.size() - 1), w, h, stride, ChannelOrder::Bgra}),
            "Image buffer too small");
  // A width of 0 is rejected as an invalid dimension, ahead of any buffer check.
  EXPECT_EQ(wrong({bgra, 0, h, stride, ChannelOrder::Bgra}), "Invalid image dimensions");
}

TEST(DecodeJpeg, RejectsWhatIsNoJpeg) {
  // SOI followed by FF 00, which is not a valid marker, and then stray bytes.
  const std::vector<uint8_t> junk = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3};
  EXPECT_FALSE(decode_jpeg_rgb(junk));
  EXPECT_FALSE(decode_jpeg_rgb({}));
}

TEST(EncodeJpeg, RejectsEmptyAndShortImages) {
  std::vector<uint8_t> rgba(16);
  EXPECT_FALSE(encode_jpeg_rgba(rgba, 0, 4, 85));
  EXPECT_FALSE(encode_jpeg_rgba(rgba, 4, 0, 85));
  // 2 x 3 pixels need 24 bytes, but only 16 are given.
  EXPECT_FALSE(encode_jpeg_rgba(rgba, 2, 3, 85));
  // 70000 is beyond 65535, the largest width the 16-bit size fields of a JPEG header can hold.
  EXPECT_FALSE(encode_jpeg_rgba(rgba, 70000, 1, 85));
}

}  // namespace
}  // namespace qv::codec
