// Events: host listeners at once on the emitting thread, pages only when they listen.
#include "shell_fixture.h"

#include "platform/webshell/page_event_queue.h"
#include "platform/webshell/page_limits.h"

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
  // A page's call as the extension hands it over, written the way the page script writes it.
  std::shared_ptr<headless::CallRecord> page_call(const std::string& label, const std::string& command,
                                                  const std::string& args) {
    return t.backend().call_text(
        label, R"({"id":1,"key":")" + t.bridge_key() + R"(","cmd":")" + command + R"(","args":)" + args + "}");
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
  t.backend().fail("page_events_waiting", "page gone", "main");
  ASSERT_TRUE(t.shell().emit_event("a", 1));
  t.pump();
  EXPECT_TRUE(received("main").empty());
  EXPECT_EQ(received("tray-popup").size(), 1u);
}

// Events go to a page at once; what comes while it is still busy with those (a batch in flight)
// goes in one batch once it is done, in emit order, events sent first ahead of the others.
TEST_F(EventsTest, EventsGoAtOnceAndWhatComesMeanwhileGoesInOneBatchFirstOnesAhead) {
  listen("main", "a", 1);
  listen("main", "ptt", 2);
  ASSERT_TRUE(t.shell().emit_event("a", 0));
  t.pump();
  EXPECT_EQ(t.backend().delivered_batches("main"), std::vector<std::string>{R"(["a",0])"});
  t.backend().hold_page_events("main", true);
  ASSERT_TRUE(t.shell().emit_event("a", 1));
  ASSERT_TRUE(t.shell().emit_event("ptt", true, {.first = true}));
  ASSERT_TRUE(t.shell().emit_event("a", 2));
  ASSERT_TRUE(t.shell().emit_event("ptt", false, {.first = true}));
  t.pump();
  EXPECT_EQ(t.backend().delivered_batches("main").size(), 1u);
  t.backend().hold_page_events("main", false);
  EXPECT_EQ(t.backend().delivered_batches("main").back(), R"(["ptt",true,"ptt",false,"a",1,"a",2])");

  // From other threads too: the word for an event sent first overtakes the main thread's other
  // work, and the batch it takes carries it first.
  std::thread([&] {
    ASSERT_TRUE(t.shell().emit_event("a", 3));
    ASSERT_TRUE(t.shell().emit_event("ptt", true, {.first = true}));
  }).join();
  t.pump();
  EXPECT_EQ(t.backend().delivered_batches("main").back(), R"(["ptt",true,"a",3])");
}

// A state sent directly reaches a listening page that has a lane at once from the emitting thread,
// without the main thread; a page without a lane gets it the main way. A newer state never
// overtakes an older one still waiting there, and the core's own decisions (who listens, page
// resets) hold for the lane too.
TEST_F(EventsTest, DirectStatesTakeThePagesLaneWhereItHasOneNeverOvertakingAnOlderState) {
  constexpr EmitOptions kDirect{.first = true, .direct = true};
  listen("main", "ptt", 1);
  listen("notification-popup", "ptt", 2);
  listen("main", "a", 3);
  t.backend().set_direct_lane("main", true);
  auto from_worker = [&](auto emit) { std::thread([&] { ASSERT_TRUE(emit()); }).join(); };

  from_worker([&] { return t.shell().emit_event("ptt", true, kDirect); });
  from_worker([&] { return t.shell().emit_event("a", 1); });
  EXPECT_EQ(t.backend().delivered_batches("main"), std::vector<std::string>{R"(["ptt",true])"}) << "before any pump";
  EXPECT_TRUE(received("notification-popup").empty()) << "no lane: the main way";
  EXPECT_TRUE(received("tray-popup").empty()) << "does not listen";
  t.pump();
  EXPECT_EQ(received("notification-popup"), std::vector<std::string>{"ptt true"});
  EXPECT_EQ(received("main"), (std::vector<std::string>{"ptt true", "a 1"}));

  // Without its lane the page gets states the main way; while an older one still waits there,
  // a newer one waits behind it even once the lane is back.
  t.backend().set_direct_lane("main", false);
  t.backend().hold_page_events("main", true);
  from_worker([&] { return t.shell().emit_event("ptt", false, kDirect); });
  t.backend().set_direct_lane("main", true);
  from_worker([&] { return t.shell().emit_event("ptt", true, kDirect); });
  t.pump();
  EXPECT_EQ(received("main").size(), 2u);
  t.backend().hold_page_events("main", false);
  EXPECT_EQ(t.backend().delivered_batches("main").back(), R"(["ptt",false,"ptt",true])");
  from_worker([&] { return t.shell().emit_event("ptt", false, kDirect); });
  EXPECT_EQ(t.backend().delivered_batches("main").back(), R"(["ptt",false])") << "the lane again";

  // A new document has not subscribed: nothing goes to it, by the lane or otherwise.
  t.backend().page_navigated("main", "https://quorvella.ru/again");
  const size_t before = received("main").size();
  from_worker([&] { return t.shell().emit_event("ptt", true, kDirect); });
  t.pump();
  EXPECT_EQ(received("main").size(), before);
}

