// Fuzz entry: any bytes as a URL. A parsed URL's serialisation parses to the same URL.
#include "platform/url/url.h"
#include "tests/fuzz/entries.h"

namespace qv::fuzz {

int fuzz_url(const uint8_t* data, size_t size) {
  auto parsed = qv::url::Url::parse(as_text(data, size));
  if (!parsed) return 0;
  (void)parsed->origin();
  (void)parsed->host();
  auto again = qv::url::Url::parse(parsed->href());
  require(again && again->href() == parsed->href(), "a URL's serialisation parses to itself");
  return 0;
}

}  // namespace qv::fuzz
