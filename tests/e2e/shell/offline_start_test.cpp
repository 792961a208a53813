// The dev-origin client started while nothing answers on the dev service's port, as at a login
// before the network is up: "main" shows the shell's failure page, whose window buttons work,
// and the chat comes up by itself (or at once on "Try again") when the service answers; a deep
// link sent meanwhile is opened then, and the hidden notification popup recovers quietly.
#include "tests/support/desktop/desktop.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kServicePort = 47800;
// The failure page's "Try again" button fills the middle of the window with this colour.
constexpr uint32_t kRetryButton = 0x2f6fde;

class OfflineStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display()) << display().error();
    ASSERT_FALSE(dev_client_path().empty()) << "the dev-origin client is not part of this build";
    ASSERT_FALSE(http_get(kServicePort, "/", 2s)) << "something answers on port 47800; this test needs it silent";
    auto x = Display::open();
    ASSERT_TRUE(x) << x.error();
    x_.emplace(std::move(*x));
  }

  void launch(std::string_view name) {
    auto app = launch_app(name, {dev_client_path()});
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
  }

  void start_service() {
    auto service = DevService::start(kServicePort);
    ASSERT_TRUE(service) << service.error();
    service_.emplace(std::move(*service));
    control_.emplace(service_->port());
    ASSERT_TRUE(control_->reset());
  }

  Rect client() {
    auto r = x_->client_rect(app_->window);
    return r ? *r : Rect{};
  }
  // The "Try again" button, off its text, is where the page puts it.
  bool failure_page_shown() {
    const Rect r = client();
    auto colour = x_->pixel(r.center_x() - 80, r.center_y());
    return colour && *colour == kRetryButton;
  }
  bool maximized() {
    return x_->has_state(app_->window, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           x_->has_state(app_->window, "_NET_WM_STATE_MAXIMIZED_HORZ");
  }
  // The page's title bar: 32 pixels high, its buttons 46 wide at the right (close rightmost).
  void click_title_button(int from_right) {
    const Rect r = client();
    x_->click(r.x + r.width - 23 - 46 * from_right, r.y + 16);
  }

  // A second launch of the client in the first one's environment; gives its exit code.
  int second_launch(std::string_view name, std::vector<std::string> args) {
    std::vector<std::string> argv{dev_client_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto scratch = binary_dir() + "/e2e-tmp/" + std::string(name);
    auto p = Process::spawn({.argv = argv, .env = app_env(scratch)});
    EXPECT_TRUE(p) << p.error();
    if (!p) return -1;
    auto code = p->wait(20s);
    EXPECT_TRUE(code) << code.error();
    return code ? *code : -1;
  }

  std::optional<Display> x_;
  std::optional<App> app_;
  std::optional<DevService> service_;
  std::optional<Control> control_;
};

TEST_F(OfflineStart, FailurePageDrivesTheWindowAndTheChatComesUpByItselfWithTheLinkSentMeanwhile) {
  launch("offline-start");
  ASSERT_TRUE(wait_until([&] { return failure_page_shown(); }, 20s)) << "no failure page in main";
  EXPECT_EQ(x_->decorated(app_->window), std::optional<bool>(false));
  auto shot = screenshot("offline_start_failure_page");
  EXPECT_TRUE(shot) << shot.error();

  // Minimise, then back.
  click_title_button(2);
  EXPECT_TRUE(wait_until([&] { return x_->has_state(app_->window, "_NET_WM_STATE_HIDDEN"); }, 5s)) << "not minimised";
  x_->activate(app_->window);
  ASSERT_TRUE(wait_until([&] { return !x_->has_state(app_->window, "_NET_WM_STATE_HIDDEN"); }, 5s));

  // Maximise and restore.
  std::this_thread::sleep_for(300ms);
  click_title_button(1);
  EXPECT_TRUE(wait_until([&] { return maximized(); }, 5s)) << "not maximised";
  std::this_thread::sleep_for(500ms);
  click_title_button(1);
  EXPECT_TRUE(wait_until([&] { return !maximized(); }, 5s)) << "still maximised";

  // Close only hides "main" (close to tray); the program runs on.
  click_title_button(0);
  EXPECT_TRUE(wait_until([&] { return !x_->is_viewable(app_->window); }, 5s)) << "close did not hide main";
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(app_->process.running()) << "a close of the main window ended the program";

  // A deep link while offline shows "main" again; the failure page stays until the service answers.
  EXPECT_EQ(second_launch("offline-start", {"quorvella://chat/42?from=offline"}), 0);
  ASSERT_TRUE(wait_until([&] { return x_->is_viewable(app_->window); }, 10s)) << "the link did not show main";
  ASSERT_TRUE(wait_until([&] { return failure_page_shown(); }, 5s));

  // The title bar's drag region moves the window.
  const Rect before = client();
  x_->drag(before.x + 200, before.y + 16, 80, 50);
  EXPECT_TRUE(wait_until(
      [&] {
        const Rect now = client();
        return now.x - before.x >= 60 && now.y - before.y >= 30;
      },
      5s))
      << "the window did not follow the drag";

  // The service comes up: the chat page loads by itself within the retry delay (60 s at most),
  // then the link that came meanwhile opens (so soon that the chat page may not report itself).
  start_service();
  const auto up = Clock::now();
  auto linked = control_->wait_for_client("chat", 80s, "/chat/42?from=offline");
  ASSERT_TRUE(linked) << linked.error();
  RecordProperty("recovered_after_ms",
                 int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - up).count()));
  EXPECT_FALSE(failure_page_shown());
  // The notification popup failed quietly too, and tries again as soon as a page came up.
  auto popup = control_->wait_for_client("notification", 15s);
  EXPECT_TRUE(popup) << popup.error();
  shot = screenshot("offline_start_recovered");
  EXPECT_TRUE(shot) << shot.error();
}

TEST_F(OfflineStart, TryAgainLoadsTheChatAtOnce) {
  launch("offline-try-again");
  ASSERT_TRUE(wait_until([&] { return failure_page_shown(); }, 20s)) << "no failure page in main";
  const auto seen = Clock::now();
  // Meanwhile the page is tried at 2, 6 and 14 s after the first failure, and the failure page
  // stays on screen through every try.
  int gaps = 0, looks = 0;
  while (Clock::now() < seen + 15s) {
    if (!failure_page_shown()) ++gaps;
    ++looks;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(gaps, 0) << "the failure page went away between tries (" << gaps << " of " << looks << " looks)";
  // The next try of its own is 30 s after the first failure, which came at most a second before
  // the page was seen.
  start_service();
  const Rect r = client();
  x_->click(r.center_x(), r.center_y());
  auto chat = control_->wait_for_client("chat", std::chrono::duration_cast<Millis>(seen + 28s - Clock::now()),
                                        "/chat?desktop=1");
  EXPECT_TRUE(chat) << "\"Try again\" did not load the chat before the next try of its own: " << chat.error();
}

}  // namespace
}  // namespace qv::e2e
