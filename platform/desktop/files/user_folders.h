// The user's folders by the XDG base-directory and user-directory rules, looked up in this one
// place for every part of the program (desktop entries, the pages' storage, the update folder,
// the page API's path commands), so that they all name the same folders.
#pragma once

#include "platform/result/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::desktop {

// $HOME when it is an absolute path, else the home folder the password database gives this user.
[[nodiscard]] Result<std::filesystem::path> home_folder();

// $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME when absolute (the rules ignore relative
// values), else ~/.config, ~/.local/share, ~/.cache.
[[nodiscard]] Result<std::filesystem::path> config_home();
[[nodiscard]] Result<std::filesystem::path> data_home();
[[nodiscard]] Result<std::filesystem::path> cache_home();

// $XDG_RUNTIME_DIR when it is an absolute path (the rules name no fallback).
std::optional<std::filesystem::path> runtime_folder();

// `kind` in the page API's names: "home", "config", "data", "localData", "cache", "runtime",
// "temp", "executable", "font", "resource", "desktop", "document", "download", "audio",
// "picture", "public", "template", "video", and the application's own "appConfig", "appData",
// "appLocalData", "appCache", "appLog" (under `identifier`).
[[nodiscard]] Result<std::string> user_directory(std::string_view kind, std::string_view identifier);

}  // namespace qv::desktop
