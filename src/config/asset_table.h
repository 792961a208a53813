#pragma once
// The program's own web content, Brotli-compressed static data fixed at build time.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qv::config {

struct EmbeddedAsset {
  std::string_view path;                 // "/index.html"
  std::span<const std::uint8_t> stored;  // one Brotli stream
};

// A content-security hash ("sha256", base64 value).
struct CspHash {
  std::string_view algorithm;
  std::string_view value;
};

class AssetTable {
 public:
  AssetTable(std::span<const EmbeddedAsset> assets, std::span<const CspHash> global_hashes,
             std::map<std::string_view, std::span<const CspHash>> page_hashes)
      : assets_(assets), global_hashes_(global_hashes), page_hashes_(std::move(page_hashes)) {}

  // Nothing to prepare.
  void setup() const {}
  // The asset's content, decompressed into a fresh buffer; nothing for an unknown path (exact
  // comparison, no fallback) or for a stored entry that does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  // Every entry with its stored bytes, in table order.
  std::span<const EmbeddedAsset> iterate() const { return assets_; }
  // The page's own hashes followed by the global ones.
  std::vector<CspHash> csp_hashes(std::string_view page_path) const;

 private:
  std::span<const EmbeddedAsset> assets_;
  std::span<const CspHash> global_hashes_;
  std::map<std::string_view, std::span<const CspHash>> page_hashes_;
};

// The program's table: "/index.html" and no content-security hashes.
AssetTable make_asset_table();

// Decodes one complete Brotli stream through 4,096-byte blocks; nothing when it is corrupt,
// truncated or followed by stray bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

}  // namespace qv::config
