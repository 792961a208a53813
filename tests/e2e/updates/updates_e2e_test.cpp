// The dev client against the dev service's update endpoint: the start-up check's event, and an
// installation that replaces a copy of the client with a signed test program.
#include <gtest/gtest.h>

#include "tests/support/desktop/desktop.h"
#include "tests/support/memory/resident_set.h"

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
