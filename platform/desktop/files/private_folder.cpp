// Folders only the user may enter (see private_folder.h).
#include "platform/desktop/files/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::desktop {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> failure(const fs::path& path, std::string_view why) {
  return std::unexpected("cannot keep " + path.string() + " private: " + std::string(why));
}

}  // namespace

namespace {

// A folder of this user's own, not a link, whose mode has none of `closed` bits.
bool own_folder_without(const fs::path& path, mode_t closed) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & closed) == 0;
}

}  // namespace

bool is_private_folder(const fs::path& path) { return own_folder_without(path, 077); }

bool is_own_folder(const fs::path& path) { return own_folder_without(path, 022); }

Result<> make_private_folder(const fs::path& path, OpenFolder open, Links links) {
  if (!path.is_absolute()) return failure(path, "not an absolute path");
  fs::path at;
  for (const auto& part : path) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return failure(path, std::strerror(errno));
  }
  // The folder itself, through a handle, so that what is checked is what is changed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0));
  if (fd < 0) {
    const int err = errno;
    return failure(path,
                   err == ELOOP || err == ENOTDIR ? "it is not a folder (a link, or a file)" : std::strerror(err));
  }
  struct stat st {};
  Result<> result;
  if (::fstat(fd, &st) != 0) {
    result = failure(path, std::strerror(errno));
  } else if (st.st_uid != ::geteuid()) {
    result = failure(path, "it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  } else if ((st.st_mode & 07777) != 0700) {
    if (open == OpenFolder::Refuse && (st.st_mode & 077) != 0) {
      result = failure(path, "others may enter it");
    } else if (::fchmod(fd, 0700) != 0) {
      result = failure(path, std::strerror(errno));
    }
  }
  ::close(fd);
  return result;
}

}  // namespace qv::desktop
