/*
 * Classifies a package by its leading bytes, unpacks a Zip release from its PackageFile into a
 * folder to find the installer inside, and builds the command lines for msiexec and for an NSIS
 * installer. The Zip path reads through libzip from a duplicate of the package's descriptor, so
 * the package is never loaded whole. Each entry name passes safe_entry_name before anything is
 * written under the folder. The launch builders escape the program's own arguments with
 * escape_msi_argument or escape_nsis_argument, while installer_args from the settings are passed
 * as given.
 */
#include "platform/components/updates/windows_installer.h"

#include <zip.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qv::components {

namespace fs = std::filesystem;

// Each prefix must fit within `b`, so a span shorter than a prefix, or an empty one, cannot match
// it and gives None; the Elf result is what running_appimage relies on.
PackageKind detect_package_kind(std::span<const uint8_t> b) {
  const auto starts = [&](std::initializer_list<uint8_t> prefix) {
    return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
  };
  if (starts({0x50, 0x4B, 0x03, 0x04}) || starts({0x50, 0x4B, 0x05, 0x06}) || starts({0x50, 0x4B, 0x07, 0x08}) ||
      starts({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return PackageKind::Zip;
  }
  if (starts({0x4D, 0x5A})) return PackageKind::Executable;
  if (starts({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::CompoundFile;
  if (starts({0x7F, 0x45, 0x4C, 0x46})) return PackageKind::Elf;
  return PackageKind::None;
}

namespace {

// Turns an errno value into its system text; callers copy errno before close, which may change it.
std::unexpected<std::string> os_error(int err) { return std::unexpected(std::string(std::strerror(err))); }

// A relative path of plain names, so that joining it to the directory stays inside it.
bool safe_entry_name(std::string_view name) {
  // A leading slash would make the join ignore `dir`, and any backslash is refused outright.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  // The `<=` lets the part after a trailing slash be checked as empty. For "a/../b" the parts are
  // "a", "..", "b" and the name fails; for "bin/" they are "bin" and "" and it passes.
  while (start <= name.size()) {
    const size_t slash = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    if (part == "..") return false;
    start = slash + 1;
  }
  return true;
}

std::string zip_detail(zip_error_t* error) { return zip_error_strerror(error); }

std::unexpected<std::string> archive_error(int code, std::string detail) {
  // Codes for unsupported compression, encryption or several disks are reported as unsupported;
  // every other code is reported as invalid.
  const bool unsupported = code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP || code == ZIP_ER_MULTIDISK;
  return std::unexpected((unsupported ? "unsupported Zip archive: " : "invalid Zip archive: ") + detail);
}

}  // namespace

webshell::Result<std::pair<fs::path, InstallerType>> unpack_zip_installer(const PackageFile& package,
                                                                          const fs::path& dir) {
  // The reader gets a descriptor of its own (it closes it), read from the file, not from memory.
  const int fd = ::fcntl(package.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return os_error(errno);
  // Until fdopen succeeds the duplicate must be closed by hand; from then on closing `stream`
  // closes it, and the PackageFile's own descriptor stays open.
  FILE* stream = ::fdopen(fd, "rb");
  if (!stream) {
    const int err = errno;
    ::close(fd);
    return os_error(err);
  }
  zip_error_t error;
  zip_error_init(&error);
  // The source covers bytes 0 up to package.size(), the length appended so far.
  zip_source_t* source = zip_source_filep_create(stream, 0, static_cast<zip_int64_t>(package.size()), &error);
  if (!source) {
    // Without a source nothing owns the stream yet, so it is closed here.
    std::fclose(stream);
    auto e = archive_error(zip_error_code_zip(&error), zip_detail(&error));
    zip_error_fini(&error);
    return e;
  }
  zip_t* raw = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!raw) {
    // Once created, the source owns the stream, and freeing it on this path closes the stream.
    zip_source_free(source);
    auto e = archive_error(zip_error_code_zip(&error), zip_detail(&error));
    zip_error_fini(&error);
    return e;
  }
  zip_error_fini(&error);
  // zip_discard closes the archive without writing anything back, and the source goes with it.
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(raw, &zip_discard);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive.get(), i, 0, &st) != 0) {
      return archive_error(zip_error_code_zip(zip_get_error(archive.get())), zip_strerror(archive.get()));
    }
    const std::string_view name = st.name;
    if (!safe_entry_name(name)) return std::unexpected("invalid Zip archive: entry name " + std::string(name));
    const fs::path target = dir / fs::path(std::string(name));
    std::error_code ec;
    // Names that end in '/' are folders; back() has a character because safe_entry_name refused
    // the empty name.
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) return std::unexpected(ec.message());
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive.get(), i, 0), &zip_fclose);
    if (!file) return archive_error(zip_error_code_zip(zip_get_error(archive.get())), zip_strerror(archive.get()));
    // O_EXCL | O_NOFOLLOW: an entry never writes through a link or over another entry.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // A second entry with the same name fails here with the system's text, as does any file
    // already in `dir` at that path.
    if (fd < 0) return os_error(errno);
    char buffer[65536];
    zip_int64_t n = 0;
    // A short write only advances `done`, so the inner loop writes the rest of the chunk;
    // zip_fread returns 0 at the entry's end, and a negative value is checked after close.
    while ((n = zip_fread(file.get(), buffer, sizeof buffer)) > 0) {
      for (zip_int64_t done = 0; done < n;) {
        const ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
        if (w < 0) {
          const int err = errno;
          ::close(fd);
          return os_error(err);
        }
        done += w;
      }
    }
    ::close(fd);
    if (n < 0) return archive_error(zip_error_code_zip(zip_file_get_error(file.get())), zip_file_strerror(file.get()));
  }

  std::error_code ec;
  // Only the top level of `dir` is searched, in directory_iterator's unspecified order, and the
  // extension match is case-sensitive. So "setup.EXE", or an installer in a subfolder, is not
  // found, and when both an .exe and an .msi are present, whichever comes first wins.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (ext == ".exe") return std::pair{it->path(), InstallerType::Nsis};
    if (ext == ".msi") return std::pair{it->path(), InstallerType::Msi};
  }
  if (ec) return std::unexpected(ec.message());
  return std::unexpected(std::string("binary for the current target not found in the archive"));
}

