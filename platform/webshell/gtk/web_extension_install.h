// The web-process extension travels inside the program and is written out at start into a folder
// of its own that only the user can enter, named by a hash of its bytes: a program never loads an
// extension other than the one it was built with, wherever it runs from (build tree, installed,
// or a copy elsewhere).
#pragma once

#include "platform/webshell/shell.h"

#include <cstdint>
#include <span>
#include <string>

namespace qv::webshell::gtk {

// The extension's bytes, embedded at build time.
std::span<const uint8_t> web_extension_bytes();

// A folder that holds the extension (and nothing else), ready for WebKit. `removable` tells
// that it is this run's own (a fresh temporary folder), to be removed at the end; such a folder
// stays locked (flock on the folder) while this object lives, so a later start tells it from the
// folder of a run that ended without removing its own.
class InstalledExtension {
 public:
  InstalledExtension() = default;
  InstalledExtension(std::string directory, bool removable, int lock_fd = -1)
      : directory_(std::move(directory)), removable_(removable), lock_fd_(lock_fd) {}
  InstalledExtension(InstalledExtension&& other) noexcept { *this = std::move(other); }
  InstalledExtension& operator=(InstalledExtension&& other) noexcept;
  ~InstalledExtension();

  const std::string& directory() const { return directory_; }
  bool removable() const { return removable_; }
  // Removes the folder when it is this run's own; nothing else afterwards.
  void remove();

 private:
  std::string directory_;
  bool removable_ = false;
  int lock_fd_ = -1;
};

// Writes `bytes` into "<runtime>/quorvella-webext-<hash>/" under $XDG_RUNTIME_DIR when that is
// the user's own private folder, else into a fresh private temporary folder of this run
// ("$TMPDIR/quorvella-webext-<hash>-XXXXXX", /tmp without TMPDIR). An existing folder of the
// runtime's name is used only when it is the user's own, not a link, and closed to others.
// Temporary folders that earlier runs left behind (see remove_stale_extension_folders) are
// removed first.
[[nodiscard]] Result<InstalledExtension> install_web_extension(std::span<const uint8_t> bytes);

// Removes from `temp_root` every temporary extension folder of a run that has ended: a folder
// of that name, the user's own and not a link, that no live run holds locked, that carries the
// marker its run wrote into it and holds nothing but what a run writes there. The folders of
// runs still going, other users', a folder of the same name the program never made (or one
// holding a file of the user's) and anything else are left alone. Gives how many it removed.
size_t remove_stale_extension_folders(const std::string& temp_root);

// The folder fresh temporary extension folders are made in: $TMPDIR when absolute, else /tmp.
std::string extension_temp_root();

}  // namespace qv::webshell::gtk
