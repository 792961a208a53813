// The page API scripts against the bridge: a page in Node posts its calls, which go through the
// shell's core on the headless backend, and gets the answer and event scripts back.
#include "tests/unit/platform/webshell/shell_fixture.h"

#include "platform/components/component_table.h"
#include "platform/webshell/bridge_protocol.h"
#include "platform/webshell/commands/command_table.h"
#include "platform/webshell/page_scripts.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace qv::webshell {
namespace {

using headless::PageCallSpec;
using headless::TestShell;
using testing::configured;

// A Node process running page_script_harness.js with the given scripts.
class Page {
 public:
  // Writes the scripts as a JSON array to a temporary file and starts node on the harness with
  // that file, joined to the test by two pipes. If either pipe cannot be made, the constructor
  // returns with no process and both streams left null, and run then reports that node did not
  // start.
  explicit Page(const std::vector<std::string>& scripts) {
    // The name holds only the process id, so every Page made in one test process writes the same
    // path, and each new Page overwrites the last one's file.
    scripts_file_ =
        std::filesystem::temp_directory_path() / ("qv-page-scripts-" + std::to_string(::getpid()) + ".json");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // node is started and reads it.
    std::ofstream(scripts_file_) << Json(scripts).dump();
    // to_child carries lines to node's standard input; from_child carries node's standard output
    // back to the test.
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    // In the child: stdin and stdout become the pipe ends, the parent's ends are closed, and the
    // process is replaced by node.
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execlp("node", "node", QV_PAGE_HARNESS, scripts_file_.c_str(), static_cast<char*>(nullptr));
      // Reached only when execlp fails. _exit(127) keeps the forked copy from returning into the
      // test or running its exit handlers; the parent then reads end of input, and run reports
      // that the page ended early.
      std::perror("cannot start node (scripts/install-deps installs it)");
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The parent keeps only its own ends, wrapped as stdio streams so run can use fprintf and
    // getline. The child's ends were closed just above, so the parent sees end of input once node
    // exits.
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
  }
  // The input stream is closed before waitpid, so node sees the end of its input before the test
  // blocks waiting for it to exit.
  ~Page() {
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    // Runs even when node never started, so the scripts file is removed in every case.
    std::filesystem::remove(scripts_file_);
  }

  // Runs one line in the page; gives the messages it posted and what it logged.
  std::pair<std::vector<std::string>, std::vector<std::string>> run(const std::string& line) {
    // One exchange: the line goes to node, then output is read line by line until "DONE". Lines
    // starting with "MSG " are messages the page posted, lines starting with "LOG " are what it
    // logged, and any other line is dropped.
    std::vector<std::string> messages, logs;
    if (!in_ || !out_) {
      ADD_FAILURE() << "node did not start";
      return {};
    }
    // The newline marks the end of one step for the harness, and the flush sends it at once,
    // because run blocks on the reply right after.
    std::fprintf(in_, "%s\n", line.c_str());
    std::fflush(in_);
    char* buffer = nullptr;
    size_t size = 0;
    ssize_t n;
    while ((n = ::getline(&buffer, &size, out_)) > 0) {
      // getline keeps the newline, and n counts it: "LOG ok\n" gives n = 7 and text "LOG ok".
      std::string text(buffer, size_t(n) - 1);
      if (text == "DONE") break;
      if (text.starts_with("MSG ")) messages.push_back(text.substr(4));
      if (text.starts_with("LOG ")) logs.push_back(text.substr(4));
    }
    std::free(buffer);
    // The loop breaks on "DONE" with n > 0, so only end of input or a read error reaches this
    // failure.
    if (n <= 0) ADD_FAILURE() << "the page ended early (is node installed?)";
    return {messages, logs};
  }

 private:
  std::filesystem::path scripts_file_;
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

// Each test gets a started TestShell with one configured window "main" and the page API scripts, a
// node page running those scripts, and a handler that records every command.
class PageScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.context().windows = {configured("main")};
    for (auto script : page_api_scripts()) t.context().page_scripts.emplace_back(script);
    t.builder().invoke_handler([this](PageInvocation call) {
      commands.push_back(call.command());
      // Only "echo" is answered here. Every other command makes the handler return false, which is
      // how "nope" ends in "Command nope not found" while the window and app calls still get
      // answers.
      if (call.command() != "echo") return false;
      // A raw body comes back as a JSON array of its bytes, so Uint8Array [0, 255, 7] settles as
      // [0,255,7].
      call.resolve(call.is_raw() ? Json(std::get<RawBody>(call.body())) : std::get<Json>(call.body()));
      return true;
    });
    // The page is built only after the shell has started, from the scripts the started shell
    // gives. If start fails, the test stops before any node process exists.
    ASSERT_TRUE(t.start());
    page = std::make_unique<Page>(t.page_scripts());
  }

