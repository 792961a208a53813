// The bridge: the per-run key, admission before any handler, dispatch and argument forms.
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::webshell {
namespace {

using headless::PageCallSpec;
using headless::TestShell;
using testing::answer_of;
using testing::configured;

// Two windows are set up with different page URLs. admit records each query as "key label url",
// refuses keys that start with "refused" and grants the rest with the string "grant". The handler
// records each command and picks its behaviour from the command name.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.context().windows.push_back(configured("main"));
    t.context().windows.push_back(configured("notification-popup", "qvapp://localhost/index.html"));
    // The value returned on success is what the handler later reads back through call.grants().
    t.context().admit = [this](const AdmissionQuery& q) -> Result<std::any> {
      admitted.push_back(std::string(q.key) + " " + std::string(q.window_label) + " " + std::string(q.page_url));
      if (q.key.starts_with("refused")) return std::unexpected("Command " + std::string(q.key) + " not allowed by ACL");
      return std::any(std::string("grant"));
    };
    // Returning false means the command was declined; returning true without an answer means it
    // was dropped. The bridge answers both itself.
    t.builder().invoke_handler([this](PageInvocation call) {
      handled.push_back(call.command());
      if (call.command() == "declined") return false;
      if (call.command() == "dropped") return true;  // taken, then released unanswered
      if (call.command() == "throws") throw std::runtime_error("boom");
      if (call.command() == "later") {
        // The shell handle is taken before the call is moved into shared ownership, since call
        // cannot be used after the move.
        const ShellHandle shell = call.shell();
        auto held = std::make_shared<PageInvocation>(std::move(call));
        // If the task cannot be spawned, the call is rejected at once, so it is still answered
        // exactly once.
        if (auto taken = shell.spawn_task([held] { held->resolve(42); }); !taken) held->reject(taken.error());
        return true;
      }
      // The echo reports the grant, whether the body was raw, and the body itself. A raw body is
      // turned into a JSON array of byte values.
      Json echo = Json::object();
      echo["grant"] = std::any_cast<std::string>(call.grants());
      echo["raw"] = call.is_raw();
      echo["body"] = call.is_raw() ? Json(std::get<RawBody>(call.body())) : std::get<Json>(call.body());
      call.resolve(echo);
      return true;
    });
  }

  // The spec keeps its default key, which is this run's key (see the last check of the next test).
  std::shared_ptr<headless::CallRecord> call(std::string command, InvokeBody body = Json::object(),
                                             std::string label = "main") {
    PageCallSpec spec;
    spec.window_label = std::move(label);
    spec.command = std::move(command);
    spec.body = std::move(body);
    return t.backend().call(std::move(spec));
  }

  TestShell t;
  std::vector<std::string> admitted;
  std::vector<std::string> handled;
};

// Both an empty key and a wrong key must be dropped before admission, so neither admitted nor
// handled grows and no answer is ever sent.
TEST_F(BridgeTest, CallsWithoutThisRunsKeyAreDroppedUnanswered) {
  ASSERT_TRUE(t.start());
  for (const std::optional<std::string>& key : {std::optional<std::string>(""), std::optional<std::string>("0123")}) {
    PageCallSpec spec;
    spec.command = "echo";
    spec.key = key;
    auto answer = t.backend().call(spec);
    EXPECT_FALSE(answer->answered());
    EXPECT_EQ(answer->answers(), 0);
  }
  EXPECT_TRUE(admitted.empty());
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(call("echo")->answered());  // the default spec carries the right key
}

// The key is 64 characters and differs between two shells. Every placeholder in a script is
// replaced, and a script without one is left as it is.
TEST_F(BridgeTest, TheKeyIsRandomPerRunAndFilledIntoThePageScripts) {
  t.context().page_scripts = {"var k = '__QUORVELLA_BRIDGE_KEY__'; var again = '__QUORVELLA_BRIDGE_KEY__';", "plain"};
  ASSERT_TRUE(t.start());
  TestShell other;
  ASSERT_TRUE(other.start());
  const auto& key = t.bridge_key();
  EXPECT_EQ(key.size(), 64u);
  EXPECT_NE(key, other.bridge_key());
  const auto& scripts = t.page_scripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], "var k = '" + key + "'; var again = '" + key + "';");
  EXPECT_EQ(scripts[1], "plain");
}

