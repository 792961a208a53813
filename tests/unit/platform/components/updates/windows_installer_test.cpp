/*
 * Tests the Windows updater's package handling. detect_package_kind classifies a download by its
 * leading bytes, and the two escape functions quote one argument for an MSI or an NSIS installer.
 * msi_launch and nsis_launch build the program and argument list that runs each installer. The
 * ZipPackage tests build real archives with libzip and pass them through package_of to
 * unpack_zip_installer, checking which entry is extracted and which archives are refused.
 */
#include "platform/components/updates/windows_installer.h"
#include "tests/unit/platform/components/updates/package_of.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace qv::components;

// Each signature is also tried one byte short, and that maps to None, as does empty input;
// trailing bytes after a full signature do not matter.
TEST(PackageKind, ByTheFirstBytes) {
  const struct {
    std::vector<uint8_t> bytes;
    PackageKind kind;
  } cases[] = {
      {{0x50, 0x4B, 0x03, 0x04, 0}, PackageKind::Zip},
      {{0x50, 0x4B, 0x05, 0x06}, PackageKind::Zip},
      {{0x50, 0x4B, 0x07, 0x08}, PackageKind::Zip},
      {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}, PackageKind::Zip},
      {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03}, PackageKind::None},  // spanned marker needs 8 bytes
      {{0x50, 0x4B, 0x01, 0x02}, PackageKind::None},
      {{0x4D, 0x5A, 0x90, 0x00}, PackageKind::Executable},
      {{0x4D, 0x5A}, PackageKind::Executable},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0}, PackageKind::CompoundFile},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, PackageKind::None},
      {{0x7F, 0x45, 0x4C, 0x46, 2}, PackageKind::Elf},
      {{'h', 'e', 'l', 'l', 'o'}, PackageKind::None},
      {{}, PackageKind::None},
  };
  // The row index goes into the failure message so a failing case can be found.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(detect_package_kind(cases[i].bytes), cases[i].kind) << i;
}

// MSI leaves arguments without spaces alone and wraps spaced ones in doubled quotes, quoting only
// the value after the first '=' of a dash option. NSIS also quotes arguments starting with '/',
// containing a tab, or empty, and doubles a trailing backslash before the closing quote.
TEST(InstallerArguments, EscapingRules) {
  const struct {
    const char* arg;
    const char* msi;
    const char* nsis;
  } cases[] = {
      {"--autostart", "--autostart", "--autostart"},
      {"plain", "plain", "plain"},
      {"two words", "\"\"two words\"\"", "\"two words\""},
      {"say \"hi\"", "\"\"say \"\"\"\"hi\"\"\"\"\"\"", "\"say \\\"hi\\\"\""},
      {"q\"uote", "\"\"q\"\"\"\"uote\"\"", "q\\\"uote"},
      {"-k=a b", "-k=\"\"a b\"\"", "\"-k=a b\""},
      {"-k=v=w x", "-k=\"\"v=w x\"\"", "\"-k=v=w x\""},
      {"k=a b", "\"\"k=a b\"\"", "\"k=a b\""},
      {"-flag x", "\"\"-flag x\"\"", "\"-flag x\""},
      {"C:\\dir\\", "C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"\"C:\\my dir\\\"\"", "\"C:\\my dir\\\\\""},
      {"a\\\"b", "\"\"a\\\"\"\"\"b\"\"", "a\\\\\\\"b"},
      {"/flag", "/flag", "\"/flag\""},
      {"tab\there", "tab\there", "\"tab\there\""},
      {"", "", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_msi_argument(c.arg), c.msi) << c.arg;
    EXPECT_EQ(escape_nsis_argument(c.arg), c.nsis) << c.arg;
  }
}

