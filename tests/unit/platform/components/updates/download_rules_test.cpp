/*
 * Checks the plain rules behind downloading an update, each as a table of inputs run through one
 * function, with the input printed on failure. The rules are: which Content-Length texts count as
 * a byte length, how the cap, the manifest's size and the server's length combine into one bound
 * with its error text, how a chunk's share of the total becomes a progress percent, and which HTTP
 * status codes have a reason phrase.
 */
#include "platform/components/updates/install.h"
#include "platform/http/http.h"
#include "src/updates/updates.h"

#include <gtest/gtest.h>

namespace {

// Only ASCII digits, with at most one leading plus sign, that fit in 64 bits count. UINT64_MAX is
// accepted and one more gives none, while signs, spaces, hex prefixes, control bytes and non-ASCII
// digits all give none.
TEST(ContentLength, OnlyPlainNumbersCount) {
  const struct {
    const char* value;
    std::optional<uint64_t> length;
    // clang-format off
  } cases[] = {
      {"1000000", 1000000},  {"+12", 12},   {"0", 0},          {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},                  {"12a", std::nullopt},
      {"", std::nullopt},    {"+", std::nullopt},              {"-1", std::nullopt},
      {"1 2", std::nullopt}, {"0x10", std::nullopt},           {"12\x01", std::nullopt},
      {"١٢", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(qv::components::parse_content_length(c.value), c.length) << c.value;
}

// The tightest of the largest release and the sizes announced bounds a download, and its text
// names it.
TEST(PackageBound, TheTightestBoundAndItsText) {
  using qv::components::package_bound;
  using qv::components::package_bound_error;
  constexpr uint64_t kMax = qv::components::kMaxPackageBytes;
  const struct {
    std::optional<uint64_t> manifest, content_length;
    uint64_t bytes;
    bool announced;
    // clang-format off
  } cases[] = {
      {std::nullopt, std::nullopt, kMax, false}, {4096, std::nullopt, 4096, true}, {std::nullopt, 4096, 4096, true},
      {4096, 8192, 4096, true},                  {8192, 4096, 4096, true},         {kMax + 1, kMax + 1, kMax, false},
      {0, 0, kMax, false},                       {0, 100, 100, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    // An announcement of zero or above the cap counts as none, so {0, 100} gives 100 announced,
    // while {kMax + 1, kMax + 1} falls back to kMax unannounced.
    const auto bound = package_bound(kMax, c.manifest, c.content_length);
    EXPECT_EQ(bound.bytes, c.bytes) << c.manifest.value_or(0) << " " << c.content_length.value_or(0);
    EXPECT_EQ(bound.announced, c.announced) << c.manifest.value_or(0) << " " << c.content_length.value_or(0);
  }
  // Without an announcement the text names the cap; with one it names the announced bytes instead.
  EXPECT_EQ(package_bound_error(package_bound(kMax, std::nullopt, std::nullopt)),
            "the update package is larger than 536870912 bytes, the most an update may take");
  EXPECT_EQ(package_bound_error(package_bound(kMax, 4096, std::nullopt)),
            "the update package is larger than the 4096 bytes announced");
}

TEST(UpdateProgress, ShareOfOneChunkRoundedAndSaturated) {
  using qv::updates::update_progress_percent;
  const struct {
    uint64_t chunk;
    std::optional<uint64_t> total;
    std::optional<uint8_t> percent;
    // clang-format off
  } cases[] = {
      {600000, 1000000, 60},   {400000, 1000000, 40},    {5000, 1000000, 1},  {4999, 1000000, 0},
      {495000, 1000000, 50},   {16384, 50000000, 0},     {50000000, 50000000, 100},
      {3000000, 1000000, 255}, {2550000, 1000000, 255},  {2540000, 1000000, 254},
      {100, std::nullopt, std::nullopt},                 {100, 0, std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The percent is one chunk's share, rounded half up and capped at 255: 5000 of 1000000 gives
    // 1, 4999 gives 0, and 3000000 gives 300, capped to 255. No total or a zero total gives none.
    EXPECT_EQ(update_progress_percent(c.chunk, c.total), c.percent) << c.chunk << " of " << c.total.value_or(0);
  }
}

TEST(ReasonPhrases, StandardOrNone) {
  EXPECT_EQ(qv::http::reason_phrase(404), "Not Found");
  EXPECT_EQ(qv::http::reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(qv::http::reason_phrase(418), "I'm a teapot");
  // A code with no standard phrase gives no phrase at all.
  EXPECT_EQ(qv::http::reason_phrase(599), "");
}

}  // namespace
