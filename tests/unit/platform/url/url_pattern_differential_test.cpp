// Our URL Pattern against urlpattern-polyfill: compile results, component pattern strings and
// test results for every pattern of the corpus against every input.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/url/url_pattern.h"
#include "tests/unit/platform/url/node_oracle.h"

namespace qv::url {
namespace {

// Corpus entry i has "pattern" and "inputs". Oracle entry i has "ok", "components" keyed by
// component name, and "results", where results[k] is the polyfill's test() result for inputs[k].
TEST(UrlPatternDifferential, CompileAndTestEqualPolyfill) {
  std::ifstream in(testing::differential_path("pattern_corpus.json"));
  ASSERT_TRUE(in) << "pattern_corpus.json missing";
  const auto corpus = nlohmann::json::parse(in);
  const auto expected = testing::run_oracle("pattern_oracle.js", corpus);
  ASSERT_TRUE(expected.is_array());
  ASSERT_EQ(expected.size(), corpus.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const std::string pattern = corpus[i]["pattern"];
    const auto& want = expected[i];
    // UrlPattern::parse takes the constructor string alone, with no base URL.
    const auto got = UrlPattern::parse(pattern);
    const std::string where = "pattern " + nlohmann::json(pattern).dump();
    // If one side compiles and the other fails, the component and test comparisons below have
    // nothing to compare, so the entry is counted once and skipped.
    if (want["ok"].get<bool>() != got.has_value()) {
      ADD_FAILURE() << where << ": polyfill " << (want["ok"].get<bool>() ? "compiles" : "fails") << ", ours "
                    << (got ? "compiles" : got.error().message());
      ++mismatches;
      continue;
    }
    if (!got) continue;
    // The eight component pattern strings, compared as strings. The names double as keys into
    // want["components"].
    const std::pair<const char*, std::string> components[] = {
        {"protocol", got->protocol()}, {"username", got->username()}, {"password", got->password()},
        {"hostname", got->hostname()}, {"port", got->port()},         {"pathname", got->pathname()},
        {"search", got->search()},     {"hash", got->hash()},
    };
    for (const auto& [name, value] : components) {
      if (want["components"][name].get<std::string>() != value) {
        ADD_FAILURE() << where << ": " << name << " polyfill " << want["components"][name].dump() << ", ours "
                      << nlohmann::json(value).dump();
        ++mismatches;
      }
    }
    const auto& inputs = corpus[i]["inputs"];
    // The index k ties each input to the polyfill's result at the same position.
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const std::string input = inputs[k];
      const bool ours = got->test(input);
      if (want["results"][k].get<bool>() != ours) {
        ADD_FAILURE() << where << " test " << nlohmann::json(input).dump() << ": polyfill " << want["results"][k]
                      << ", ours " << ours;
        ++mismatches;
      }
    }
  }
  // Every component or test difference adds one, so the final count covers the whole corpus.
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace qv::url
