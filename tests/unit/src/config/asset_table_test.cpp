#include "src/config/asset_table.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <random>

namespace {

using namespace qv::config;

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(AssetTable, TheEmbeddedPage) {
  const AssetTable table = make_asset_table();
  table.setup();
  const std::string page = "<!doctype html><html><body></body></html>";
  for (int call = 0; call < 2; ++call) {
    auto bytes = table.get("/index.html");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), page);
  }
  for (const char* missing : {"/", "index.html", "/index.htm", "/INDEX.HTML", ""})
    EXPECT_FALSE(table.get(missing).has_value()) << missing;

  ASSERT_EQ(table.iterate().size(), 1u);
  EXPECT_EQ(table.iterate()[0].path, "/index.html");
  EXPECT_LT(table.iterate()[0].stored.size(), page.size());  // stored compressed
  EXPECT_TRUE(table.csp_hashes("/index.html").empty());
}

TEST(AssetTable, ContentSecurityHashesPageFirst) {
  const CspHash global[] = {{"sha256", "g"}};
  const CspHash page[] = {{"sha256", "p1"}, {"sha384", "p2"}};
  const AssetTable table({}, global, {{"/a.html", page}});
  auto hashes = table.csp_hashes("/a.html");
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_EQ(hashes[0].value, "p1");
  EXPECT_EQ(hashes[1].value, "p2");
  EXPECT_EQ(hashes[2].value, "g");
  ASSERT_EQ(table.csp_hashes("/b.html").size(), 1u);
}

// Larger than several 4,096-byte blocks on both sides, and barely compressible.
TEST(AssetTable, DecodesAcrossManyBlocks) {
  std::vector<std::uint8_t> data(70'000);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 3 == 0 ? rng() : i);
  const auto stored = compress(data);
  ASSERT_GT(stored.size(), 3u * 4096);
  EXPECT_EQ(brotli_decompress(stored), data);

  const EmbeddedAsset assets[] = {{"/big.bin", stored}};
  const AssetTable table(assets, {}, {});
  EXPECT_EQ(table.get("/big.bin"), data);
}

TEST(AssetTable, EntryThatDoesNotDecompressYieldsNothing) {
  std::vector<std::uint8_t> data(10'000, 'x');
  const auto stored = compress(data);
  const std::vector<std::uint8_t> truncated(stored.begin(), stored.end() - 2);
  std::vector<std::uint8_t> trailing = stored;
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  const std::vector<std::uint8_t>* bad_entries[] = {&truncated, &trailing, &garbage};
  for (const auto* bad : bad_entries) {
    const EmbeddedAsset assets[] = {{"/x", *bad}};
    EXPECT_FALSE(AssetTable(assets, {}, {}).get("/x").has_value());
  }
  EXPECT_FALSE(brotli_decompress({}).has_value());
}

}  // namespace
