#pragma once
// The embedded page's Brotli stream, compressed from dist/index.html when the client is built.

#include <cstdint>
#include <span>

namespace qv::config::embedded {

std::span<const std::uint8_t> index_html_br();

}  // namespace qv::config::embedded
