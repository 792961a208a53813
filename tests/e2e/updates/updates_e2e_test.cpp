// The dev client against the dev service's update endpoint: the start-up check's event, and an
// installation that replaces a copy of the client with a signed test program.
#include <gtest/gtest.h>

#include "tests/support/desktop/desktop.h"
#include "tests/support/memory/resident_set.h"

#include <sched.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace e2e = qv::e2e;
namespace fs = std::filesystem;

// The processes `pid` started (the web engine's helpers), from /proc.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Ends the client with `desktop_quit` and waits until its helpers are gone too, so that no page of
// it keeps polling the dev service for the next test's jobs.
void quit_client(e2e::App& app, e2e::Control& control) {
  const auto helpers = children_of(app.process.pid());
  (void)control.eval("chat", "window.quorvella.invoke('desktop_quit'); true", 5s);
  if (!app.process.wait(10s)) app.process.terminate();
  for (pid_t helper : helpers) {
    if (!e2e::wait_until([&] { return ::kill(helper, 0) != 0; }, 10s)) ::kill(helper, SIGKILL);
  }
}

// The threads and open descriptors of process `pid`.
struct Holdings {
  size_t threads = 0;
  size_t descriptors = 0;
};
Holdings holdings_of(pid_t pid) {
  const auto count = [](const fs::path& dir) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
  };
  const fs::path proc = "/proc/" + std::to_string(pid);
  return {count(proc / "task"), count(proc / "fd")};
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpdatesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = e2e::display();
    ASSERT_TRUE(display) << display.error();
    client = e2e::dev_client_path();
    ASSERT_FALSE(client.empty()) << "this build has no client of the dev origin";
    start_service();
  }

  // A fresh dev service for each client run: a page that has gone may leave a long poll open
  // there that would take the next job.
  void start_service() {
    control.reset();
    service.reset();
    auto started = e2e::DevService::start();
    ASSERT_TRUE(started) << started.error();
    service.emplace(std::move(*started));
    control.emplace(service->port());
  }

  void scenario(const std::string& name, bool hold = false) {
    auto set = e2e::http_post(service->port(), "/desktop-updates/scenario", e2e::Json{{"scenario", name}}.dump());
    ASSERT_TRUE(set && set->status == 200) << (set ? set->body : set.error());
    auto held = e2e::http_post(service->port(), "/desktop-updates/hold", e2e::Json{{"hold", hold}}.dump());
    ASSERT_TRUE(held && held->status == 200);
  }

  // Events of `name` the chat page has reported so far.
  std::vector<e2e::Json> events(const std::string& name) {
    std::vector<e2e::Json> out;
    auto reports = control->reports("chat");
    EXPECT_TRUE(reports) << reports.error();
    if (!reports) return out;
    for (const auto& r : *reports) {
      if (r.value("kind", "") == "event" && r.value("event", "") == name) out.push_back(r["payload"]);
    }
    return out;
  }

  std::string client;
  std::optional<e2e::DevService> service;
  std::optional<e2e::Control> control;
};

// The start-up check is held at the dev service until the page listens, so the page can see it.
TEST_F(UpdatesEndToEnd, StartUpCheckAnnouncesOnlyANewerRelease) {
  for (const bool newer : {true, false}) {
    SCOPED_TRACE(newer ? "newer" : "same");
    start_service();
    scenario(newer ? "newer" : "same", /*hold=*/true);
    auto app = e2e::launch_app(newer ? "updates-startup-newer" : "updates-startup-same", {client});
    ASSERT_TRUE(app) << app.error();
    auto ready = control->wait_for_client("chat", 30s);
    ASSERT_TRUE(ready) << ready.error();
    auto listening = control->listen("chat", "desktop-update-available");
    ASSERT_TRUE(listening) << listening.error();
    scenario(newer ? "newer" : "same", /*hold=*/false);
    if (newer) {
      auto event = control->wait_event("chat", "desktop-update-available", 15s);
      ASSERT_TRUE(event) << event.error();
      EXPECT_EQ(event->dump(), R"({"available":true,"version":"0.6.0"})");
    }
    std::this_thread::sleep_for(3s);  // time for a second, wrong event to show
    EXPECT_EQ(events("desktop-update-available").size(), newer ? 1u : 0u);
    quit_client(*app, *control);
  }
}

