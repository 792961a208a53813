// The client's windows share one web process: "main", the hidden notification popup and the tray
// popup made on demand. When that process is killed, every window's page is loaded again into one
// new process, and each window still answers calls and receives events.
#include "tests/support/desktop/desktop.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;

class SharedWebProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desk = ClientDesk::open();
    ASSERT_TRUE(desk) << desk.error();
    desk_.emplace(std::move(*desk));
    auto app = desk_->launch("web-process");
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
  }

  // Waits for a page load of `target` reported after report number `from`.
  void wait_loaded(std::string_view target, size_t from) {
    const bool loaded = wait_until(
        [&] {
          auto all = desk_->control.reports(target);
          if (!all) return false;
          for (size_t i = from; i < all->size(); ++i)
            if ((*all)[i].value("kind", "") == "hello") return true;
          return false;
        },
        30s);
    ASSERT_TRUE(loaded) << "the page of \"" << target << "\" did not load";
  }

  // Every window answers a call, and each receives the event that one of them makes the host send.
  void expect_windows_work(const std::vector<std::string>& targets, const std::string& title) {
    std::map<std::string, size_t> marks;
    for (const auto& target : targets) {
      auto current = desk_->control.invoke(target, "desktop_notification_current");
      ASSERT_TRUE(current) << target << ": " << current.error();
      EXPECT_TRUE(current->resolved) << target << ": " << current->error;
      auto listening = desk_->control.listen(target, "desktop-notification");
      ASSERT_TRUE(listening) << target << ": " << listening.error();
      marks[target] = desk_->control.mark(target);
    }
    auto sent = desk_->control.invoke("chat", "notify_message", {{"title", title}, {"body", "b"}});
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_TRUE(sent->resolved) << sent->error;
    for (const auto& target : targets) {
      auto event = desk_->control.wait_event(target, "desktop-notification", 10s, marks[target]);
      ASSERT_TRUE(event) << target << ": " << event.error();
      EXPECT_EQ(event->value("title", ""), title) << target;
    }
  }

  std::optional<ClientDesk> desk_;
  std::optional<App> app_;
};

TEST_F(SharedWebProcess, AllWindowsShareOneProcessAndComeBackTogetherWhenItIsKilled) {
  const pid_t client = app_->process.pid();
  auto popup = desk_->control.wait_for_client("notification", 30s);
  ASSERT_TRUE(popup) << popup.error();
  auto tray = desk_->control.invoke("chat", "desktop_tray_show");
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_TRUE(tray->resolved) << tray->error;
  auto tray_page = desk_->control.wait_for_client("tray", 30s);
  ASSERT_TRUE(tray_page) << tray_page.error();

  const std::vector<std::string> targets{"chat", "notification", "tray"};
  const std::vector<pid_t> before = web_processes(client);
  ASSERT_EQ(before.size(), 1u) << "three windows, " << before.size() << " web processes";
  expect_windows_work(targets, "before");

  std::map<std::string, size_t> marks;
  for (const auto& target : targets) marks[target] = desk_->control.mark(target);
  ASSERT_EQ(::kill(before[0], SIGKILL), 0);
  for (const auto& target : targets) wait_loaded(target, marks[target]);
  std::vector<pid_t> after;
  EXPECT_TRUE(wait_until([&] { return (after = web_processes(client)).size() == 1 && after[0] != before[0]; }, 10s))
      << after.size() << " web processes after the kill";
  // A long poll of a killed page may still be open at the dev service and take the first job sent
  // to that page's name: each page is reached once (again if that job went there) before going on.
  for (const auto& target : targets) {
    bool reached = false;
    for (int attempt = 0; attempt < 2 && !reached; ++attempt) reached = bool(desk_->control.eval(target, "1", 12s));
    ASSERT_TRUE(reached) << "the reloaded page of \"" << target << "\" takes no job";
  }
  // The reloaded pages subscribe anew (a page's subscriptions end with its document).
  expect_windows_work(targets, "after");
  EXPECT_EQ(web_processes(client).size(), 1u);
}

}  // namespace
}  // namespace qv::e2e