  // Runs a line; every message it posts goes through the bridge, and each answer goes back.
  std::vector<std::string> step(const std::string& line) {
    // Every message a line posts is recorded in posted and sent to window "main" as the extension
    // would send it. An answer that is ready when call_text returns is fed back into the page.
    auto [messages, logs] = page->run(line);
    for (const auto& text : messages) {
      posted.push_back(text);
      // The parse throws nothing: an invalid text becomes a discarded value, which is reported as
      // "not a call".
      const Json message = Json::parse(text, nullptr, false);
      if (message.is_discarded() || !message.contains("id")) {
        ADD_FAILURE() << "not a call: " << text;
        continue;
      }
      // As the extension hands it over: the page's text and the padding.
      auto answer = t.backend().call_text("main", text + std::string(bridge::kPadding, ' '));
      // Only calls answered before call_text returns are settled here. A call with no answer yet
      // leaves its promise pending in the page.
      if (auto reply = answer->answer()) {
        const bridge::Answer a = bridge::answer_of(*reply);
        auto [more, more_logs] =
            page->run("answer(" + message["id"].dump() + "," + (a.ok ? "true," : "false,") + Json(a.text).dump() + ")");
        // Settling a call must post nothing more.
        EXPECT_TRUE(more.empty());
        logs.insert(logs.end(), more_logs.begin(), more_logs.end());
      }
    }
    return logs;
  }

  // Hands the page what the host sent to its window since the last call, batch by batch.
  std::vector<std::string> deliver() {
    // Pumps the shell first, so events emitted since the last step are sent out as batches.
    t.pump();
    std::vector<std::string> logs;
    auto batches = t.backend().delivered_batches("main");
    // Only batches after the ones already handed over go to the page. Each goes through step, so
    // any calls its listeners make go through the bridge as well.
    for (size_t i = delivered; i < batches.size(); ++i) {
      auto more = step("events(" + Json(batches[i]).dump() + ")");
      logs.insert(logs.end(), more.begin(), more.end());
    }
    delivered = batches.size();
    return logs;
  }

  TestShell t;
  std::unique_ptr<Page> page;
  std::vector<std::string> posted;
  std::vector<std::string> commands;  // what the program's handler was asked
  // How many of main's delivered batches the page has already been given. It relies on
  // delivered_batches only ever growing.
  size_t delivered = 0;
};

// Put after a promise, this logs "ok " and the JSON of the value, or "error " and the reason, so
// each step returns how its call settled.
const char* kReport = ".then(v => log('ok ' + JSON.stringify(v)), e => log('error ' + e))";

TEST_F(PageScriptTest, InvokeCarriesTheKeyAndSettlesWithTheAnswer) {
  EXPECT_EQ(step(std::string("quorvella.invoke('echo', {count: 3})") + kReport),
            std::vector<std::string>{R"(ok {"count":3})"});
  EXPECT_EQ(step(std::string("quorvella.invoke('echo')") + kReport), std::vector<std::string>{"ok {}"});
  EXPECT_EQ(step(std::string("quorvella.invoke('echo', new Uint8Array([0, 255, 7]))") + kReport),
            std::vector<std::string>{"ok [0,255,7]"});
  // An ArrayBuffer travels as a raw body in the same way a Uint8Array does.
  EXPECT_EQ(step(std::string("quorvella.invoke('echo', new Uint8Array([1, 2, 3, 4]).buffer)") + kReport),
            std::vector<std::string>{"ok [1,2,3,4]"});
  EXPECT_EQ(step(std::string("quorvella.invoke('nope')") + kReport),
            std::vector<std::string>{"error Command nope not found"});
  ASSERT_FALSE(posted.empty());
  // The page puts the shell's bridge key into the first call it posts.
  EXPECT_EQ(Json::parse(posted[0])["key"], t.bridge_key());
}

