// The dev-origin client and the user's files: what the pages store is closed to another user of the
// machine (an older open data folder included), and start files that are no regular files (a link
// to a FIFO, or to /dev/zero) do not hold up the client: it goes on answering its pages.
#include "tests/support/desktop/desktop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kIdentifier[] = "ru.quorvella.desktop";

// How many of `paths` the user 65534 can open for reading (-1: it cannot even reach `reachable`,
// so the test could not tell).
int readable_by_another_user(const fs::path& reachable, const std::vector<fs::path>& paths) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(200);
    struct stat st {};
    if (::stat(reachable.c_str(), &st) != 0) ::_exit(201);
    int readable = 0;
    for (const fs::path& path : paths) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ++readable;
        ::close(fd);
      }
    }
    ::_exit(readable);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  return code >= 200 ? -1 : code;
}

TEST(PrivateFiles, StoredDataIsTheUsersAloneAndStartFilesThatAreNoFilesHoldNothingUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's view needs root to take";
  auto desk = ClientDesk::open();
  ASSERT_TRUE(desk) << desk.error();

  // The user's folders, open to others as a umask of 022 leaves them, with the data folder of an
  // older start and a file in it.
  auto prepared = scratch_dir("private-files-folders");
  ASSERT_TRUE(prepared) << prepared.error();
  const fs::path root = *prepared, data = root / "data", config = root / "config", cache = root / "cache";
  const fs::path storage = data / kIdentifier, applications = data / "applications";
  fs::create_directories(storage);
  fs::create_directories(applications);
  fs::create_directories(config);
  fs::create_directories(cache);
  for (const fs::path& folder : {root, data, config, cache, storage, applications})
    fs::permissions(folder, fs::perms(0755));
  std::ofstream(storage / "older-storage") << "authToken=from-an-older-start";
  fs::permissions(storage / "older-storage", fs::perms(0644));
  // The launcher entry a link to a FIFO, the scheme handler a link to /dev/zero.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
  const fs::path launcher = applications / (std::string(kIdentifier) + ".desktop");
  const fs::path handler = applications / (std::string(kIdentifier) + "-url-handler.desktop");
  fs::create_symlink(root / "fifo", launcher);
  fs::create_symlink("/dev/zero", handler);

  auto app = desk->launch(
      "private-files", {}, 30s,
      {{"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()}, {"XDG_CACHE_HOME", cache.string()}});
  ASSERT_TRUE(app) << app.error();

  // The launcher's icon is written just before its entry, by the same call on the main thread, and
  // the autostart entry after the scheme handler: once both are there and a page command is still
  // answered, neither the FIFO nor /dev/zero held the client up.
  const fs::path autostart = config / "autostart" / (std::string(kIdentifier) + ".desktop");
  auto icon_written = [&] {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(data / "icons", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() == std::string(kIdentifier) + ".png") return true;
    return false;
  };
  ASSERT_TRUE(wait_until([&] { return icon_written() && fs::exists(autostart); }, 30s))
      << "setup did not get past the start files";
  auto answered = desk->control.invoke("chat", "desktop_notification_current");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_TRUE(answered->resolved) << answered->error;
  EXPECT_EQ(fs::read_symlink(launcher), root / "fifo");
  EXPECT_EQ(fs::read_symlink(handler), "/dev/zero");

  // What a page stores goes to disk (the local storage file of the service's origin).
  auto stored = desk->control.eval("chat", "localStorage.setItem('authToken', 'secret-token'); true");
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(wait_until([&] { return fs::exists(storage / "localstorage"); }, 20s));

  std::vector<fs::path> files;
  for (const fs::path& top : {storage, cache / kIdentifier}) {
    EXPECT_EQ(fs::status(top).permissions(), fs::perms::owner_all) << top;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (entry.path() == storage / "older-storage") continue;  // made before, under the old umask
      const auto perms = fs::symlink_status(entry.path()).permissions();
      EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << entry.path();
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  files.push_back(storage / "older-storage");
  EXPECT_GT(files.size(), 1u);
  EXPECT_EQ(readable_by_another_user(root, files), 0);
}

}  // namespace
}  // namespace qv::e2e
