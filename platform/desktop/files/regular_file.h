// Reading the files the program reads or compares at start (its launcher, handler and autostart
// entries, mimeapps.list, user-dirs.dirs, the web-process extension and its folder's marker):
// opened without blocking and without opening anything that is not a regular file (a FIFO, a
// device such as /dev/zero), without following a symbolic link unless the caller's file is
// documented to be one, and read no further than a bound.
#pragma once

#include "platform/result/result.h"

#include <fcntl.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::desktop {

enum class Links {
  Refuse,  // a link in the last place of the path is an error
  Follow,  // a link is followed to its target, which must be a regular file
};

// The whole file, when it is a regular file of at most `max_bytes`. `path` is taken relative to
// the open folder `dir_fd` when it is relative. The errors read "cannot read <path>: <why>".
[[nodiscard]] Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes, Links links,
                                                    int dir_fd = AT_FDCWD);

// Whether the file holds exactly `content`: a missing file does not, and neither does a longer one
// (read no further than one byte past `content`). Anything there that is not a regular file, or
// a link where links are refused, is an error.
[[nodiscard]] Result<bool> file_holds(const std::filesystem::path& path, std::string_view content, Links links,
                                      int dir_fd = AT_FDCWD);

}  // namespace qv::desktop
