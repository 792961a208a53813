// The one lookup of the user's folders: every caller names the same folders, with or without HOME.
#include "platform/desktop/files/user_folders.h"

#include "tests/support/process/bounded_child.h"
#include "tests/support/temp_env/temp_env.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using qv::testing::write_text;

std::string passwd_home() { return ::getpwuid(::geteuid())->pw_dir; }

// Without a usable HOME the password database's home serves, so the desktop files, the pages'
// storage and the path commands still name one and the same folder.
TEST(UserFolders, HomeIsHomeWhenAbsoluteElseThePasswordDatabasesAndTheBaseFoldersFollow) {
  qv::testing::TempEnv env;
  const std::string h = env.home().string();
  struct Case {
    std::optional<std::string> home, data;
    std::string want_home, want_data;
  };
  const Case cases[] = {
      {h, std::nullopt, h, h + "/.local/share"},
      {h, "/elsewhere/data", h, "/elsewhere/data"},
      {h, "relative/data", h, h + "/.local/share"},  // the rules ignore relative values
      {std::nullopt, std::nullopt, passwd_home(), passwd_home() + "/.local/share"},
      {"relative", std::nullopt, passwd_home(), passwd_home() + "/.local/share"},
      {"", "/elsewhere/data", passwd_home(), "/elsewhere/data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)") + " " + c.data.value_or("(unset)"));
    if (c.home) {
      env.set("HOME", *c.home);
    } else {
      ::unsetenv("HOME");
    }
    if (c.data) {
      env.set("XDG_DATA_HOME", *c.data);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(home_folder(), fs::path(c.want_home));
    EXPECT_EQ(data_home(), fs::path(c.want_data));
    EXPECT_EQ(user_directory("home", "id"), c.want_home);
    EXPECT_EQ(user_directory("appData", "id"), c.want_data + "/id");
  }
  env.set("XDG_CACHE_HOME", "");  // empty counts as unset
  env.set("HOME", h);
  EXPECT_EQ(config_home(), env.home() / ".config");
  EXPECT_EQ(cache_home(), env.home() / ".cache");
  EXPECT_EQ(user_directory("appCache", "id"), h + "/.cache/id");
}

// user-dirs.dirs is read as a start-up file: through a dotfile manager's link, but never a FIFO
// or a device, which count as no file at all.
TEST(UserFolders, UserDirsDirsIsReadSafely) {
  qv::testing::TempEnv env;
  const fs::path config = env.config();
  const fs::path file = config / "user-dirs.dirs";
  const fs::path real = env.root() / "dotfiles/user-dirs.dirs";
  write_text(real, "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  fs::create_directories(config);
  ASSERT_EQ(::mkfifo((env.root() / "fifo").c_str(), 0600), 0);
  const std::string h = env.home().string();
  const std::pair<fs::path, std::string> cases[] = {
      {real, h + "/Загрузки"},
      {env.root() / "fifo", h + "/Downloads"},
      {"/dev/zero", h + "/Downloads"},
  };
  for (const auto& [target, want] : cases) {
    SCOPED_TRACE(target);
    fs::remove(file);
    fs::create_symlink(target, file);
    auto code = qv::testing::exit_code_within([&] { return user_directory("download", "") == want ? 0 : 1; });
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
}  // namespace qv::desktop
