// The page-command table: names, routes, argument reading and answers.
#include "src/shell/dispatcher.h"
#include "src/capture/capture.h"
#include "src/config/access/grants.h"
#include "tests/unit/src/shell/app_fixture.h"

namespace qv::testing {
namespace {

using webshell::Json;
using webshell::RawBody;

const std::string kRejectPrefix = "invalid args ";

// Counts replies so a test can check that handle_invoke left a declined call unanswered;
// abandonment is not counted.
class RecordingChannel final : public webshell::ReplyChannel {
 public:
  void reply(webshell::Result<std::string>) override { ++answers; }
  void abandoned() override {}
  int answers = 0;
};

// handle_invoke matches names byte for byte against its table and returns false for anything else
// without replying on the channel. That covers near misses in case, spacing, separator or length,
// a plugin command and the empty name.
TEST(Dispatcher, DeclinesEveryNameOutsideTheTableUnanswered) {
  for (std::string name : {"Desktop_quit", "desktop_quit ", " desktop_quit", "desktop-quit", "desktop_quiT",
                           "desktop_qui", "desktop_quitt", "plugin:window|close", ""}) {
    auto channel = std::make_shared<RecordingChannel>();
    // No shell is given, and declining needs none.
    webshell::PageInvocation call(name, Json::object(), webshell::ShellHandle(nullptr), "main", "main",
                                  "https://quorvella.ru/chat", channel);
    EXPECT_FALSE(shell::handle_invoke(std::move(call))) << name;
    EXPECT_EQ(channel->answers, 0) << name;
  }
}

// When nothing else takes a name the dispatcher declined, the shell answers the page with "Command
// ... not found".
TEST(Dispatcher, ADeclinedNameThatWasAdmittedIsNotFound) {
  webshell::headless::TestShell t;  // its admission lets every name through
  t.builder().invoke_handler(shell::handle_invoke);
  ASSERT_TRUE(t.start());
  EXPECT_EQ(t.invoke("main", "Desktop_quit")->json().error(), "Command Desktop_quit not found");
}

// In the assembled shell the access rules come first, so the same near misses get "not allowed by
// ACL" instead, and no exit is requested.
TEST_F(AppShellTest, NamesNotInTheRulesAreRefusedBeforeTheDispatcher) {
  ASSERT_TRUE(start());
  for (std::string name : {"Desktop_quit", "desktop_quit ", "desktop-quit"}) {
    EXPECT_EQ(t().invoke("main", name)->json().error(), "Command " + name + " not allowed by ACL");
  }
  EXPECT_FALSE(backend().exit_code());
}

// Grants are tied to the page's origin. Each of the app's own commands is refused to both of these
// pages, even the one that differs from the granted origin only in host name, and none of them
// ends the program.
TEST_F(AppShellTest, APageOfAnotherOriginIsRefusedEveryCommand) {
  ASSERT_TRUE(start());
  for (auto command : config::kOwnCommands) {
    for (std::string page : {"http://localhost:47800/chat?desktop=1", "https://quorvella.ru/chat"}) {
      webshell::headless::PageCallSpec spec;
      spec.command = std::string(command);
      spec.page_url = page;
      EXPECT_EQ(backend().call(spec)->json().error(), "Command " + std::string(command) + " not allowed by ACL")
          << page;
    }
  }
  EXPECT_FALSE(backend().exit_code());
}

// The failure page may only minimize or toggle-maximize its own window, whatever its query or
// fragment, and a label of main is accepted. Any other command, or one naming another window or
// giving a non-string label, is refused.
TEST_F(AppShellTest, TheShellsFailurePageDrivesItsOwnWindowAndNothingElse) {
  ASSERT_TRUE(start());
  // Returns the answer's JSON text, or "error: " followed by the refusal, so successes and
  // refusals compare as plain strings.
  auto from = [&](std::string url, std::string command, Json args = Json::object()) {
    webshell::headless::PageCallSpec spec;
    spec.command = std::move(command);
    spec.body = std::move(args);
    spec.page_url = std::move(url);
    auto answer = backend().call(std::move(spec))->json();
    return answer ? answer->dump() : "error: " + answer.error();
  };
  const std::string page = "qvapp://localhost/load-failed";
  EXPECT_EQ(from(page, "plugin:window|minimize"), "null");
  EXPECT_EQ(from(page + "?x#y", "plugin:window|toggle_maximize", {{"label", "main"}}), "null");
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"notification_permission_state", Json::object()},
           {"plugin:event|emit", {{"event", "deep-link://new-url"}, {"payload", Json::array()}}},
           {"plugin:window|title", Json::object()},
           {"plugin:window|minimize", {{"label", "notification-popup"}}},
           {"plugin:window|close", {{"label", 7}}},
       }) {
    EXPECT_EQ(from(page, command, args), "error: Command " + command + " not allowed by ACL") << args.dump();
  }
  // The refused minimize of the popup had no effect.
  EXPECT_FALSE(window("notification-popup").minimized);
  // Other local content and look-alike addresses keep what the rules give them.
  EXPECT_EQ(from("qvapp://localhost/load-failedX", "notification_permission_state"), "\"granted\"");
  EXPECT_EQ(from("qvapp://localhost/index.html", "notification_permission_state"), "\"granted\"");
}

