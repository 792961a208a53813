// The real client of the dev origin on the GTK shell: its main window hosts the dev service's
// chat page, whose calls go through the real bridge and admission.
#include "tests/support/desktop/desktop.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;

TEST(ClientShell, MainWindowHostsTheChatPageAndItsWindowCommands) {
  ASSERT_TRUE(display()) << display().error();
  ASSERT_FALSE(dev_client_path().empty()) << "the dev-origin client is not part of this build";
  auto service = DevService::start(47800);
  ASSERT_TRUE(service) << service.error();
  auto app = launch_app("shell-client", {dev_client_path()});
  ASSERT_TRUE(app) << app.error();
  Control control(service->port());
  ASSERT_TRUE(control.wait_for_client("chat", 30s, "/chat?desktop=1"));
  auto x = Display::open();
  ASSERT_TRUE(x) << x.error();
  const XWindow main = app->window;

  // "main": no system frame, 1280 x 820 at scale 1, and an own command answers.
  EXPECT_EQ(x->decorated(main), std::optional<bool>(false));
  auto rect = x->client_rect(main);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->width, 1280);
  EXPECT_EQ(rect->height, 820);
  auto current = control.invoke("chat", "desktop_notification_current");
  ASSERT_TRUE(current) << current.error();
  EXPECT_TRUE(current->resolved) << current->error;
  auto shot = screenshot("client_shell_main");
  EXPECT_TRUE(shot) << shot.error();

  // The page's own title bar minimises the window; a close request only hides it.
  auto minimized = control.invoke("chat", "plugin:window|minimize");
  ASSERT_TRUE(minimized) << minimized.error();
  EXPECT_TRUE(minimized->resolved) << minimized->error;
  EXPECT_TRUE(wait_until([&] { return x->has_state(main, "_NET_WM_STATE_HIDDEN"); }, 5s));
  x->activate(main);
  ASSERT_TRUE(wait_until([&] { return x->is_viewable(main); }, 5s));
  auto closed = control.invoke("chat", "plugin:window|close");
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_TRUE(wait_until([&] { return !x->is_viewable(main); }, 5s)) << "close did not hide the window";
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(app->process.running()) << "a close of the main window ended the program";
}

}  // namespace
}  // namespace qv::e2e
