// The client against the dev service: the notification popup in the corner, the unread count in
// the title and on the window icon, and the tray popup, as the pages drive them.
#include <gtest/gtest.h>

#include "tests/support/desktop/desktop.h"

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace e2e = qv::e2e;

constexpr uint32_t kDisc = 0xFFE03A43;  // the badge's disc, as _NET_WM_ICON writes it (ARGB)
constexpr uint32_t kWhite = 0xFFFFFFFF;

class AttentionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desk = e2e::ClientDesk::open();
    ASSERT_TRUE(desk) << desk.error();
    desk_.emplace(std::move(*desk));
    // Short: the client's runtime folder lives below it, and socket paths are limited.
    auto app = desk_->launch("att-" + std::to_string(::testing::UnitTest::GetInstance()->current_test_info()->line()));
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
  }

  e2e::Display& x() { return desk_->x; }

  e2e::Answer invoke(std::string_view target, std::string_view command, const e2e::Json& args = e2e::Json::object()) {
    auto answer = desk_->control.invoke(target, command, args);
    EXPECT_TRUE(answer) << command << ": " << answer.error();
    return answer ? *answer : e2e::Answer{};
  }

  // The client's shown notification popups: override-redirect windows of the popup's size, which
  // no window manager lists.
  std::vector<e2e::XWindow> shown_popups() {
    std::vector<e2e::XWindow> found;
    for (e2e::XWindow w : x().top_level_windows()) {
      if (x().pid(w) != app_->process.pid() || !x().is_viewable(w) || !x().override_redirect(w)) continue;
      auto rect = x().client_rect(w);
      if (rect && rect->width == 360 && rect->height == 96) found.push_back(w);
    }
    return found;
  }

  // The client's viewable managed windows whose client area has this size.
  std::vector<e2e::XWindow> shown_windows_of_size(int width, int height) {
    std::vector<e2e::XWindow> found;
    for (e2e::XWindow w : x().client_windows()) {
      if (x().pid(w) != app_->process.pid() || !x().is_viewable(w)) continue;
      auto rect = x().client_rect(w);
      if (rect && rect->width == width && rect->height == height) found.push_back(w);
    }
    return found;
  }

  std::optional<e2e::ClientDesk> desk_;
  std::optional<e2e::App> app_;
};

