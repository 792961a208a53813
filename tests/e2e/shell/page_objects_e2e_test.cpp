// Pages' menus and tray icons on the real client: a page's popup menu clicked by the user, its
// menu bar, and its own tray icon beside the program's, gone with the page.
#include <gtest/gtest.h>

#include "tests/support/desktop/desktop.h"

#include <thread>

namespace {

using namespace std::chrono_literals;
namespace e2e = qv::e2e;

// Each test opens a fresh desk and launches the client under a name built from the test's name; a
// fatal failure in SetUp leaves the optionals empty and gtest skips the test body.
class PageObjectsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desk = e2e::ClientDesk::open();
    ASSERT_TRUE(desk) << desk.error();
    desk_.emplace(std::move(*desk));
    auto app = desk_->launch(name());
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
  }

  static std::string name() {
    // For example "page-objects-AClickedItemOfAPopupReachesThePage", which names both the launched
    // client and its screenshots.
    return std::string("page-objects-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // A transport failure records a non-fatal failure and returns null; a rejected command also
  // records one but still returns its value.
  e2e::Json ok(std::string_view command, const e2e::Json& args = e2e::Json::object()) {
    auto answer = desk_->control.invoke("chat", command, args);
    EXPECT_TRUE(answer) << command << ": " << answer.error();
    if (!answer) return nullptr;
    EXPECT_TRUE(answer->resolved) << command << ": " << answer->error;
    return answer->value;
  }
  e2e::Json entry(const std::string& kind, const e2e::Json& options) {
    // Returns the resource id of the new menu object; containers list their children by ids made
    // beforehand, so children are created first.
    return ok("plugin:menu|new", {{"kind", kind}, {"options", options}})["rid"];
  }

  std::optional<e2e::ClientDesk> desk_;
  std::optional<e2e::App> app_;
};

TEST_F(PageObjectsEndToEnd, AClickedItemOfAPopupReachesThePage) {
  ASSERT_TRUE(desk_->control.listen("chat", "menu:activated"));
  // Events recorded before this mark are ignored by wait_event, so only the click below can
  // satisfy it.
  const size_t from = desk_->control.mark("chat");
  const e2e::Json pick = entry("item", {{"id", "pick"}, {"text", "Pick me"}});
  const e2e::Json mute = entry("check", {{"id", "mute"}, {"text", "Mute"}});
  const e2e::Json sub =
      entry("submenu", {{"text", "More"}, {"items", {entry("item", {{"id", "deep"}, {"text", "Deep"}})}}});
  const e2e::Json menu = entry("menu", {{"items", {pick, mute, sub}}});
  ok("plugin:menu|popup", {{"rid", menu}, {"at", {{"x", 100}, {"y", 100}}}});
  // No readiness signal is used: the sleep gives the popup time to map before the screenshot and
  // the click.
  std::this_thread::sleep_for(700ms);
  (void)e2e::screenshot(name() + "-popup");
  auto rect = desk_->x.client_rect(app_->window);
  ASSERT_TRUE(rect) << rect.error();
  // The first item lies just inside the menu's top-left corner.
  desk_->x.click(rect->x + 100 + 30, rect->y + 100 + 14);
  auto event = desk_->control.wait_event("chat", "menu:activated", 10s, from);
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ((*event)["id"], "pick");
}

TEST_F(PageObjectsEndToEnd, AWindowMenuBarTakesItsPlaceAboveThePage) {
  auto before = desk_->control.eval("chat", "window.innerHeight");
  ASSERT_TRUE(before) << before.error();
  const e2e::Json file = entry("submenu", {{"text", "File"}, {"items", {entry("item", {{"text", "Open"}})}}});
  ok("plugin:menu|set_as_window_menu", {{"rid", entry("menu", {{"items", {file}}})}});
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        auto after = desk_->control.eval("chat", "window.innerHeight", 2s);
        // The bar's height is taken from the page's viewport, so innerHeight drops below the value
        // read before the menu was set.
        return after && after->get<int>() < before->get<int>();
      },
      10s));
  (void)e2e::screenshot(name());
}

TEST_F(PageObjectsEndToEnd, APagesTrayIconShowsTakesClicksAndGoesWithThePage) {
  // The program's own icon is confirmed first, so its survival after the reload is a real check.
  ASSERT_TRUE(desk_->x.wait_for_tray_icon("Quorvella"));
  // An eight-byte head followed by 16*16 repeats of the same four bytes, 1032 bytes in all, sent
  // raw rather than as JSON.
  std::vector<uint8_t> body = {16, 0, 0, 0, 16, 0, 0, 0};
  for (int i = 0; i < 16 * 16; ++i) body.insert(body.end(), {200, 30, 30, 255});
  auto image = desk_->control.invoke_raw("chat", "plugin:image|new", body);
  ASSERT_TRUE(image && image->resolved) << (image ? image->error : image.error());
  ok("plugin:tray|new", {{"id", "page-icon"}, {"icon", image->value}, {"tooltip", "Page tray"}});
  ASSERT_TRUE(desk_->control.listen("chat", "tray:event"));
  // The mark is taken after listening and before the click, so only a click-made event counts.
  const size_t from = desk_->control.mark("chat");
  auto icon = desk_->x.wait_for_tray_icon("Page tray");
  ASSERT_TRUE(icon) << icon.error();
  (void)e2e::screenshot(name());
  desk_->x.click(icon->center_x(), icon->center_y(), 1);
  auto event = desk_->control.wait_event("chat", "tray:event", 10s, from);
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ((*event)["id"], "page-icon");
  EXPECT_EQ((*event)["kind"], "click");
  EXPECT_EQ((*event)["button"], "left");

  // The page goes (a reload): its icon leaves the tray, the program's stays.
  (void)desk_->control.eval("chat", "setTimeout(() => location.reload(), 100); null");
  // Each probe waits at most 500 ms and is falsy while the icon is absent, so the loop ends once
  // it leaves the tray.
  EXPECT_TRUE(e2e::wait_until([&] { return !desk_->x.wait_for_tray_icon("Page tray", 500ms); }, 15s));
  EXPECT_TRUE(desk_->x.wait_for_tray_icon("Quorvella", 2s));
}

}  // namespace
