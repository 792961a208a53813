// Second launch and deep links.
#include "src/shell/deep_links.h"
#include "platform/components/deep_link.h"
#include "tests/unit/src/shell/app_fixture.h"

namespace qv::testing {
namespace {

using webshell::Json;

// The page path is the link's host followed by its path and query. Scheme, user info, port and
// fragment are dropped and case is kept. An empty host gives "/", the form without "//" works as
// well, and spaces are percent-encoded.
TEST(DeepLinkPagePath, HostPathAndQueryOfTheLink) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"quorvella://chat/42?a=1#top", "/chat/42?a=1"},
      {"quorvella://settings", "/settings"},
      {"quorvella://chat/", "/chat/"},
      {"quorvella://chat?x=1", "/chat?x=1"},
      {"quorvella://chat?", "/chat?"},
      {"quorvella://chat:8080/a", "/chat/a"},
      {"quorvella://Chat/A", "/Chat/A"},
      {"quorvella:chat/42", "/chat/42"},
      {"quorvella://", "/"},
      {"quorvella://user:pw@chat/x", "/chat/x"},
      {"quorvella://chat/a b?c d", "/chat/a%20b?c%20d"},
  };
  for (const auto& [link, path] : cases) {
    auto url = url::Url::parse(link);
    ASSERT_TRUE(url) << link;
    EXPECT_EQ(shell::deep_link_page_path(*url), path) << link;
  }
}

// Starts the assembled shell, counts each deep-link event the component announces, and hides main
// so a test can tell whether the handling showed it.
class SecondLaunchTest : public AppShellTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start());
    handle().listen_event(std::string(components::kDeepLinkEvent), [this](const webshell::Event&) { ++announced_; });
    ASSERT_TRUE(handle().find_window("main")->hide());
  }
  std::string main_url() { return window("main").url; }
  // The URL main loads at start; a link that is not opened leaves main here.
  std::string configured() { return origin() + "/chat?desktop=1"; }
  int announced_ = 0;
};

// Arguments without a link only show and focus main; nothing is announced and the page does not
// move.
TEST_F(SecondLaunchTest, WithoutArgumentsOrWithOtherArgumentsMainIsShown) {
  for (auto args : {std::vector<std::string>{"/usr/bin/quorvella"},
                    std::vector<std::string>{"/usr/bin/quorvella", "--autostart"}}) {
    ASSERT_TRUE(handle().find_window("main")->hide());
    shell::on_second_instance(handle(), args, "/");
    EXPECT_TRUE(window("main").visible);
    EXPECT_TRUE(window("main").focused);
    EXPECT_EQ(main_url(), configured());
  }
  EXPECT_EQ(announced_, 0);
}

// A link given as the only argument is announced once as an event, and main is navigated to it
// without its fragment.
TEST_F(SecondLaunchTest, ALoneLinkIsOpenedThroughTheComponentAndAgainByTheScan) {
  shell::on_second_instance(handle(), {"/usr/bin/quorvella", "quorvella://chat/42?a=1#top"}, "/");
  EXPECT_EQ(announced_, 1);
  EXPECT_EQ(main_url(), origin() + "/chat/42?a=1");
  EXPECT_TRUE(window("main").visible);
}

// When other arguments come first, the component announces nothing and the shell's own scan opens
// only the first link, /a/1.
TEST_F(SecondLaunchTest, ALinkAmongOtherArgumentsIsOpenedOnceAndOnlyTheFirst) {
  shell::on_second_instance(handle(), {"/usr/bin/quorvella", "--x", "quorvella://a/1", "quorvella://b/2"}, "/");
  EXPECT_EQ(announced_, 0);
  EXPECT_EQ(main_url(), origin() + "/a/1");
}

// The scan leaves the upper-case scheme alone, so the link reaches main only through the announced
// event.
TEST_F(SecondLaunchTest, UpperCaseSchemeIsLeftToTheComponent) {
  shell::on_second_instance(handle(), {"/usr/bin/quorvella", "QUORVELLA://chat/7"}, "/");
  EXPECT_EQ(announced_, 1);
  EXPECT_EQ(main_url(), origin() + "/chat/7");
  EXPECT_TRUE(window("main").visible);
}