// Many checks at once against an endpoint that holds its answer: they share one check, so the
// client holds no thread or descriptor per waiting call, another command that opens the X display
// works meanwhile, and every call gets the one answer once the endpoint gives it.
TEST_F(UpdatesEndToEnd, ChecksAtOnceShareOneCheckAndLeaveTheClientFree) {
  // Each page may wait for 1024 calls at once: 1100 checks come from two pages.
  constexpr int kChecksPerPage = 550;
  scenario("newer", /*hold=*/true);
  auto app = e2e::launch_app("updates-many-checks", {client});
  ASSERT_TRUE(app) << app.error();
  for (const char* page : {"chat", "notification"}) {
    auto ready = control->wait_for_client(page, 30s);
    ASSERT_TRUE(ready) << page << ": " << ready.error();
  }
  const auto manifest_requests = [&] {
    auto got = e2e::http_get(service->port(), "/desktop-updates/requests");
    return got ? e2e::Json::parse(got->body).value("manifests", -1) : -1;
  };
  // The start-up check is held at the endpoint: the page's checks come while it runs.
  ASSERT_TRUE(e2e::wait_until([&] { return manifest_requests() >= 1; }, 30s)) << "no start-up check";
  const pid_t pid = app->process.pid();
  const Holdings before = holdings_of(pid);
  const uint64_t resident_before = qv::testing::resident_kib("VmRSS", pid);

  // Every call is started before the last command of its page, which the host serves only after
  // it has taken the ones before: once that answers, all of them wait in the client.
  const auto fire = [&](const char* page, const std::string& then) {
    return control->eval(page,
                         R"((async () => {
      const q = window.quorvella;
      window.checks = { answers: {}, done: 0 };
      const record = (a) => { window.checks.answers[a] = (window.checks.answers[a] || 0) + 1; ++window.checks.done; };
      for (let i = 0; i < )" +
                             std::to_string(kChecksPerPage) +
                             R"(; ++i)
        q.invoke("desktop_update_check").then((v) => record(JSON.stringify(v)), (e) => record("rejected: " + e));
      )" + then + R"(
    })())",
                         60s);
  };
  auto popup = fire("notification", R"(return await q.invoke("notification_permission_state");)");
  ASSERT_TRUE(popup) << popup.error();
  // A capture opens its own connection to the X display.
  auto capture = fire("chat", R"(
      try {
        const sources = await q.invoke("desktop_capture_sources");
        await q.invoke("desktop_capture_start", { sourceId: sources[0].id });
        await q.invoke("desktop_capture_stop");
        return "captured";
      } catch (e) { return "capture failed: " + e; })");
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(*capture, "captured");

  const Holdings during = holdings_of(pid);
  const uint64_t resident_during = qv::testing::resident_kib("VmRSS", pid);
  cpu_set_t cores;
  ASSERT_EQ(sched_getaffinity(pid, sizeof cores, &cores), 0);
  std::printf("client with %d checks waiting: %zu -> %zu threads, %zu -> %zu descriptors, %llu -> %llu KiB resident\n",
              2 * kChecksPerPage, before.threads, during.threads, before.descriptors, during.descriptors,
              static_cast<unsigned long long>(resident_before), static_cast<unsigned long long>(resident_during));
  // The task pool's workers (one a core and a few for blocking work) are the most that may come.
  EXPECT_LE(during.threads, before.threads + static_cast<size_t>(CPU_COUNT(&cores)) + 8);
  EXPECT_LE(during.descriptors, before.descriptors + 32);
  // A thread and a connection for each call would take tens of MiB; the waiting calls take a few.
  EXPECT_LT(resident_during - std::min(resident_during, resident_before), uint64_t{16} * 1024) << "KiB more";

  scenario("newer", /*hold=*/false);
  const std::string update = R"({"available":true,"version":"0.6.0"})";
  for (const char* page : {"chat", "notification"}) {
    SCOPED_TRACE(page);
    std::optional<e2e::Json> checks;
    ASSERT_TRUE(e2e::wait_until(
        [&] {
          auto got = control->eval(page, "window.checks", 5s);
          if (got && got->value("done", 0) == kChecksPerPage) checks = *got;
          return checks.has_value();
        },
        60s))
        << "not every check was answered";
    EXPECT_EQ((*checks)["answers"], e2e::Json({{update, kChecksPerPage}}));
  }
  // One check served them all; one more only if the endpoint's hold (30 s) ran out on the first.
  EXPECT_LE(manifest_requests(), 2);
  quit_client(*app, *control);
}

