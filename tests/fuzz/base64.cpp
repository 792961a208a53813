// Fuzz entry: any bytes as base64 text; and any bytes encoded and decoded again come back unchanged.
#include "platform/base64/base64.h"
#include "tests/fuzz/entries.h"

#include <algorithm>
#include <span>

namespace qv::fuzz {

int fuzz_base64(const uint8_t* data, size_t size) {
  const std::string_view text = as_text(data, size);
  auto decoded = base64::decode(text);
  if (decoded)
    require(base64::decode(base64::encode(*decoded)) == decoded, "decoded bytes encode and decode unchanged");

  const std::span<const uint8_t> bytes(data, size);
  const std::string encoded = base64::encode(bytes);
  require(encoded.size() == base64::encoded_length(size), "the encoded length is as announced");
  auto back = base64::decode(encoded);
  require(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()), "bytes survive encoding");
  return 0;
}

}  // namespace qv::fuzz
