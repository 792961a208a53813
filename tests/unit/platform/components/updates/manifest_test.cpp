/*
 * Tests parse_release_manifest and judge_release over JSON built with nlohmann::json. A manifest
 * is either flat, with url and signature at the top, or keyed by platform under platforms. Parsing
 * yields a version, optional notes, optional platforms and an optional flat entry. judge_release
 * then picks the entry for the first matching platform key and compares the version with the
 * running one. It returns an error, no update, or the update with its URL, signature and size.
 * Error texts are compared exactly, except those that come from the version and URL parsers.
 */
#include "platform/components/updates/manifest.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using qv::components::judge_release;
using qv::components::parse_release_manifest;

// A minimal valid platform entry reused across the tests; it carries no size.
const json kEntry = {{"url", "https://dl.example/q.bin"}, {"signature", "c2ln"}};

TEST(ReleaseManifest, ReadsTheKnownKeys) {
  // Unknown keys such as extra are ignored, and the leading v is dropped from the version.
  auto m = parse_release_manifest(json{{"version", "v0.6.0"},
                                       {"notes", "n"},
                                       {"pub_date", "2026-02-28T23:59:60.25+03:00"},
                                       {"platforms", {{"linux-x86_64", kEntry}}},
                                       {"extra", 1}});
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(qv::semver::to_string(m->version), "0.6.0");
  EXPECT_EQ(m->notes, "n");
  EXPECT_EQ(m->platforms->at("linux-x86_64").url, "https://dl.example/q.bin");

  // name is read when version is absent, null notes and platforms count as absent, and the
  // top-level url and signature become the flat entry.
  auto flat = parse_release_manifest(json{{"name", "vv1.2.3-rc.1+b5"},
                                          {"url", "https://x.example/a"},
                                          {"signature", "s"},
                                          {"notes", nullptr},
                                          {"platforms", nullptr}});
  ASSERT_TRUE(flat) << flat.error();
  // The version text vv1.2.3-rc.1+b5 comes out without its vv, with its pre-release and build
  // parts kept.
  EXPECT_EQ(qv::semver::to_string(flat->version), "1.2.3-rc.1+b5");
  EXPECT_FALSE(flat->platforms);
  EXPECT_EQ(flat->entry->signature, "s");
}

TEST(ReleaseManifest, FixedTextsAndReaderMessages) {
  const struct {
    json manifest;
    std::string error;
  } cases[] = {
      {{{"version", "0.6.0"}, {"signature", "s"}}, "the `url` field was not set on the updater response"},
      {{{"version", "0.6.0"}, {"url", nullptr}, {"signature", "s"}},
       "the `url` field was not set on the updater response"},
      {{{"version", "0.6.0"}, {"url", "https://x.example/a"}},
       "the `signature` field was not set on the updater response"},
      {{{"version", "0.6.0"}, {"pub_date", "yesterday"}, {"platforms", {{"k", kEntry}}}},
       "invalid value for `pub_date`: input contains invalid characters"},
      {{{"version", "0.6.0"}, {"pub_date", "2026-02-30T00:00:00Z"}, {"platforms", {{"k", kEntry}}}},
       "invalid value for `pub_date`: input is out of range"},
      {{{"version", "0.6.0"}, {"pub_date", "2026-01-01T00:00:00"}, {"platforms", {{"k", kEntry}}}},
       "invalid value for `pub_date`: premature end of input"},
      {{{"version", "0.6.0"}, {"pub_date", "2026-01-01T00:00:00Zx"}, {"platforms", {{"k", kEntry}}}},
       "invalid value for `pub_date`: trailing input"},
      {{{"platforms", {{"k", kEntry}}}}, "missing field `version`"},
      {{{"version", 6}, {"platforms", {{"k", kEntry}}}}, "invalid type: number `6`, expected a version string"},
      {{{"version", "0.6.0"}, {"notes", 1}, {"platforms", {{"k", kEntry}}}},
       "invalid type: number `1`, expected a string"},
      {{{"version", "0.6.0"}, {"platforms", {1, 2}}}, "invalid type: sequence, expected a map of platforms"},
      {{{"version", "0.6.0"}, {"platforms", {{"k", {{"signature", "s"}}}}}}, "missing field `url`"},
      {{{"version", "0.6.0"}, {"platforms", {{"k", {{"url", "https://x.example/"}}}}}}, "missing field `signature`"},
      {json::array(), "invalid type: sequence, expected a release manifest"},
      // Beside "platforms" the top-level pair is unused, but its types still count.
      {{{"version", "0.6.0"}, {"url", 5}, {"platforms", {{"k", kEntry}}}},
       "invalid type: number `5`, expected a URL string"},
      {{{"version", "0.6.0"}, {"signature", true}, {"platforms", {{"k", kEntry}}}},
       "invalid type: boolean `true`, expected a string"},
      // The announced size: a whole number of bytes, in an entry or beside a flat pair.
      {{{"version", "0.6.0"},
        {"platforms", {{"k", {{"url", "https://x.example/"}, {"signature", "s"}, {"size", -1}}}}}},
       "invalid type: number `-1`, expected a size in bytes"},
      {{{"version", "0.6.0"}, {"url", "https://x.example/a"}, {"signature", "s"}, {"size", "12"}},
       "invalid type: string \"12\", expected a size in bytes"},
      {{{"version", "0.6.0"}, {"url", "https://x.example/a"}, {"signature", "s"}, {"size", 1.5}},
       "invalid type: number `1.5`, expected a size in bytes"},
  };
  // Each case must fail with exactly its text; the dumped JSON names the failing case.
  for (const auto& c : cases) {
    auto m = parse_release_manifest(c.manifest);
    ASSERT_FALSE(m) << c.manifest.dump();
    EXPECT_EQ(m.error(), c.error) << c.manifest.dump();
  }
  // Versions and URLs: the parsers' own messages, whatever their wording.
  EXPECT_FALSE(parse_release_manifest(json{{"version", "0.6"}, {"platforms", {{"k", kEntry}}}}));
  EXPECT_FALSE(parse_release_manifest(json{{"version", "0.6.0"}, {"url", "/relative"}, {"signature", "s"}}));
  EXPECT_FALSE(
      parse_release_manifest(json{{"version", "0.6.0"}, {"url", "/relative"}, {"platforms", {{"k", kEntry}}}}));
  // Well-typed or null beside "platforms": accepted, and the platform entries are what counts.
  auto both = parse_release_manifest(json{
      {"version", "0.6.0"}, {"url", "https://x.example/top"}, {"signature", nullptr}, {"platforms", {{"k", kEntry}}}});
  // A null signature beside platforms is accepted, and without a complete top-level pair no flat
  // entry is made.
  ASSERT_TRUE(both) << both.error();
  EXPECT_FALSE(both->entry);
}

