// What one page may make the GTK shell hold, tried by a hostile page through the real bridge: a
// flood of tray icons, each a StatusNotifierItem on a session bus with a watcher, under a lowered
// limit of open files; a flood of 4096 x 4096 images; menus that unfold past their limits. The test
// host stays up, its memory and descriptors bounded, and answers afterwards.
#include "tests/support/desktop/desktop.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/desktop/sni_host.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;

// A line of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"), or -1.
int64_t status_bytes(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoll(line.substr(field.size() + 1)) * 1024;  // "<n> kB"
    }
  }
  return -1;
}

size_t open_files(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// Each call's outcome, counted: {"made": n, "refused": {"<error text>": n}}.
constexpr const char* kTally = R"js(
  const tally = async (calls) => {
    const out = {made: 0, refused: {}};
    await Promise.all(calls.map(call => call.then(() => { out.made++; },
                                                   e => { out.refused[e] = (out.refused[e] || 0) + 1; })));
    return out;
  };
)js";

class PageLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display()) << display().error();
    auto bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_.emplace(std::move(*bus));
    auto host = SniHost::start(bus_->address());
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
    auto service = DevService::start(0);
    ASSERT_TRUE(service) << service.error();
    service_.emplace(std::move(*service));
    control_.emplace(service_->port());
  }

  // The test host on the chat page (remote control `name`), with at most `files` open files and
  // the program's own tray icon.
  void launch(const std::string& name, rlim_t files) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = std::min(before.rlim_cur, files);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    auto app = launch_app(name,
                          {testhost_path(), "--url", service_->url("/chat?desktop=1&control=" + name), "--title",
                           "qv-testhost-" + name, "--tray"},
                          {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}});
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    name_ = name;
    ASSERT_TRUE(control_->wait_for_client(name, 30s));
  }

  Result<Json> eval(const std::string& script, Millis timeout = 60s) {
    return control_->eval(name_, std::string("(async () => {") + kTally + script + "})()", timeout);
  }
  // The host is up and answers a command.
  void expect_answering() {
    ASSERT_TRUE(app_->process.running()) << app_->process.stderr_text();
    auto echo = control_->invoke(name_, "test_echo", {{"still", "here"}});
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_TRUE(echo->resolved) << echo->error;
  }

  std::optional<SessionBus> bus_;
  std::unique_ptr<SniHost> host_;
  std::optional<DevService> service_;
  std::optional<Control> control_;
  std::optional<App> app_;
  std::string name_;
};

TEST_F(PageLimits, ATrayFloodUnderFewFilesMakesSixteenIconsAndLeavesTheClientAnswering) {
  launch("tray-flood", 256);
  ASSERT_TRUE(host_->wait_for_registration(0));  // the program's own icon
  auto flood = eval(R"js(
    // Two waves of 550 at once: each within the bridge's bound on calls in flight.
    const calls = [];
    for (let wave = 0; wave < 2; ++wave) {
      const batch = [];
      for (let i = 0; i < 550; ++i) batch.push(quorvella.invoke("plugin:tray|new", {tooltip: "flood " + i}));
      await Promise.allSettled(batch);
      calls.push(...batch);
    }
    return tally(calls);)js");
  ASSERT_TRUE(flood) << flood.error();
  EXPECT_EQ(*flood, (Json{{"made", 16}, {"refused", {{"page limit reached: at most 16 tray icons per page", 1084}}}}));
  expect_answering();
  // Sixteen items beside the program's, and the files to match.
  ASSERT_TRUE(host_->wait_for_registration(16));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(host_->registrations(), 17u);
  EXPECT_LT(open_files(app_->process.pid()), 256u);

  // The program's ids, now or later, are not a page's to take.
  auto taken = eval(R"js(
    return tally(["qv-testhost-tray", "tray-1", "tray-2"].map(
        id => quorvella.invoke("plugin:tray|new", {id, tooltip: "Quorvella test tray"})));)js");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, (Json{{"made", 0},
                          {"refused",
                           {{"tray icon id \"qv-testhost-tray\" is reserved for the program", 1},
                            {"tray icon id \"tray-1\" is reserved for the program", 1},
                            {"tray icon id \"tray-2\" is reserved for the program", 1}}}}));

  // Menus that would show past their limits: 2^40 entries from shared submenus, 17 levels.
  auto menus = eval(R"js(
    const entry = async (kind, options) => (await quorvella.invoke("plugin:menu|new", {kind, options})).rid;
    let shared = await entry("item", {text: "leaf"});
    for (let i = 0; i < 40; ++i) shared = await entry("submenu", {text: "s", items: [shared, shared]});
    let deep = await entry("item", {text: "bottom"});
    for (let i = 0; i < 16; ++i) deep = await entry("submenu", {text: "d", items: [deep]});
    const wide = await entry("menu", {items: [shared]});
    const tall = await entry("menu", {items: [deep]});
    return tally([quorvella.invoke("plugin:menu|set_as_window_menu", {rid: wide}),
                  quorvella.invoke("plugin:menu|popup", {rid: tall})]);)js");
  ASSERT_TRUE(menus) << menus.error();
  EXPECT_EQ(*menus, (Json{{"made", 0},
                          {"refused",
                           {{"page limit reached: a menu shows at most 10000 entries (its submenus unfolded)", 1},
                            {"page limit reached: a menu shows at most 16 levels of submenus", 1}}}}));
  expect_answering();
}

TEST_F(PageLimits, AnImageFloodIsRefusedPastTheByteLimitWithTheMemoryBounded) {
  launch("image-flood", 1024);
  const pid_t pid = app_->process.pid();
  const int64_t before = status_bytes(pid, "VmRSS");
  ASSERT_GT(before, 0);
  // Twenty 4096 x 4096 PNGs (small encoded, 64 MiB each decoded), all at once.
  auto flood = eval(R"js(
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 4096;
    const context = canvas.getContext("2d");
    context.fillStyle = "#3a6ea5";
    context.fillRect(0, 0, 4096, 4096);
    const blob = await new Promise(done => canvas.toBlob(done, "image/png"));
    const png = new Uint8Array(await blob.arrayBuffer());
    const calls = [];
    for (let i = 0; i < 20; ++i) calls.push(quorvella.invoke("plugin:image|from_bytes", png));
    return tally(calls);)js",
                    120s);
  ASSERT_TRUE(flood) << flood.error();
  const std::string held = std::to_string(64 * 1024 * 1024 + 64 * 64 * 4);
  EXPECT_EQ(*flood, (Json{{"made", 1},
                          {"refused",
                           {{"page limit reached: at most 128 MiB of image pixels per page (the image needs " + held +
                                 " bytes, " + held + " are held)",
                             19}}}}));
  expect_answering();
  // One image held, and the decoding of one at a time: far below twenty images' 1280 MiB.
  const int64_t peak = status_bytes(pid, "VmHWM");
  const int64_t now = status_bytes(pid, "VmRSS");
  RecordProperty("resident_growth_mib", int((now - before) >> 20));
  RecordProperty("peak_growth_mib", int((peak - before) >> 20));
  EXPECT_LT(now - before, int64_t(256) << 20) << "resident " << before << " -> " << now;
  EXPECT_LT(peak - before, int64_t(512) << 20) << "peak " << peak << " from " << before;
}

}  // namespace
}  // namespace qv::e2e
