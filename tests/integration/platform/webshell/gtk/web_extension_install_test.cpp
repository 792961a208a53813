// Where the web-process extension is written, and the temporary folders of runs that ended: removed
// at a start, while those of live runs (held locked) and anything else stay.
#include "platform/webshell/gtk/web_extension_install.h"

#include "tests/support/process/bounded_child.h"
#include "tests/support/temp_env/temp_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace qv::webshell::gtk {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_text;
using qv::testing::TempEnv;
using qv::testing::write_text;

const std::vector<uint8_t> kModule = {0x7f, 'E', 'L', 'F', 1, 2, 3};

// TempEnv (a private runtime folder) with TMPDIR in its root, restored afterwards.
class ExtensionInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = env_.root() / "tmp";
    fs::create_directories(temp_);
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    ::setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempEnv env_;
  fs::path temp_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(ExtensionInstall, APrivateRuntimeFolderHoldsItAcrossRuns) {
  auto first = install_web_extension(kModule);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->removable());
  EXPECT_EQ(fs::path(first->directory()).parent_path(), env_.runtime());
  EXPECT_EQ(read_text(fs::path(first->directory()) / "quorvella-webext.so"),
            std::string(kModule.begin(), kModule.end()));
  first->remove();
  EXPECT_TRUE(fs::exists(first->directory())) << "the runtime folder's copy is shared by runs";
  EXPECT_TRUE(entries(temp_).empty());
}

TEST_F(ExtensionInstall, WithoutAPrivateRuntimeFolderARunMakesAndRemovesItsOwn) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no runtime folder", [] { ::unsetenv("XDG_RUNTIME_DIR"); }},
      {"a relative runtime folder", [] { ::setenv("XDG_RUNTIME_DIR", "run", 1); }},
      {"a runtime folder open to others", [&] { ::chmod(env_.runtime().c_str(), 0755); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("XDG_RUNTIME_DIR", env_.runtime().c_str(), 1);
    ::chmod(env_.runtime().c_str(), 0700);
    c.arrange();
    auto installed = install_web_extension(kModule);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(installed->removable());
    EXPECT_EQ(fs::path(installed->directory()).parent_path(), temp_);
    struct stat st {};
    ASSERT_EQ(::stat(installed->directory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(entries(installed->directory()),
              (std::vector<std::string>{".quorvella-webext-folder", "quorvella-webext.so"}));  // with its marker
    installed->remove();
    EXPECT_FALSE(fs::exists(installed->directory()));
  }
  // Nowhere to make one: a clear error, nothing made.
  ::setenv("TMPDIR", (temp_ / "missing").c_str(), 1);
  auto nowhere = install_web_extension(kModule);
  ASSERT_FALSE(nowhere);
  EXPECT_NE(nowhere.error().find((temp_ / "missing").string()), std::string::npos) << nowhere.error();
  EXPECT_TRUE(entries(temp_).empty());
}

// Another run of the program in a process of its own: it installs and waits until killed.
class OtherRun {
 public:
  OtherRun() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      auto installed = install_web_extension(kModule);
      const std::string folder = installed ? installed->directory() : "";
      (void)!::write(pipe_fds[1], folder.c_str(), folder.size() + 1);
      ::pause();
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char buffer[512] = {};
    if (pid_ > 0) (void)!::read(pipe_fds[0], buffer, sizeof buffer - 1);
    ::close(pipe_fds[0]);
    folder_ = buffer;
  }
  ~OtherRun() { end(); }
  const std::string& folder() const { return folder_; }
  // Killed: it never removes its folder.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string folder_;
};

// The clean-up removes a folder only when it can show the folder is one a run made (the marker
// written with it, naming that very folder) and holds nothing but what a run writes there.
TEST_F(ExtensionInstall, AStartRemovesOnlyTheFoldersOfEndedRunsThatItCanShowAreTheirs) {
  ::unsetenv("XDG_RUNTIME_DIR");
  OtherRun live, ended, ended_with_users_file;
  for (const OtherRun* run : {&live, &ended, &ended_with_users_file})
    ASSERT_FALSE(run->folder().empty()) << "the other run did not install";
  ended.end();
  ended_with_users_file.end();
  write_text(fs::path(ended_with_users_file.folder()) / "notes.txt", "the user's");
  // A folder of the user's that only has the name, and one with a copy of a run's marker.
  const fs::path named_alike = temp_ / "quorvella-webext-0123456789abcdef-Ab12Cd";
  write_text(named_alike / "quorvella-webext.so", "the user's");
  const fs::path copied_marker = temp_ / "quorvella-webext-0123456789abcdef-Cd34Ef";
  fs::create_directory(copied_marker);
  fs::copy_file(fs::path(live.folder()) / ".quorvella-webext-folder", copied_marker / ".quorvella-webext-folder");
  // Things that only look like such a folder, or are not the user's folders to take.
  const fs::path elsewhere = env_.root() / "elsewhere";
  write_text(elsewhere / "keep", "keep");
  fs::create_directory_symlink(elsewhere, temp_ / "quorvella-webext-0123456789abcdef-Link01");
  write_text(temp_ / "quorvella-webext-0123456789abcdef-File01", "a file");
  write_text(temp_ / "quorvella-webext-0123456789abcdef" / "quorvella-webext.so", "a runtime-style folder");
  write_text(temp_ / "quorvella-webext-notahexhash00000-Ab12Cd" / "x", "another name");
  write_text(temp_ / "quorvella-webext-0123456789abcdef-Ab12Cd-more" / "x", "another name");

  const std::vector<std::string> before = entries(temp_);
  auto installed = install_web_extension(kModule);
  ASSERT_TRUE(installed) << installed.error();
  std::vector<std::string> expected = before;
  std::erase(expected, fs::path(ended.folder()).filename().string());
  expected.push_back(fs::path(installed->directory()).filename().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(temp_), expected);
  EXPECT_EQ(read_text(named_alike / "quorvella-webext.so"), "the user's");
  EXPECT_EQ(read_text(fs::path(ended_with_users_file.folder()) / "notes.txt"), "the user's");
  EXPECT_TRUE(fs::exists(fs::path(live.folder()) / "quorvella-webext.so")) << "the live run's folder was touched";
  EXPECT_EQ(entries(elsewhere), std::vector<std::string>{"keep"}) << "a link was followed";

  // Once the other run has ended without removing its folder, the next start takes it; this
  // run's own, still held, stays.
  live.end();
  EXPECT_EQ(remove_stale_extension_folders(temp_.string()), 1u);
  EXPECT_FALSE(fs::exists(live.folder()));
  EXPECT_TRUE(fs::exists(installed->directory()));
}

// The module's place is read as a start-up file: a FIFO there is replaced, never waited on.
TEST_F(ExtensionInstall, AFifoWhereTheModuleGoesIsReplacedNotWaitedOn) {
  auto first = install_web_extension(kModule);
  ASSERT_TRUE(first) << first.error();
  const fs::path module = fs::path(first->directory()) / "quorvella-webext.so";
  fs::remove(module);
  ASSERT_EQ(::mkfifo(module.c_str(), 0600), 0);
  auto code = qv::testing::exit_code_within([&] {
    auto again = install_web_extension(kModule);
    return again && again->directory() == first->directory() ? 0 : 1;
  });
  ASSERT_TRUE(code) << "the install waited on the FIFO";
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(read_text(module), std::string(kModule.begin(), kModule.end()));
}

}  // namespace
}  // namespace qv::webshell::gtk
