// Windows on the headless backend: records, failure injection, close requests, marshalling,
// the page-facing window commands, permission requests, tray and menus.
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qv::webshell {
namespace {

using headless::TestShell;
using testing::answer_of;
using testing::configured;
using testing::error_of;

// Fixture whose SetUp only lists two windows in the context: "main" at the chat URL, and a hidden,
// non-resizable "notification-popup" with a 360x96 inner size. Nothing exists until a test calls
// start(), so a test can set monitors or inject failures first.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.context().windows.push_back(configured("main"));
    ConfiguredWindow popup = configured("notification-popup");
    popup.options.visible = false;
    popup.options.resizable = false;
    popup.options.inner_size = {360, 96};
    t.context().windows.push_back(popup);
  }
  void start() { ASSERT_TRUE(t.start()); }
  // Dereferences the lookup unchecked, so it may only be called while "main" still exists.
  Window main() { return *t.shell().find_window("main"); }
  // Returns the backend's record by value: a snapshot taken at the call, so tests call it again
  // after each operation instead of holding one.
  headless::WindowRecord record(const std::string& label = "main") { return *t.backend().window(label); }

  TestShell t;
};

// Injects each failure by operation name, runs the operation, expects exactly the injected text,
// then clears the failure and expects success. Entries that take the ShellHandle cover shell-level
// operations, and "query" is the name under which is_visible fails.
TEST_F(WindowsTest, EveryOperationCanBeMadeToFailUntilCleared) {
  start();
  using Op = std::function<std::string(const ShellHandle&, const Window&)>;
  const std::pair<std::string, Op> ops[] = {
      {"show", [](auto&, auto& w) { return error_of(w.show()); }},
      {"hide", [](auto&, auto& w) { return error_of(w.hide()); }},
      {"minimize", [](auto&, auto& w) { return error_of(w.minimize()); }},
      {"unminimize", [](auto&, auto& w) { return error_of(w.unminimize()); }},
      {"maximize", [](auto&, auto& w) { return error_of(w.maximize()); }},
      {"unmaximize", [](auto&, auto& w) { return error_of(w.unmaximize()); }},
      {"set_focus", [](auto&, auto& w) { return error_of(w.set_focus()); }},
      {"set_title", [](auto&, auto& w) { return error_of(w.set_title("t")); }},
      {"set_position",
       [](auto&, auto& w) {
         return error_of(w.set_position({1, 2}));
       }},
      {"set_always_on_top", [](auto&, auto& w) { return error_of(w.set_always_on_top(true)); }},
      {"set_overlay_icon", [](auto&, auto& w) { return error_of(w.set_overlay_icon(std::nullopt)); }},
      {"request_user_attention", [](auto&, auto& w) { return error_of(w.request_user_attention(std::nullopt)); }},
      {"start_dragging", [](auto&, auto& w) { return error_of(w.start_dragging()); }},
      {"eval_script", [](auto&, auto& w) { return error_of(w.eval_script("1")); }},
      {"navigate", [](auto&, auto& w) { return error_of(w.navigate("https://quorvella.ru/")); }},
      {"with_native_webview", [](auto&, auto& w) { return error_of(w.with_native_webview([](NativeWebView&) {})); }},
      {"inner_position", [](auto&, auto& w) { return error_of(w.inner_position()); }},
      {"outer_position", [](auto&, auto& w) { return error_of(w.outer_position()); }},
      {"inner_size", [](auto&, auto& w) { return error_of(w.inner_size()); }},
      {"outer_size", [](auto&, auto& w) { return error_of(w.outer_size()); }},
      {"scale_factor", [](auto&, auto& w) { return error_of(w.scale_factor()); }},
      {"title", [](auto&, auto& w) { return error_of(w.title()); }},
      {"url", [](auto&, auto& w) { return error_of(w.url()); }},
      {"query", [](auto&, auto& w) { return error_of(w.is_visible()); }},
      {"current_monitor", [](auto&, auto& w) { return error_of(w.current_monitor()); }},
      {"primary_monitor", [](auto& s, auto&) { return error_of(s.primary_monitor()); }},
      {"request_close", [](auto&, auto& w) { return error_of(w.close()); }},
      {"create_window", [](auto& s, auto&) { return error_of(s.create_window("tray-popup", {})); }},
      {"create_menu", [](auto& s, auto&) { return error_of(s.create_menu("m", {})); }},
      {"create_tray_icon", [](auto& s, auto&) { return error_of(s.create_tray_icon({})); }},
      {"destroy_window", [](auto&, auto& w) { return error_of(w.destroy()); }},
  };
  // A successful request_close ends "main", after which main() must not be called, so the check at
  // the end of each pass stops the loop once the window is gone.
  for (const auto& [op, run] : ops) {
    t.backend().fail(op, op + " failed");
    EXPECT_EQ(run(t.shell(), main()), op + " failed") << op;
    t.backend().clear_failure(op);
    EXPECT_EQ(run(t.shell(), main()), "") << op;
    if (!t.shell().find_window("main")) break;  // the last two end "main"
  }
  // An unknown operation name throws rather than being stored, so a misspelt name cannot turn a
  // failure test into one that silently passes.
  EXPECT_THROW(t.backend().fail("no_such_operation", "x"), std::invalid_argument);
}

