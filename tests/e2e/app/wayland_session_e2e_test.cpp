// The client started in a Wayland session (a real compositor on WAYLAND_DISPLAY, XDG_SESSION_TYPE
// wayland, no GDK_BACKEND) still opens its windows on the X display, where the popup's placement,
// the icon badge and the urgency hint work.
#include <gtest/gtest.h>

#include "tests/support/desktop/desktop.h"

#include <algorithm>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
namespace e2e = qv::e2e;
namespace fs = std::filesystem;

// Weston with its headless backend: a compositor that GTK's Wayland backend would connect to
// and use if the client let it.
struct Compositor {
  e2e::Process process;
  std::string socket;  // an absolute path, as WAYLAND_DISPLAY takes it
};

e2e::Result<Compositor> start_compositor() {
  const char* weston = "/usr/bin/weston";
  if (!fs::exists(weston))
    return std::unexpected(std::string("weston is not installed (scripts/install-deps installs it)"));
  auto runtime = e2e::scratch_dir("wl-compositor");
  if (!runtime) return std::unexpected(runtime.error());
  fs::permissions(*runtime, fs::perms::owner_all);
  auto p = e2e::Process::spawn({.argv = {weston, "--backend=headless-backend.so", "--socket=wayland-qv", "--width=1280",
                                         "--height=1024", "--idle-time=0"},
                                .env = {{"XDG_RUNTIME_DIR", *runtime}}});
  if (!p) return std::unexpected(p.error());
  const std::string socket = *runtime + "/wayland-qv";
  if (!e2e::wait_until([&] { return fs::exists(socket) || !p->running(); }, 10s) || !p->running())
    return std::unexpected("weston did not open " + socket + ": " + p->stderr_text());
  return Compositor{std::move(*p), socket};
}

TEST(WaylandSession, TheClientOpensItsWindowsOnTheXDisplay) {
  auto compositor = start_compositor();
  ASSERT_TRUE(compositor) << compositor.error();
  auto desk = e2e::ClientDesk::open();
  ASSERT_TRUE(desk) << desk.error();

  // launch_app finds the main window among the X display's managed windows, by process.
  auto app = e2e::launch_app("wl-client", {desk->client},
                             {{"WAYLAND_DISPLAY", compositor->socket}, {"XDG_SESSION_TYPE", "wayland"}});
  ASSERT_TRUE(app) << app.error();
  auto chat = desk->control.wait_for_client("chat", 30s);
  ASSERT_TRUE(chat) << chat.error();

  auto sent = desk->control.invoke("chat", "notify_message", {{"title", "Anna"}, {"body", "Привет"}, {"chatId", "7"}});
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(sent->resolved) << sent->error;
  // The 360 x 96 popup at the corner place of the 1280 x 1024 screen: a notification window of the X
  // display that no window manager manages, above the main window.
  std::optional<e2e::XWindow> popup;
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        for (e2e::XWindow w : desk->x.top_level_windows()) {
          auto rect = desk->x.client_rect(w);
          if (desk->x.pid(w) == app->process.pid() && desk->x.is_viewable(w) && desk->x.override_redirect(w) && rect &&
              rect->width == 360 && rect->height == 96)
            popup = w;
        }
        return popup.has_value();
      },
      10s))
      << "no notification popup was shown on the X display";
  auto rect = desk->x.client_rect(*popup);
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_EQ(rect->x, 1280 - 376);
  EXPECT_EQ(rect->y, 1024 - 164);
  EXPECT_EQ(desk->x.window_types(*popup), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NOTIFICATION"});
  auto stack = desk->x.top_level_windows();
  EXPECT_GT(std::ranges::find(stack, *popup), std::ranges::find(stack, desk->x.top_level_of(app->window)));
  EXPECT_TRUE(compositor->process.running()) << "the compositor ended: " << compositor->process.stderr_text();
  // The popup's page draws on the X display too.
  auto popup_page = desk->control.wait_for_client("notification", 20s);
  EXPECT_TRUE(popup_page) << popup_page.error();
  auto shot = e2e::screenshot("wayland-session-popup");
  EXPECT_TRUE(shot) << shot.error();
}

}  // namespace
