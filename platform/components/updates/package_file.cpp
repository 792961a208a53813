#include "platform/components/updates/package_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace qv::components {

namespace {

namespace fs = std::filesystem;

// Where no file without a name can be made, the file's short-lived name starts so.
constexpr std::string_view kNamedPrefix = ".package-";

std::unexpected<std::string> os_error(int err) { return std::unexpected(std::string(std::strerror(err))); }

// Every missing folder of `folder`, from the outermost, made 0700 (what the base-directory rules
// ask for a cache folder they make).
[[nodiscard]] webshell::Result<> make_folders(const fs::path& folder) {
  fs::path path;
  for (const auto& part : folder) {
    path /= part;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  }
  return {};
}

// The folder itself, not a link to one, owned by this user and closed to others.
[[nodiscard]] webshell::Result<int> open_own_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return os_error(err);
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected("the update folder " + folder.string() + " belongs to another user");
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    const int err = errno;
    ::close(fd);
    return os_error(err);
  }
  return fd;
}

// Files an earlier run named and could not remove (it ended at that instant). A download running
// beside this one removes its own name the moment it has made it, so nothing in use goes.
void remove_left_behind(int folder) {
  const int listing = ::dup(folder);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with(kNamedPrefix)) ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
}

// A file made under a random name in `folder` and unnamed at once.
[[nodiscard]] webshell::Result<int> open_named_then_unnamed(int folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) return os_error(errno);
    char name[32];
    std::snprintf(name, sizeof name, "%.*s%016llx", static_cast<int>(kNamedPrefix.size()), kNamedPrefix.data(),
                  static_cast<unsigned long long>(random));
    const int fd = ::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return os_error(errno);
    }
    // Another run's clean-up may have been first: the name is gone either way.
    if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
      const int err = errno;
      ::close(fd);
      ::unlinkat(folder, name, 0);
      return os_error(err);
    }
    return fd;
  }
  return os_error(EEXIST);
}

}  // namespace

webshell::Result<PackageFile> PackageFile::create(const fs::path& folder) {
  if (auto made = make_folders(folder); !made) return std::unexpected(made.error());
  auto dir = open_own_folder(folder);
  if (!dir) return std::unexpected(dir.error());
  remove_left_behind(*dir);

  int fd = ::openat(*dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // No O_TMPFILE on this file system (or kernel): a name for an instant instead.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    auto named = open_named_then_unnamed(*dir);
    if (!named) {
      ::close(*dir);
      return std::unexpected(named.error());
    }
    fd = *named;
  }
  const int err = errno;
  ::close(*dir);
  if (fd < 0) return os_error(err);
  PackageFile file(fd);
  // Exactly 0600 whatever the umask.
  if (::fchmod(fd, 0600) != 0) return os_error(errno);
  return file;
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PackageFile::~PackageFile() {
  if (fd_ >= 0) ::close(fd_);
}

webshell::Result<> PackageFile::append(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    size_ += static_cast<uint64_t>(n);
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

webshell::Result<size_t> PackageFile::read_at(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace qv::components
