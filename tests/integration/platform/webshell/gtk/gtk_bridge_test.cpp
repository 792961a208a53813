// The page-to-host bridge of the GTK shell under a hostile or flooding page: the test host runs one
// window on a dev-service page, and the page acts through the real web view (remote control).
#include "tests/support/desktop/desktop.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;

class GtkBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = display();
    ASSERT_TRUE(d) << d.error();
    auto s = DevService::start(0);
    ASSERT_TRUE(s) << s.error();
    service_.emplace(std::move(*s));
    auto app = launch_app("gtk-bridge", {testhost_path(), "--url", service_->url("/chat?desktop=1&control=bridge"),
                                         "--title", "qv-testhost-bridge", "--listen", "from-page"});
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    control_.emplace(service_->port());
    auto ready = control_->wait_for_client("bridge", 30s);
    ASSERT_TRUE(ready) << ready.error();
  }

  std::optional<DevService> service_;
  std::optional<App> app_;
  std::optional<Control> control_;
};

// A page floods emits of 100 KB to its own listener and meanwhile calls a command of its own: the
// command is answered, every emit is answered (sent or refused at once as too many in flight), the
// page gets events while it floods, and the client's memory stays within a bound of the flood: the
// host's far below what the page sends it, the whole client's (the page's own strings included)
// below what the page makes.
TEST_F(GtkBridge, AnEmitFloodLeavesThePagesCommandsAnsweredAndMemoryBounded) {
  std::this_thread::sleep_for(1s);
  const pid_t host = app_->process.pid();
  const double host_before = resident_mib(host, false), all_before = resident_mib(host);
  std::atomic<bool> done = false;
  double host_peak = host_before, all_peak = all_before;
  std::thread sampler([&] {
    while (!done) {
      host_peak = std::max(host_peak, resident_mib(host, false));
      all_peak = std::max(all_peak, resident_mib(host));
      std::this_thread::sleep_for(50ms);
    }
  });
  auto outcome = control_->eval("bridge", R"((async () => {
    const q = window.quorvella;
    let received = 0;
    await q.listen("flood", () => { received++; });
    const payload = "x".repeat(100 * 1024);
    const emits = [];
    for (let i = 0; i < 2000; i++) emits.push(q.emit("flood", { i, payload }).then(() => "sent", (e) => String(e)));
    const own = await q.invoke("test_echo", { own: 1 });
    const outcomes = await Promise.all(emits);
    const receivedAtAnswers = received;
    for (let last = -1; last !== received; ) { last = received; await new Promise((r) => setTimeout(r, 500)); }
    const refusals = [...new Set(outcomes.filter((o) => o !== "sent"))];
    return { own, sent: outcomes.filter((o) => o === "sent").length, refused: outcomes.length - outcomes.filter((o) => o === "sent").length,
             refusals, receivedAtAnswers, received };
  })())",
                                120s);
  done = true;
  sampler.join();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ((*outcome)["own"], (Json{{"own", 1}}));
  const int sent = (*outcome)["sent"].get<int>();
  EXPECT_EQ(sent + (*outcome)["refused"].get<int>(), 2000);
  EXPECT_GT(sent, 0);
  for (const auto& refusal : (*outcome)["refusals"])
    EXPECT_TRUE(refusal.get<std::string>().starts_with("too many calls in flight: ")) << refusal;
  EXPECT_GT((*outcome)["received"].get<int>(), 0);
  EXPECT_LE((*outcome)["received"].get<int>(), sent);
  // 2000 emits of 100 KB are 200 MB of text.
  EXPECT_LT(host_peak - host_before, 100.0) << "the host's resident memory, MiB";
  EXPECT_LT(all_peak - all_before, 400.0) << "the client's resident memory, MiB";
}

// States sent directly reach the page while the host's main thread is busy, every one and in
// order: in the first document, after the page reloads, and after its web process is killed and
// the page comes back in a new one.
TEST_F(GtkBridge, DirectStatesReachThePageWhileTheMainThreadIsBusyAcrossReloadAndANewWebProcess) {
  constexpr int kStates = 40;
  const std::string round = R"((async () => {
    const got = [];
    await window.quorvella.listen("state", (e) => got.push([e.payload.i, Date.now()]));
    const answer = await window.quorvella.invoke("test_emit", { name: "state", states: )" +
                            std::to_string(kStates) + R"(, holdMs: 1500 });
    return { got, busyUntilMs: answer.busyUntilMs };
  })())";
  auto expect_states = [&](const std::string& when) {
    // After a reload the document that went may still hold a long poll at the dev service, and
    // a job handed to it is lost: the round is asked again.
    Result<Json> outcome = std::unexpected(std::string("not asked"));
    for (int attempt = 0; attempt < 4 && !outcome; ++attempt) outcome = control_->eval("bridge", round, 8s);
    ASSERT_TRUE(outcome) << when << ": " << outcome.error();
    const Json& got = (*outcome)["got"];
    ASSERT_EQ(got.size(), size_t(kStates)) << when << ": " << got.dump();
    const double busy_until = (*outcome)["busyUntilMs"].get<double>();
    for (int i = 0; i < kStates; ++i) {
      EXPECT_EQ(got[i][0].get<int>(), i) << when;
      EXPECT_LT(got[i][1].get<double>(), busy_until) << when << ": state " << i << " waited for the main thread";
    }
  };
  auto wait_reloaded = [&](size_t from) {
    ASSERT_TRUE(wait_until(
        [&] {
          auto all = control_->reports("bridge");
          if (!all) return false;
          for (size_t i = from; i < all->size(); ++i)
            if ((*all)[i].value("kind", "") == "hello") return true;
          return false;
        },
        30s))
        << "the page did not load again";
  };

  expect_states("first document");

  size_t mark = control_->mark("bridge");
  ASSERT_TRUE(control_->eval("bridge", "setTimeout(() => location.reload(), 100); 1"));
  wait_reloaded(mark);
  expect_states("after a reload");

  const std::vector<pid_t> web = web_processes(app_->process.pid());
  ASSERT_EQ(web.size(), 1u);
  mark = control_->mark("bridge");
  ASSERT_EQ(::kill(web[0], SIGKILL), 0);
  wait_reloaded(mark);
  expect_states("in a new web process");
}

