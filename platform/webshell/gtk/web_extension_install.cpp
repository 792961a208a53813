// Writing the web-process extension out at start, and removing the folders of runs that ended
// (see web_extension_install.h).
#include "platform/webshell/gtk/web_extension_install.h"

#include "platform/desktop/files/private_folder.h"
#include "platform/desktop/files/regular_file.h"
#include "platform/desktop/files/user_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::webshell::gtk {
namespace {

constexpr char kFileName[] = "quorvella-webext.so";
constexpr char kFolderPrefix[] = "quorvella-webext-";
// Written into each temporary folder the moment it is made: what a start's clean-up reads before
// it removes anything (see marker_text).
constexpr char kMarkerName[] = ".quorvella-webext-folder";
constexpr std::string_view kWritePrefix = ".write-";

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

std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// What the marker of the folder open as `fd` says: the program's words and the folder's own
// device and inode, so that only the folder it was written into carries it (a copy of the
// folder, or a folder that merely has the name, does not).
std::string marker_text(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return "quorvella web-process extension folder " + std::to_string(uint64_t(st.st_dev)) + ":" +
         std::to_string(uint64_t(st.st_ino)) + "\n";
}

// Writes the file beside its final name and renames it there, so a program starting at the
// same moment never loads half a file.
[[nodiscard]] Result<> write_file(const std::string& folder, std::span<const uint8_t> bytes) {
  const std::string path = folder + "/" + kFileName;
  // Read as a start-up file: a FIFO or anything else there is replaced, never waited on.
  if (auto same = desktop::file_holds(path, as_text(bytes), desktop::Links::Refuse); same && *same) return {};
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

// The fresh temporary folders' names: the prefix, the 16 hex digits of the hash, "-" and the six
// characters mkdtemp puts in.
bool temporary_folder_name(std::string_view name) {
  if (!name.starts_with(kFolderPrefix)) return false;
  name.remove_prefix(std::strlen(kFolderPrefix));
  if (name.size() != 16 + 1 + 6 || name[16] != '-') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (i < 16 ? !std::isxdigit(c) : i > 16 && !std::isalnum(c)) return false;
  }
  return true;
}

// The folder `name` under `root_fd`, opened and locked for this run, when it is the user's own
// folder (not a link) and no live run holds it; else -1.
int lock_folder(int root_fd, const char* name) {
  const int fd = ::openat(root_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether `path` still names the folder open as `fd` (a stale-folder clean-up of another start
// may have removed it between its making and its locking).
bool still_named(const std::string& path, int fd) {
  struct stat by_path {
  }, by_fd{};
  return ::lstat(path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 && by_path.st_dev == by_fd.st_dev &&
         by_path.st_ino == by_fd.st_ino;
}

// Writes the marker into the folder open as `fd`, made by this run a moment ago.
[[nodiscard]] bool write_marker(int fd) {
  const std::string text = marker_text(fd);
  const int marker = ::openat(fd, kMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (marker < 0) return false;
  const bool written = !text.empty() && ::write(marker, text.data(), text.size()) == ssize_t(text.size());
  return ::close(marker) == 0 && written;
}

// Removes the locked folder `fd`, `name` in `root`, when it can be shown to be one this program
// made: it carries the marker written with it, and holds nothing but the files the program
// writes there (the module, the marker, a write it never finished). Anything else, and the
// folder with it, stays.
bool remove_folder(const std::string& root, const std::string& name, int fd) {
  if (auto marked = desktop::file_holds(kMarkerName, marker_text(fd), desktop::Links::Refuse, fd); !marked || !*marked)
    return false;
  std::vector<std::string> names;
  if (DIR* entries = ::fdopendir(::dup(fd))) {
    while (const dirent* e = ::readdir(entries)) {
      const std::string_view entry(e->d_name);
      if (entry == "." || entry == "..") continue;
      struct stat st {};
      const bool ours = (entry == kFileName || entry == kMarkerName || entry.starts_with(kWritePrefix)) &&
                        ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
      if (!ours) {
        ::closedir(entries);
        return false;
      }
      names.emplace_back(entry);
    }
    ::closedir(entries);
  } else {
    return false;
  }
  // The marker last: a removal cut short leaves a folder that can still be shown to be ours.
  std::ranges::partition(names, [](const std::string& entry) { return entry != kMarkerName; });
  for (const std::string& entry : names) ::unlinkat(fd, entry.c_str(), 0);
  return ::rmdir((root + "/" + name).c_str()) == 0;
}

}  // namespace

InstalledExtension& InstalledExtension::operator=(InstalledExtension&& other) noexcept {
  if (this != &other) {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    directory_ = std::exchange(other.directory_, {});
    removable_ = std::exchange(other.removable_, false);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

InstalledExtension::~InstalledExtension() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void InstalledExtension::remove() {
  if (removable_ && lock_fd_ >= 0) {
    const size_t slash = directory_.rfind('/');
    (void)remove_folder(directory_.substr(0, slash), directory_.substr(slash + 1), lock_fd_);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
  removable_ = false;
}

std::string extension_temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp == '/' ? tmp : "/tmp";
}

size_t remove_stale_extension_folders(const std::string& temp_root) {
  DIR* root = ::opendir(temp_root.c_str());
  if (!root) return 0;
  std::vector<std::string> candidates;
  while (const dirent* e = ::readdir(root)) {
    if (temporary_folder_name(e->d_name)) candidates.emplace_back(e->d_name);
  }
  size_t removed = 0;
  for (const std::string& name : candidates) {
    // A live run holds its folder locked; the lock went with a run that has ended.
    const int fd = lock_folder(::dirfd(root), name.c_str());
    if (fd < 0) continue;
    if (remove_folder(temp_root, name, fd)) ++removed;
    ::close(fd);
  }
  ::closedir(root);
  return removed;
}

Result<InstalledExtension> install_web_extension(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(std::string("the program carries no web-process extension"));
  const std::string temp_root = extension_temp_root();
  (void)remove_stale_extension_folders(temp_root);
  const std::string name = kFolderPrefix + hash_text(bytes);
  if (auto runtime = desktop::runtime_folder(); runtime && desktop::is_private_folder(*runtime)) {
    const std::string folder = (*runtime / name).string();
    if (::mkdir(folder.c_str(), 0700) == 0 || (errno == EEXIST && desktop::is_private_folder(folder))) {
      if (write_file(folder, bytes)) return InstalledExtension(folder, false);
    }
  }
  // No private runtime folder (or ours there is unusable): a fresh one of this run's own, locked
  // from the start. Another start's clean-up may take a folder between its making and its
  // locking; then this start makes another.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string folder = temp_root + "/" + name + "-XXXXXX";
    if (!::mkdtemp(folder.data())) return std::unexpected(error_text("cannot make a private folder like", folder));
    const int root_fd = ::open(temp_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
      auto error = error_text("cannot open", temp_root);
      ::rmdir(folder.c_str());
      return std::unexpected(error);
    }
    const int lock_fd = lock_folder(root_fd, folder.substr(temp_root.size() + 1).c_str());
    ::close(root_fd);
    if (lock_fd < 0) continue;  // taken by another start's clean-up, which removes it
    InstalledExtension installed(folder, true, lock_fd);
    if (!still_named(folder, lock_fd)) continue;
    if (!write_marker(lock_fd)) {
      auto error = error_text("cannot write into", folder);
      ::unlinkat(lock_fd, kMarkerName, 0);
      ::rmdir(folder.c_str());
      return std::unexpected(error);
    }
    if (auto written = write_file(folder, bytes); !written) {
      installed.remove();
      return std::unexpected(written.error());
    }
    return installed;
  }
  return std::unexpected("cannot make a private folder in " + temp_root + ": other starts kept removing it");
}

}  // namespace qv::webshell::gtk
