// Fuzz entry: any bytes as the update endpoint's answer: read as JSON, then as a release
// manifest, then judged against the program's version for the Linux platform keys. Also any
// bytes as an RFC 3339 date.
#include "platform/components/updates/manifest.h"
#include "tests/fuzz/entries.h"

#include <nlohmann/json.hpp>

namespace qv::fuzz {

int fuzz_manifest(const uint8_t* data, size_t size) {
  const std::string_view text = as_text(data, size);
  (void)components::check_rfc3339(text);
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  auto manifest = components::parse_release_manifest(value);
  if (!manifest) return 0;
  static const auto current = *semver::parse("0.5.5");
  static const std::vector<std::string> keys = {"linux-x86_64-appimage", "linux-x86_64"};
  auto verdict = components::judge_release(std::move(*manifest), keys, current);
  if (verdict && *verdict) {
    auto version = semver::parse((*verdict)->version);
    require(version && semver::is_newer(*version, current), "only a newer release is an update");
  }
  return 0;
}

}  // namespace qv::fuzz