// Runs the real command, which gives the same texts read_command_arg gives. Accepted counts answer
// null, and the title ends up with the last accepted count, 3, as "(3) Quorvella".
TEST_F(AppShellTest, UnreadCountIsReadByTheArgumentRule) {
  ASSERT_TRUE(start());
  const std::string prefix = "invalid args `count` for command `desktop_set_unread`: ";
  struct Case {
    webshell::InvokeBody body;
    // An empty text marks a case that must be accepted.
    std::string rejection;  // empty: accepted
  };
  const Case cases[] = {
      {Json::object(), prefix + "command desktop_set_unread missing required key count"},
      {Json{{"count", -1}}, prefix + "invalid value: integer `-1`, expected u32"},
      {Json{{"count", 4294967296ull}}, prefix + "invalid value: integer `4294967296`, expected u32"},
      {Json{{"count", 2.5}}, prefix + "invalid type: floating point `2.5`, expected u32"},
      {Json{{"count", nullptr}}, prefix + "invalid type: null, expected u32"},
      {Json{{"count", "3"}}, prefix + "invalid type: string \"3\", expected u32"},
      {RawBody{'{', '}'}, prefix + "command desktop_set_unread expected a value for key count but the IPC call used a "
                                   "bytes payload"},
      {Json{{"count", 4294967295u}}, ""},
      {Json{{"count", 3}, {"other", true}}, ""},
  };
  for (const auto& c : cases) {
    auto answer = t().invoke("main", "desktop_set_unread", c.body)->json();
    if (c.rejection.empty()) {
      EXPECT_EQ(answer, Json(nullptr));
    } else {
      EXPECT_EQ(answer.error(), c.rejection);
    }
  }
  EXPECT_EQ(window("main").title, "(3) Quorvella");
}

// Arguments are read in order and the first bad one names itself: with no body at all the error is
// about title. With an integer chatId nothing is shown, so the current notification stays null.
TEST_F(AppShellTest, NotifyMessageReadsItsArgumentsInOrder) {
  ASSERT_TRUE(start());
  EXPECT_EQ(t().invoke("main", "notify_message", Json::object())->json().error(),
            "invalid args `title` for command `notify_message`: command notify_message missing required key title");
  EXPECT_EQ(t().invoke("main", "notify_message", Json{{"title", "t"}, {"body", "b"}, {"chatId", 5}})->json().error(),
            "invalid args `chatId` for command `notify_message`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(t().invoke("main", "desktop_notification_current")->json(), Json(nullptr));

  // A null chatId is accepted as absent optional text, and the answer is a string.
  auto shown = t().invoke("main", "notify_message", Json{{"title", "t"}, {"body", "b"}, {"chatId", nullptr}})->json();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->is_string());
  // The current-notification command ignores its body, here bytes, and reports the fields that
  // were shown, with chatId and iconUrl null.
  EXPECT_EQ(t().invoke("main", "desktop_notification_current", RawBody{1})->json(),
            Json::parse(R"({"title":"t","body":"b","chatId":null,"iconUrl":null})"));
  EXPECT_TRUE(window("notification-popup").visible);
  EXPECT_EQ(t().invoke("main", "desktop_notification_hide", Json::array())->json(), Json(nullptr));
  EXPECT_FALSE(window("notification-popup").visible);
}

TEST_F(AppShellTest, FixedAnswersAndInlineCommands) {
  ASSERT_TRUE(start());
  // These answers are fixed and come back the same on each call.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t().invoke("main", "notification_permission_state")->json(), Json("granted"));
    EXPECT_EQ(t().invoke("main", "request_notification_permission")->json(), Json(true));
  }
  // desktop_capture_stop ignores its body and raises the capture generation by one on each call,
  // even with no capture running, so two stops add 2.
  const uint64_t before = capture::capture_state(t().shell())->generation();
  EXPECT_EQ(t().invoke("main", "desktop_capture_stop", RawBody{9})->json(), Json(nullptr));
  EXPECT_EQ(t().invoke("main", "desktop_capture_stop")->json(), Json(nullptr));
  EXPECT_EQ(capture::capture_state(t().shell())->generation(), before + 2);

  // desktop_capture_sources answers an array whether it gets an object, an array or a byte body.
  for (webshell::InvokeBody body : {webshell::InvokeBody{Json{{"x", 1}}}, webshell::InvokeBody{Json::array({1})},
                                    webshell::InvokeBody{RawBody{1, 2}}}) {
    auto sources = t().invoke("main", "desktop_capture_sources", body)->json();
    ASSERT_TRUE(sources);
    EXPECT_TRUE(sources->is_array());
  }
}