// Arguments are joined with single spaces and no quoting, so each must already be escaped: {"/i",
// "x y"} gives "/i x y".
std::string InstallerLaunch::parameters() const {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

std::string escape_msi_argument(std::string_view arg) {
  // Arguments with neither a space nor a quote are returned as they are.
  if (arg.find(' ') == std::string_view::npos && arg.find('"') == std::string_view::npos) return std::string(arg);
  std::string quoted;
  for (char c : arg) {
    if (c == '"') {
      // Each quote becomes four quotes, as the result sits inside the quoted LAUNCHAPPARGS value
      // that msi_launch builds.
      quoted += "\"\"\"\"";
    } else {
      quoted += c;
    }
  }
  const size_t eq = quoted.find('=');
  // For -k=a b only the value is wrapped, giving -k=""a b""; a b alone gives ""a b"".
  if (quoted.starts_with('-') && eq != std::string::npos) {
    return quoted.substr(0, eq) + "=\"\"" + quoted.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + quoted + "\"\"";
}

std::string escape_nsis_argument(std::string_view arg) {
  // An empty argument, or one with a space, tab or slash, is enclosed in quotes.
  const bool enclose = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    // Backslashes are counted rather than copied, since their number depends on what follows: in
    // a\"b the one backslash before the quote becomes three, giving a\\\"b.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes directly before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out += '"';
  return out;
}

InstallerLaunch msi_launch(const std::optional<std::string>& systemroot, const std::string& package, InstallMode mode,
                           const std::vector<std::string>& installer_args,
                           const std::vector<std::string>& launch_args) {
  InstallerLaunch l;
  // Without a system root the bare name is left to the system's program search.
  l.program = systemroot ? *systemroot + "\\System32\\msiexec.exe" : "msiexec.exe";
  // BasicUi maps to /qb+, Quiet to /quiet, and the remaining mode, Passive, to /passive.
  const char* mode_arg = mode == InstallMode::BasicUi ? "/qb+" : mode == InstallMode::Quiet ? "/quiet" : "/passive";
  // The fixed options come first, then installer_args from the settings, then AUTOLAUNCHAPP, with
  // LAUNCHAPPARGS last.
  l.args = {"/i", package, mode_arg, "/promptrestart"};
  l.args.insert(l.args.end(), installer_args.begin(), installer_args.end());
  l.args.push_back("AUTOLAUNCHAPP=True");
  std::string joined;
  for (const auto& a : launch_args) {
    if (!joined.empty()) joined += ' ';
    joined += escape_msi_argument(a);
  }
  // Launch args {"app", "--x y"} give LAUNCHAPPARGS="app ""--x y""".
  l.args.push_back("LAUNCHAPPARGS=\"" + joined + "\"");
  return l;
}

InstallerLaunch nsis_launch(const std::string& installer, InstallMode mode,
                            const std::vector<std::string>& installer_args,
                            const std::vector<std::string>& launch_args) {
  InstallerLaunch l;
  l.program = installer;
  // BasicUi adds no mode flags, so its list starts at /UPDATE.
  if (mode == InstallMode::Quiet) l.args = {"/S", "/R"};
  if (mode == InstallMode::Passive) l.args = {"/P", "/R"};
  l.args.push_back("/UPDATE");
  l.args.push_back("/ARGS");
  // After /ARGS come the program's own escaped arguments, and installer_args follow unescaped at
  // the end.
  for (const auto& a : launch_args) l.args.push_back(escape_nsis_argument(a));
  l.args.insert(l.args.end(), installer_args.begin(), installer_args.end());
  return l;
}

}  // namespace qv::components
