// A window's recovery from a page that did not load: the retry schedule, the turns of one
// window (failing, trying again, kept navigations), the failure page's addresses and the page the
// shell serves when the program gives none.
#include "platform/webshell/load_recovery.h"

#include "platform/webshell/headless/test_shell.h"

#include <gtest/gtest.h>

namespace qv::webshell {
namespace {

using std::chrono::milliseconds;

TEST(LoadRecovery, RetryDelayDoublesFromTwoSecondsToAMinute) {
  const std::pair<unsigned, long> cases[] = {
      {1, 2000}, {2, 4000}, {3, 8000}, {4, 16000}, {5, 32000}, {6, 60000}, {7, 60000}, {100, 60000}, {~0u, 60000},
  };
  for (const auto& [failures, ms] : cases) EXPECT_EQ(retry_delay(failures), milliseconds(ms)) << failures;
}

TEST(LoadRecovery, FailuresShowThePageOnceAndGrowTheDelayUntilThePageCommits) {
  LoadRecovery r;
  EXPECT_FALSE(r.try_again(false)) << "nothing to try while the page is up";
  auto first = r.failed("https://q.example/chat", {LoadFailure::Kind::NoNetwork, 0, "resolve"});
  EXPECT_TRUE(first.first);
  EXPECT_EQ(first.retry_in, milliseconds(2000));
  // The failure page committing keeps the window failing.
  r.committed(true);
  EXPECT_TRUE(r.failing());
  EXPECT_EQ(r.try_again(false), "https://q.example/chat");
  auto second = r.failed("https://q.example/chat", {LoadFailure::Kind::ServerError, 503, "HTTP 503"});
  EXPECT_FALSE(second.first);
  EXPECT_EQ(second.retry_in, milliseconds(4000));
  EXPECT_EQ(r.last_failure().http_status, 503);
  EXPECT_EQ(r.failed("https://q.example/chat", {}).retry_in, milliseconds(8000));

  // The network came back: tried at once, and the schedule starts over.
  EXPECT_EQ(r.try_again(true), "https://q.example/chat");
  EXPECT_EQ(r.failed("https://q.example/chat", {}).retry_in, milliseconds(2000));

  r.committed(false);
  EXPECT_FALSE(r.failing());
  EXPECT_FALSE(r.try_again(true));
  // A later failure starts afresh.
  auto again = r.failed("https://q.example/chat/7", {});
  EXPECT_TRUE(again.first);
  EXPECT_EQ(again.retry_in, milliseconds(2000));
}

TEST(LoadRecovery, NavigationsWhileFailingAreKeptAndGivenOnceThePageIsUp) {
  LoadRecovery r;
  EXPECT_FALSE(r.keep_navigation("https://q.example/chat/1")) << "not failing: navigate now";
  r.failed("https://q.example/chat?desktop=1", {});
  EXPECT_TRUE(r.keep_navigation("https://q.example/chat/1"));
  EXPECT_TRUE(r.keep_navigation("https://q.example/chat/2"));  // the last one wins
  // Still failing: the original page is what is tried, and nothing is given yet.
  EXPECT_EQ(r.try_again(false), "https://q.example/chat?desktop=1");
  r.failed("https://q.example/chat?desktop=1", {});
  EXPECT_FALSE(r.finished());
  r.committed(true);
  EXPECT_FALSE(r.finished());
  r.committed(false);
  EXPECT_EQ(r.finished(), "https://q.example/chat/2");
  EXPECT_FALSE(r.finished()) << "given once";
}

TEST(LoadRecovery, FailurePageAddresses) {
  EXPECT_EQ(load_failure_page_url(), "qvapp://localhost/load-failed");
  const std::pair<const char*, bool> pages[] = {
      {"qvapp://localhost/load-failed", true},   {"qvapp://localhost/load-failed?a", true},
      {"qvapp://localhost/load-failed#b", true}, {"qvapp://localhost/load-failed/retry", false},
      {"qvapp://localhost/load-failedx", false}, {"qvapp://localhost/index.html", false},
      {"https://localhost/load-failed", false},  {"qvapp://localhost.evil/load-failed", false},
  };
  for (const auto& [url, page] : pages) EXPECT_EQ(is_load_failure_page(url), page) << url;
  EXPECT_TRUE(is_load_failure_retry(load_failure_retry_url()));
  EXPECT_FALSE(is_load_failure_retry(load_failure_page_url()));
}

TEST(LoadRecovery, WithoutTheProgramsPageTheShellServesAPlainOneThatTriesAgain) {
  headless::TestShell t;
  ASSERT_TRUE(t.start());
  const LoadFailure failure{LoadFailure::Kind::NoAnswer, 0, "refused <b> & \"co\""};
  const std::string html = t.backend().host()->load_failure_page(failure);
  EXPECT_NE(html.find("refused &lt;b&gt; &amp; &quot;co&quot;"), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"qvapp://localhost/load-failed/retry\""), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  const std::string script = t.backend().host()->load_failure_update_script({LoadFailure::Kind::Other, 0, "a\"\xff"});
  EXPECT_NE(script.find("\"a\\\"\xef\xbf\xbd\""), std::string::npos) << "a JSON string, invalid UTF-8 replaced";
}

}  // namespace
}  // namespace qv::webshell