// A release that never ends: the client keeps what arrives on disk, not in memory, and refuses it
// at the largest release it takes. Its resident set stays far below what came in.
TEST_F(UpdatesEndToEnd, AnEndlessPackageIsRefusedWithTheClientsMemoryBounded) {
  scenario("endless-package");
  auto app = e2e::launch_app("updates-endless", {client});
  ASSERT_TRUE(app) << app.error();
  auto ready = control->wait_for_client("chat", 30s);
  ASSERT_TRUE(ready) << ready.error();

  const pid_t pid = app->process.pid();
  ASSERT_TRUE(qv::testing::reset_peak(pid, 4096)) << "the client's peak resident set cannot be reset";
  const uint64_t before = qv::testing::resident_kib("VmRSS", pid);

  auto answer = control->invoke("chat", "desktop_update_install", e2e::Json::object(), 300s);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->resolved);
  EXPECT_EQ(answer->error, "the update package is larger than 536870912 bytes, the most an update may take");
  const uint64_t peak = qv::testing::resident_kib("VmHWM", pid);
  std::printf("client resident set: %llu KiB before, peak %llu KiB, over 524288 KiB received\n",
              static_cast<unsigned long long>(before), static_cast<unsigned long long>(peak));
  EXPECT_LT(peak - before, uint64_t{64} * 1024) << "KiB more at the peak";

  // Nothing of the download is left in the client's cache folder (launch_app's XDG_CACHE_HOME).
  const fs::path cache = fs::path(e2e::binary_dir()) / "e2e-tmp" / "updates-endless" / "cache";
  ASSERT_TRUE(fs::exists(cache));
  for (const auto& entry : fs::recursive_directory_iterator(cache)) {
    EXPECT_FALSE(entry.is_regular_file() && entry.path().parent_path().filename() == "updates") << entry.path();
  }
  quit_client(*app, *control);
}

// Started from a terminal that an AppImage launcher opened, the client inherits that image's
// APPIMAGE and APPDIR: the update still replaces the client itself, with the mode it had.
TEST_F(UpdatesEndToEnd, InstallationReplacesTheRunningClientNotAnInheritedAppImage) {
  auto scratch = e2e::scratch_dir("updates-install-copy");
  ASSERT_TRUE(scratch) << scratch.error();
  const fs::path copy = fs::path(*scratch) / "quorvella-dev";
  fs::copy_file(client, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read);
  const std::string release = read_file(e2e::binary_dir() + "/devservice/updates/fixtures/release.bin");
  ASSERT_FALSE(release.empty());

  // Another program's image (a type-2 AppImage head), writable by the user, and its mount.
  const fs::path other_image = fs::path(*scratch) / "Launcher.AppImage";
  const std::string other_bytes(
      "\x7f"
      "ELF\x02\x01\x01\x00"
      "AI\x02 another program",
      27);
  std::ofstream(other_image, std::ios::binary) << other_bytes;
  fs::permissions(other_image, fs::perms::owner_all);
  const fs::path other_mount = fs::path(*scratch) / "launcher-mount";
  fs::create_directories(other_mount);

  scenario("slow-newer");
  auto app = e2e::launch_app("updates-install", {copy.string(), "--autostart", "two words"},
                             {{"APPIMAGE", other_image.string()}, {"APPDIR", other_mount.string()}});
  ASSERT_TRUE(app) << app.error();
  auto ready = control->wait_for_client("chat", 30s);
  ASSERT_TRUE(ready) << ready.error();
  for (const char* name : {"desktop-update-progress", "desktop-update-installing"}) {
    auto listening = control->listen("chat", name);
    ASSERT_TRUE(listening) << listening.error();
  }

  // A successful installation never answers: start the call without waiting for it.
  auto started = control->eval("chat", "window.quorvella.invoke('desktop_update_install'); true");
  ASSERT_TRUE(started) << started.error();
  auto progress = control->wait_event("chat", "desktop-update-progress", 20s);
  ASSERT_TRUE(progress) << progress.error();
  EXPECT_TRUE(progress->is_number_unsigned()) << progress->dump();

  auto code = app->process.wait(60s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);

  // The copy is now the signed test program, started with the client's launch arguments.
  const fs::path launched = copy.string() + ".launched";
  ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(launched); }, 10s)) << "the release was not started";
  EXPECT_EQ(read_file(launched), "--autostart\ntwo words\n");
  EXPECT_EQ(read_file(copy), release);
  EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(read_file(other_image), other_bytes);
  EXPECT_FALSE(fs::exists(other_image.string() + ".launched"));

  // Every progress the page saw is a share of the announced length; "desktop-update-installing",
  // when the page reported it before the process ended, comes after them.
  for (const auto& p : events("desktop-update-progress")) EXPECT_TRUE(p.is_number_unsigned()) << p.dump();
  EXPECT_LE(events("desktop-update-installing").size(), 1u);
}

}  // namespace
