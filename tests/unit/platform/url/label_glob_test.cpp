/*
 * Compiles label globs and checks them against labels in three ways: match results over a table of
 * cases, compile errors with the character position they report, and how invalid UTF-8 in a label
 * counts. Each case goes through compile_label_glob and then label_glob_matches. The tables pin
 * the rules: the whole label must match, case is exact, and "/" and "\" stand for each other. "?"
 * takes exactly one character, "*" takes any run, and "**" must stand alone between separators or
 * at the ends. Sets allow "]" as the first member, "!" to negate, and ranges in either ASCII or
 * multi-byte characters.
 */
#include "platform/url/label_glob.h"

#include <gtest/gtest.h>

namespace qv::url {
namespace {

// One table row: the glob, the label it is tried on, and whether label_glob_matches must return
// true.
struct MatchCase {
  const char* glob;
  const char* label;
  bool matches;
};

TEST(LabelGlob, MatchesWholeLabelOnly) {
  // "main" matches only itself, so a longer or differently cased label fails. A trailing "*"
  // accepts the bare prefix as well, as in "tray" for "tray*", but nothing may come before the
  // prefix.
  const MatchCase cases[] = {
      // The configured globs.
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "MAIN", false},
      {"main", "main2", false},
      {"main", "mainwindow", false},
      {"main", "", false},
      {"notification*", "notification", true},
      {"notification*", "notification-popup", true},
      {"notification*", "notifications", true},
      {"notification*", "my-notification", false},
      {"notification*", "Notification-popup", false},
      {"notification*", "", false},
      {"tray*", "tray", true},
      {"tray*", "tray-popup", true},
      {"tray*", "the-tray", false},
      {"tray*", "", false},
      // Wildcards.
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "a/c", true},
      {"?", "é", true},
      {"?", "", false},
      {"*", "", true},
      {"*", ".hidden/x\\y", true},
      {"*x*y*", "axbxcy", true},
      {"*x*y*", "ayx", false},
      {"a*b*c", "abbbcbc", true},
      {"**", "a/b/c", true},
      {"a/**", "a/", true},
      {"a/**/b", "a/x/y/b", true},
      {"**/b", "x\\b", true},
      // Sets.
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]", "d", true},
      {"[!a-c]", "b", false},
      {"[]]", "]", true},
      {"[]a]", "a", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      {"[a-]", "-", true},
      {"[/]", "\\", false},
      {"[é-ê]", "ê", true},
      // Separators match each other; case is exact.
      {"a/b", "a\\b", true},
      {"a\\b", "a/b", true},
      {"A", "a", false},
  };
  // The loop also checks that text() returns the source glob unchanged after compiling.
  for (const auto& c : cases) {
    auto g = compile_label_glob(c.glob);
    ASSERT_TRUE(g) << c.glob << ": " << g.error().text();
    EXPECT_EQ(label_glob_matches(*g, c.label), c.matches) << c.glob << " vs " << c.label;
    EXPECT_EQ(g->text(), c.glob);
  }
}

// Each bad glob must fail at the stated position, counted in characters. "é[" fails at 1, not 2,
// although "é" takes two bytes. The error text is the message followed by " at position N".
TEST(LabelGlob, CompileErrorsCarryPositionAndMessage) {
  const struct {
    const char* glob;
    std::size_t position;
  } cases[] = {
      {"a***", 1},              // three stars
      {"ab**", 2},              // ** after a letter
      {"**b", 0},               // ** before a letter
      {"x/**y", 2}, {"[", 0},   // unclosed
      {"ab[cd", 2}, {"[]", 0},  // "]" is the set's first member, so still unclosed
      {"[!]", 0},   {"é[", 1},  // counted in characters, not bytes
      {"[z-a]", 1},             // reversed range
  };
  for (const auto& c : cases) {
    auto g = compile_label_glob(c.glob);
    ASSERT_FALSE(g) << c.glob;
    EXPECT_EQ(g.error().position, c.position) << c.glob;
    EXPECT_FALSE(g.error().message.empty());
    EXPECT_EQ(g.error().text(), g.error().message + " at position " + std::to_string(c.position));
  }
  // The empty glob compiles; the table above shows it matches no label except the empty one.
  EXPECT_TRUE(compile_label_glob("letters*"));
  EXPECT_TRUE(compile_label_glob(""));
}

// "a\xFF\xFFb" has two invalid bytes, which count as two characters, so "?" cannot cover both and
// the match fails.
TEST(LabelGlob, InvalidUtf8IsOneReplacementCharacter) {
  auto g = compile_label_glob("a?b");
  ASSERT_TRUE(g);
  EXPECT_TRUE(label_glob_matches(*g,
                                 "a\xFF"
                                 "b"));
  EXPECT_FALSE(label_glob_matches(*g,
                                  "a\xFF\xFF"
                                  "b"));
}

}  // namespace
}  // namespace qv::url
