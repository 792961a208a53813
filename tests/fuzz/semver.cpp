// Fuzz entry: two version texts (the first line and the rest). A version that parses writes out
// as its own text; the orders are consistent both ways.
#include "platform/semver/semver.h"
#include "tests/fuzz/entries.h"

namespace qv::fuzz {

namespace {

int sign(int n) { return (n > 0) - (n < 0); }

}  // namespace

int fuzz_semver(const uint8_t* data, size_t size) {
  const auto [head, rest, split] = split_at(as_text(data, size), '\n');
  auto a = semver::parse(head);
  if (a) require(semver::to_string(*a) == head, "a version writes out as the text it was read from");
  (void)semver::parse_release_version(head);
  auto b = semver::parse_release_version(rest);
  if (!a || !b) return 0;
  require(sign(semver::compare(*a, *b)) == -sign(semver::compare(*b, *a)), "precedence is antisymmetric");
  require(sign(semver::compare_with_build(*a, *b)) == -sign(semver::compare_with_build(*b, *a)),
          "the update order is antisymmetric");
  require(semver::is_newer(*a, *b) == (semver::compare_with_build(*a, *b) > 0),
          "newer means greater in the update order");
  return 0;
}

}  // namespace qv::fuzz