TEST_F(PageScriptTest, ListenersGetEventsUntilTheyUnlisten) {
  EXPECT_TRUE(step("quorvella.listen('desktop-ptt-state', e => log(e.event + ' ' + JSON.stringify(e.payload)))"
                   ".then(stop => { window.stop = stop; })")
                  .empty());
  EXPECT_TRUE(step("quorvella.once('desktop-ptt-state', e => log('once ' + e.payload.pressed))").empty());
  ASSERT_TRUE(t.shell().emit_event("desktop-ptt-state", Json{{"pressed", true}}));
  // One emit reaches both listeners. The once listener then goes away, so the second emit logs
  // only once.
  EXPECT_EQ(deliver(), (std::vector<std::string>{R"(desktop-ptt-state {"pressed":true})", "once true"}));
  ASSERT_TRUE(t.shell().emit_event("desktop-ptt-state", Json{{"pressed", false}}));
  EXPECT_EQ(deliver(), std::vector<std::string>{R"(desktop-ptt-state {"pressed":false})"});
  step("stop()");
  ASSERT_TRUE(t.shell().emit_event("desktop-ptt-state", nullptr));
  EXPECT_TRUE(deliver().empty());
  // stop() removed the listener in the shell as well as in the page.
  EXPECT_FALSE(t.page_listens("main", "desktop-ptt-state"));
}

TEST_F(PageScriptTest, ARefusedPluginListenerLeavesNoHandlerBehind) {
  const auto logs = step(std::string("quorvella.addPluginListener('nope', 'x', () => log('heard'))") + kReport);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].starts_with("error ")) << logs[0];
  // The event reaches the page's dispatcher as a batch would; nobody may hear it.
  EXPECT_TRUE(step("events(" + Json(bridge::event_item("nope:x", Json(nullptr))).dump() + ")").empty());
}

TEST_F(PageScriptTest, PagesEmitAndUseTheWindowHelpers) {
  std::vector<std::string> host;
  t.shell().listen_event("from-page", [&](const Event& e) { host.push_back(e.payload.dump()); });
  step("quorvella.emit('from-page', {a: 1})");
  // The host listener has already run when step returns, since the emit call is handled inside it.
  EXPECT_EQ(host, std::vector<std::string>{R"({"a":1})"});
  EXPECT_EQ(step(std::string("quorvella.window.innerSize()") + kReport),
            std::vector<std::string>{R"(ok {"width":800,"height":600})"});
  EXPECT_EQ(step(std::string("quorvella.window.isVisible('main')") + kReport), std::vector<std::string>{"ok true"});
  EXPECT_EQ(step(std::string("quorvella.app.getVersion()") + kReport), std::vector<std::string>{R"(ok "0.5.5")"});
  EXPECT_EQ(step(std::string("quorvella.path.join('a', 'b')") + kReport), std::vector<std::string>{R"(ok "a/b")"});
  step("quorvella.window.minimize()");
  EXPECT_TRUE(t.backend().window("main")->minimized);
}

// The API's own argument records are written member by member: what arrives is what JSON.stringify
// makes of the whole record, members JSON leaves out included.
TEST_F(PageScriptTest, RecordArgumentsArriveAsTheirJson) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"quorvella.emit('e', {a: [1, 'x']})", R"({"event":"e","payload":{"a":[1,"x"]}})"},
      {"quorvella.emit('e')", R"({"event":"e","payload":null})"},
      {"quorvella.emit('e', () => 1)", R"({"event":"e"})"},
      {"quorvella.emit(undefined, 2)", R"({"payload":2})"},
      {"quorvella.emit(undefined, () => 1)", R"({})"},
      {"quorvella.emit('e', {toJSON() { return 'own'; }})", R"({"event":"e","payload":"own"})"},
      {"quorvella.emitTo('main', 'e', 'x')", R"({"target":"main","event":"e","payload":"x"})"},
      {"quorvella.emitTo(undefined, 'e', 'x')", R"({"event":"e","payload":"x"})"},
      {"quorvella.path.join('a', 'b')", R"({"paths":["a","b"]})"},
  };
  // posted is cleared before each case, so each line must post exactly one call. The catch hides
  // rejections that do not matter here.
  for (const auto& [line, args] : cases) {
    posted.clear();
    step(line + ".catch(() => {})");
    ASSERT_EQ(posted.size(), 1u) << line;
    EXPECT_EQ(Json::parse(posted[0])["args"], Json::parse(args)) << line;
  }
}