// The third argument limits the failure to one label. "main" is listed first and is still created,
// while the popup's failure aborts start with the "Failed to setup app: " prefix.
TEST_F(WindowsTest, FailuresCanBeLimitedToOneWindow) {
  t.backend().fail("create_window", "no web engine", "notification-popup");
  EXPECT_EQ(error_of(t.start()), "Failed to setup app: no web engine");
  EXPECT_EQ(t.backend().window_labels(), std::vector<std::string>{"main"});
}

TEST_F(WindowsTest, OperationsChangeTheRecords) {
  start();
  ASSERT_TRUE(main().minimize());
  EXPECT_TRUE(record().minimized);
  ASSERT_TRUE(main().unminimize());
  ASSERT_TRUE(main().hide());
  EXPECT_FALSE(record().visible);
  ASSERT_TRUE(main().show());
  ASSERT_TRUE(main().set_focus());
  ASSERT_TRUE(main().set_title("(3) Quorvella"));
  ASSERT_TRUE(main().set_position({1544, 916}));
  ASSERT_TRUE(main().set_always_on_top(true));
  // 32*32*4 = 4096 bytes, four per pixel, which matches the stated width and height.
  const RgbaImage badge{std::vector<uint8_t>(32 * 32 * 4, 9), 32, 32};
  ASSERT_TRUE(main().set_overlay_icon(badge));
  ASSERT_TRUE(main().request_user_attention(UserAttention::Informational));
  ASSERT_TRUE(main().eval_script("init()"));
  // This toggle maximizes the window; the second toggle further down flips it back, so
  // toggle_maximize reads the current state.
  ASSERT_TRUE(main().toggle_maximize());
  auto r = record();
  EXPECT_TRUE(r.visible && r.focused && !r.minimized && r.maximized && r.always_on_top);
  EXPECT_EQ(r.title, "(3) Quorvella");
  EXPECT_EQ(r.position, (PhysicalPosition{1544, 916}));
  EXPECT_EQ(r.overlay_icon, badge);
  EXPECT_EQ(r.attention_requests, std::vector<std::optional<UserAttention>>{UserAttention::Informational});
  EXPECT_EQ(r.evaluated_scripts, std::vector<std::string>{"init()"});
  // Focusing "main" leaves the popup unfocused, since only one window holds focus.
  EXPECT_FALSE(record("notification-popup").focused) << "focus moves to one window";
  ASSERT_TRUE(main().toggle_maximize());
  EXPECT_FALSE(record().maximized);
  ASSERT_TRUE(main().set_overlay_icon(std::nullopt));
  EXPECT_FALSE(record().overlay_icon);
  // Three bytes against the 4096 that a 32x32 image needs, so the icon is rejected with a text
  // rather than stored.
  EXPECT_EQ(error_of(main().set_overlay_icon(RgbaImage{{1, 2, 3}, 32, 32})),
            "overlay icon: pixel buffer does not match its size");
}

