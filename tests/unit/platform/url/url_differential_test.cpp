// Our URL parser against Node's built-in URL over the corpus: every getter, and failures.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/url/url.h"
#include "tests/unit/platform/url/node_oracle.h"

namespace qv::url {
namespace {

// The oracle answers with an array in corpus order. Entry i holds "ok" and, when it is true, the
// string value of each getter for corpus[i].
TEST(UrlDifferential, EveryGetterEqualsNodeUrl) {
  std::ifstream in(testing::differential_path("url_corpus.json"));
  ASSERT_TRUE(in) << "url_corpus.json missing";
  const auto corpus = nlohmann::json::parse(in);
  const auto expected = testing::run_oracle("url_oracle.js", corpus);
  ASSERT_TRUE(expected.is_array());
  ASSERT_EQ(expected.size(), corpus.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const std::string input = corpus[i]["input"];
    std::optional<Url> base;
    bool base_failed = false;
    // A null base means the input is parsed on its own.
    if (!corpus[i]["base"].is_null()) {
      auto b = Url::parse(corpus[i]["base"].get<std::string>());
      if (b)
        base = *b;
      else
        base_failed = true;
    }
    // When the base fails to parse, the entry is counted as a failure. This can then be compared
    // with Node, whose constructor also throws when the base is invalid.
    const auto got = base_failed ? std::expected<Url, ParseError>(
                                       std::unexpected(ParseError(ParseErrorKind::missing_scheme_non_relative_url)))
                                 : Url::parse(input, base ? &*base : nullptr);
    const auto& want = expected[i];
    const std::string where = "input " + nlohmann::json(input).dump() + " base " + corpus[i]["base"].dump();
    // Success and failure are compared first. A mismatch skips the getter checks, which would read
    // a missing value or missing keys.
    if (want["ok"].get<bool>() != got.has_value()) {
      ADD_FAILURE() << where << ": node " << (want["ok"].get<bool>() ? want["href"].dump() : "fails") << ", ours "
                    << (got ? got->href() : got.error().message());
      ++mismatches;
      continue;
    }
    if (!got) continue;
    // The names double as keys into the oracle's answer, so they must match the getter names the
    // script writes.
    const std::pair<const char*, std::string> getters[] = {
        {"href", got->href()},         {"origin", got->origin()},     {"protocol", got->protocol()},
        {"username", got->username()}, {"password", got->password()}, {"host", got->host()},
        {"hostname", got->hostname()}, {"port", got->port()},         {"pathname", got->pathname()},
        {"search", got->search()},     {"hash", got->hash()},
    };
    for (const auto& [name, value] : getters) {
      if (want[name].get<std::string>() != value) {
        ADD_FAILURE() << where << ": " << name << " node " << want[name].dump() << ", ours "
                      << nlohmann::json(value).dump();
        ++mismatches;
      }
    }
  }
  // Mismatches are counted instead of stopping at the first, so a single run reports every
  // difference in the corpus.
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace qv::url