// A refused call gets the ACL message as its error, and the handler never runs. The refused shell
// command for the window area never reaches the window, so drag_starts stays 0. The third entry
// shows admission received the popup's configured URL.
TEST_F(BridgeTest, AdmissionDecidesBeforeAnyHandlerWithTheEnginesUrl) {
  ASSERT_TRUE(t.start());
  auto refused = call("refused_cmd");
  EXPECT_EQ(answer_of(refused), "error: Command refused_cmd not allowed by ACL");
  auto refused_area = call("refused:plugin:window|minimize");
  EXPECT_FALSE(refused_area->json());
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(t.backend().window("main")->drag_starts, 0);

  // The URL comes from the engine, never the message, and reaches admission as it came.
  call("echo", Json::object(), "notification-popup");
  // The three entries are the two refused calls followed by the echo.
  ASSERT_EQ(admitted.size(), 3u);
  EXPECT_EQ(admitted[0], "refused_cmd main https://quorvella.ru/chat?desktop=1");
  EXPECT_EQ(admitted[2], "echo notification-popup qvapp://localhost/index.html");
}

// With no admission function, the same refusal text comes back and no handler runs.
TEST_F(BridgeTest, WithoutAdmissionRulesEveryCallIsRefused) {
  t.context().admit = nullptr;
  ASSERT_TRUE(t.start());
  EXPECT_EQ(answer_of(call("echo")), "error: Command echo not allowed by ACL");
  EXPECT_TRUE(handled.empty());
}

// A JSON body comes back as an object. RawBody{0, 255, 7} comes back as the array [0,255,7] with
// raw set to true.
TEST_F(BridgeTest, OwnCommandsGetTheBodyAndTheGrants) {
  ASSERT_TRUE(t.start());
  EXPECT_EQ(answer_of(call("echo", Json{{"count", 3}})), R"({"grant":"grant","raw":false,"body":{"count":3}})");
  EXPECT_EQ(answer_of(call("echo", RawBody{0, 255, 7})), R"({"grant":"grant","raw":true,"body":[0,255,7]})");
}

// A declined call becomes "not found", an empty drop gets its own error text, and an exception's
// what() becomes the error. answers() is 1 in each case.
TEST_F(BridgeTest, EveryCallIsAnsweredExactlyOnce) {
  ASSERT_TRUE(t.start());
  struct Case {
    std::string command;
    std::string answer;
  };
  const Case cases[] = {
      {"declined", "error: Command declined not found"},
      {"dropped", "error: the command was dropped without an answer"},
      {"throws", "error: boom"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command);
    EXPECT_EQ(answer_of(answer), c.answer) << c.command;
    EXPECT_EQ(answer->answers(), 1) << c.command;
  }
}

// The task resolves on a worker thread. pump_until runs the main loop until the answer has reached
// the page.
TEST_F(BridgeTest, AnswersFromWorkerThreadsReachThePageOnTheMainThread) {
  ASSERT_TRUE(t.start());
  auto answer = call("later");
  ASSERT_TRUE(t.pump_until([&] { return answer->answered(); }));
  EXPECT_EQ(answer_of(answer), "42");
}

// Keys of the form "plugin:name|command" go to the named component or built-in area, and the
// component sees only the part after "|". Unknown names and commands get "not found", and none of
// these calls reach the fixture's handler.
TEST_F(BridgeTest, ShellCommandsGoToTheAreaOrComponentInTheirKey) {
  struct Recorder : Component {
    std::string_view name() const override { return "updater"; }
    Result<> init(const ShellHandle&, const Json*) override { return {}; }
    bool handle_command(std::string_view command, PageInvocation& call) override {
      if (command != "check") return false;
      call.resolve("checked " + call.command());
      return true;
    }
  };
  t.builder().add_component(std::make_shared<Recorder>());
  ASSERT_TRUE(t.start());
  struct Case {
    std::string key;
    std::string answer;
  };
  const Case cases[] = {
      {"plugin:updater|check", R"("checked check")"},
      {"plugin:updater|install", "error: Command install not found"},
      {"plugin:app|version", R"("0.5.5")"},
      {"plugin:webview|internal_toggle_devtools", "error: Command internal_toggle_devtools not found"},
      {"plugin:image|size", "error: command size: argument \"rid\" must be a non-negative integer"},
      {"plugin:menu|noop", "error: Command noop not found"},
      {"plugin:nobody|thing", "error: Command thing not found"},
      {"plugin:window|unminimize", "error: Command unminimize not found"},
  };
  // handled stays empty, so the fixture's handler received none of the plugin keys.
  for (const auto& c : cases) EXPECT_EQ(answer_of(call(c.key)), c.answer) << c.key;
  EXPECT_TRUE(handled.empty());
}

}  // namespace
}  // namespace qv::webshell
