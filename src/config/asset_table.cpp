/*
 * Holds brotli-compressed embedded files and per-page and global CSP hashes. get finds an asset by
 * exact path and decompresses it anew on every call; csp_hashes returns a page's own hashes
 * followed by the global ones.
 */
#include "src/config/asset_table.h"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "src/config/embedded_index_html.h"

namespace qv::config {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  constexpr std::size_t kBlock = 4096;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stored.size());
  std::array<std::uint8_t, kBlock> block;
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (result != BROTLI_DECODER_RESULT_SUCCESS && result != BROTLI_DECODER_RESULT_ERROR) {
    // Input used up while the decoder still wants more means truncated data; empty input ends here
    // too and gives nullopt.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && offset == stored.size()) break;  // truncated
    const std::size_t chunk = std::min(kBlock, stored.size() - offset);
    std::size_t available_in = chunk;
    const std::uint8_t* next_in = stored.data() + offset;
    do {
      std::size_t available_out = block.size();
      std::uint8_t* next_out = block.data();
      result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
      // Each pass drains up to one 4096-byte block of output; the inner loop repeats while the
      // decoder has more to emit.
      out.insert(out.end(), block.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Advances only by what the decoder consumed, which can be less than the chunk.
    offset += chunk - available_in;
    // Bytes left after the end of the stream count as an error.
    if (result == BROTLI_DECODER_RESULT_SUCCESS && offset != stored.size()) result = BROTLI_DECODER_RESULT_ERROR;
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  for (const EmbeddedAsset& asset : assets_)
    if (asset.path == path) return brotli_decompress(asset.stored);
  return std::nullopt;
}

std::vector<CspHash> AssetTable::csp_hashes(std::string_view page_path) const {
  std::vector<CspHash> out;
  if (auto it = page_hashes_.find(page_path); it != page_hashes_.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  out.insert(out.end(), global_hashes_.begin(), global_hashes_.end());
  return out;
}

AssetTable make_asset_table() {
  static const std::array<EmbeddedAsset, 1> assets{{{"/index.html", embedded::index_html_br()}}};
  return AssetTable(assets, {}, {});
}

}  // namespace qv::config
