// Folders only the user may enter: made so whatever the umask, an older open one tightened or
// refused, and nothing that is not the user's own folder taken for one.
#include "platform/desktop/files/private_folder.h"

#include "tests/support/temp_env/temp_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateFolder, MadeWithEveryMissingFolderClosedWhateverTheUmask) {
  qv::testing::TempEnv env;
  const mode_t old = ::umask(0);
  const fs::path deep = env.root() / "a/b/c";
  EXPECT_TRUE(make_private_folder(deep, OpenFolder::Refuse));
  ::umask(old);
  for (const fs::path& made : {env.root() / "a", env.root() / "a/b", deep}) EXPECT_EQ(mode_of(made), 0700u) << made;
  EXPECT_TRUE(is_private_folder(deep));
  EXPECT_TRUE(make_private_folder(deep, OpenFolder::Refuse));  // once made, made
}

// Private: nobody else may look in (what the pages' storage and the extension need). Own: nobody
// else may put a file there (what the single instance's lock and socket need).
TEST(PrivateFolder, PrivateAndOwnFoldersByMode) {
  qv::testing::TempEnv env;
  const fs::path folder = env.root() / "f";
  fs::create_directory(folder);
  struct Case {
    mode_t mode;
    bool is_private, own;
  };
  const Case cases[] = {
      {0700, true, true},   {0500, true, true},   {0750, false, true},  {0755, false, true},
      {0770, false, false}, {0707, false, false}, {0777, false, false}, {01777, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(is_private_folder(folder), c.is_private) << std::oct << c.mode;
    EXPECT_EQ(is_own_folder(folder), c.own) << std::oct << c.mode;
  }
  ::chmod(folder.c_str(), 0700);
  fs::create_directory_symlink(folder, env.root() / "link");
  EXPECT_FALSE(is_own_folder(env.root() / "link"));
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(is_own_folder(folder));
  EXPECT_FALSE(is_private_folder(folder));
}

TEST(PrivateFolder, AnOpenFolderIsTightenedOrRefusedAndNothingElseIsTaken) {
  qv::testing::TempEnv env;
  const fs::path open = env.root() / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  EXPECT_FALSE(is_private_folder(open));
  auto refused = make_private_folder(open, OpenFolder::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot keep " + open.string() + " private: others may enter it");
  EXPECT_EQ(mode_of(open), 0755u);
  EXPECT_TRUE(make_private_folder(open, OpenFolder::Tighten));
  EXPECT_EQ(mode_of(open), 0700u);

  const fs::path link = env.root() / "link", file = env.root() / "file";
  fs::create_directory_symlink(open, link);
  qv::testing::write_text(file, "x");
  for (const fs::path& path : {link, file}) {
    EXPECT_FALSE(is_private_folder(path)) << path;
    auto made = make_private_folder(path, OpenFolder::Tighten);
    ASSERT_FALSE(made) << path;
    EXPECT_EQ(made.error(), "cannot keep " + path.string() + " private: it is not a folder (a link, or a file)");
  }
  EXPECT_FALSE(make_private_folder("relative/folder", OpenFolder::Tighten));
  // The user's own folder moved elsewhere and linked: taken where the caller allows links.
  ::chmod(open.c_str(), 0755);
  EXPECT_TRUE(make_private_folder(link, OpenFolder::Tighten, Links::Follow));
  EXPECT_EQ(mode_of(open), 0700u);

  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
  const fs::path theirs = env.root() / "theirs";
  fs::create_directory(theirs);
  ::chmod(theirs.c_str(), 0700);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(is_private_folder(theirs));
  auto taken = make_private_folder(theirs, OpenFolder::Tighten);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "cannot keep " + theirs.string() + " private: it belongs to another user (uid 65534)");
}

}  // namespace
}  // namespace qv::desktop