TEST_F(AttentionEndToEnd, NotificationPopupShowsInTheCornerAndItsPageReadsAndHidesIt) {
  ASSERT_TRUE(e2e::wait_until([&] { return x().active_window() == app_->window; }, 10s));
  auto sent = invoke("chat", "notify_message", {{"title", "Anna"}, {"body", "Are you coming?"}, {"chatId", "42"}});
  ASSERT_TRUE(sent.resolved) << sent.error;
  EXPECT_EQ(sent.value, "custom:notification-popup");

  // The popup is 360 x 96 at a scale of 1, its top-left at the corner place of a 1280 x 1024 screen,
  // on top of the main window, which keeps the focus.
  std::vector<e2e::XWindow> popups;
  ASSERT_TRUE(e2e::wait_until([&] { return !(popups = shown_popups()).empty(); }, 10s))
      << "no 360 x 96 popup window was shown";
  ASSERT_EQ(popups.size(), 1u);
  auto rect = x().client_rect(popups[0]);
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_EQ(rect->x, 1280 - 376);
  EXPECT_EQ(rect->y, 1024 - 164);
  EXPECT_EQ(x().window_types(popups[0]), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NOTIFICATION"});
  auto stack = x().top_level_windows();
  EXPECT_GT(std::ranges::find(stack, popups[0]), std::ranges::find(stack, x().top_level_of(app_->window)));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(x().active_window(), std::optional<e2e::XWindow>(app_->window)) << "the popup took the focus";

  auto popup_page = desk_->control.wait_for_client("notification", 20s);
  ASSERT_TRUE(popup_page) << popup_page.error();
  auto current = invoke("notification", "desktop_notification_current");
  ASSERT_TRUE(current.resolved) << current.error;
  EXPECT_EQ(current.value.dump(), R"({"title":"Anna","body":"Are you coming?","chatId":"42","iconUrl":null})");
  auto shot = e2e::screenshot("attention-notification-popup");
  EXPECT_TRUE(shot) << shot.error();

  auto hidden = invoke("notification", "desktop_notification_hide");
  ASSERT_TRUE(hidden.resolved) << hidden.error;
  EXPECT_TRUE(e2e::wait_until([&] { return !x().is_viewable(popups[0]); }, 5s)) << "the popup is still shown";
}

// The popup takes clicks though it never takes the focus: its page brings the hidden main window back.
TEST_F(AttentionEndToEnd, AClickOnThePopupReachesItsPage) {
  x().request_close(app_->window);
  ASSERT_TRUE(e2e::wait_until([&] { return !x().is_viewable(app_->window); }, 10s));
  auto sent = invoke("chat", "notify_message", {{"title", "Anna"}, {"body", "Open me"}});
  ASSERT_TRUE(sent.resolved) << sent.error;
  std::vector<e2e::XWindow> popups;
  ASSERT_TRUE(e2e::wait_until([&] { return !(popups = shown_popups()).empty(); }, 10s));
  ASSERT_TRUE(desk_->control.wait_for_client("notification", 20s));
  auto rect = x().client_rect(popups[0]);
  ASSERT_TRUE(rect) << rect.error();
  x().click(rect->x + 60, rect->center_y());  // the card, away from its close button
  EXPECT_TRUE(e2e::wait_until([&] { return x().is_viewable(app_->window); }, 10s)) << "main did not come back";
  EXPECT_TRUE(e2e::wait_until([&] { return !x().is_viewable(popups[0]); }, 10s)) << "the popup stayed";
  EXPECT_TRUE(e2e::wait_until([&] { return x().active_window() == app_->window; }, 5s));
}

TEST_F(AttentionEndToEnd, UnreadCountGoesIntoTheTitleAndTheIconBadge) {
  auto set = invoke("chat", "desktop_set_unread", {{"count", 3}});
  ASSERT_TRUE(set.resolved) << set.error;
  EXPECT_TRUE(e2e::wait_until([&] { return x().title(app_->window).value_or("") == "(3) Quorvella"; }, 5s))
      << "title is " << x().title(app_->window).value_or("<none>");

  // The badge covers the icon's bottom-right quarter at its own size in the 64-pixel image.
  std::vector<e2e::NetIcon> icons;
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        icons = x().icons(app_->window);
        return !icons.empty() && icons[0].width == 64 && icons[0].at(32 + 16, 32 + 1) == kDisc;
      },
      5s))
      << "no badge on the window icon";
  EXPECT_EQ(icons[0].at(32 + 16, 32 + 16), kWhite) << "the digit's stroke at the badge's centre";
  EXPECT_EQ(icons[0].at(32 + 1, 32 + 16), kDisc);
  auto shot = e2e::screenshot("attention-unread-badge");
  EXPECT_TRUE(shot) << shot.error();

  auto cleared = invoke("chat", "desktop_set_unread", {{"count", 0}});
  ASSERT_TRUE(cleared.resolved) << cleared.error;
  EXPECT_TRUE(e2e::wait_until([&] { return x().title(app_->window).value_or("") == "Quorvella"; }, 5s));
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        icons = x().icons(app_->window);
        return icons.empty() || icons[0].at(32 + 16, 32 + 1) != kDisc;
      },
      5s))
      << "the badge stayed on the icon";
}

TEST_F(AttentionEndToEnd, TrayPopupIsSingleAndLeadsBackToTheMainWindow) {
  auto first = invoke("chat", "desktop_tray_show");
  ASSERT_TRUE(first.resolved) << first.error;
  EXPECT_EQ(first.value, true);
  auto tray_page = desk_->control.wait_for_client("tray", 20s);
  ASSERT_TRUE(tray_page) << tray_page.error();

  auto second = invoke("chat", "desktop_tray_show");
  ASSERT_TRUE(second.resolved) << second.error;
  std::vector<e2e::XWindow> popups;
  ASSERT_TRUE(e2e::wait_until([&] { return (popups = shown_windows_of_size(300, 188)).size() == 1; }, 10s))
      << popups.size() << " tray popups are shown";
  auto shot = e2e::screenshot("attention-tray-popup");
  EXPECT_TRUE(shot) << shot.error();

  auto back = invoke("chat", "desktop_show_main");
  ASSERT_TRUE(back.resolved) << back.error;
  EXPECT_TRUE(e2e::wait_until([&] { return shown_windows_of_size(300, 188).empty(); }, 10s))
      << "the tray popup is still there";
  EXPECT_TRUE(e2e::wait_until([&] { return x().active_window() == app_->window; }, 5s))
      << "the main window is not in front";
}

}  // namespace
