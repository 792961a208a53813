// Folders that only the user may enter: what the program keeps for its user (the pages' storage,
// the single-instance socket, the web-process extension) lives in one, so that another user of the
// machine can read nothing in it, whatever the modes of the files inside.
#pragma once

#include "platform/desktop/files/regular_file.h"
#include "platform/result/result.h"

#include <filesystem>

namespace qv::desktop {

// Whether `path` is a folder (not a symbolic link to one) that this user owns and that nobody
// else may read, write or enter (no group or other bits).
bool is_private_folder(const std::filesystem::path& path);

// Whether `path` is a folder (not a symbolic link to one) that this user owns and that nobody else
// may write to: no one else can put a file there or replace one, though others may look in.
bool is_own_folder(const std::filesystem::path& path);

// What make_private_folder does with an existing folder of this user that others may enter.
enum class OpenFolder {
  Tighten,  // made 0700: a folder the program made earlier, under an umask that left it open
  Refuse,   // an error: something others could have put files into meanwhile
};

// Makes `path` such a folder: every missing folder on the way made 0700 (what the base-directory
// rules ask of folders they make), `path` itself 0700. An existing `path` must be a folder of
// this user (a link to one only where `links` says so: the user's own folders may have been
// moved elsewhere and linked, a shared folder's names may not be trusted); one open to others is
// tightened or refused as `open` says.
[[nodiscard]] Result<> make_private_folder(const std::filesystem::path& path, OpenFolder open,
                                           Links links = Links::Refuse);

}  // namespace qv::desktop
