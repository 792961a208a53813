// The bridge: the per-run key, admission before any handler, dispatch and argument forms.
#include "platform/webshell/headless/test_shell.h"

#include <gtest/gtest.h>

namespace qv::webshell {
namespace {

using headless::PageCallSpec;
using headless::TestShell;

ConfiguredWindow window(std::string label, std::string url = "https://quorvella.ru/chat?desktop=1") {
  WindowOptions options;
  options.url = std::move(url);
  return {std::move(label), options};
}

TEST(Bridge, OwnCommandReachesTheHandlerWithItsCallingWindowAndPage) {
  TestShell t;
  t.context().windows.push_back(window("main"));
  std::string seen;
  t.builder().invoke_handler([&](PageInvocation call) {
    seen = call.command() + "|" + call.window_label() + "|" + call.page_url();
    call.resolve(Json{{"ok", true}});
    return true;
  });
  ASSERT_TRUE(t.start());
  auto answer = t.invoke("main", "desktop_set_unread", Json{{"count", 3}});
  EXPECT_EQ(seen, "desktop_set_unread|main|https://quorvella.ru/chat?desktop=1");
  EXPECT_EQ(answer->json(), (Json{{"ok", true}}));
}

}  // namespace
}  // namespace qv::webshell
