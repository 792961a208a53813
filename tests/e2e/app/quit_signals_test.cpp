// Ended by SIGTERM, SIGINT or SIGHUP, the client quits as its own quit does: the components' clean-up
// runs (the instance socket goes), the exit code is 0, and the temporary folder it made for its
// web-process extension (when it has no private runtime folder) is removed. A start removes such
// folders that earlier runs left behind (a killed run's), never those of runs still going.
#include "tests/support/desktop/desktop.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The extension folders in `temp`.
std::vector<std::string> extension_folders(const std::string& temp) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp, ec))
    if (entry.path().filename().string().starts_with("quorvella-webext-")) found.push_back(entry.path().string());
  std::sort(found.begin(), found.end());
  return found;
}

bool has_socket(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".sock") return true;
  return false;
}

class QuitSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desk = ClientDesk::open();
    ASSERT_TRUE(desk) << desk.error();
    desk_.emplace(std::move(*desk));
    auto scratch = scratch_dir("quit-signals");
    ASSERT_TRUE(scratch) << scratch.error();
    scratch_ = *scratch;
    temp_ = scratch_ + "/tmp";
    fs::create_directories(temp_);
  }

  // A client whose runtime folder `name` is open to others, so its extension goes into a
  // temporary folder of its own under temp_; it waits until the chat page has loaded.
  Result<App> launch(const std::string& name) {
    const std::string runtime = scratch_ + "/" + name;
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0755);
    runtimes_[name] = runtime;
    if (auto reset = desk_->control.reset(); !reset) return std::unexpected(reset.error());
    auto app = launch_app("quit-" + name, {desk_->client}, {{"TMPDIR", temp_}, {"XDG_RUNTIME_DIR", runtime}});
    if (!app) return app;
    if (auto loaded = desk_->control.wait_for_client("chat", 30s); !loaded) return std::unexpected(loaded.error());
    return app;
  }

  std::optional<ClientDesk> desk_;
  std::string scratch_, temp_;
  std::map<std::string, std::string> runtimes_;
};

TEST_F(QuitSignals, EachSignalQuitsCleanlyAndTakesTheTemporaryFolder) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    const std::string name = "run-" + std::to_string(signal);
    auto launched = launch(name);
    ASSERT_TRUE(launched) << launched.error();
    App& app = *launched;
    ASSERT_EQ(extension_folders(temp_).size(), 1u) << "the client made no temporary extension folder";
    EXPECT_TRUE(has_socket(runtimes_[name]));
    ASSERT_EQ(::kill(app.process.pid(), signal), 0);
    auto code = app.process.wait(15s);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0) << "a signal ends the client through its ordinary quit";
    EXPECT_EQ(extension_folders(temp_), std::vector<std::string>{});
    EXPECT_FALSE(has_socket(runtimes_[name])) << "the single-instance clean-up did not run";
  }
}

TEST_F(QuitSignals, AStartRemovesTheFoldersOfEndedRunsAndKeepsThoseOfLiveOnes) {
  auto live = launch("live");
  ASSERT_TRUE(live) << live.error();
  const std::vector<std::string> live_folder = extension_folders(temp_);
  ASSERT_EQ(live_folder.size(), 1u);

  auto killed = launch("killed");
  ASSERT_TRUE(killed) << killed.error();
  std::vector<std::string> both = extension_folders(temp_);
  ASSERT_EQ(both.size(), 2u);
  ASSERT_EQ(::kill(killed->process.pid(), SIGKILL), 0);
  ASSERT_TRUE(killed->process.wait(10s));
  std::string stale = both[0] == live_folder[0] ? both[1] : both[0];
  ASSERT_TRUE(fs::exists(stale)) << "SIGKILL leaves the folder behind";

  auto next = launch("next");
  ASSERT_TRUE(next) << next.error();
  const std::vector<std::string> now = extension_folders(temp_);
  EXPECT_FALSE(fs::exists(stale)) << "the killed run's folder is still there";
  EXPECT_TRUE(fs::exists(live_folder[0])) << "the live run's folder was removed";
  EXPECT_EQ(now.size(), 2u);
  for (App* app : {&*live, &*next}) {
    ASSERT_EQ(::kill(app->process.pid(), SIGTERM), 0);
    EXPECT_EQ(app->process.wait(15s).value_or(-1), 0);
  }
  EXPECT_EQ(extension_folders(temp_), std::vector<std::string>{});
}

}  // namespace
}  // namespace qv::e2e
