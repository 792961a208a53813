// Parser behaviour that the differential corpus cannot show: inputs Node's URL gets wrong,
// invalid UTF-8, error texts and very long inputs.
#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace qv::url {
namespace {

std::string href(std::string_view input, std::string_view base = {}) {
  std::optional<Url> b;
  if (!base.empty()) b = *Url::parse(base);
  auto u = Url::parse(input, b ? &*b : nullptr);
  return u ? u->href() : "failure: " + u.error().message();
}

TEST(Url, CasesWhereTheStandardDiffersFromNode) {
  // ".." at the end of a non-special path leaves an empty segment, as after "/a/..".
  EXPECT_EQ(href("sc://h/.."), "sc://h/");
  EXPECT_EQ(href("sc://h/%2e%2E"), "sc://h/");
  // A base with an opaque path resolves nothing but a fragment.
  EXPECT_EQ(href("g?y#s", "mailto:someone@example.org"), "failure: Invalid URL: relative URL without a base");
  EXPECT_EQ(href("/x?y#z", "data:text/plain,hello"), "failure: Invalid URL: relative URL without a base");
  EXPECT_EQ(href("#s", "mailto:someone@example.org"), "mailto:someone@example.org#s");
  // UTS #46 CheckBidi: a right-to-left domain whose label starts with a digit is invalid.
  EXPECT_EQ(href("http://1\u05D0/"), "failure: Invalid URL: invalid domain character");
  EXPECT_EQ(href("http://\u0661\u0662.com/"), "failure: Invalid URL: invalid domain character");
}

// Where the current standard changed and Node's URL still follows the older text.
TEST(Url, CurrentStandardWhereNodeFollowsAnOlderText) {
  const std::pair<const char*, const char*> cases[] = {
      // An opaque path's space right before "?" or "#" is encoded; other spaces stay.
      {"sc:a ?q", "sc:a%20?q"},
      {"sc:a  #f", "sc:a %20#f"},
      {"sc:a b?q", "sc:a b?q"},
      {"sc: ?", "sc:%20?"},
      // "^" is in the path percent-encode set, not the query or fragment ones.
      {"http://h/a^b?c^d#e^f", "http://h/a%5Eb?c^d#e^f"},
      {"sc://h/p^q", "sc://h/p%5Eq"},
      {"http://h/a\"b<c>d`e{f}g|h^i", "http://h/a%22b%3Cc%3Ed%60e%7Bf%7Dg|h%5Ei"},
      // UTS #46 with CheckHyphens false: a Punycode label must not decode to one that starts
      // with "xn--" (here "xn--ü" and "xn--a-ü").
      {"http://xn--xn---3ra/", "failure: Invalid URL: invalid domain character"},
      {"http://a.XN--xn--a--8ya.com/", "failure: Invalid URL: invalid domain character"},
      // ... while labels that decode to anything else still pass, and "--" inside is allowed.
      {"http://XN--zca.com/", "http://xn--zca.com/"},
      {"http://ab--c.xn--ls8h/", "http://ab--c.xn--ls8h/"},
      {"http://xn--/", "failure: Invalid URL: invalid domain character"},
      {"http://xn--abc-/", "failure: Invalid URL: invalid domain character"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(href(input), want) << input;
}

TEST(Url, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(href("http://h/\xFF"), "http://h/%EF%BF%BD");
  EXPECT_EQ(href("http://h/?\xC3"), "http://h/?%EF%BF%BD");
  EXPECT_EQ(href("http://h/#\xE2\x82"), "http://h/#%EF%BF%BD");
  EXPECT_EQ(href("http://h/\xED\xA0\x80"), "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD");  // a surrogate
  EXPECT_EQ(href("sc:\xF8"), "sc:%EF%BF%BD");
  EXPECT_EQ(href("http://\xFF/"), "failure: Invalid URL: invalid domain character");
}

TEST(Url, ErrorKinds) {
  const std::pair<const char*, ParseErrorKind> cases[] = {
      {"relative", ParseErrorKind::missing_scheme_non_relative_url},
      {"", ParseErrorKind::missing_scheme_non_relative_url},
      {"http://", ParseErrorKind::host_missing},
      {"http://u@/", ParseErrorKind::host_missing},
      {"http://a b/", ParseErrorKind::host_invalid},
      {"http://1.2.3.256/", ParseErrorKind::ipv4_invalid},
      {"http://[1::2::3]/", ParseErrorKind::ipv6_invalid},
      {"http://h:65536/", ParseErrorKind::port_out_of_range},
      {"http://h:1x/", ParseErrorKind::port_invalid},
  };
  for (const auto& [input, kind] : cases) {
    auto u = Url::parse(input);
    ASSERT_FALSE(u) << input;
    EXPECT_EQ(u.error().kind(), kind) << input;
    EXPECT_TRUE(u.error().message().starts_with("Invalid URL")) << input;
  }
}

TEST(Url, VeryLongInputsParse) {
  const std::string segment(1 << 20, 'a');
  auto u = Url::parse("https://h/" + segment + "?" + segment + "#" + segment);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pathname().size(), segment.size() + 1);
  std::string dots;
  for (int i = 0; i < 100000; ++i) dots += "../";
  EXPECT_EQ(href("https://h/a/" + dots + "b"), "https://h/b");
  EXPECT_EQ(href("http://" + std::string(100000, '9') + "/"), "failure: Invalid URL: invalid IPv4 address");
  EXPECT_EQ(href("http://h:" + std::string(100000, '0') + "8/"), "http://h:8/");
}

TEST(Url, ViewsOfTheRecord) {
  auto u = Url::parse("HTTPS://Example.COM:443/p?q#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(*u->host_record(), "example.com");
  EXPECT_FALSE(u->port_number());
  EXPECT_EQ(*u->query(), "q");
  EXPECT_EQ(*u->fragment(), "f");
  EXPECT_TRUE(u->is_special());
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_FALSE(default_port("file"));
}

}  // namespace
}  // namespace qv::url
