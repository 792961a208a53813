#pragma once
// Semantic Versioning 2.0.0: parsing, canonical text and ordering.
//
// Two orders are offered:
//  - compare():            SemVer precedence (major, minor, patch, pre-release); build metadata ignored.
//  - compare_with_build(): the same, then build metadata as the last tie-break. This is the order of
//                          the update check: a release is an update only when is_newer() holds.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers, in order
  std::vector<std::string> build;  // dot-separated build identifiers, in order

  // Field-wise equality (build metadata included).
  friend bool operator==(const Version&, const Version&) = default;
};

// Parses MAJOR.MINOR.PATCH[-PRE][+BUILD] exactly; no surrounding space, no "v", no leading zeros.
[[nodiscard]] std::expected<Version, std::string> parse(std::string_view text);

// As parse(), after dropping every leading "v" ("v0.6.0" reads as 0.6.0). Release manifests use it.
[[nodiscard]] std::expected<Version, std::string> parse_release_version(std::string_view text);

// Canonical text: MAJOR.MINOR.PATCH, then "-" and the pre-release, then "+" and the build metadata.
std::string to_string(const Version& v);

// Precedence: negative, zero or positive. Build metadata does not take part.
int compare(const Version& a, const Version& b);

// Precedence, then build metadata (a version with build metadata ranks above the same without;
// two build lists are ordered like pre-release lists).
int compare_with_build(const Version& a, const Version& b);

// The update check's rule: `candidate` is strictly greater than `current` by compare_with_build.
bool is_newer(const Version& candidate, const Version& current);

}  // namespace qv::semver