// A page replaces every global it can before calling (and restores them after, for the remote
// control's own sake): nothing it replaced is handed the key, and an argument's toJSON can change
// only the arguments, never the command.
TEST_F(GtkBridge, APageThatReplacesItsGlobalsNeitherSeesTheKeyNorForgesACall) {
  auto outcome = control_->eval("bridge", R"((async () => {
    const R = Reflect.apply, S = JSON.stringify, D = Object.defineProperty, G = Object.getOwnPropertyDescriptor;
    const P = Object.getPrototypeOf, KeyLike = /[0-9a-f]{64}/, test = RegExp.prototype.test;
    let seen = "", busy = false;
    const note = (x) => {
      if (busy) return;
      busy = true;
      try { seen += (typeof x === "string" ? x : R(S, null, [x])) + "|"; } catch (e) {}
      busy = false;
    };
    const undo = [];
    const replace = (owner, name, descriptor) => {
      undo.push([owner, name, G(owner, name)]);
      D(owner, name, Object.assign({ configurable: true }, descriptor));
    };
    const wrap = (owner, name) => {
      const f = owner[name];
      replace(owner, name, { writable: true, value: function (...args) {
        for (let i = 0; i < args.length; i++) note(args[i]);
        return R(f, this, args);
      } });
    };
    const table = [
      [Object, ["defineProperty", "keys", "getPrototypeOf", "getOwnPropertyDescriptor"]], [JSON, ["stringify", "parse"]],
      [Function.prototype, ["call", "apply", "bind"]], [Array.prototype, ["push", "join", "slice", "forEach", "indexOf"]],
      [Map.prototype, ["get", "set", "has", "delete", "forEach"]], [Promise.prototype, ["then"]],
      [String.prototype, ["replace", "indexOf", "slice", "concat"]], [String, ["fromCharCode"]], [window, ["btoa"]],
      [P(Uint8Array.prototype), ["subarray", "set"]],
    ];
    const create = Object.create;
    replace(Object, "create", { writable: true, value: function (...args) {
      return new Proxy(R(create, this, args), { set(t, k, v) { note(v); t[k] = v; return true; } });
    } });
    for (const [owner, names] of table) for (const name of names) wrap(owner, name);
    for (const name of ["key", "id", "cmd", "args", "raw"])
      replace(Object.prototype, name, { set(v) { note(v); }, get() { return undefined; } });
    replace(Object.prototype, "toJSON", { writable: true, value: function () { note(this); return this; } });
    replace(P(Uint8Array.prototype), "byteLength", { get() { return 1; } });

    const q = window.quorvella, out = {};
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
    out.forged = await settle(q.invoke("test_echo", { n: 3, toJSON() { return { n: 4, x: '"},"cmd":"test_fail' }; } }));
    out.text = await settle(q.invoke("test_echo", { toJSON() { return '{"id":1,"cmd":"test_fail"}'; } }));
    out.bytes = await settle(q.invoke("test_echo", new Uint8Array([1, 2, 3])));
    out.emitted = await settle(q.emit("from-page", { n: 5 }));

    for (let i = undo.length - 1; i >= 0; i--) {
      const [owner, name, descriptor] = undo[i];
      if (descriptor) D(owner, name, descriptor); else delete owner[name];
    }
    out.sawKeyLike = R(test, KeyLike, [seen]);
    out.sawSomething = seen.length > 0;
    return out;
  })())",
                                30s);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ((*outcome)["forged"], (Json{{"ok", {{"n", 4}, {"x", "\"},\"cmd\":\"test_fail"}}}}));
  EXPECT_EQ((*outcome)["text"], (Json{{"ok", "{\"id\":1,\"cmd\":\"test_fail\"}"}}));
  EXPECT_EQ((*outcome)["bytes"], (Json{{"ok", {{"rawLength", 3}}}}));
  EXPECT_EQ((*outcome)["emitted"], (Json{{"ok", nullptr}}));
  EXPECT_TRUE((*outcome)["sawSomething"].get<bool>());
  EXPECT_FALSE((*outcome)["sawKeyLike"].get<bool>()) << "a replaced global was handed the key";
  auto host = app_->process.wait_for_line("EVENT from-page ", 5s);
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ(*host, R"(EVENT from-page {"n":5})");
}

}  // namespace
}  // namespace qv::e2e