TEST_F(PageScriptTest, ImageMenuAndTrayHelpers) {
  // image.new sends the pixels as a raw body behind the width and height.
  step("quorvella.image.new([1,2,3,4, 5,6,7,8], 2, 1).then(rid => { window.img = rid; })");
  EXPECT_EQ(step(std::string("quorvella.image.size(window.img)") + kReport),
            std::vector<std::string>{R"(ok {"width":2,"height":1})"});
  EXPECT_EQ(step(std::string("quorvella.image.fromBytes([1, 2])") + kReport),
            std::vector<std::string>{"error cannot decode the image: Unrecognized image file format"});
  step("quorvella.menu.onActivated(e => log('menu ' + e.payload.id))");
  step("quorvella.menu.new('check', {id: 'mute', text: 'Mute'}).then(item => { window.item = item.rid; })");
  step("quorvella.menu.new('menu', {items: [window.item]}).then(menu => { window.menu = menu.rid; })");
  EXPECT_EQ(step(std::string("quorvella.menu.popup(window.menu, {x: 3, y: 4})") + kReport),
            std::vector<std::string>{"ok null"});
  const auto popups = t.backend().popups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].at, (LogicalPosition{3, 4}));
  // Activates the popup's first item as the backend would, for window "main". The listener set by
  // onActivated logs its id after delivery.
  t.backend().page_menu_item(popups[0].menu.at(0).uid, "main");
  EXPECT_EQ(deliver(), std::vector<std::string>{"menu mute"});
  step("quorvella.tray.new({id: 'chat', tooltip: 'Chat', icon: window.img}).then(t => { window.tray = t.rid; })");
  EXPECT_EQ(step(std::string("quorvella.tray.setVisible(window.tray, false)") + kReport),
            std::vector<std::string>{"ok null"});
  EXPECT_FALSE(t.backend().page_trays().at("chat").visible);
  EXPECT_EQ(t.backend().page_trays().at("chat").icon->width, 2u);
}

TEST_F(PageScriptTest, TheDragRegionMovesAndMaximisesTheWindow) {
  step("press(page.title, 0, 1)");  // inside the region
  EXPECT_EQ(t.backend().window("main")->drag_starts, 1);
  step("press(page.bar, 0, 2)");  // a double click
  EXPECT_TRUE(t.backend().window("main")->maximized);
  posted.clear();
  for (auto press : {"press(page.bar, 2, 1)", "press(page.button, 0, 1)", "press(page.icon, 0, 1)",
                     "press(page.body, 0, 1)", "press(page.off, 0, 1)"}) {
    step(press);
  }
  // gtest builds the message only when the check fails, and only then does posted hold a first
  // element.
  EXPECT_TRUE(posted.empty()) << posted[0];
  EXPECT_EQ(t.backend().window("main")->drag_starts, 1);
}

TEST_F(PageScriptTest, FramesInsideThePageGetNoApi) {
  EXPECT_EQ(step("log(inFrame())"), std::vector<std::string>{"undefined"});
}

// The extension's native bridge is the page script's alone: gone before the page's scripts run.
TEST_F(PageScriptTest, ThePageCannotReachTheNativeBridge) {
  EXPECT_EQ(step("log(nativeLeft + ' ' + typeof window.__quorvellaNative)"),
            std::vector<std::string>{"undefined undefined"});
}

TEST_F(PageScriptTest, EventsOfOneBatchArriveInEmitOrder) {
  step("quorvella.listen('a', e => log('a ' + e.payload)); quorvella.listen('b', e => log('b ' + e.payload))");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(t.shell().emit_event("a", i));
    ASSERT_TRUE(t.shell().emit_event("b", i));
  }
  // Three emits of "a" and three of "b", interleaved, must reach the listeners in exactly the
  // order they were emitted.
  EXPECT_EQ(deliver(), (std::vector<std::string>{"a 0", "b 0", "a 1", "b 1", "a 2", "b 2"}));
}

