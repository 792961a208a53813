#include "platform/components/notification.h"
#include "platform/webshell/headless/test_shell.h"
#include "src/attention/notification_popup.h"
#include "src/attention/tray_popup.h"
#include "src/attention/unread_badge.h"
#include "src/config/build_values.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qv::attention {
namespace {

using webshell::Json;
using webshell::headless::HeadlessBackend;
using webshell::headless::TestShell;

const webshell::Monitor kMonitor{"HEADLESS-1", {0, 0}, {1280, 1024}, 1.0};

// A headless shell with the two configured windows and the notification component's state.
class AttentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    webshell::ShellContext context;
    context.product_name = "Quorvella";
    context.windows = {
        {"main", main_options()},
        {"notification-popup",
         notification_popup_options(std::string(config::service_origin()) + "/desktop-notification")},
    };
    context.admit = [](const webshell::AdmissionQuery&) -> webshell::Result<std::any> { return std::any{}; };
    test_shell_ = std::make_unique<TestShell>(std::move(context));
    backend_ = &test_shell_->backend();
    backend_->set_monitors({kMonitor});
    test_shell_->builder().manage_state(std::make_shared<components::NotificationState>());
    auto shell = test_shell_->start();
    ASSERT_TRUE(shell) << shell.error();
    shell->listen_event(std::string(kNotificationEvent),
                        [this](const webshell::Event& e) { events_.push_back(e.payload); });
  }

  // The handlers the shell keeps (close to tray holds "main") let go of it.
  void TearDown() override { test_shell_.reset(); }

  static webshell::WindowOptions main_options() {
    webshell::WindowOptions options;
    options.url = std::string(config::service_origin()) + "/chat?desktop=1";
    options.inner_size = {1280, 820};
    options.decorations = false;
    return options;
  }

  const webshell::ShellHandle& shell() { return test_shell_->shell(); }

  std::unique_ptr<TestShell> test_shell_;
  HeadlessBackend* backend_ = nullptr;
  std::vector<Json> events_;
  DesktopNotificationState state_;
};

TEST_F(AttentionTest, NotifyMovesExistingPopupToCornerShowsItAndBroadcasts) {
  auto answer = notify_message(shell(), "Anna", "Hi", std::nullopt, std::nullopt, state_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "custom:notification-popup");

  auto popup = backend_->window("notification-popup");
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->position, (webshell::PhysicalPosition{904, 860}));
  EXPECT_TRUE(popup->visible);
  EXPECT_TRUE(popup->always_on_top);

  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].dump(), R"({"title":"Anna","body":"Hi","chatId":null,"iconUrl":null})");
  EXPECT_EQ(notification_payload_to_json(*desktop_notification_current(state_)).dump(), events_[0].dump());
}

TEST_F(AttentionTest, PayloadKeyOrderEscapesAndReplacement) {
  ASSERT_TRUE(notify_message(shell(), "a", "b", "7", "https://x/i.png", state_));
  ASSERT_TRUE(notify_message(shell(), "q\"uote", "line\nbreak", "12", std::nullopt, state_));
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].dump(), R"({"title":"a","body":"b","chatId":"7","iconUrl":"https://x/i.png"})");
  EXPECT_EQ(events_[1].dump(), R"({"title":"q\"uote","body":"line\nbreak","chatId":"12","iconUrl":null})");
  EXPECT_EQ(desktop_notification_current(state_)->title, "q\"uote");
}

TEST_F(AttentionTest, CurrentIsNullBeforeAnyAndKeptAfterHide) {
  EXPECT_FALSE(desktop_notification_current(state_));
  ASSERT_TRUE(notify_message(shell(), "t", "b", std::nullopt, std::nullopt, state_));
  desktop_notification_hide(shell());
  EXPECT_FALSE(backend_->window("notification-popup")->visible);
  ASSERT_TRUE(desktop_notification_current(state_));
  EXPECT_EQ(desktop_notification_current(state_)->title, "t");
}

TEST_F(AttentionTest, PopupClosedByItsPageIsMadeAnewWithItsSettings) {
  ASSERT_TRUE(shell().find_window("notification-popup")->destroy());
  auto answer = notify_message(shell(), "t", "b", std::nullopt, std::nullopt, state_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "custom:notification-popup");

  auto popup = backend_->window("notification-popup");
  ASSERT_TRUE(popup);
  const webshell::WindowOptions& o = popup->options;
  EXPECT_EQ(o.url, std::string(config::service_origin()) + "/desktop-notification");
  EXPECT_EQ(o.title, "");
  EXPECT_EQ(o.inner_size, (webshell::LogicalSize{360, 96}));
  EXPECT_FALSE(o.position);
  EXPECT_FALSE(o.centered);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.transparent);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_FALSE(o.always_on_bottom);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_FALSE(o.shadow);
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.focused);
  EXPECT_TRUE(o.no_activate) << "made anew, it still must never take the focus";
  EXPECT_FALSE(o.theme);
  EXPECT_EQ(popup->permission_handlers, 1u);
  EXPECT_EQ(popup->position, (webshell::PhysicalPosition{904, 860}));
  EXPECT_TRUE(popup->visible);
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(AttentionTest, NoPrimaryMonitorKeepsPositionButShows) {
  backend_->set_monitors({}, std::nullopt);
  const auto before = backend_->window("notification-popup")->position;
  ASSERT_TRUE(notify_message(shell(), "t", "b", std::nullopt, std::nullopt, state_));
  EXPECT_EQ(backend_->window("notification-popup")->position, before);
  EXPECT_TRUE(backend_->window("notification-popup")->visible);
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(AttentionTest, FailuresAnswerTheirTexts) {
  // The popup cannot be built: the payload is kept, no event is sent.
  ASSERT_TRUE(shell().find_window("notification-popup")->destroy());
  backend_->fail("create_window", "no web engine");
  auto answer = notify_message(shell(), "first", "b", std::nullopt, std::nullopt, state_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no web engine");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(desktop_notification_current(state_)->title, "first");
  backend_->clear_failures();

  // Window operations failing are dropped.
  ASSERT_TRUE(notify_message(shell(), "second", "b", std::nullopt, std::nullopt, state_));
  backend_->fail("show", "cannot show");
  backend_->fail("set_position", "cannot move");
  EXPECT_EQ(notify_message(shell(), "third", "b", std::nullopt, std::nullopt, state_).value(),
            "custom:notification-popup");
}

TEST_F(AttentionTest, PermissionAnswersAreFixed) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(notification_permission_state(shell()), "granted");
    EXPECT_TRUE(request_notification_permission(shell()));
  }
}

