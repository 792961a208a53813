// How a verified release is handed to Windows: the installer kind by the package's first bytes,
// unpacking of ZIP packages, and the program and arguments that start the installer. Pure
// functions, so that a Windows build shares them and they are tested here.
#pragma once

#include "platform/components/updates/package_file.h"
#include "platform/components/updates/updater.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::components {

enum class PackageKind { Zip, Executable, CompoundFile, Elf, None };

// The longest of the markers below: the bytes a caller reads to tell the kind.
inline constexpr size_t kPackageKindBytes = 8;

// By the first bytes: ZIP (50 4B 03 04 / 05 06 / 07 08, or 50 4B 30 30 50 4B 03 04), "MZ",
// D0 CF 11 E0 A1 B1 1A E1, or ELF (7F 45 4C 46); anything else is None.
PackageKind detect_package_kind(std::span<const uint8_t> bytes);

enum class InstallerType { Nsis, Msi };

// Unpacks a ZIP package, read from its file, into `dir` (an empty directory made for it; no entry
// may land outside it) and picks the first file of `dir`, in listing order, whose extension is
// exactly "exe" (NSIS) or "msi" (Windows Installer).
[[nodiscard]] webshell::Result<std::pair<std::filesystem::path, InstallerType>> unpack_zip_installer(
    const PackageFile& package, const std::filesystem::path& dir);

struct InstallerLaunch {
  std::string program;
  std::vector<std::string> args;
  // The arguments joined with one space between neighbours.
  std::string parameters() const;
};

std::string escape_msi_argument(std::string_view arg);
std::string escape_nsis_argument(std::string_view arg);

// `systemroot`: the SYSTEMROOT variable when present and valid text. `launch_args`: the program's
// own arguments without the first (they are escaped here).
InstallerLaunch msi_launch(const std::optional<std::string>& systemroot, const std::string& package, InstallMode mode,
                           const std::vector<std::string>& installer_args, const std::vector<std::string>& launch_args);
InstallerLaunch nsis_launch(const std::string& installer, InstallMode mode,
                            const std::vector<std::string>& installer_args,
                            const std::vector<std::string>& launch_args);

}  // namespace qv::components
