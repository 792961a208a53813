// The downloaded release on disk, in the program's own update folder, never whole in memory.
#pragma once

#include "platform/webshell/shell.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace qv::components {

// A file without a name: no other process can open it, and no failure, crash or end of the
// program leaves it behind (its space is freed when the last descriptor closes).
class PackageFile {
 public:
  // Makes `folder` when missing (0700, as each missing parent) or tightens it to 0700, removes
  // what earlier runs left there, and opens a new empty file in it (0600). Where the file system
  // cannot make a file without a name, the file gets a name that is removed at once, so only a
  // crash at that instant leaves one, which the next run removes. The error is the system's text,
  // or says that the folder belongs to another user.
  [[nodiscard]] static webshell::Result<PackageFile> create(const std::filesystem::path& folder);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  // Adds `bytes` at the end; the error is the system's text (a full disk among them).
  [[nodiscard]] webshell::Result<> append(std::span<const uint8_t> bytes);
  uint64_t size() const { return size_; }
  // Up to `out.size()` bytes from `offset`, fewer only at the end of the file.
  [[nodiscard]] webshell::Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const;
  // For readers of the whole file (the signature check): they read with pread or mmap and leave
  // the descriptor's offset alone.
  int fd() const { return fd_; }

 private:
  explicit PackageFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace qv::components