// With a single monitor at scale 2.0, the popup's 360x96 inner size becomes 720x192 physical
// pixels.
TEST_F(WindowsTest, WindowsAreMadeFromTheirOptionsAndTheMonitorsScale) {
  t.backend().set_monitors({Monitor{"DP-1", {0, 0}, {3840, 2160}, 2.0}});
  start();
  auto popup = record("notification-popup");
  EXPECT_EQ(popup.size, (PhysicalSize{720, 192}));
  EXPECT_FALSE(popup.visible);
  EXPECT_FALSE(popup.focused);
  WindowOptions centred;
  centred.inner_size = {300, 188};
  centred.centered = true;
  ASSERT_TRUE(t.shell().create_window("tray-popup", centred));
  // The centred window is 300x188 logical, so 600x376 physical: (3840-600)/2 = 1620 and
  // (2160-376)/2 = 892.
  EXPECT_EQ(record("tray-popup").position, (PhysicalPosition{1620, 892}));
  // Labels must be unique and limited to the listed characters; neither refused call adds to the
  // backend's window list checked below.
  EXPECT_EQ(error_of(t.shell().create_window("tray-popup", {})), "a window with label \"tray-popup\" already exists");
  EXPECT_EQ(error_of(t.shell().create_window("two words", {})),
            "invalid window label \"two words\": only alphanumeric characters, `-`, `/`, `:` and `_` are allowed");
  EXPECT_EQ(t.backend().window_labels(), (std::vector<std::string>{"main", "notification-popup", "tray-popup"}));
}

// A page close command and a user close both raise CloseRequested through the same handler.
// prevent_close keeps the window alive, and the handler hides it instead, which is why it ends up
// invisible.
TEST_F(WindowsTest, HandlersMayCancelACloseRequest) {
  start();
  std::vector<std::string> events;
  main().watch_window_events([&](const WindowEvent& e) {
    events.push_back(e.kind() == WindowEvent::Kind::CloseRequested ? "close" : "other");
    e.prevent_close();
    (void)t.shell().find_window("main")->hide();
  });
  // The page command answers null even though the close was cancelled.
  EXPECT_EQ(answer_of(t.invoke("main", "plugin:window|close")), "null");
  t.backend().user_close("main");
  EXPECT_EQ(events, (std::vector<std::string>{"close", "close"}));
  EXPECT_TRUE(t.shell().find_window("main"));
  EXPECT_FALSE(record().visible);
}

// Without prevent_close, CloseRequested is followed by Destroyed. A Window handle held from before
// still exists, but every later call on it fails with "not found".
TEST_F(WindowsTest, AnUncancelledCloseEndsTheWindow) {
  start();
  std::vector<WindowEvent::Kind> events;
  Window popup = *t.shell().find_window("notification-popup");
  popup.watch_window_events([&](const WindowEvent& e) { events.push_back(e.kind()); });
  ASSERT_TRUE(popup.close());
  EXPECT_EQ(events, (std::vector{WindowEvent::Kind::CloseRequested, WindowEvent::Kind::Destroyed}));
  EXPECT_FALSE(t.shell().find_window("notification-popup"));
  EXPECT_EQ(t.backend().destroyed_windows(), std::vector<std::string>{"notification-popup"});
  EXPECT_EQ(error_of(popup.show()), "window \"notification-popup\" not found");
}

