// libFuzzer entry: any bytes as a URL (alone and against a base), as a URL pattern
// (compiled and tested against a URL), and as a label glob. Every call gives a result or an
// error; crashes and sanitizer reports are the findings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/url/label_glob.h"
#include "platform/url/url.h"
#include "platform/url/url_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = qv::url::Url::parse(input);
  if (url) {
    (void)url->origin();
    (void)url->host();
    auto reparsed = qv::url::Url::parse(url->href());
    if (!reparsed || reparsed->href() != url->href()) __builtin_trap();  // serialising is idempotent
  }
  static const auto base = *qv::url::Url::parse("https://user:pw@example.com:8080/a/b/c?q#f");
  (void)qv::url::Url::parse(input, &base);

  if (auto pattern = qv::url::UrlPattern::parse(input)) {
    (void)pattern->test("https://example.com/a/b?c#d");
    if (url) (void)pattern->test(*url);
  }
  if (auto glob = qv::url::compile_label_glob(input)) (void)qv::url::label_glob_matches(*glob, "notification-popup");
  return 0;
}
