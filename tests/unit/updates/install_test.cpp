/*
 * Tests install_release, which puts a downloaded release in place of the running program and then
 * hands over to it. The target is service.executable, or service.appimage when that is set. A
 * release that does not start with the ELF magic is refused, and a write error is reported with
 * the system's error text. In both of these cases the old program is untouched, no hand-over
 * happens and no temporary file is left. The fixture's hand_over only records the path and
 * arguments it is given, so no process is started.
 */
#include "platform/components/updates/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace qv::components;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named per process, so concurrent runs keep apart; remove_all clears whatever
    // an earlier run left.
    dir = fs::temp_directory_path() / ("qv-install-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    program = dir / "quorvella";
    std::ofstream(program) << "old program";
    // The old program is executable by its owner only, so the others_exec check below can only
    // pass if install sets it.
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);

    service.executable = program;
    service.extract_dir = dir;
    service.launch_args = {program.string(), "--autostart", "two words"};
    service.hand_over = [this](const std::string& p, const std::vector<std::string>& args) {
      handed_over.emplace(p, args);
    };
  }
  void TearDown() override { fs::remove_all(dir); }

  // Only the program is left in its folder: no temporary file behind.
  void expect_folder_holds_only_the_program() {
    // The entries are counted, so any leftover temporary file of any name fails the check.
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    EXPECT_EQ(n, 1u);
  }

  fs::path dir, program;
  UpdateService service;
  std::optional<std::pair<std::string, std::vector<std::string>>> handed_over;
};

TEST_F(Install, ElfReplacesTheProgramAndHandsOverWithItsArguments) {
  const std::string release = "\x7f" "ELF new program";
  ASSERT_TRUE(install_release(service, bytes(release)));
  EXPECT_EQ(read(program), release);
  EXPECT_TRUE((fs::status(program).permissions() & fs::perms::others_exec) != fs::perms::none);
  ASSERT_TRUE(handed_over);
  EXPECT_EQ(handed_over->first, program.string());
  // The first launch argument, the program path, is dropped. "two words" still arrives as a single
  // argument.
  EXPECT_EQ(handed_over->second, (std::vector<std::string>{"--autostart", "two words"}));
  expect_folder_holds_only_the_program();
}

TEST_F(Install, TheRunningAppImageIsTheTarget) {
  const fs::path appimage = dir / "Quorvella.AppImage";
  std::ofstream(appimage) << "old image";
  service.appimage = appimage;
  ASSERT_TRUE(install_release(service, bytes("\x7f" "ELF image")));
  EXPECT_EQ(read(appimage), "\x7f" "ELF image");
  // The plain executable is left alone when an AppImage is the target.
  EXPECT_EQ(read(program), "old program");
  EXPECT_EQ(handed_over->first, appimage.string());
}

TEST_F(Install, OtherKindsAreRefusedAndNothingIsTouched) {
  // The empty release is refused in the same way, with the same message.
  for (std::string release : {std::string("plain text"), std::string("MZ\x90"), std::string("PK\x03\x04zip"),
                              std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1msi"), std::string()}) {
    auto r = install_release(service, bytes(release));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid updater binary format");
  }
  EXPECT_EQ(read(program), "old program");
  EXPECT_FALSE(handed_over);
  expect_folder_holds_only_the_program();
}

TEST_F(Install, AnUnwritableTargetGivesTheSystemText) {
  // Writing beside a path that runs through a regular file fails with ENOTDIR; a missing parent
  // folder fails with ENOENT. Each error reaches the caller as the system's text for it.
  service.executable = program / "inside-a-file";
  auto r = install_release(service, bytes("\x7f" "ELF"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory");
  service.executable = dir / "missing" / "quorvella";
  EXPECT_EQ(install_release(service, bytes("\x7f" "ELF")).error(), "No such file or directory");
  EXPECT_EQ(read(program), "old program");
  EXPECT_FALSE(handed_over);
  expect_folder_holds_only_the_program();
}

}  // namespace