TEST(ReleaseJudgement, VersionOrderAndCanonicalText) {
  // Each case is judged against 0.5.5, with the linux-x86_64 key present.
  const auto current = *qv::semver::parse("0.5.5");
  const struct {
    const char* version;
    std::optional<std::string> update;
  } cases[] = {
      {"0.5.5", std::nullopt},
      {"0.5.4", std::nullopt},
      {"0.5.5-beta.1", std::nullopt},
      {"0.5.6-beta.1", "0.5.6-beta.1"},
      {"0.5.5+1", "0.5.5+1"},
      {"v0.6.0", "0.6.0"},
      {"1.0.0", "1.0.0"},
  };
  // Only greater versions are offered. 0.5.5, 0.5.4 and 0.5.5-beta.1 give none, since a
  // pre-release sorts below its release. 0.5.6-beta.1 and 0.5.5+1 are both offered, the latter
  // because its build part makes it count as newer here.
  for (const auto& c : cases) {
    auto m = parse_release_manifest(json{{"version", c.version}, {"platforms", {{"linux-x86_64", kEntry}}}});
    ASSERT_TRUE(m) << c.version;
    // The result is nested: the outer level carries an error, and the inner optional is none when
    // no update is offered.
    auto verdict = judge_release(*m, {"linux-x86_64"}, current);
    ASSERT_TRUE(verdict) << verdict.error();
    // The offered version is the canonical text, so v0.6.0 comes back as 0.6.0.
    EXPECT_EQ(*verdict ? std::optional((*verdict)->version) : std::nullopt, c.update) << c.version;
    if (*verdict) {
      EXPECT_EQ((*verdict)->current_version, "0.5.5");
    }
  }
}

TEST(ReleaseJudgement, PlatformEntryIsLookedUpBeforeTheVersions) {
  const auto current = *qv::semver::parse("0.5.5");
  const json other = {{"url", "https://dl.example/other"}, {"signature", "o"}};
  // A very old version with no matching key still fails on the platform, showing that the key is
  // looked up before versions are compared.
  auto older = parse_release_manifest(json{{"version", "0.0.1"}, {"platforms", {{"windows-x86_64", kEntry}}}});
  ASSERT_TRUE(older);
  EXPECT_EQ(judge_release(*older, {"linux-x86_64-appimage", "linux-x86_64"}, current).error(),
            "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the "
            "response `platforms` object");

  // The first key present wins; a flat manifest needs no key.
  auto both = parse_release_manifest(
      json{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", other}, {"linux-x86_64-appimage", kEntry}}}});
  // The caller's key order decides, not the manifest's: with both keys present, the appimage key
  // is tried first and gives kEntry's URL.
  EXPECT_EQ((*judge_release(*both, {"linux-x86_64-appimage", "linux-x86_64"}, current))->download_url,
            "https://dl.example/q.bin");
  // With only linux-x86_64 asked for, the other entry is chosen, with its signature o.
  EXPECT_EQ((*judge_release(*both, {"linux-x86_64"}, current))->signature, "o");
  auto flat = parse_release_manifest(json{{"version", "1.0.0"}, {"url", "https://x.example/a"}, {"signature", "s"}});
  // A flat manifest gives its top-level entry whatever keys are asked for.
  EXPECT_EQ((*judge_release(*flat, {"linux-x86_64"}, current))->download_url, "https://x.example/a");
}

// The size a manifest announces reaches the download with the entry it belongs to; none stays none.
TEST(ReleaseJudgement, TheAnnouncedSizeTravelsWithItsEntry) {
  const auto current = *qv::semver::parse("0.5.5");
  const json sized = {{"url", "https://dl.example/q.bin"}, {"signature", "s"}, {"size", 30000000}};
  auto m = parse_release_manifest(
      json{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", sized}, {"windows-x86_64", kEntry}}}});
  ASSERT_TRUE(m) << m.error();
  // The size 30000000 stays with the linux entry; the windows entry had no size and gets none.
  EXPECT_EQ((*judge_release(*m, {"linux-x86_64"}, current))->size, 30000000u);
  EXPECT_EQ((*judge_release(*m, {"windows-x86_64"}, current))->size, std::nullopt);
  auto flat = parse_release_manifest(
      json{{"version", "1.0.0"}, {"url", "https://x.example/a"}, {"signature", "s"}, {"size", nullptr}});
  // A null size in a flat manifest is taken as no size rather than as an error.
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ((*judge_release(*flat, {"linux-x86_64"}, current))->size, std::nullopt);
}

}  // namespace