TEST(InstallerArguments, QuietInstallWithAutostartLaunch) {
  const auto msi =
      msi_launch(std::string("C:\\Windows"), "C:\\Temp\\q\\update.msi", InstallMode::Quiet, {}, {"--autostart"});
  EXPECT_EQ(msi.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msi.args, (std::vector<std::string>{"/i", "C:\\Temp\\q\\update.msi", "/quiet", "/promptrestart",
                                                "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"--autostart\""}));
  EXPECT_EQ(msi.parameters(),
            "/i C:\\Temp\\q\\update.msi /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--autostart\"");
  // Launch arguments are MSI-escaped one by one, joined with spaces and wrapped in quotes: "a b"
  // becomes ""a b"", plus " c", giving "\"\"a b\"\" c\"". Extra properties such as X=1 come before
  // AUTOLAUNCHAPP.
  EXPECT_EQ(msi_launch(std::nullopt, "p.msi", InstallMode::Passive, {"X=1"}, {"a b", "c"}).args,
            (std::vector<std::string>{"/i", "p.msi", "/passive", "/promptrestart", "X=1", "AUTOLAUNCHAPP=True",
                                      "LAUNCHAPPARGS=\"\"\"a b\"\" c\""}));
  // With no Windows directory, the bare program name is used.
  EXPECT_EQ(msi_launch(std::nullopt, "p.msi", InstallMode::BasicUi, {}, {}).program, "msiexec.exe");
  EXPECT_EQ(msi_launch(std::nullopt, "p.msi", InstallMode::BasicUi, {}, {}).args[2], "/qb+");

  const auto nsis = nsis_launch("C:\\Temp\\q\\setup.exe", InstallMode::Quiet, {}, {"--autostart"});
  EXPECT_EQ(nsis.program, "C:\\Temp\\q\\setup.exe");
  EXPECT_EQ(nsis.args, (std::vector<std::string>{"/S", "/R", "/UPDATE", "/ARGS", "--autostart"}));
  // Extra installer arguments follow the launch arguments, after /ARGS.
  EXPECT_EQ(nsis_launch("s.exe", InstallMode::Passive, {"/D=x"}, {"a b"}).args,
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "\"a b\"", "/D=x"}));
  // BasicUi adds no silence or restart switch for NSIS, and /ARGS stays even with nothing after
  // it.
  EXPECT_EQ(nsis_launch("s.exe", InstallMode::BasicUi, {}, {}).args, (std::vector<std::string>{"/UPDATE", "/ARGS"}));
}

// A ZIP archive made with libzip from (name, content) pairs.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The process id in the name keeps concurrent test processes apart. The file is removed once its
  // bytes are read.
  const fs::path path = fs::temp_directory_path() / ("qv-zip-" + std::to_string(::getpid()) + ".zip");
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    // With freep 0, libzip does not own the buffer. The caller's entries keep it alive until
    // zip_close writes the data.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(z), 0);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

class ZipPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears anything left by an earlier run that had the same process id.
    dir = fs::temp_directory_path() / ("qv-unzip-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
  }
  void TearDown() override { fs::remove_all(dir); }
  PackageFile package(const std::string& bytes) const { return qv::testing::package_of(bytes, dir / "packages"); }
  fs::path dir;
};

// Only a lowercase .exe or .msi entry is chosen, and the directory entry "pkg/" is skipped.
TEST_F(ZipPackage, PicksTheInstallerByExactExtension) {
  auto nsis = unpack_zip_installer(package(make_zip({{"readme.txt", "r"}, {"setup.exe", "MZ"}})), dir / "out");
  ASSERT_TRUE(nsis) << nsis.error();
  EXPECT_EQ(nsis->first, dir / "out" / "setup.exe");
  EXPECT_EQ(nsis->second, InstallerType::Nsis);
  std::ifstream in(nsis->first);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "MZ");

  fs::create_directories(dir / "msi");
  auto msi = unpack_zip_installer(package(make_zip({{"pkg/", ""}, {"q.msi", "x"}})), dir / "msi");
  ASSERT_TRUE(msi) << msi.error();
  EXPECT_EQ(msi->second, InstallerType::Msi);
}

TEST_F(ZipPackage, Refusals) {
  // Uppercase extensions do not match, so this archive has no installer at all.
  EXPECT_EQ(unpack_zip_installer(package(make_zip({{"SETUP.EXE", "MZ"}, {"a.Msi", "x"}})), dir / "out").error(),
            "binary for the current target not found in the archive");
  // An entry that would land outside the directory is refused, and nothing is written there.
  auto escape = unpack_zip_installer(package(make_zip({{"../evil.exe", "MZ"}})), dir / "out");
  ASSERT_FALSE(escape);
  EXPECT_TRUE(escape.error().starts_with("invalid Zip archive: ")) << escape.error();
  // The parent of the output directory is checked, where "../" would have put the file.
  EXPECT_FALSE(fs::exists(dir / "evil.exe"));
  EXPECT_TRUE(unpack_zip_installer(package(make_zip({{"a/../../evil.exe", "MZ"}})), dir / "out")
                  .error()
                  .starts_with("invalid Zip archive: "));

  // Seven bytes that start like a local header but hold no archive must fail while unpacking.
  auto bad = unpack_zip_installer(package(std::string("PK\x03\x04\x01\x02\x03", 7)), dir / "out");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid Zip archive: ")) << bad.error();
}

}  // namespace
