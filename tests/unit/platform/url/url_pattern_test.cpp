// URL Pattern behaviour beyond the differential corpus: where the standard and the polyfill
// part ways, the matcher's regular-expression features, and inputs that must not blow up.
#include "platform/url/url_pattern.h"

#include <gtest/gtest.h>

#include "platform/url/detail/regex.h"
#include "platform/url/detail/utf8.h"

namespace qv::url {
namespace {

// The pattern's port goes through URL port parsing: "080" becomes "80", and a scheme's default
// port becomes the empty string. A percent-encoded hostname is decoded, so the pattern matches the
// plain host.
TEST(UrlPattern, StandardCanonicalisation) {
  auto p = UrlPattern::parse("https://example.com:080/*");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->port(), "80");  // the URL parser reads the port as a number
  auto wss = UrlPattern::parse("wss://h:443/*");
  ASSERT_TRUE(wss);
  EXPECT_EQ(wss->port(), "");  // 443 is the default port of wss
  EXPECT_TRUE(wss->test("wss://h/x"));
  auto pct = UrlPattern::parse("https://ex%41mple.com/*");
  ASSERT_TRUE(pct);
  EXPECT_EQ(pct->hostname(), "example.com");
  EXPECT_TRUE(pct->test("https://example.com/"));
}

// Each bad pattern fails in a different place (empty or relative input, a bad group, a bad name,
// an out-of-range port, a bad regular expression), yet every message shares the same prefix.
TEST(UrlPattern, Errors) {
  for (const char* bad :
       {"relative/path", "", "https://example.com/(*)", "https://example.com/(", "https://example.com/{",
        "https://example.com/:x:x", "https://h:99999/*", "https://example.com/([z-a])", "https://example.com/(\\2)"}) {
    auto p = UrlPattern::parse(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_TRUE(p.error().message().starts_with("Invalid URL pattern: ")) << p.error().message();
  }
}

// "u\\:p" must still come out as username "u" and password "p". Each component is stored without
// its delimiter, as in "b" rather than "?b".
TEST(UrlPattern, ConstructorStringComponents) {
  auto init = parse_constructor_string("https://u\\:p@h:8/a?b#c");
  ASSERT_TRUE(init);
  EXPECT_EQ(init->protocol, "https");
  EXPECT_EQ(init->username, "u");
  EXPECT_EQ(init->password, "p");
  EXPECT_EQ(init->hostname, "h");
  EXPECT_EQ(init->port, "8");
  EXPECT_EQ(init->pathname, "/a");
  EXPECT_EQ(init->search, "b");
  EXPECT_EQ(init->hash, "c");
  auto host_only = parse_constructor_string("https://h");
  ASSERT_TRUE(host_only);
  // Port is an empty string while pathname is unset. The two states are kept apart.
  EXPECT_EQ(host_only->port, "");  // a hostname without a port means no port
  EXPECT_FALSE(host_only->pathname);
}

// One hundred thousand nested "(?:" groups inside a regexp group must be refused with a "nested
// too deeply" error, while four levels still compile.
TEST(UrlPattern, DeeplyNestedGroupsAreRefused) {
  std::string nested = "https://h/(";
  for (int i = 0; i < 100000; ++i) nested += "(?:";
  nested += "a";
  for (int i = 0; i < 100000; ++i) nested += ")";
  nested += ")";
  auto p = UrlPattern::parse(nested);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("nested too deeply"), std::string::npos) << p.error().message();
  EXPECT_TRUE(UrlPattern::parse("https://h/((?:(?:(?:a))))"));
}

// Each segment is 1 MiB. The second input fails because "-" is not a \w character, so the matcher
// must scan the whole megabyte before rejecting it. "(.*)" is then checked on a single long
// segment.
TEST(UrlPattern, LongInputsMatchWithoutRecursion) {
  auto p = UrlPattern::parse("https://h/:a(\\w+)/:b*");
  ASSERT_TRUE(p);
  const std::string big(1 << 20, 'x');
  EXPECT_TRUE(p->test("https://h/" + big + "/" + big));
  EXPECT_FALSE(p->test("https://h/" + big + "-/"));
  auto any = UrlPattern::parse("https://h/(.*)");
  ASSERT_TRUE(any);
  EXPECT_TRUE(any->test("https://h/" + big));
}

TEST(Regex, EcmaScriptFeatures) {
  struct Case {
    const char32_t* re;
    const char* input;
    bool matches;
  };
  // Trace "^(?:(a)|b)+\\1$" on "abb". The iterations match a, b, b, and the last one clears group
  // 1, so \1 matches empty and the whole input matches. On "aba" no split works: when the loop
  // ends after b, the "a" that is left blocks "$". When it ends after the last a, \1 needs another
  // "a".
  const Case cases[] = {
      {U"^a(?=b)", "ab", true},
      {U"^a(?!b)", "ab", false},
      {U"(?<=a)b$", "ab", true},
      {U"(?<!a)b$", "ab", false},
      {U"^x(?<=a.*bx)y", "abxy", false},  // the lookbehind sees only what precedes
      {U"^abx(?<=a.*bx)y", "abxy", true},
      {U"^.*(?<=[0-9]{2})z$", "a12z", true},
      {U"^.*(?<=[0-9]{2})z$", "a1z", false},
      {U"^(?<n>x)+$", "xxx", true},
      {U"^\\p{L}+$", "\xC3\xA9t\xC3\xA9", true},
      {U"^\\P{L}$", "1", true},
      {U"^[^]$", "\n", true},
      {U"^.$", "\n", false},
      {U"^.$", "\xF0\x9F\x98\x80", true},  // one code point, not two units
      {U"^\\u{1F600}$", "\xF0\x9F\x98\x80", true},
      {U"^\\uD83D\\uDE00$", "\xF0\x9F\x98\x80", true},
      {U"^a{2,3}$", "aaaa", false},
      {U"^a{2,}$", "aaaa", true},
      {U"\\bfoo\\b", "a foo b", true},
      {U"\\Bfoo", "afoo", true},
      {U"^(a|ab)(c|bcd)$", "abcd", true},
      {U"^(a*)*$", "aaaa", true},
      {U"^[\\d\\-x]+$", "1-x", true},
      {U"^\\cJ$", "\n", true},
      // Backreferences: a group that has not taken part matches empty; each iteration of a
      // quantifier starts with its groups unset.
      {U"^(a+)b\\1$", "aabaa", true},
      {U"^(a+)b\\1$", "aaba", false},
      {U"^\\1(a)$", "a", true},
      {U"^(?<n>x.)\\k<n>$", "xyxy", true},
      {U"^(?:(a)|b)+\\1$", "abb", true},
      {U"^(?:(a)|b)+\\1$", "aba", false},
      {U"^(?:(a)|b)+\\1$", "abaa", true},
      {U"^(a*)*\\1$", "aaaa", true},
      {U"^(?:a|(b))*?c\\1$", "abcb", true},
  };
  // A case fails on compile error or wrong result; the pattern is printed as UTF-8 in both
  // messages.
  for (const auto& c : cases) {
    auto re = detail::Regex::compile(c.re);
    ASSERT_TRUE(re) << detail::utf8_encode(c.re) << ": " << re.error();
    EXPECT_EQ(re->search(std::string_view(c.input)), c.matches) << detail::utf8_encode(c.re) << " on " << c.input;
  }
  // Each must fail to compile. The list covers a doubled quantifier, unbalanced brackets, an
  // unknown escape, a bad or duplicate group name, a reversed count, a quantified lookahead, a
  // range that ends on a class escape, and references to groups or names that do not exist.
  for (const char32_t* bad :
       {U"a**", U"(", U")", U"[a", U"{1}", U"a{2,1}", U"\\q", U"(?<1>x)", U"(?<n>a)(?<n>b)", U"\\p{Nope}", U"]", U"}",
        U"(?=a)*", U"\\3(a)(b)", U"[\\d-x]", U"\\k<n>(a)", U"(?<n>a)\\k<m>"}) {
    EXPECT_FALSE(detail::Regex::compile(bad)) << detail::utf8_encode(bad);
  }
}

}  // namespace
}  // namespace qv::url
