// The program's failure page: its words for the failure, what it escapes, the update for the page
// on screen, and that the shell the program assembles serves it.
#include "src/shell/load_failure_page.h"

#include "tests/unit/src/shell/app_fixture.h"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

using webshell::LoadFailure;

TEST(LoadFailurePage, WordsTheFailureAndEscapesWhatItDidNotWrite) {
  const std::string html =
      load_failure_page_html("Q<b>", {LoadFailure::Kind::ServerError, 502, "bad \"<script>\" & co"});
  EXPECT_NE(html.find("Сервер временно недоступен"), std::string::npos);
  EXPECT_NE(html.find("ответил ошибкой 502"), std::string::npos);
  EXPECT_NE(html.find("bad &quot;&lt;script&gt;&quot; &amp; co"), std::string::npos);
  EXPECT_NE(html.find("<title>Q&lt;b&gt;</title>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<script>\""), std::string::npos);
  EXPECT_NE(html.find("data-quorvella-drag-region"), std::string::npos);
  EXPECT_NE(html.find("href=\"qvapp://localhost/load-failed/retry\""), std::string::npos);

  // The update for a page on screen is one call with JSON strings, whatever bytes came in.
  const std::string script =
      load_failure_update_script("Quorvella", {LoadFailure::Kind::NoNetwork, 0, "a\"b\\\n\xff</script>"});
  EXPECT_TRUE(script.starts_with("window.__quorvellaLoadFailed && window.__quorvellaLoadFailed({heading: \"Нет"))
      << script;
  EXPECT_NE(script.find(R"(detail: "a\"b\\\n)"), std::string::npos) << script;
  EXPECT_NE(script.find("\xef\xbf\xbd"), std::string::npos) << "invalid UTF-8 is replaced, not thrown";
}

// Texts put in the page are never read as the page's marks.
TEST(LoadFailurePage, FilledInTextIsNotReadAsAMark) {
  const std::string html = load_failure_page_html("@REASON@", {LoadFailure::Kind::Other, 0, "@NAME@ @DETAIL@"});
  EXPECT_NE(html.find("<title>@REASON@</title>"), std::string::npos);
  EXPECT_NE(html.find(">@NAME@ @DETAIL@</div>"), std::string::npos);
  EXPECT_NE(html.find("Не удалось открыть @REASON@"), std::string::npos);
}

class LoadFailurePageShell : public testing::AppShellTest {};

TEST_F(LoadFailurePageShell, TheAssembledShellServesTheProgramsPage) {
  ASSERT_TRUE(start());
  const LoadFailure failure{LoadFailure::Kind::NoNetwork, 0, "resolve"};
  const auto& host = *backend().host();
  EXPECT_EQ(host.load_failure_page(failure), load_failure_page_html("Quorvella", failure));
  EXPECT_EQ(host.load_failure_update_script(failure), load_failure_update_script("Quorvella", failure));
}

}  // namespace
}  // namespace qv::shell
