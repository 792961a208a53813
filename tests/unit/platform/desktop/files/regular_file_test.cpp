// Files read at start: what is not a regular file is refused without waiting on it or reading it
// without end, links only where asked for, and no more than the bound is read.
#include "platform/desktop/files/regular_file.h"

#include "tests/support/process/bounded_child.h"
#include "tests/support/temp_env/temp_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using qv::testing::exit_code_within;
using qv::testing::write_text;

class RegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(dir() / "plain", "hello");
    ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir() / "plain", dir() / "to-plain");
    fs::create_symlink(dir() / "fifo", dir() / "to-fifo");
    fs::create_symlink("/dev/zero", dir() / "to-zero");
    fs::create_symlink(dir() / "missing", dir() / "dangling");
    fs::create_directory(dir() / "folder");
  }
  fs::path dir() const { return env_.root(); }

  qv::testing::TempEnv env_;
};

// Each case runs in a child with a patience: a FIFO opened for reading waits for a writer for
// ever, and /dev/zero never ends.
TEST_F(RegularFile, OnlyRegularFilesAreReadAndNothingWaitsOrRunsAway) {
  struct Case {
    const char* name;
    Links links;
    std::string outcome;  // the text, or the error's end
  };
  const Case cases[] = {
      {"plain", Links::Refuse, "hello"},
      {"to-plain", Links::Follow, "hello"},
      {"to-plain", Links::Refuse, ": it is a symbolic link"},
      {"fifo", Links::Follow, ": not a regular file"},
      {"to-fifo", Links::Follow, ": not a regular file"},
      {"to-zero", Links::Follow, ": not a regular file"},
      {"folder", Links::Follow, ": not a regular file"},
      {"missing", Links::Follow, ": No such file or directory"},
      {"dangling", Links::Follow, ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir() / c.name;
    auto code = exit_code_within([&] {
      auto text = read_regular_file(path, 100, c.links);
      const std::string got = text ? *text : text.error();
      return got == c.outcome || (!text && got == "cannot read " + path.string() + c.outcome) ? 0 : 1;
    });
    ASSERT_TRUE(code) << "the read did not come back";
    EXPECT_EQ(*code, 0) << [&] {
      auto text = read_regular_file(path, 100, c.links);
      return text ? *text : text.error();
    }();
  }
}

TEST_F(RegularFile, TheBoundIsHeldAndATextAtTheBoundIsWhole) {
  write_text(dir() / "big", std::string(5000, 'x'));
  EXPECT_EQ(read_regular_file(dir() / "big", 5000, Links::Refuse), std::string(5000, 'x'));
  auto over = read_regular_file(dir() / "big", 4999, Links::Refuse);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "cannot read " + (dir() / "big").string() + ": larger than 4999 bytes");
}

TEST_F(RegularFile, HoldsComparesWholeFilesAndRefusesWhatIsNoFile) {
  EXPECT_EQ(file_holds(dir() / "plain", "hello", Links::Refuse), true);
  EXPECT_EQ(file_holds(dir() / "plain", "hell", Links::Refuse), false);    // the file is longer
  EXPECT_EQ(file_holds(dir() / "plain", "hello!", Links::Refuse), false);  // shorter
  EXPECT_EQ(file_holds(dir() / "to-plain", "hello", Links::Follow), true);
  EXPECT_EQ(file_holds(dir() / "missing", "", Links::Refuse), false);
  EXPECT_EQ(file_holds(dir() / "dangling", "", Links::Follow), false);  // written through, it makes the target
  for (const char* name : {"fifo", "to-zero", "folder"}) {
    auto code = exit_code_within([&] { return file_holds(dir() / name, "", Links::Follow) ? 1 : 0; });
    EXPECT_EQ(code, 0) << name;
  }
  // Relative to an open folder, as the extension's folder is read.
  const int fd = ::open(dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(file_holds("plain", "hello", Links::Refuse, fd), true);
  EXPECT_EQ(read_regular_file("plain", 10, Links::Refuse, fd), "hello");
  ::close(fd);
}

}  // namespace
}  // namespace qv::desktop
