// The update commands over the headless shell: the JSON form, the reporters' events, and the
// component's settings and service.
#include "src/updates/updates.h"
#include "platform/components/updates/updater.h"
#include "platform/webshell/headless/test_shell.h"
#include "platform/webshell/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>

namespace {

namespace fs = std::filesystem;
using qv::webshell::Json;
using qv::webshell::headless::TestShell;

// The first bytes of a type-2 AppImage: an ELF header with "AI" 02 at offset 8.
const std::string kAppImageHead(
    "\x7f"
    "ELF\x02\x01\x01\x00"
    "AI\x02 runtime",
    19);

// Writes the bytes as given, in binary mode, replacing any existing file.
void write_file(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

TEST(UpdateStatusJson, ExactText) {
  // The text is compact JSON with a null version when none is known, and quotes and newlines in
  // the version are escaped.
  EXPECT_EQ(qv::updates::update_status_to_json({false, std::nullopt}), R"({"available":false,"version":null})");
  EXPECT_EQ(qv::updates::update_status_to_json({true, "0.6.0"}), R"({"available":true,"version":"0.6.0"})");
  EXPECT_EQ(qv::updates::update_status_to_json({true, "1.0.0-\"q\"\n"}),
            R"({"available":true,"version":"1.0.0-\"q\"\n"})");
}

class UpdaterShell : public ::testing::Test {
 protected:
  void start(Json settings) {
    // The settings are stored under the updater key and the component is added before start, with
    // 0.5.5 as the running version.
    shell.context().component_settings["updater"] = std::move(settings);
    shell.builder().add_component(std::make_shared<qv::components::Updater>("0.5.5"));
    auto started = shell.start();
    ASSERT_TRUE(started) << started.error();
    // Both update events are recorded in arrival order, with their payloads.
    shell.shell().listen_event("desktop-update-progress",
                               [this](const qv::webshell::Event& e) { events.emplace_back(e.name, e.payload); });
    shell.shell().listen_event("desktop-update-installing",
                               [this](const qv::webshell::Event& e) { events.emplace_back(e.name, e.payload); });
  }
  TestShell shell;
  std::vector<std::pair<std::string, Json>> events;
};

TEST_F(UpdaterShell, ReportersEmitOneEventEach) {
  start(nullptr);
  const auto& h = shell.shell();
  // 600000 of 1000000 emits 60 and 400000 emits 40. An unknown or zero total emits a null payload,
  // and a finished download emits one installing event with no payload.
  qv::updates::on_update_chunk(h, 600000, 1000000);
  qv::updates::on_update_chunk(h, 400000, 1000000);
  qv::updates::on_update_chunk(h, 10, std::nullopt);
  qv::updates::on_update_chunk(h, 10, 0);
  qv::updates::on_update_downloaded(h);
  const std::vector<std::pair<std::string, Json>> expected = {{"desktop-update-progress", 60},
                                                              {"desktop-update-progress", 40},
                                                              {"desktop-update-progress", nullptr},
                                                              {"desktop-update-progress", nullptr},
                                                              {"desktop-update-installing", nullptr}};
  EXPECT_EQ(events, expected);
}

TEST_F(UpdaterShell, ServiceCarriesSettingsAndTheRunningProgram) {
  start({{"endpoints", {"https://u.example/{{target}}/{{arch}}/{{current_version}}"}},
         {"pubkey", "a2V5"},
         {"windows", {{"installMode", "quiet"}}}});
  auto service = qv::components::get_update_service(shell.shell());
  ASSERT_TRUE(service) << service.error();
  EXPECT_EQ(service->config.endpoints.size(), 1u);
  EXPECT_EQ(service->config.pubkey, "a2V5");
  EXPECT_EQ(service->config.install_mode, qv::components::InstallMode::Quiet);
  EXPECT_EQ(qv::semver::to_string(service->current_version), "0.5.5");
  EXPECT_EQ(service->target, "linux");
  // The executable is the resolved /proc/self/exe link, and updates unpack beside it.
  EXPECT_EQ(service->executable, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(service->extract_dir, service->executable.parent_path());
  // Outside an AppImage, only the plain linux key for this architecture is tried.
  EXPECT_EQ(service->platform_keys, std::vector<std::string>{"linux-" + service->arch});
  EXPECT_FALSE(service->appimage);
  EXPECT_TRUE(service->hand_over);
  EXPECT_EQ(service->update_dir, qv::components::update_folder(shell.shell().identifier()));

  // An inherited $APPIMAGE alone names no image of ours.
  ::setenv("APPIMAGE", "/opt/Quorvella.AppImage", 1);
  auto inherited = qv::components::get_update_service(shell.shell());
  ASSERT_TRUE(inherited);
  EXPECT_FALSE(inherited->appimage);

  // Running from the image's mount: the image is what an update replaces, and its key is tried first.
  const fs::path image_file = fs::temp_directory_path() / ("qv-appimage-" + std::to_string(::getpid()));
  // A file with the type-2 head, together with $APPDIR set to the program's own folder, makes the
  // image count.
  write_file(image_file, kAppImageHead);
  ::setenv("APPIMAGE", image_file.c_str(), 1);
  ::setenv("APPDIR", service->extract_dir.c_str(), 1);
  // The variables are cleared and the file removed right after this call, before any assertion can
  // end the test, so none of them leaks into later tests.
  auto image = qv::components::get_update_service(shell.shell());
  ::unsetenv("APPIMAGE");
  ::unsetenv("APPDIR");
  fs::remove(image_file);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->appimage, image_file);
  EXPECT_EQ(image->platform_keys,
            (std::vector<std::string>{"linux-" + image->arch + "-appimage", "linux-" + image->arch}));
  // Every service of the running program shares one install gate.
  EXPECT_EQ(image->install_gate, service->install_gate);
}

// A full task pool refuses the check with its text, at once, to every caller of that run; the run
// does not stay behind, so the next check, once the pool has room, asks the endpoint.
TEST_F(UpdaterShell, AFullPoolRefusesTheCheckAndTheNextCheckRuns) {
  // Port 1 on the loopback address refuses the connection, so a check that does run ends in a send
  // error.
  start({{"endpoints", {"http://127.0.0.1:1/u/{{current_version}}"}}});
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> blocked{0}, ended{0};
  // Each blocker holds its place in the pool until the promise is set.
  const auto blocker = [&, gate] {
    gate.wait();
    ++ended;
  };
  while (shell.shell().spawn_task(blocker)) ++blocked;

  std::vector<qv::components::CheckOutcome> refused;
  // Both checks are answered inside these calls, with the queue-full text, before the size is
  // asserted.
  for (int i = 0; i < 2; ++i) {
    qv::components::check_for_update_shared(shell.shell(),
                                            [&](const qv::components::CheckOutcome& o) { refused.push_back(o); });
  }
  const std::string full =
      "the task queue is full: " + std::to_string(qv::webshell::kQueuedTasks) + " tasks are waiting for a worker";
  ASSERT_EQ(refused.size(), 2u);
  for (const auto& outcome : refused) EXPECT_EQ(outcome, std::unexpected(full));

  release.set_value();
  // Every blocker must end before checking again, so the pool has room for the check's task.
  ASSERT_TRUE(shell.pump_until([&] { return ended == blocked; }, std::chrono::seconds(10)));
  std::promise<qv::components::CheckOutcome> checked;
  qv::components::check_for_update_shared(shell.shell(),
                                          [&](const qv::components::CheckOutcome& o) { checked.set_value(o); });
  auto outcome = checked.get_future();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The endpoint's {{current_version}} is filled with 0.5.5, and the send error names that URL.
  EXPECT_EQ(outcome.get(), std::unexpected(std::string("error sending request for url (http://127.0.0.1:1/u/0.5.5)")));
}

// Waiters get the one outcome in the order they came; one who joins from a waiter (a page asking
// again on its answer) starts the next run rather than being lost in the one that ends.
TEST(SharedRun, WaitersInOrderAndAJoinFromAWaiterStartsTheNextRun) {
  qv::components::SharedRun<int> run;
  std::vector<std::string> log;
  // The first join starts a run and returns true. The join inside its waiter runs during
  // finish(1), finds that run ended, and starts a new one.
  EXPECT_TRUE(run.join([&](const int& v) {
    log.push_back("first " + std::to_string(v));
    EXPECT_TRUE(run.join([&](const int& w) { log.push_back("again " + std::to_string(w)); }));
  }));
  // Joining while the run is open returns false and waits for the same outcome.
  EXPECT_FALSE(run.join([&](const int& v) { log.push_back("second " + std::to_string(v)); }));
  run.finish(1);
  run.finish(2);
  run.finish(3);  // no run: nobody is told
  // first and second share 1 in join order, again gets 2 from the next run, and 3 reaches nobody.
  EXPECT_EQ(log, (std::vector<std::string>{"first 1", "second 1", "again 2"}));
}

// $APPIMAGE counts only for a program inside $APPDIR, and only when it names an AppImage.
TEST(RunningAppImage, OnlyTheImageTheProgramRunsFrom) {
  const fs::path dir = fs::temp_directory_path() / ("qv-running-appimage-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "mount" / "usr" / "bin");
  fs::create_directories(dir / "mount-other");
  const fs::path exe = dir / "mount" / "usr" / "bin" / "quorvella";
  write_file(dir / "image", kAppImageHead);
  // clang-format off
  write_file(dir / "type1", std::string("\x7f" "ELF\x02\x01\x01\x00" "AI\x01", 11));
  write_file(dir / "plain-elf", std::string("\x7f" "ELF\x02\x01\x01\x00\x00\x00\x00 program", 19));
  write_file(dir / "short", "\x7f" "ELF");
  // clang-format on
  write_file(dir / "text", "a writable file of someone else's");
  // A link to the mount, to check that $APPDIR is resolved before the containment test.
  fs::create_symlink(dir / "mount", dir / "mount-link");

  const std::string image = (dir / "image").string(), mount = (dir / "mount").string();
  const struct {
    std::string appimage, appdir;
    bool trusted;
  } cases[] = {
      {image, mount, true},
      {image, (dir / "mount-link").string(), true},  // the mount named through a link
      {image, "", false},
      {"", mount, false},
      {image, (dir / "mount-other").string(), false},
      {image, mount + "/usr", true},
      {image, (dir / "mount" / "usr" / "bin" / "quorvella").string(), false},  // the program itself
      {image, dir.string() + "/mou", false},  // a prefix of the name is no parent folder
      {image, (dir / "missing").string(), false},
      {(dir / "type1").string(), mount, false},
      {(dir / "plain-elf").string(), mount, false},
      {(dir / "short").string(), mount, false},
      {(dir / "text").string(), mount, false},
      {(dir / "missing").string(), mount, false},
      {dir.string(), mount, false},  // a folder
  };
  for (const auto& c : cases) {
    // An image counts only when it is a regular file with the type-2 head and $APPDIR is an
    // existing folder that holds the program below it; that folder may be reached through a link.
    const auto found = qv::components::running_appimage(c.appimage.c_str(), c.appdir.c_str(), exe);
    EXPECT_EQ(found, c.trusted ? std::optional<fs::path>(c.appimage) : std::nullopt)
        << c.appimage << " in " << c.appdir;
  }
  // A missing variable, passed as null, gives no image.
  EXPECT_FALSE(qv::components::running_appimage(nullptr, mount.c_str(), exe));
  EXPECT_FALSE(qv::components::running_appimage(image.c_str(), nullptr, exe));
  fs::remove_all(dir);
}

// By the base-directory rules: $XDG_CACHE_HOME when absolute, else ~/.cache.
TEST(UpdateFolder, InTheApplicationsCacheFolder) {
  // Both variables are saved so the test can put them back at its end.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const std::string cache_before = cache ? cache : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CACHE_HOME", "/var/cache/someone", 1);
  EXPECT_EQ(qv::components::update_folder("org.quorvella.test"),
            fs::path("/var/cache/someone/org.quorvella.test/updates"));
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  // A relative $XDG_CACHE_HOME is ignored in favour of $HOME/.cache.
  EXPECT_EQ(qv::components::update_folder("org.quorvella.test"),
            fs::path("/home/someone/.cache/org.quorvella.test/updates"));
  // An empty identifier is refused rather than giving a folder directly under the cache.
  EXPECT_EQ(qv::components::update_folder("").error(), "the application identifier is unknown");
  ::setenv("HOME", home.c_str(), 1);
  if (cache) {
    ::setenv("XDG_CACHE_HOME", cache_before.c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
}

TEST(UpdaterSettings, ModesDefaultsAndErrors) {
  using qv::components::InstallMode;
  using qv::components::parse_updater_config;
  // An empty object gives the defaults, with Passive as the install mode.
  EXPECT_EQ(parse_updater_config(Json::object())->install_mode, InstallMode::Passive);
  EXPECT_EQ(parse_updater_config({{"windows", {{"installMode", "basicUi"}}}})->install_mode, InstallMode::BasicUi);
  EXPECT_EQ(
      parse_updater_config({{"windows", {{"installMode", "passive"}, {"installerArgs", {"/D"}}}}})->installer_args,
      std::vector<std::string>{"/D"});
  EXPECT_FALSE(parse_updater_config({{"windows", {{"installMode", "Quiet"}}}}));  // compared exactly
  // A string for endpoints, a number for pubkey and a string for dangerousAcceptInvalidCerts each
  // fail the whole parse.
  EXPECT_FALSE(parse_updater_config({{"endpoints", "https://u.example"}}));
  EXPECT_FALSE(parse_updater_config({{"pubkey", 5}}));
  EXPECT_FALSE(parse_updater_config({{"dangerousAcceptInvalidCerts", "yes"}}));
}

TEST(UpdaterService, MissingComponentIsAnError) {
  TestShell shell;
  ASSERT_TRUE(shell.start());
  // A shell started without the Updater component has no update service to give.
  EXPECT_FALSE(qv::components::get_update_service(shell.shell()));
}

}  // namespace
