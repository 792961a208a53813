// The user's directories by the XDG base-directory and user-directory rules.
#pragma once

#include "platform/webshell/shell.h"

#include <string>
#include <string_view>

namespace qv::webshell::commands {

// `kind` in the page API's names: "home", "config", "data", "localData", "cache", "runtime",
// "temp", "executable", "font", "resource", "desktop", "document", "download", "audio",
// "picture", "public", "template", "video", and the application's own "appConfig", "appData",
// "appLocalData", "appCache", "appLog" (under `identifier`).
[[nodiscard]] Result<std::string> user_directory(std::string_view kind, std::string_view identifier);

}  // namespace qv::webshell::commands