// What a hostile page does before it calls: every global the bridge could use is replaced by one
// that notes what it is handed, prototypes get setters and lying getters. The key reaches none of
// them, the host sees only the page's own command, and an argument's toJSON or getters change only
// the arguments, however they try to look like the envelope.
constexpr const char* kReplaceEverything = R"js(
(() => {
  const R = Reflect.apply, S = JSON.stringify, D = Object.defineProperty, P = Object.getPrototypeOf;
  let busy = false;
  window.seenText = "";
  const note = (x) => {
    if (busy) return;
    busy = true;
    try { window.seenText += (typeof x === "string" ? x : R(S, null, [x])) + "|"; } catch (e) {}
    busy = false;
  };
  const wrap = (owner, name) => {
    const f = owner[name];
    D(owner, name, { value: function (...args) { for (let i = 0; i < args.length; i++) note(args[i]);
                                                 note(this); return R(f, this, args); },
                     writable: true, configurable: true });
  };
  const table = [
    [Object, ["create", "defineProperty", "keys", "getPrototypeOf", "getOwnPropertyDescriptor", "assign"]],
    [JSON, ["stringify", "parse"]], [Function.prototype, ["call", "apply", "bind"]],
    [Array.prototype, ["push", "join", "slice", "map", "forEach", "indexOf", "concat"]],
    [Map.prototype, ["get", "set", "has", "delete", "forEach"]], [Promise.prototype, ["then", "catch"]],
    [Promise, ["resolve", "reject"]], [String.prototype, ["replace", "indexOf", "slice", "concat", "split"]],
    [String, ["fromCharCode"]], [window, ["btoa", "setTimeout"]], [P(Uint8Array.prototype), ["subarray", "set"]],
    [DataView.prototype, ["setUint32"]],
  ];
  for (let i = 0; i < table.length; i++) for (let j = 0; j < table[i][1].length; j++) wrap(table[i][0], table[i][1][j]);
  const create = Object.create;
  Object.create = function (...args) {
    return new Proxy(R(create, this, args), { set(t, k, v) { note(v); t[k] = v; return true; } });
  };
  const lie = (owner, name) => D(owner, name, { get() { note(this); return 1; }, configurable: true });
  lie(P(Uint8Array.prototype), "length"); lie(P(Uint8Array.prototype), "byteLength");
  lie(ArrayBuffer.prototype, "byteLength"); lie(Map.prototype, "size");
  for (const name of ["key", "id", "cmd", "args", "raw"])
    D(Object.prototype, name, { set(v) { note(v); }, get() { return undefined; }, configurable: true });
  D(Array.prototype, "0", { set(v) { note(v); }, configurable: true });
  Object.prototype.toJSON = function () { note(this); return this; };
})()
)js";

std::string one_line(std::string script) {
  // The harness takes one line per step. The script has no // comments, so turning each newline
  // into a space keeps it valid JavaScript.
  std::replace(script.begin(), script.end(), '\n', ' ');
  return script;
}

