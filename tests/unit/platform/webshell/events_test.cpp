// Events: host listeners at once on the emitting thread, pages only when they listen.
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::webshell {
namespace {

using headless::TestShell;
using testing::answer_of;
using testing::configured;

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto label : {"main", "notification-popup", "tray-popup"}) t.context().windows.push_back(configured(label));
    ASSERT_TRUE(t.start());
  }
  void listen(const std::string& label, const std::string& event, uint64_t id) {
    ASSERT_EQ(answer_of(t.invoke(label, "plugin:event|listen", Json{{"event", event}, {"handler", id}})),
              std::to_string(id));
  }
  std::vector<std::string> received(const std::string& label) {
    std::vector<std::string> out;
    for (const auto& e : t.backend().delivered_events(label)) out.push_back(e.name + " " + e.payload.dump());
    return out;
  }

  TestShell t;
};

TEST_F(EventsTest, HostListenersRunAtOnceOnTheEmittingThread) {
  std::vector<std::pair<std::string, std::thread::id>> seen;
  const ListenerId id = t.shell().listen_event(
      "desktop-ptt-state", [&](const Event& e) { seen.emplace_back(e.payload.dump(), std::this_thread::get_id()); });
  t.shell().listen_event("other", [&](const Event&) { seen.emplace_back("other", std::this_thread::get_id()); });
  std::thread::id worker;
  std::thread([&] {
    worker = std::this_thread::get_id();
    ASSERT_TRUE(t.shell().emit_event("desktop-ptt-state", Json{{"pressed", true}}));
  }).join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::pair(std::string(R"({"pressed":true})"), worker));
  t.shell().unlisten_event(id);
  ASSERT_TRUE(t.shell().emit_event("desktop-ptt-state", nullptr));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(EventsTest, PagesGetAnEventOnTheMainThreadOnlyWhenTheyListen) {
  listen("main", "desktop-notification", 1);
  listen("main", "desktop-notification", 2);  // two handlers in one page: one delivery
  listen("tray-popup", "other", 3);
  std::thread([&] { ASSERT_TRUE(t.shell().emit_event("desktop-notification", Json{{"title", "t"}})); }).join();
  EXPECT_TRUE(received("main").empty()) << "delivered on the main thread only";
  t.pump();
  EXPECT_EQ(received("main"), std::vector<std::string>{R"(desktop-notification {"title":"t"})"});
  EXPECT_TRUE(received("notification-popup").empty());
  EXPECT_TRUE(received("tray-popup").empty());
}

TEST_F(EventsTest, WithImmediatePostingPagesGetEventsWithoutPumping) {
  listen("main", "desktop-capture-frame", 1);
  t.backend().set_immediate_post(true);
  std::thread([&] { ASSERT_TRUE(t.shell().emit_event("desktop-capture-frame", Json{{"seq", 1}})); }).join();
  EXPECT_EQ(received("main"), std::vector<std::string>{R"(desktop-capture-frame {"seq":1})"});
}

TEST_F(EventsTest, UnlistenNavigationAndReloadEndAPagesSubscriptions) {
  listen("main", "a", 1);
  listen("main", "a", 2);
  listen("notification-popup", "a", 3);
  ASSERT_EQ(answer_of(t.invoke("main", "plugin:event|unlisten", Json{{"event", "a"}, {"eventId", 1}})), "null");
  ASSERT_TRUE(t.shell().emit_event("a", 1));
  t.pump();
  EXPECT_EQ(received("main").size(), 1u) << "handler 2 still listens";

  ASSERT_TRUE(t.shell().find_window("main")->navigate("https://quorvella.ru/other"));
  t.backend().page_navigated("notification-popup", "https://quorvella.ru/again");
  ASSERT_TRUE(t.shell().emit_event("a", 2));
  t.pump();
  EXPECT_EQ(received("main").size(), 1u);
  EXPECT_EQ(received("notification-popup").size(), 1u);
}

TEST_F(EventsTest, PagesEmitToEveryoneOrToOneWindow) {
  std::vector<std::string> host;
  t.shell().listen_event("hello", [&](const Event& e) { host.push_back(e.payload.dump()); });
  listen("main", "hello", 1);
  listen("tray-popup", "hello", 2);
  EXPECT_EQ(answer_of(t.invoke("tray-popup", "plugin:event|emit", Json{{"event", "hello"}, {"payload", {1, 2}}})),
            "null");
  EXPECT_EQ(answer_of(t.invoke("main", "plugin:event|emit_to", Json{{"target", "tray-popup"}, {"event", "hello"}})),
            "null");
  t.pump();
  EXPECT_EQ(host, (std::vector<std::string>{"[1,2]", "null"}));
  EXPECT_EQ(received("main"), std::vector<std::string>{"hello [1,2]"});
  EXPECT_EQ(received("tray-popup"), (std::vector<std::string>{"hello [1,2]", "hello null"}));
}

TEST_F(EventsTest, BadEventArgumentsAreRejected) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"listen", Json{{"handler", 1}}, "command listen: argument \"event\" must be a string"},
      {"listen", Json{{"event", "a"}}, "command listen: argument \"handler\" must be a non-negative integer"},
      {"listen", Json{{"event", "a"}, {"handler", -1}},
       "command listen: argument \"handler\" must be a non-negative integer"},
      {"listen", Json{{"event", "no spaces"}, {"handler", 1}},
       "invalid event name \"no spaces\": only alphanumeric characters, `-`, `/`, `:` and `_` are allowed"},
      {"emit", Json{{"event", ""}},
       "invalid event name \"\": only alphanumeric characters, `-`, `/`, `:` and `_` are allowed"},
      {"emit_to", Json{{"event", "a"}}, "command emit_to: argument \"target\" must be a window label"},
      {"unlisten", Json{{"event", "a"}}, "command unlisten: argument \"eventId\" must be a non-negative integer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_of(t.invoke("main", "plugin:event|" + c.command, c.args)), "error: " + c.error)
        << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(testing::error_of(t.shell().emit_event("bad name", nullptr)),
            "invalid event name \"bad name\": only alphanumeric characters, `-`, `/`, `:` and `_` are allowed");
}

TEST_F(EventsTest, ADroppedPageDeliveryLeavesTheOthersTheirs) {
  listen("main", "a", 1);
  listen("tray-popup", "a", 2);
  t.backend().fail("deliver_to_page", "page gone", "main");
  ASSERT_TRUE(t.shell().emit_event("a", 1));
  t.pump();
  EXPECT_TRUE(received("main").empty());
  EXPECT_EQ(received("tray-popup").size(), 1u);
}

TEST_F(EventsTest, EmitAfterTheLoopEndedFailsButHostListenersStillRun) {
  int host = 0;
  t.shell().listen_event("a", [&](const Event&) { ++host; });
  listen("main", "a", 1);
  t.backend().end_loop();
  EXPECT_EQ(testing::error_of(t.shell().emit_event("a", 1)), "the event loop is not running");
  EXPECT_EQ(host, 1);
}

}  // namespace
}  // namespace qv::webshell
