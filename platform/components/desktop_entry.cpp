// Desktop Entry quoting and the atomic replacement of the user's desktop files (see desktop_entry.h).
#include "platform/components/desktop_entry.h"

#include "platform/desktop/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::components {

namespace fs = std::filesystem;
using webshell::Result;

namespace {

std::string system_error(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace

Result<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the executable: " + ec.message());
  return exe;
}

std::string exec_argument(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos) {
    quoted += '"';
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = arg;
  }
  std::string out;
  for (char c : quoted) {
    if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return escape_value(out);
}

std::string escape_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Where writing `path` lands: a symbolic link (a dotfile manager's, say) is followed to its
// target, so the link stays a link. A loop of links is an error.
[[nodiscard]] Result<fs::path> link_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::unexpected("cannot follow " + path.string() + ": " + ec.message());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::unexpected("cannot follow " + path.string() + ": too many levels of symbolic links");
}

}  // namespace

Result<> write_file_atomically(const fs::path& link, std::string_view content) {
  auto target = link_target(link);
  if (!target) return std::unexpected(target.error());
  const fs::path& path = *target;
  // Left untouched when it already says this. Read as a start-up file: a FIFO or a device there
  // (/dev/zero behind a link) is refused before anything waits on it or reads it without end.
  auto held = desktop::file_holds(path, content, desktop::Links::Refuse);
  if (!held) return std::unexpected("cannot write " + link.string() + ": " + held.error());
  if (*held) return {};
  // An existing file keeps its mode.
  mode_t mode = 0644;
  if (struct stat info{}; ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) mode = info.st_mode & 07777;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
  std::string tmp = (path.parent_path() / (std::string(".") + path.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(tmp.data());
  if (fd < 0) return std::unexpected(system_error("cannot write " + path.string(), errno));
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(system_error("cannot write " + path.string(), err));
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  ::fchmod(fd, mode);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(system_error("cannot write " + path.string(), err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(system_error("cannot replace " + path.string(), err));
  }
  return {};
}

}  // namespace qv::components
