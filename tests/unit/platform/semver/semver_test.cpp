/*
 * Checks the semantic-version parser, its error texts, its printing, precedence and the update
 * order. parse splits major, minor and patch, then dot-separated pre-release and build
 * identifiers, and to_string prints them back unchanged. compare follows semantic-versioning
 * precedence, and is_newer adds build metadata as a tie-breaker. parse_release_version also
 * accepts leading lowercase v's.
 */
#include "platform/semver/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qv::semver::Version;

// A parse failure records a test failure and returns a default Version, so one bad text does not
// stop the test.
Version v(const std::string& text) {
  auto parsed = qv::semver::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(Version{});
}

TEST(Semver, ParsesEveryPart) {
  const Version x = v("1.22.333-alpha.7.x-y+build.007.Z");
  EXPECT_EQ(x.major, 1u);
  EXPECT_EQ(x.minor, 22u);
  EXPECT_EQ(x.patch, 333u);
  EXPECT_EQ(x.pre, (std::vector<std::string>{"alpha", "7", "x-y"}));
  // Build identifiers keep their text, leading zeros included, as "007" shows.
  EXPECT_EQ(x.build, (std::vector<std::string>{"build", "007", "Z"}));
  EXPECT_EQ(qv::semver::to_string(x), "1.22.333-alpha.7.x-y+build.007.Z");

  const Version program = v("0.5.5");
  EXPECT_EQ(program, (Version{0, 5, 5, {}, {}}));
  EXPECT_EQ(qv::semver::to_string(program), "0.5.5");
  // The largest 64-bit value, 2^64 - 1, is accepted as a major number; one more is refused below.
  EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615ull);
}

TEST(Semver, RejectsWhatIsNotASemanticVersion) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "empty string, expected a semantic version"},
      {"0.5", "unexpected end of input while parsing patch version number"},
      {"0.5.", "unexpected end of input while parsing patch version number"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"v0.5.5", "unexpected character 'v' while parsing major version number"},
      {"01.0.0", "invalid leading zero in major version number"},
      {"0.05.0", "invalid leading zero in minor version number"},
      {"1.0.0-01", "invalid leading zero in pre-release identifier"},
      {"1.0.0-", "empty identifier segment in pre-release identifier"},
      {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
      {"1.0.0+", "empty identifier segment in build metadata"},
      {"1.0.0+a_b", "unexpected character '_' in build metadata"},
      {"1.0.0 ", "unexpected character ' ' after patch version number"},
      {"1.0.0\n", "unexpected control character after patch version number"},
      {"1.0,0", "unexpected character ',' after minor version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds the 64-bit limit"},
  };
  // ASSERT_FALSE stops the test at the first text that parses, since that case has no error to
  // read.
  for (const Case& c : cases) {
    auto parsed = qv::semver::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(Semver, ReleaseVersionsMayCarryLeadingVs) {
  EXPECT_EQ(qv::semver::to_string(qv::semver::parse_release_version("v0.6.0").value()), "0.6.0");
  // Any run of leading lowercase v's is dropped before parsing; an uppercase V stays and fails,
  // and "v" alone leaves nothing to parse.
  EXPECT_EQ(qv::semver::to_string(qv::semver::parse_release_version("vv1.2.3-rc.1").value()), "1.2.3-rc.1");
  EXPECT_TRUE(qv::semver::parse_release_version("0.6.0").has_value());
  EXPECT_FALSE(qv::semver::parse_release_version("v").has_value());
  EXPECT_FALSE(qv::semver::parse_release_version("V0.6.0").has_value());
}

// Each list is in strictly ascending order.
TEST(Semver, PrecedenceFollowsSemanticVersioning) {
  // beta.2 before beta.11 shows that numeric identifiers compare by value, and alpha before
  // alpha.1 shows that a longer list ranks above its prefix.
  const std::vector<std::string> ascending = {"0.5.4",      "0.5.5-alpha",  "0.5.5-alpha.1", "0.5.5-alpha.beta",
                                              "0.5.5-beta", "0.5.5-beta.2", "0.5.5-beta.11", "0.5.5-rc.1",
                                              "0.5.5",      "0.5.6-beta.1", "0.5.6",         "0.6.0",
                                              "1.0.0",      "2.0.0",        "10.0.0"};
  // Only neighbouring pairs are compared, each in both directions, so compare must give a negative
  // result one way and a positive one the other.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const Version a = v(ascending[i]), b = v(ascending[i + 1]);
    EXPECT_LT(qv::semver::compare(a, b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(qv::semver::compare(b, a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(qv::semver::compare(v("0.5.5+1"), v("0.5.5")), 0);  // precedence ignores build metadata
}

TEST(Semver, UpdateCheckOrderBreaksTiesByBuildMetadata) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"0.5.5-beta.1", "0.5.5", false}, {"0.5.6-beta.1", "0.5.5", true},
      {"0.5.5+1", "0.5.5", true},       {"0.5.5", "0.5.5+1", false},
      {"0.5.5", "0.5.5", false},        {"0.5.4", "0.5.5", false},
      {"0.6.0", "0.5.5", true},         {"0.5.5+2", "0.5.5+1", true},
      {"0.5.5+10", "0.5.5+9", true},     // numeric identifiers by value
      {"0.5.5+a", "0.5.5+9", true},      // alphanumeric above numeric
      {"0.5.5+1.1", "0.5.5+1", true},    // a longer list above its prefix
      {"0.5.5+01", "0.5.5+1", false},    // equal by value
      {"0.5.5-rc.1+9", "0.5.5", false},  // pre-release decides before build metadata
  };
  // is_newer requires a strictly greater candidate, so equal versions give false, and it looks at
  // build metadata only when precedence is equal.
  for (const Case& c : cases)
    EXPECT_EQ(qv::semver::is_newer(v(c.candidate), v(c.current)), c.newer) << c.candidate << " vs " << c.current;
  // A release tag with its leading v compares like any other parsed version.
  EXPECT_TRUE(qv::semver::is_newer(qv::semver::parse_release_version("v0.6.0").value(), v("0.5.5")));
}

}  // namespace
