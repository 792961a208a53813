// Fuzz entry: a base URL (the first line) and a URL parsed against it (the rest); without a line
// break, the whole input against a fixed base. The result's serialisation parses to itself alone.
#include "platform/url/url.h"
#include "tests/fuzz/entries.h"

#include <optional>

namespace qv::fuzz {

int fuzz_url_base(const uint8_t* data, size_t size) {
  static const auto fixed = *qv::url::Url::parse("https://user:pw@example.com:8080/a/b/c?q#f");
  const auto [head, rest, split] = split_at(as_text(data, size), '\n');
  std::optional<qv::url::Url> base;
  if (split) {
    auto parsed = qv::url::Url::parse(head);
    if (!parsed) return 0;
    base = std::move(*parsed);
  } else {
    base = fixed;
  }
  auto url = qv::url::Url::parse(split ? rest : head, &*base);
  if (!url) return 0;
  auto again = qv::url::Url::parse(url->href());
  require(again && again->href() == url->href(),
          "a URL parsed against a base serialises to a text that parses to itself");
  return 0;
}

}  // namespace qv::fuzz