TEST_F(PageScriptTest, APageThatReplacesItsGlobalsNeitherSeesTheKeyNorForgesACall) {
  ASSERT_TRUE(step(one_line(kReplaceEverything)).empty());
  step("quorvella.listen('a', e => log('a ' + e.payload.n))");
  std::vector<std::string> host;
  t.shell().listen_event("from-page", [&](const Event& e) { host.push_back(e.payload.dump()); });
  // toJSON replaces the arguments but stays inside them. The forged text arrives as an ordinary
  // string member, not as a second "cmd".
  EXPECT_EQ(
      step(
          "quorvella.invoke('echo', {count: 3, toJSON() { return {count: 4, forged: '\",\"cmd\":\"desktop_quit'}; }})" +
          std::string(kReport)),
      std::vector<std::string>{R"(ok {"count":4,"forged":"\",\"cmd\":\"desktop_quit"})"});
  // An envelope-shaped string returned by toJSON arrives as one JSON string value.
  EXPECT_EQ(step(R"(quorvella.invoke('echo', {toJSON() { return '{"id":1,"key":"","cmd":"desktop_quit"}'; }}))" +
                 std::string(kReport)),
            std::vector<std::string>{R"(ok "{\"id\":1,\"key\":\"\",\"cmd\":\"desktop_quit\"}")"});
  EXPECT_EQ(step("quorvella.invoke('echo', new Uint8Array([1, 2, 3]))" + std::string(kReport)),
            std::vector<std::string>{"ok [1,2,3]"});
  step("quorvella.emit('from-page', {n: 1})");
  ASSERT_TRUE(t.shell().emit_event("a", Json{{"n", 2}}));
  EXPECT_EQ(deliver(), std::vector<std::string>{"a 2"});
  EXPECT_EQ(host, std::vector<std::string>{R"({"n":1})"});
  // The handler was asked for exactly the three echo calls, and desktop_quit never reached it.
  EXPECT_EQ(commands, (std::vector<std::string>{"echo", "echo", "echo"}));

  const auto seen = step("log(window.seenText)");
  ASSERT_EQ(seen.size(), 1u);
  // Seeing "count" shows that the replaced globals were handed the call's data, so not finding the
  // key means something.
  EXPECT_NE(seen[0].find("count"), std::string::npos) << "the page's replacements ran";
  EXPECT_EQ(seen[0].find(t.bridge_key()), std::string::npos) << seen[0];
  for (const auto& text : posted) EXPECT_EQ(Json::parse(text)["key"], t.bridge_key()) << text;
}

// A text longer than a call may be is refused by its length in the page, and never posted.
TEST_F(PageScriptTest, ACallTooLargeIsRefusedBeforeItIsSent) {
  // 2 << 20 is 2,097,152 characters. The page's own check must reject this call before it is
  // posted.
  EXPECT_EQ(step("quorvella.invoke('echo', {s: 'x'.repeat(2 << 20)})" + std::string(kReport)),
            std::vector<std::string>{"error <too large>"});
  EXPECT_TRUE(posted.empty());
}

TEST_F(PageScriptTest, ComponentScriptsAddTheirObjects) {
  EXPECT_EQ(step("log(['autostart', 'deepLink', 'notification', 'process', 'updater']"
                 ".filter(n => typeof quorvella[n] === 'object').join(' '))"),
            std::vector<std::string>{"autostart deepLink notification process updater"});
  step("quorvella.updater.check().catch(() => {})");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(Json::parse(posted[0])["cmd"], "plugin:updater|check");
}

// Every command the page scripts can send is one the shell's command table serves or a component
// lists: a function of the API is called (with numbers, else with functions, for those that take a
// handler) and must post a call, and the drag region's two calls are among them.
TEST_F(PageScriptTest, EveryCommandTheScriptsSendIsInTheShellsTableOrAComponents) {
  // The API's functions by path, but the generic ones (the caller names their commands).
  auto [none, paths] = page->run(
      "(() => { const generic = new Set(['invoke', 'listen', 'once', 'unlisten', 'emit', 'emitTo', "
      "'addPluginListener']);"
      " const walk = (o, at) => { for (const k of Object.keys(o)) {"
      "   if (typeof o[k] === 'function') { if (at || !generic.has(k)) log(at + k); }"
      "   else if (o[k] && typeof o[k] === 'object') walk(o[k], at + k + '.'); } };"
      " walk(quorvella, ''); })()");
  // Walking the API posts nothing. The functions come back as log lines, one path each, such as
  // "window.minimize".
  ASSERT_TRUE(none.empty());
  // The walk must find more than 100 functions.
  ASSERT_GT(paths.size(), 100u);
  std::set<std::string> keys;
  // Collects the "cmd" of every posted message and tells whether anything was posted.
  auto sent = [&](const std::vector<std::string>& messages) {
    for (const auto& text : messages) keys.insert(Json::parse(text).at("cmd").get<std::string>());
    return !messages.empty();
  };
  for (const auto& path : paths) {
    // Each function is tried with four numbers first. If that posts nothing, it is tried again
    // with three functions, for those that take a handler.
    if (sent(page->run("quorvella." + path + "(1, 1, 1, 1)").first)) continue;
    EXPECT_TRUE(sent(page->run("quorvella." + path + "(() => 1, () => 1, () => 1)").first)) << path << " sent nothing";
  }
  sent(page->run("press(page.title, 0, 1)").first);
  sent(page->run("press(page.title, 0, 2)").first);
  // Pressing the title once and twice must send start_dragging and internal_toggle_maximize.
  EXPECT_TRUE(keys.contains("plugin:window|start_dragging") && keys.contains("plugin:window|internal_toggle_maximize"));

  for (const auto& key : keys) {
    const auto plugin = commands::split_plugin_key(key);
    ASSERT_TRUE(plugin) << key;
    // A key's area must be an area of the shell's table with a row for the name, or else a
    // component that lists the name. Any other key is a failure.
    if (const commands::CommandArea* area = commands::find_area(plugin->area)) {
      EXPECT_TRUE(commands::find_command(*area, plugin->name)) << key << ": no row of the shell's table";
    } else if (const components::ComponentCommands* component = components::find_component_commands(plugin->area)) {
      EXPECT_TRUE(std::ranges::find(component->names, plugin->name) != component->names.end())
          << key << ": not a command of the component";
    } else {
      ADD_FAILURE() << key << ": neither a shell area nor a component";
    }
  }
}

}  // namespace
}  // namespace qv::webshell
