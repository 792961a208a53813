// Fuzz entry: a URL pattern's constructor string (the first line), compiled and tested against
// the rest as a URL text, or a fixed URL when there is no line break.
#include "platform/url/url_pattern.h"
#include "platform/url/url.h"
#include "tests/fuzz/entries.h"

namespace qv::fuzz {

int fuzz_url_pattern(const uint8_t* data, size_t size) {
  const auto [head, rest, split] = split_at(as_text(data, size), '\n');
  auto pattern = qv::url::UrlPattern::parse(head);
  if (!pattern) return 0;
  const std::string_view input = split ? rest : std::string_view("https://quorvella.ru/chat/42?a=1#top");
  const bool matched = pattern->test(input);
  // Testing the text and testing its parsed URL agree.
  if (auto url = qv::url::Url::parse(input)) {
    require(pattern->test(*url) == matched, "a pattern tests a URL text and its parsed URL alike");
  } else {
    require(!matched, "a text that is no URL does not match");
  }
  return 0;
}

}  // namespace qv::fuzz
