// What the components share for writing the user's desktop files (the launcher, scheme handler and
// autostart entries, mimeapps.list, the launcher icon): Desktop Entry quoting and atomic file
// replacement. The folders they go in come from platform/desktop/files/user_folders.h.
#pragma once

#include "platform/webshell/shell.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::components {

// The running executable's absolute path.
[[nodiscard]] webshell::Result<std::filesystem::path> executable_path();

// One argument of an Exec key, ready to be written as the key's value: quoted when it holds a
// reserved character, "%" doubled, and the string-value escapes applied after the quoting.
std::string exec_argument(std::string_view arg);

// A string value for any other key ("Name=..."): backslash, newline, tab and return escaped.
std::string escape_value(std::string_view value);

// Replaces `path` with `content` through a temporary file in the same folder (made as needed).
// A symbolic link is written through to its target; an existing file keeps its mode (a new one
// gets 0644), and one that already holds `content` is not written at all. Something there that
// is not a regular file (a FIFO, a device) is an error, and is left as it is.
[[nodiscard]] webshell::Result<> write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace qv::components
