/*
 * Drives install_release against a per-process folder holding a small program file, with the
 * hand-over recorded instead of starting a process. Each package is written by package_of into a
 * separate folder, so after an install the program's folder must hold only its one file. The tests
 * cover replacing the program or a running AppImage, keeping file modes, refusing packages without
 * the ELF magic, reporting the system's error text, and the install gate letting a single
 * hand-over through when installs race.
 */
#include "platform/components/updates/install.h"
#include "tests/unit/platform/components/updates/package_of.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace qv::components;

// Reads the whole file as bytes; a file that cannot be opened reads as empty.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folders are named by process id so parallel test processes do not share them, and anything
    // an earlier run left is removed first.
    dir = fs::temp_directory_path() / ("qv-install-" + std::to_string(::getpid()));
    packages = fs::temp_directory_path() / ("qv-install-packages-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    program = dir / "quorvella";
    std::ofstream(program) << "old program";
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);

    service.executable = program;
    service.extract_dir = dir;
    // The first launch argument is the program path; the hand-over is expected to receive only the
    // ones after it.
    service.launch_args = {program.string(), "--autostart", "two words"};
    // Records the hand-over rather than starting anything, so tests can check the path and
    // arguments it got.
    service.hand_over = [this](const std::string& p, const std::vector<std::string>& args) {
      handed_over.emplace(p, args);
    };
  }
  void TearDown() override {
    fs::remove_all(dir);
    fs::remove_all(packages);
  }

  qv::components::PackageFile package(std::string_view s) const { return qv::testing::package_of(s, packages); }

  // Only the program is left in its folder: no temporary file behind.
  void expect_folder_holds_only_the_program() {
    // Packages live in their own folder, so any second entry here is something the install left
    // beside the program.
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    EXPECT_EQ(n, 1u);
  }

  fs::path dir, program, packages;
  UpdateService service;
  std::optional<std::pair<std::string, std::vector<std::string>>> handed_over;
};

TEST_F(Install, ElfReplacesTheProgramAndHandsOverWithItsArguments) {
  const std::string release =
      "\x7f"
      "ELF new program";
  ASSERT_TRUE(install_release(service, package(release)));
  EXPECT_EQ(read(program), release);
  ASSERT_TRUE(handed_over);
  EXPECT_EQ(handed_over->first, program.string());
  EXPECT_EQ(handed_over->second, (std::vector<std::string>{"--autostart", "two words"}));
  expect_folder_holds_only_the_program();
}

// Copied from the downloaded file in pieces: every byte arrives, whatever the size.
TEST_F(Install, ALargeReleaseArrivesWhole) {
  std::string release =
      "\x7f"
      "ELF";
  // Fills past three times 256 KiB with a remainder of 17, using varied bytes so that a missed,
  // repeated or misplaced piece changes the result.
  for (size_t i = 0; release.size() < 3 * 256 * 1024 + 17; ++i) release += static_cast<char>(i * 131 % 251);
  ASSERT_TRUE(install_release(service, package(release)));
  EXPECT_EQ(read(program), release);
  expect_folder_holds_only_the_program();
}

TEST_F(Install, TheRunningAppImageIsTheTarget) {
  const fs::path appimage = dir / "Quorvella.AppImage";
  std::ofstream(appimage) << "old image";
  service.appimage = appimage;
  ASSERT_TRUE(install_release(service, package("\x7f"
                                               "ELF image")));
  EXPECT_EQ(read(appimage),
            "\x7f"
            "ELF image");
  // With an AppImage set, the image is replaced and handed over while the program file stays as it
  // was.
  EXPECT_EQ(read(program), "old program");
  EXPECT_EQ(handed_over->first, appimage.string());
}

// The program keeps its mode; only its owner's execute bit is made sure of, to start it.
TEST_F(Install, TheReplacedProgramKeepsItsMode) {
  using P = fs::perms;
  const struct {
    P before, after;
  } cases[] = {
      {P::owner_all, P::owner_all},
      {P::owner_all | P::group_read | P::group_exec, P::owner_all | P::group_read | P::group_exec},
      {P::owner_read | P::owner_write | P::group_read | P::others_read, P::owner_all | P::group_read | P::others_read},
  };
  for (const auto& c : cases) {
    fs::permissions(program, c.before);
    ASSERT_TRUE(install_release(service, package("\x7f"
                                                 "ELF")));
    // Group and others bits survive the replace; the third case lacks the owner execute bit and
    // gains only that.
    EXPECT_EQ(fs::status(program).permissions(), c.after) << static_cast<int>(c.before);
    // After a hand-over the gate lets no further install write, so each case needs a new gate to
    // install again.
    service.install_gate = std::make_shared<InstallGate>();  // a fresh run of the program
  }
}

// Installs that finish together: the first hand-over wins, the others write and start nothing.
TEST_F(Install, ConcurrentInstallsHandOverOnce) {
  std::atomic<int> hand_overs{0};
  service.hand_over = [&](const std::string&, const std::vector<std::string>&) {
    ++hand_overs;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the process takes a while to end
  };
  std::vector<std::thread> installs;
  std::atomic<int> succeeded{0};
  // Four installs of distinct releases race, and only the gate decides which one is written and
  // handed over.
  for (int i = 0; i < 4; ++i) {
    installs.emplace_back([&, i] {
      if (install_release(service, package("\x7f"
                                           "ELF release " +
                                           std::to_string(i))))
        ++succeeded;
    });
  }
  for (auto& t : installs) t.join();
  EXPECT_EQ(hand_overs, 1);
  EXPECT_EQ(succeeded, 4);  // none is rejected: the later ones stay unanswered while the process ends
  // The program holds one of the racing releases; which one is not fixed.
  const std::string installed = read(program);
  EXPECT_TRUE(
      installed.starts_with("\x7f"
                            "ELF release "))
      << installed;

  // Later, too: nothing is written any more.
  ASSERT_TRUE(install_release(service, package("\x7f"
                                               "ELF later")));
  EXPECT_EQ(read(program), installed);
  EXPECT_EQ(hand_overs, 1);
  expect_folder_holds_only_the_program();
}

TEST_F(Install, OtherKindsAreRefusedAndNothingIsTouched) {
  // None of these starts with the ELF magic, the empty package included, and each gets the same
  // fixed text.
  for (std::string release : {std::string("plain text"), std::string("MZ\x90"), std::string("PK\x03\x04zip"),
                              std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1msi"), std::string()}) {
    auto r = install_release(service, package(release));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid updater binary format");
  }
  EXPECT_EQ(read(program), "old program");
  EXPECT_FALSE(handed_over);
  expect_folder_holds_only_the_program();
}

TEST_F(Install, AnUnwritableTargetGivesTheSystemText) {
  // A regular file used as a folder makes the write fail, and the error is the system's own
  // message for that failure.
  service.executable = program / "inside-a-file";
  auto r = install_release(service, package("\x7f"
                                            "ELF"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory");
  // A missing parent folder gives the system's text for a missing path.
  service.executable = dir / "missing" / "quorvella";
  EXPECT_EQ(install_release(service, package("\x7f"
                                             "ELF"))
                .error(),
            "No such file or directory");
  EXPECT_EQ(read(program), "old program");
  EXPECT_FALSE(handed_over);
  expect_folder_holds_only_the_program();
}

}  // namespace