// What waits for a busy page is bounded: past the bound the oldest events go (those sent first
// last), the newest always stays.
TEST_F(EventsTest, EventsWaitingForABusyPageAreBoundedTheOldestDropped) {
  listen("main", "frame", 1);
  listen("main", "ptt", 2);
  t.backend().hold_page_events("main", true);
  ASSERT_TRUE(t.shell().emit_event("ptt", true, {.first = true}));
  const std::string picture(1 << 20, 'x');
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(t.shell().emit_event("frame", Json{{"i", i}, {"data", picture}}));
  t.pump();
  t.backend().hold_page_events("main", false);
  const auto events = t.backend().delivered_events("main");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().name, "ptt");
  EXPECT_EQ(events.back().payload["i"], 39);
  for (size_t k = 2; k < events.size(); ++k)
    EXPECT_EQ(events[k].payload["i"], events[k - 1].payload["i"].get<int>() + 1);
  // They go in runs of at most a megabyte (a larger event alone, as each frame here), so that the
  // page's answers never wait behind more.
  const auto runs = t.backend().delivered_batches("main");
  EXPECT_EQ(runs.size(), events.size());
  size_t sent = 0;
  for (const auto& run : runs) sent += run.size();
  EXPECT_LE(sent, limits::kPendingEventBytesPerPage + 64);

  PageEventQueue queue(100);
  auto item = [](size_t size, char c) { return std::make_shared<const std::string>(size, c); };
  EXPECT_EQ(queue.push(item(60, 'f'), true), 0u);
  EXPECT_EQ(queue.push(item(50, 'a'), false), 1u) << "the one sent first goes when nothing else can";
  EXPECT_EQ(queue.push(item(30, 'b'), false), 0u);
  EXPECT_EQ(queue.push(item(150, 'c'), false), 2u) << "the newest stays, even alone past the bound";
  EXPECT_EQ(queue.bytes(), 150u);
  EXPECT_EQ(queue.take().size(), 1u);
  EXPECT_TRUE(queue.empty());
}

// A page's payload reaches pages exactly as the page wrote it; host listeners get its value, built
// only for them and within the budget of a call's arguments.
TEST_F(EventsTest, APagesPayloadReachesPagesAsItWroteItAndHostListenersAsAValue) {
  listen("main", "hello", 1);
  listen("main", "bulk", 2);
  std::vector<std::string> host;
  t.shell().listen_event("hello", [&](const Event& e) { host.push_back(e.payload.dump()); });
  EXPECT_EQ(
      answer_of(page_call("tray-popup", "plugin:event|emit", R"({"event":"hello","payload":{"n":1.50, "s" : "xA"}})")),
      "null");
  t.pump();
  EXPECT_EQ(t.backend().delivered_batches("main").back(), R"(["hello",{"n":1.50, "s" : "xA"}])");
  EXPECT_EQ(host, std::vector<std::string>{R"({"n":1.5,"s":"xA"})"});

  std::string tiny_values = "[[]";
  for (int i = 1; i < 500'000; ++i) tiny_values += ",[]";
  tiny_values += "]";
  const std::string args = R"({"event":"bulk","payload":)" + tiny_values + "}";
  EXPECT_EQ(answer_of(page_call("main", "plugin:event|emit", args)), "null") << "no tree for pages";
  t.shell().listen_event("bulk", [&](const Event&) { host.push_back("bulk"); });
  EXPECT_TRUE(answer_of(page_call("main", "plugin:event|emit", args)).starts_with("error: the call's arguments would"));
  t.pump();
  EXPECT_EQ(t.backend().delivered_events("main").back().payload.size(), 500'000u);
  EXPECT_EQ(t.backend().delivered_batches("main").size(), 2u) << "the refused emit went nowhere";
  EXPECT_EQ(host.size(), 1u);
}

// The program's payload written as JSON text goes to pages as it is; a text that is not one JSON
// value goes nowhere.
TEST_F(EventsTest, AProgramsJsonTextGoesToPagesAsItIsOnceChecked) {
  listen("main", "frame", 1);
  std::vector<std::string> host;
  const ListenerId heard = t.shell().listen_event("frame", [&](const Event& e) { host.push_back(e.payload.dump()); });
  EventText frame("frame", 64);
  frame.payload() += R"({"width":2,"jpegBase64":"QUJD"})";
  ASSERT_TRUE(t.shell().emit_event(std::move(frame)));
  t.pump();
  EXPECT_EQ(t.backend().delivered_batches("main"),
            std::vector<std::string>{R"(["frame",{"width":2,"jpegBase64":"QUJD"}])"});
  EXPECT_EQ(host, std::vector<std::string>{R"({"width":2,"jpegBase64":"QUJD"})"});

  for (const char* payload : {R"({"width":)", "1,2", ""}) {
    EventText bad("frame");
    bad.payload() += payload;
    EXPECT_TRUE(testing::error_of(t.shell().emit_event(std::move(bad))).starts_with("the payload of event \"frame\""))
        << payload;
  }
  t.shell().unlisten_event(heard);
  EventText unheard("frame");
  unheard.payload() += "[1] 2";
  EXPECT_TRUE(testing::error_of(t.shell().emit_event(std::move(unheard))).starts_with("the payload of event"));
  EXPECT_EQ(testing::error_of(t.shell().emit_event(EventText("bad name"))), invalid_event_name("bad name"));
  t.pump();
  EXPECT_EQ(t.backend().delivered_batches("main").size(), 1u);
  EXPECT_EQ(host.size(), 1u);
}

TEST_F(EventsTest, EmitAfterTheLoopEndedFailsButHostListenersStillRun) {
  int host = 0;
  t.shell().listen_event("a", [&](const Event&) { ++host; });
  listen("main", "a", 1);
  t.backend().end_loop();
  std::thread([&] {
    EXPECT_EQ(testing::error_of(t.shell().emit_event("a", 1)), "the event loop is not running");
  }).join();
  EXPECT_EQ(host, 1);
}

}  // namespace
}  // namespace qv::webshell