// The scan stops at the first link it cannot parse: main stays hidden and the valid link after it
// is not opened.
TEST_F(SecondLaunchTest, AnUnparsableFirstLinkStopsEverything) {
  shell::on_second_instance(handle(), {"/usr/bin/quorvella", "--x", "quorvella://[bad", "quorvella://chat/1"}, "/");
  EXPECT_FALSE(window("main").visible);
  EXPECT_EQ(main_url(), configured());
}

// Each link of the scheme in the array is opened in turn and other schemes are skipped, so main
// ends on the last one, /b/2, without its fragment.
TEST_F(SecondLaunchTest, EventPayloadOpensEveryLinkOfOurSchemeInOrder) {
  webshell::Event event{std::string(components::kDeepLinkEvent),
                        Json::array({"quorvella://a/1", "https://example.org/x", "quorvella://b/2#f"}), 0};
  shell::on_deep_link_event(handle(), event);
  EXPECT_EQ(main_url(), origin() + "/b/2");
  EXPECT_TRUE(window("main").visible);
}

// The payload must be an array whose every entry is a string that parses as a URL. One bad entry,
// a string holding array text, an object or null drops the whole event.
TEST_F(SecondLaunchTest, AnUnreadablePayloadIsIgnoredWhole) {
  for (Json payload : {Json::array({"quorvella://a/1", 5}), Json::array({"quorvella://a/1", "not a url"}),
                       Json("quorvella://a/1"), Json("[\"quorvella://a/1\"] x"), Json("[\"quorvella://a/1\"]"),
                       Json(" [\"quorvella://a/1\"] "), Json::object(), Json(nullptr)}) {
    shell::on_deep_link_event(handle(), webshell::Event{"deep-link://new-url", payload, 0});
    EXPECT_EQ(main_url(), configured()) << payload.dump();
    EXPECT_FALSE(window("main").visible) << payload.dump();
  }
}

TEST_F(SecondLaunchTest, APageEmittingTheEventOpensTheLink) {
  auto emitted = t().invoke("main", "plugin:event|emit",
                            Json{{"event", "deep-link://new-url"}, {"payload", Json::array({"quorvella://chat/9"})}});
  // The test pumps the loop until the emit is answered and main has reached the link.
  t().pump_until([&] { return emitted->answered() && main_url() == origin() + "/chat/9"; });
  EXPECT_EQ(main_url(), origin() + "/chat/9");
}

// A link of another scheme, or text that does not parse, does nothing; when navigation fails, main
// is still shown but keeps its URL.
TEST_F(SecondLaunchTest, OpenDeepLinkFailures) {
  shell::open_deep_link(handle(), "https://quorvella.ru/chat");  // another scheme
  shell::open_deep_link(handle(), "not a link");
  EXPECT_FALSE(window("main").visible);

  backend().fail("navigate", "no engine");
  shell::open_deep_link(handle(), "quorvella://chat/1");
  EXPECT_TRUE(window("main").visible);
  EXPECT_EQ(main_url(), configured());
  // Failures stay set until they are cleared, so the next steps need this call to run on a working
  // backend.
  backend().clear_failures();

  // Without "main" the link opens in a "main" made again; when none can be made, nothing happens.
  ASSERT_TRUE(handle().find_window("main")->destroy());
  // With main destroyed, opening a link makes a new main and loads the link there.
  shell::open_deep_link(handle(), "quorvella://chat/1");
  EXPECT_EQ(main_url(), origin() + "/chat/1");
  ASSERT_TRUE(handle().find_window("main")->destroy());
  // With window creation failing as well, the call leaves no main behind.
  backend().fail("create_window", "no web engine");
  shell::open_deep_link(handle(), "quorvella://chat/1");
  EXPECT_FALSE(backend().window("main"));
}

}  // namespace
}  // namespace qv::testing