TEST_F(AttentionTest, UnreadSetsTitleBadgeAndAttention) {
  struct Case {
    uint32_t count;
    const char* title;
  };
  for (const Case c : {Case{3, "(3) Quorvella"}, Case{3, "(3) Quorvella"}, Case{1000, "(999) Quorvella"}}) {
    ASSERT_TRUE(desktop_set_unread(shell(), c.count));
    auto main = backend_->window("main");
    EXPECT_EQ(main->title, c.title);
    ASSERT_TRUE(main->overlay_icon);
    EXPECT_EQ(*main->overlay_icon, draw_unread_badge(c.count));
    EXPECT_EQ(main->badge_count, c.count) << "docks that draw their own badge are told the count";
  }
  // Every count of 1 or more asks for attention, the same count again too.
  auto requests = backend_->window("main")->attention_requests;
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r, webshell::UserAttention::Informational);

  ASSERT_TRUE(desktop_set_unread(shell(), 0));
  EXPECT_EQ(backend_->window("main")->title, "Quorvella");
  EXPECT_FALSE(backend_->window("main")->overlay_icon);
  EXPECT_FALSE(backend_->window("main")->badge_count);
  EXPECT_EQ(backend_->window("main")->attention_requests.size(), 3u);
}

TEST_F(AttentionTest, UnreadFailureTable) {
  backend_->fail("set_title", "title refused");
  EXPECT_EQ(desktop_set_unread(shell(), 5).error(), "title refused");
  EXPECT_FALSE(backend_->window("main")->overlay_icon);
  backend_->clear_failures();

  backend_->fail("set_overlay_icon", "no taskbar");
  EXPECT_EQ(desktop_set_unread(shell(), 5).error(), "no taskbar");
  EXPECT_EQ(backend_->window("main")->title, "(5) Quorvella");
  EXPECT_TRUE(backend_->window("main")->attention_requests.empty());
  EXPECT_EQ(desktop_set_unread(shell(), 0).error(), "no taskbar");
  backend_->clear_failures();

  backend_->fail("request_user_attention", "busy");
  EXPECT_TRUE(desktop_set_unread(shell(), 5));

  ASSERT_TRUE(shell().find_window("main")->destroy());
  EXPECT_EQ(desktop_set_unread(shell(), 5).error(), "main window not found");
}

TEST_F(AttentionTest, TrayPopupIsAlwaysSingleAndPausesOnlyWhenReplacing) {
  using clock = std::chrono::steady_clock;
  ASSERT_EQ(desktop_tray_show(shell()).value(), true);
  EXPECT_TRUE(backend_->destroyed_windows().empty());

  auto popup = backend_->window("tray-popup");
  ASSERT_TRUE(popup);
  const webshell::WindowOptions& o = popup->options;
  EXPECT_EQ(o.url, std::string(config::service_origin()) + "/desktop-tray");
  EXPECT_EQ(o.inner_size, (webshell::LogicalSize{300, 188}));
  EXPECT_FALSE(o.position);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.transparent);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_FALSE(o.shadow);
  EXPECT_TRUE(o.visible);
  EXPECT_TRUE(o.focused);
  EXPECT_EQ(popup->permission_handlers, 1u);

  // Replacing waits for the old window to go, then pauses before the new one maps.
  const auto started = clock::now();
  ASSERT_EQ(desktop_tray_show(shell()).value(), true);
  EXPECT_GE(clock::now() - started, std::chrono::milliseconds(40));
  const auto labels = backend_->window_labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "tray-popup"), 1);
  EXPECT_EQ(backend_->destroyed_windows(), std::vector<std::string>{"tray-popup"});
}

TEST_F(AttentionTest, TrayPopupCreationFailureLeavesNone) {
  ASSERT_TRUE(desktop_tray_show(shell()));
  backend_->fail("create_window", "cannot build");
  EXPECT_EQ(desktop_tray_show(shell()).error(), "cannot build");
  EXPECT_FALSE(backend_->window("tray-popup"));
}

TEST_F(AttentionTest, ShowMainRemovesTrayPopupAndBringsMainForward) {
  ASSERT_TRUE(desktop_tray_show(shell()));
  ASSERT_TRUE(shell().find_window("main")->hide());
  ASSERT_TRUE(shell().find_window("main")->minimize());
  desktop_show_main(shell());
  EXPECT_FALSE(backend_->window("tray-popup"));
  auto main = backend_->window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);

  // No tray popup and no main window: main is made again as configured, shown and focused.
  ASSERT_TRUE(shell().find_window("main")->destroy());
  desktop_show_main(shell());
  main = backend_->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->options, main_options());
  EXPECT_TRUE(main->visible && main->focused);
}

}  // namespace
}  // namespace qv::attention
