// Files read at start, opened safely and read within a bound (see regular_file.h).
#include "platform/desktop/files/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace qv::desktop {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string failure(const fs::path& path, std::string_view why) {
  return "cannot read " + path.string() + ": " + std::string(why);
}

// The file open for reading, or an error; ENOENT is told apart through `missing`. The path is first
// opened as a place only (O_PATH opens nothing: no FIFO waits for a writer, no device acts), and
// only a regular file is then opened for reading, through that very place.
[[nodiscard]] Result<int> open_regular(const fs::path& path, Links links, int dir_fd, bool* missing) {
  const int flags = O_PATH | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
  Fd place(::openat(dir_fd, path.c_str(), flags));
  if (place.get() < 0) {
    const int err = errno;
    if (missing) *missing = err == ENOENT;
    return std::unexpected(failure(path, std::strerror(err)));
  }
  struct stat st {};
  if (::fstat(place.get(), &st) != 0) return std::unexpected(failure(path, std::strerror(errno)));
  if (S_ISLNK(st.st_mode)) return std::unexpected(failure(path, "it is a symbolic link"));
  if (!S_ISREG(st.st_mode)) return std::unexpected(failure(path, "not a regular file"));
  const std::string self = "/proc/self/fd/" + std::to_string(place.get());
  const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(failure(path, std::strerror(errno)));
  return fd;
}

// At most `max_bytes` of the open file; nothing when it holds more.
[[nodiscard]] Result<std::optional<std::string>> read_bounded(int fd, const fs::path& path, size_t max_bytes) {
  std::string out;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failure(path, std::strerror(errno)));
    if (n == 0) return out;
    if (out.size() + size_t(n) > max_bytes) return std::nullopt;
    out.append(buffer, size_t(n));
  }
}

}  // namespace

Result<std::string> read_regular_file(const fs::path& path, size_t max_bytes, Links links, int dir_fd) {
  auto opened = open_regular(path, links, dir_fd, nullptr);
  if (!opened) return std::unexpected(opened.error());
  Fd fd(*opened);
  auto text = read_bounded(fd.get(), path, max_bytes);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(failure(path, "larger than " + std::to_string(max_bytes) + " bytes"));
  return std::move(**text);
}

Result<bool> file_holds(const fs::path& path, std::string_view content, Links links, int dir_fd) {
  bool missing = false;
  auto opened = open_regular(path, links, dir_fd, &missing);
  if (!opened && missing) return false;
  if (!opened) return std::unexpected(opened.error());
  Fd fd(*opened);
  auto text = read_bounded(fd.get(), path, content.size());
  if (!text) return std::unexpected(text.error());
  return *text && **text == content;
}

}  // namespace qv::desktop
