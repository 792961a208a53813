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
// that it is this run's own (a fresh temporary folder), to be removed at the end.
struct InstalledExtension {
  std::string directory;
  bool removable = false;
};

// Writes `bytes` into "<runtime>/quorvella-webext-<hash>/" under $XDG_RUNTIME_DIR when that is
// the user's own private folder, else into a fresh private temporary folder. An existing folder
// of that name is used only when it is the user's own, not a link, and closed to others.
[[nodiscard]] Result<InstalledExtension> install_web_extension(std::span<const uint8_t> bytes);

// Removes what install_web_extension made when it is this run's own.
void remove_web_extension(const InstalledExtension& installed);

}  // namespace qv::webshell::gtk
