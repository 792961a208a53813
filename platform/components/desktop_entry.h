// What the components share for writing the user's desktop files: the XDG base directories,
// Desktop Entry quoting and atomic file replacement.
#pragma once

#include "platform/webshell/shell.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::components {

// $XDG_CONFIG_HOME (when absolute) or $HOME/.config; an error when neither is usable.
[[nodiscard]] webshell::Result<std::filesystem::path> config_home();
// $XDG_DATA_HOME (when absolute) or $HOME/.local/share.
[[nodiscard]] webshell::Result<std::filesystem::path> data_home();

// The running executable's absolute path.
[[nodiscard]] webshell::Result<std::filesystem::path> executable_path();

// One argument of an Exec key, ready to be written as the key's value: quoted when it holds a
// reserved character, "%" doubled, and the string-value escapes applied after the quoting.
std::string exec_argument(std::string_view arg);

// A string value for any other key ("Name=..."): backslash, newline, tab and return escaped.
std::string escape_value(std::string_view value);

// Replaces `path` with `content` through a temporary file in the same folder (made as needed).
// A symbolic link is written through to its target; an existing file keeps its mode (a new one
// gets 0644), and one that already holds `content` is not written at all.
[[nodiscard]] webshell::Result<> write_file_atomically(const std::filesystem::path& path, std::string_view content);

// The whole file, or an error (a missing file is an error too).
[[nodiscard]] webshell::Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace qv::components
