#include "platform/webshell/gtk/web_extension_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qv::webshell::gtk {
namespace {

constexpr char kFileName[] = "quorvella-webext.so";

std::string hash_text(std::span<const uint8_t> bytes) {
  // FNV-1a, 64 bits: names the build of the extension, not a secret.
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[size_t(i)] = kHex[h & 15];
  return out;
}

std::string error_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A folder of the user's own that no one else may enter (and not a link to one).
bool private_folder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool same_contents(const std::string& path, std::span<const uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && uint64_t(st.st_size) == bytes.size();
  std::vector<uint8_t> buffer(1 << 16);
  for (size_t at = 0; same && at < bytes.size();) {
    const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), bytes.size() - at));
    if (n <= 0) {
      same = false;
      break;
    }
    same = std::memcmp(buffer.data(), bytes.data() + at, size_t(n)) == 0;
    at += size_t(n);
  }
  ::close(fd);
  return same;
}

// Writes the file beside its final name and renames it there, so a program starting at the
// same moment never loads half a file.
[[nodiscard]] Result<> write_file(const std::string& folder, std::span<const uint8_t> bytes) {
  const std::string path = folder + "/" + kFileName;
  if (same_contents(path, bytes)) return {};
  std::string temp = folder + "/.write-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(error_text("cannot write into", folder));
  bool ok = ::fchmod(fd, 0500) == 0;
  for (size_t at = 0; ok && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += size_t(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    auto error = error_text("cannot write", path);
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace

Result<InstalledExtension> install_web_extension(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(std::string("the program carries no web-process extension"));
  const std::string name = "quorvella-webext-" + hash_text(bytes);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/' && private_folder(runtime)) {
    const std::string folder = std::string(runtime) + "/" + name;
    if (::mkdir(folder.c_str(), 0700) == 0 || (errno == EEXIST && private_folder(folder))) {
      if (write_file(folder, bytes)) return InstalledExtension{folder, false};
    }
  }
  // No private runtime folder (or ours there is unusable): a fresh one of this run's own.
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/" + name + "-XXXXXX";
  if (!::mkdtemp(folder.data())) return std::unexpected(error_text("cannot make a private folder like", folder));
  if (auto written = write_file(folder, bytes); !written) {
    ::rmdir(folder.c_str());
    return std::unexpected(written.error());
  }
  return InstalledExtension{folder, true};
}

void remove_web_extension(const InstalledExtension& installed) {
  if (!installed.removable || installed.directory.empty()) return;
  ::unlink((installed.directory + "/" + kFileName).c_str());
  ::rmdir(installed.directory.c_str());
}

}  // namespace qv::webshell::gtk