// Arguments are checked before the command runs. "enabled" must be a JSON boolean, and since the
// key is "sourceId", "source_id" counts as missing.
TEST_F(AppShellTest, CommandsRejectAMistypedArgumentBeforeTheirBody) {
  ASSERT_TRUE(start());
  EXPECT_EQ(t().invoke("main", "desktop_ptt_configure", Json{{"key", "F8"}, {"enabled", "true"}})->json().error(),
            "invalid args `enabled` for command `desktop_ptt_configure`: invalid type: string \"true\", expected a "
            "boolean");
  EXPECT_EQ(t().invoke("main", "desktop_capture_start", Json{{"source_id", "monitor:1"}})->json().error(),
            "invalid args `sourceId` for command `desktop_capture_start`: command desktop_capture_start missing "
            "required key sourceId");
  EXPECT_EQ(t().invoke("main", "desktop_capture_start", Json{{"sourceId", 7}})->json().error(),
            "invalid args `sourceId` for command `desktop_capture_start`: invalid type: integer `7`, expected a "
            "string");
}

// desktop_tray_show makes the tray popup and answers true; desktop_show_main from the popup, with
// an empty byte body, closes the popup and shows main.
TEST_F(AppShellTest, ShowMainAndTrayPopupRoutes) {
  ASSERT_TRUE(start());
  EXPECT_EQ(t().invoke("main", "desktop_tray_show")->json(), Json(true));
  EXPECT_TRUE(backend().window("tray-popup"));
  ASSERT_TRUE(handle().find_window("main")->hide());
  EXPECT_EQ(t().invoke("tray-popup", "desktop_show_main", RawBody{})->json(), Json(nullptr));
  EXPECT_FALSE(backend().window("tray-popup"));
  EXPECT_TRUE(window("main").visible);
}

TEST_F(AppShellTest, UpdateCommandsAreAnsweredByTheirTask) {
  ASSERT_TRUE(start());
  auto check = t().invoke("main", "desktop_update_check");
  // Answered off the main thread, whatever the service says; the page's call was taken.
  EXPECT_TRUE(t().pump_until([&] { return check->answered(); }, std::chrono::seconds(30)));
  EXPECT_EQ(check->answers(), 1);
}

// What the access rules grant of the shell's areas, the shell serves: each key reaches a handler
// (which may refuse these empty arguments), save the one the shell leaves to nobody.
TEST_F(AppShellTest, EveryGrantedShellCommandIsServed) {
  ASSERT_TRUE(start());
  for (std::string_view key : config::kGrantedCommandKeys) {
    // Only the shell's plugin areas are covered here; the app's own commands are covered by the
    // tests above.
    if (!key.starts_with("plugin:")) continue;
    auto call = t().invoke("main", std::string(key), Json::object());
    ASSERT_TRUE(t().pump_until([&] { return call->answered(); }, std::chrono::seconds(5))) << key;
    const auto answer = *call->answer();
    // The shell names an unknown plugin command by the part after "|"; for example,
    // "plugin:window|close" would give "Command close not found".
    const std::string not_found = "Command " + std::string(key.substr(key.find('|') + 1)) + " not found";
    // This key must be answered with exactly that not-found error.
    if (key == "plugin:webview|internal_toggle_devtools") {
      EXPECT_EQ(answer, std::unexpected(not_found)) << key;
    } else {
      // Any success, or any error other than not found, such as a refusal of the empty arguments,
      // shows that a handler was reached.
      EXPECT_TRUE(answer || answer.error() != not_found) << key;
    }
  }
}

// desktop_quit ignores its body, answers null and requests exit code 0.
TEST_F(AppShellTest, QuitEndsWithZeroWhateverTheBody) {
  ASSERT_TRUE(start());
  EXPECT_EQ(t().invoke("main", "desktop_quit", RawBody{1})->json(), Json(nullptr));
  EXPECT_EQ(backend().exit_code(), 0);
}

}  // namespace
}  // namespace qv::testing
