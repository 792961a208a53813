#include "platform/components/updates/install.h"

#include "platform/components/updates/windows_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qv::components {

namespace {

std::unexpected<std::string> os_error(int err) { return std::unexpected(std::string(std::strerror(err))); }

[[nodiscard]] webshell::Result<> write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

// The whole package into `fd`, a piece at a time.
[[nodiscard]] webshell::Result<> copy_into(int fd, const PackageFile& package) {
  std::vector<uint8_t> piece(256 * 1024);
  for (uint64_t offset = 0; offset < package.size();) {
    auto n = package.read_at(offset, piece);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;  // the file ended early: what there is was checked
    if (auto ok = write_all(fd, std::span(piece).first(*n)); !ok) return ok;
    offset += *n;
  }
  return {};
}

}  // namespace

webshell::Result<> replace_executable(const std::filesystem::path& target, const PackageFile& package) {
  // The user must be allowed to change the program itself, not only its folder.
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return os_error(errno);
  if (::access(target.c_str(), W_OK) != 0) return os_error(errno);

  const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  // A hidden name beside the target: the rename stays within one file system.
  std::string name(1, '.');
  name += target.filename().string();
  name += ".update-XXXXXX";
  std::string temp = (dir / name).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return os_error(errno);

  const auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return os_error(err);
  };
  if (auto ok = copy_into(fd, package); !ok) {
    ::close(fd);
    ::unlink(temp.c_str());
    return ok;
  }
  // The program keeps its mode: only its owner must be able to start it, as it did.
  const mode_t mode = (st.st_mode & 07777) | S_IXUSR;
  if (::fchmod(fd, mode) != 0) return abandon(errno);
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return os_error(err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return os_error(err);
  }
  // The rename itself must reach the disk before the old program is gone for good.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

webshell::Result<> install_release(const UpdateService& service, const PackageFile& package) {
  std::lock_guard lock(service.install_gate->mutex);
  // An earlier installation has handed over and the process is ending: this one, too, stays
  // unanswered, and the program is neither written nor started again.
  if (service.install_gate->handed_over) return {};
  // Windows packages (ZIP, NSIS, MSI) cannot run here.
  std::array<uint8_t, kPackageKindBytes> head{};
  auto n = package.read_at(0, head);
  if (!n) return std::unexpected(n.error());
  if (detect_package_kind(std::span(head).first(*n)) != PackageKind::Elf) {
    return std::unexpected(std::string("invalid updater binary format"));
  }
  const std::filesystem::path target = service.appimage.value_or(service.executable);
  if (auto ok = replace_executable(target, package); !ok) return ok;
  const std::vector<std::string> args(
      service.launch_args.empty() ? service.launch_args.end() : service.launch_args.begin() + 1,
      service.launch_args.end());
  service.hand_over(target.string(), args);
  service.install_gate->handed_over = true;
  return {};
}

}  // namespace qv::components
