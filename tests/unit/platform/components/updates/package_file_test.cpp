// The downloaded release's file: the folder it is made in, its mode, that it has no name to leave
// behind, and what earlier runs left there.
#include "platform/components/updates/package_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using qv::components::PackageFile;

// Views a string's bytes as the unsigned span that append takes, without copying.
std::span<const uint8_t> as_bytes(std::string_view s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps the permission bits, including setuid, setgid and sticky, and drops the file-type bits.
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  // Sorted so that comparisons do not depend on directory order.
  std::sort(names.begin(), names.end());
  return names;
}

class PackageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("qv-package-file-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // The folder lies three levels below root and is not made here, so create must make each
    // level.
    folder = root / "cache" / "org.quorvella.test" / "updates";
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root, folder;
};

TEST_F(PackageFolder, APrivateFileWithoutANameInAPrivateFolder) {
  const mode_t umask_before = ::umask(0);  // the modes below must not depend on the umask
  auto file = PackageFile::create(folder);
  ::umask(umask_before);
  ASSERT_TRUE(file) << file.error();
  // Each level that create made is private to the owner; root existed before and is not checked.
  for (const fs::path& made : {root / "cache", root / "cache" / "org.quorvella.test", folder}) {
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  struct stat st {};
  ASSERT_EQ(::fstat(file->fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  ASSERT_TRUE(
      file->append(as_bytes("\x7f"
                            "ELF release")));
  ASSERT_TRUE(file->append(as_bytes(" and more")));
  // 12 bytes from the first append plus 9 from the second.
  EXPECT_EQ(file->size(), 21u);
  std::array<uint8_t, 64> out{};
  // Reading from offset 4 skips the magic and returns the 17 bytes left, fewer than the buffer
  // holds.
  auto n = file->read_at(4, out);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(out.data()), *n), " release and more");
  EXPECT_TRUE(names_in(folder).empty()) << "the download has a name another process could open";

  // A second download beside the first: its own file.
  auto second = PackageFile::create(folder);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->size(), 0u);
  // Reading an empty file at offset 0 returns zero bytes rather than an error.
  EXPECT_EQ(*second->read_at(0, out), 0u);
}

TEST_F(PackageFolder, AnExistingFolderIsClosedToOthersAndClearedOfWhatRunsLeft) {
  fs::create_directories(folder);
  // Opened wider than private beforehand, so create has to tighten it.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
  std::ofstream(folder / ".package-0123456789abcdef") << "an earlier run's partial download";
  std::ofstream(folder / "notes.txt") << "not ours to remove";
  auto file = PackageFile::create(folder);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(mode_of(folder), 0700u);
  // The .package- leftover from an earlier run is removed, and files with other names are kept.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"notes.txt"});
}

TEST_F(PackageFolder, AFolderThatCannotHoldItGivesTheSystemsText) {
  // The folder a link to another: never followed (the link is no folder).
  fs::create_directories(root / "elsewhere");
  fs::create_directories(folder.parent_path());
  fs::create_directory_symlink(root / "elsewhere", folder);
  auto linked = PackageFile::create(folder);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Not a directory");

  std::ofstream(root / "file") << "a file where a folder should be";
  auto under_file = PackageFile::create(root / "file" / "updates");
  ASSERT_FALSE(under_file);
  // A path under a regular file fails with the same system text.
  EXPECT_EQ(under_file.error(), "Not a directory");
}

}  // namespace