// Each worker call is queued for the main thread and blocks until the test's pump runs it. The
// workers therefore only finish inside pump_until, and their effects are visible as soon as their
// futures are ready.
TEST_F(WindowsTest, OperationsFromOtherThreadsRunOnTheMainThreadAndWait) {
  start();
  auto destroyed = std::async(std::launch::async, [w = main()] { return error_of(w.destroy()); });
  auto titled = std::async(std::launch::async, [w = *t.shell().find_window("notification-popup")] {
    return error_of(w.set_title("from a worker"));
  });
  ASSERT_TRUE(t.pump_until([&] {
    return destroyed.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           titled.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(destroyed.get(), "");
  EXPECT_EQ(titled.get(), "");
  EXPECT_FALSE(t.shell().find_window("main"));
  EXPECT_EQ(record("notification-popup").title, "from a worker");
  // Work queued when the loop ends is dropped; its caller hears so instead of waiting for ever.
  auto queued =
      std::async(std::launch::async, [w = *t.shell().find_window("notification-popup")] { return error_of(w.show()); });
  while (t.backend().pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t.backend().end_loop();
  // The dropped call is answered with an error instead of leaving its worker blocked.
  EXPECT_EQ(queued.get(), "the event loop is not running");
  // The popup started hidden and the dropped show never ran.
  EXPECT_FALSE(record("notification-popup").visible);
  // Once the loop has ended, new calls from other threads are refused straight away with the same
  // text.
  EXPECT_EQ(
      std::async(std::launch::async, [w = *t.shell().find_window("notification-popup")] { return error_of(w.show()); })
          .get(),
      "the event loop is not running");
}

TEST_F(WindowsTest, WindowCommandsActOnTheCallingWindowUnlessTheyNameOne) {
  // Two monitors, with the second (B, scale 1.25) given as primary.
  t.backend().set_monitors({Monitor{"A", {0, 0}, {1920, 1080}, 1.0}, Monitor{"B", {1920, 0}, {1280, 1024}, 1.25}}, 1);
  start();
  struct Case {
    std::string caller;
    std::string command;
    Json args;
    std::string answer;
  };
  // Without a "label" argument a command acts on its caller; with one, it acts on the named
  // window. "main"'s 800x600 inner size at B's 1.25 becomes 1000x750, and the popup's 360x96
  // becomes 450x120. The point (-1,10) lies outside both monitors, so null is the answer. Toggling
  // maximize on the non-resizable popup leaves it unmaximized, while on "main" it maximizes. A
  // command this plugin does not know answers "not found".
  const Case cases[] = {
      {"main", "inner_size", Json::object(), R"({"width":1000,"height":750})"},  // the primary's scale
      {"main", "inner_size", Json{{"label", "notification-popup"}}, R"({"width":450,"height":120})"},
      {"main", "is_resizable", Json{{"label", "notification-popup"}}, "false"},
      {"main", "is_visible", Json::object(), "true"},
      {"main", "title", Json{{"label", "nowhere"}}, R"(error: window "nowhere" not found)"},
      {"main", "title", Json{{"label", 5}}, R"(error: command title: argument "label" must be a string or null)"},
      {"main", "theme", Json::object(), R"("light")"},
      {"main", "get_all_windows", Json::object(), R"(["main","notification-popup"])"},
      {"main", "primary_monitor", Json::object(),
       R"({"name":"B","position":{"x":1920,"y":0},"size":{"width":1280,"height":1024},"scaleFactor":1.25})"},
      {"main", "monitor_from_point", Json{{"x", 10}, {"y", 10}},
       R"({"name":"A","position":{"x":0,"y":0},"size":{"width":1920,"height":1080},"scaleFactor":1.0})"},
      {"main", "monitor_from_point", Json{{"x", -1}, {"y", 10}}, "null"},
      {"main", "monitor_from_point", Json{{"x", "1"}},
       R"(error: command monitor_from_point: argument "x" must be a number)"},
      {"main", "activity_name", Json::object(), "null"},
      {"main", "webview_size", Json::object(), "error: Command webview_size not found"},
      {"notification-popup", "internal_toggle_maximize", Json::object(), "null"},
      {"notification-popup", "is_maximized", Json::object(), "false"},  // not resizable: unchanged
      {"main", "internal_toggle_maximize", Json::object(), "null"},
      {"main", "is_maximized", Json::object(), "true"},
      {"main", "minimize", Json{{"label", "notification-popup"}}, "null"},
      {"main", "is_minimized", Json{{"label", "notification-popup"}}, "true"},
      {"main", "start_dragging", Json::object(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_of(t.invoke(c.caller, "plugin:window|" + c.command, c.args)), c.answer)
        << c.caller << " " << c.command << " " << c.args.dump();
  }
  // Only the final start_dragging case reached "main"'s record.
  EXPECT_EQ(record().drag_starts, 1);
}

// With no monitors, primary_monitor is a successful Result holding nullopt, not an error; the page
// commands answer null or an empty list.
TEST_F(WindowsTest, WithoutMonitorsThereIsNoPrimaryMonitor) {
  t.backend().set_monitors({});
  start();
  EXPECT_EQ(t.shell().primary_monitor(), Result<std::optional<Monitor>>(std::nullopt));
  EXPECT_EQ(answer_of(t.invoke("main", "plugin:window|primary_monitor")), "null");
  EXPECT_EQ(answer_of(t.invoke("main", "plugin:window|available_monitors")), "[]");
  EXPECT_EQ(answer_of(t.invoke("main", "plugin:window|current_monitor")), "null");
}

// Answers are compared as compact JSON text. resources|close without an integer "rid" fails
// argument checking, and a well-formed but unknown id fails with its own text.
TEST_F(WindowsTest, WebviewAndAppCommands) {
  start();
  const std::pair<std::string, std::string> cases[] = {
      {"plugin:webview|get_all_webviews",
       R"([{"label":"main","windowLabel":"main"},{"label":"notification-popup","windowLabel":"notification-popup"}])"},
      {"plugin:webview|webview_size", R"({"width":800,"height":600})"},
      {"plugin:webview|webview_position", R"({"x":0,"y":0})"},
      {"plugin:app|name", R"("Quorvella")"},
      {"plugin:app|identifier", R"("org.quorvella.test")"},
      {"plugin:app|shell_version", R"("1.0.0")"},
      {"plugin:app|bundle_type", "null"},
      {"plugin:app|supports_multiple_windows", "true"},
      {"plugin:app|app_show", "error: Command app_show not found"},
      {"plugin:resources|close", R"(error: command close: argument "rid" must be a non-negative integer)"},
  };
  for (const auto& [key, answer] : cases) EXPECT_EQ(answer_of(t.invoke("main", key)), answer) << key;
  EXPECT_EQ(answer_of(t.invoke("main", "plugin:resources|close", Json{{"rid", 3}})), "error: resource id 3 is invalid");
}

TEST_F(WindowsTest, PermissionRequestsReachTheHandlersAddedThroughTheWebView) {
  start();
  std::vector<std::string> seen;
  ASSERT_TRUE(main().with_native_webview([&](NativeWebView& view) {
    // The headless web view has no native object behind it.
    EXPECT_EQ(view.raw(), nullptr);
    ASSERT_TRUE(view.add_permission_requested([&](PermissionRequest& request) {
      seen.push_back(*request.uri() + " " + std::to_string(*request.kind()));
      if (*request.kind() == permission_kind::kMicrophone) (void)request.set_state(PermissionState::Allow);
      if (*request.kind() == permission_kind::kGeolocation) (void)request.set_state(PermissionState::Deny);
    }));
  }));
  // Adding a handler increments the window's handler count in its record.
  EXPECT_EQ(record().permission_handlers, 1u);
  EXPECT_EQ(t.backend().request_permission("main", "https://quorvella.ru/chat", 1), PermissionState::Allow);
  EXPECT_EQ(t.backend().request_permission("main", "https://quorvella.ru/chat", 3), PermissionState::Deny);
  // A request whose kind the handler leaves unset answers Default.
  EXPECT_EQ(t.backend().request_permission("main", "https://quorvella.ru/chat", 6), PermissionState::Default);
  // The popup has no handler, so the request answers Default without calling anything; that is why
  // seen ends with three entries, not four.
  EXPECT_EQ(t.backend().request_permission("notification-popup", "x", 1), PermissionState::Default);
  EXPECT_EQ(seen.size(), 3u);
  // When set_state fails, the request falls back to Default even though the handler chose Allow.
  t.backend().fail("permission_set_state", "engine refused");
  EXPECT_EQ(t.backend().request_permission("main", "https://quorvella.ru/chat", 1), PermissionState::Default);
  t.backend().fail("add_permission_requested", "no engine");
  (void)main().with_native_webview([](NativeWebView& view) {
    // A failure to add a handler comes back through the returned Result.
    EXPECT_EQ(error_of(view.add_permission_requested([](PermissionRequest&) {})), "no engine");
  });
}

// The first tray gets the id "tray-1". A tray event reaches only its own icon's handler, while a
// menu event reaches the on_menu_event of every tray in creation order, so "menu quit" comes
// before "second quit".
TEST_F(WindowsTest, TrayAndMenuEventsReachTheirHandlers) {
  start();
  std::vector<std::string> seen;
  auto open = t.shell().create_menu_item({"open", "Открыть", true, std::nullopt});
  auto quit = t.shell().create_menu_item({"quit", "Выход", true, std::nullopt});
  auto menu = t.shell().create_menu("tray", {*open, *quit});
  ASSERT_TRUE(menu);
  TrayIconSpec spec;
  spec.tooltip = "Quorvella";
  spec.menu = *menu;
  spec.menu_on_left_click = false;
  spec.on_menu_event = [&](const ShellHandle&, const MenuEvent& e) { seen.push_back("menu " + e.id); };
  spec.on_tray_icon_event = [&](const TrayIcon& icon, const TrayIconEvent& e) {
    // Casting the button to int makes MouseButton::Right print as 1 in the expected strings.
    seen.push_back("tray " + icon.id() + " " + std::to_string(int(e.button)));
  };
  auto tray = t.shell().create_tray_icon(spec);
  ASSERT_TRUE(tray);
  TrayIconSpec second;
  second.on_menu_event = [&](const ShellHandle&, const MenuEvent& e) { seen.push_back("second " + e.id); };
  ASSERT_TRUE(t.shell().create_tray_icon(second));

  TrayIconEvent click;
  click.button = MouseButton::Right;
  t.backend().tray_event(tray->id(), click);
  t.backend().menu_event("quit");
  EXPECT_EQ(seen, (std::vector<std::string>{"tray tray-1 1", "menu quit", "second quit"}));

  // The backend records one menu holding both items in the order given.
  ASSERT_EQ(t.backend().menus().size(), 1u);
  EXPECT_EQ(t.backend().menus()[0].items.size(), 2u);
  EXPECT_EQ(t.backend().menus()[0].items[1].second.text, "Выход");
  ASSERT_EQ(t.backend().trays().size(), 2u);
  EXPECT_EQ(t.backend().trays()[0].tooltip, "Quorvella");
  EXPECT_FALSE(t.backend().trays()[0].menu_on_left_click);
  // A MenuItem whose handle is unknown to the shell is refused by its id.
  EXPECT_EQ(error_of(t.shell().create_menu("bad", {MenuItem{"ghost", 999}})), "menu item \"ghost\" not found");
  spec.id = tray->id();
  // Reusing an existing tray id is refused, so ids stay unique.
  EXPECT_EQ(error_of(t.shell().create_tray_icon(spec)), "a tray icon with id \"tray-1\" already exists");
}

}  // namespace
}  // namespace qv::webshell
