/*
 * Turns a page's directory kind into an absolute path for the current user on Linux. Base
 * directories come from an XDG variable when it holds an absolute path, else from the home
 * directory plus a fixed suffix. User directories such as Downloads are looked up first in
 * user-dirs.dirs under the config base. Application kinds append the given identifier to one of
 * those bases. Failures come back as Result error strings, and home() is the root that most
 * lookups depend on.
 */
#include "platform/webshell/commands/path_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qv::webshell::commands {

namespace fs = std::filesystem;

namespace {

// An unset variable and a variable set to the empty string both give "", so every caller treats an
// empty value as absent.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A non-empty HOME wins; otherwise the password entry of the real user id is used, and the lookup
// fails only when both give nothing.
[[nodiscard]] Result<std::string> home() {
  if (std::string h = env_or_empty("HOME"); !h.empty()) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
  return std::unexpected(std::string("the home directory is unknown"));
}

// $VAR when it is an absolute path, else the home directory followed by `fallback`.
[[nodiscard]] Result<std::string> base_dir(const char* var, std::string_view fallback) {
  // A relative value is ignored, not resolved: XDG_CACHE_HOME=cache falls back to $HOME/.cache.
  if (std::string v = env_or_empty(var); !v.empty() && v.front() == '/') return v;
  auto h = home();
  if (!h) return h;
  return (fs::path(*h) / fallback).string();
}

// A directory of user-dirs.dirs (XDG_DOWNLOAD_DIR="$HOME/Downloads"), else its usual name.
[[nodiscard]] Result<std::string> user_dir(std::string_view key, std::string_view fallback) {
  // The home directory is needed both to expand $HOME and for the fallback, so without it the
  // lookup fails even when the file names an absolute path.
  auto h = home();
  if (!h) return h;
  auto config = base_dir("XDG_CONFIG_HOME", ".config");
  if (config) {
    // A missing or unreadable file yields no lines, so the loop ends at once and the fallback
    // applies.
    std::ifstream file(fs::path(*config) / "user-dirs.dirs");
    std::string line;
    const std::string prefix = "XDG_" + std::string(key) + "_DIR=\"";
    while (std::getline(file, line)) {
      // Only lines that start with exactly XDG_<key>_DIR=" and end with a quote count, so indented
      // or commented lines are skipped.
      if (!line.starts_with(prefix) || !line.ends_with('"')) continue;
      // Strips the prefix and the closing quote: XDG_DOWNLOAD_DIR="$HOME/Dl" leaves $HOME/Dl.
      std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
      // "$HOME" is 5 characters, so with home /home/u the value $HOME/Dl becomes /home/u/Dl.
      if (value.starts_with("$HOME")) value = *h + value.substr(5);
      // A relative result is skipped and the search goes on, so the first absolute match in the
      // file wins.
      if (!value.empty() && value.front() == '/') return value;
    }
  }
  // With no usable line, for example /home/u plus Downloads gives /home/u/Downloads.
  return (fs::path(*h) / fallback).string();
}

// Takes a Result so that calls can be nested, as appLog does; an error from the base passes
// through unchanged.
[[nodiscard]] Result<std::string> under(Result<std::string> base, std::string_view sub) {
  if (!base) return base;
  return (fs::path(*base) / sub).string();
}

}  // namespace

// Kinds are compared in order and the first match answers; a kind matching none gets an error that
// quotes it.
Result<std::string> user_directory(std::string_view kind, std::string_view identifier) {
  if (kind == "home") return home();
  if (kind == "config") return base_dir("XDG_CONFIG_HOME", ".config");
  if (kind == "data" || kind == "localData") return base_dir("XDG_DATA_HOME", ".local/share");
  if (kind == "cache") return base_dir("XDG_CACHE_HOME", ".cache");
  if (kind == "executable") return base_dir("XDG_BIN_HOME", ".local/bin");
  if (kind == "font") return under(base_dir("XDG_DATA_HOME", ".local/share"), "fonts");
  // This is the throwing overload of temp_directory_path, so a failure here arrives as a
  // filesystem_error exception, not as a Result error.
  if (kind == "temp") return fs::temp_directory_path().string();
  if (kind == "runtime") {
    // Unlike the other bases, runtime has no home fallback.
    if (std::string v = env_or_empty("XDG_RUNTIME_DIR"); !v.empty()) return v;
    return std::unexpected(std::string("the runtime directory is unknown (XDG_RUNTIME_DIR is not set)"));
  }
  if (kind == "resource") {
    std::error_code ec;
    // On Linux this link names the running executable, and the resource directory is the directory
    // that holds it.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("the resource directory is unknown: " + ec.message());
    return exe.parent_path().string();
  }
  if (kind == "desktop") return user_dir("DESKTOP", "Desktop");
  if (kind == "document") return user_dir("DOCUMENTS", "Documents");
  if (kind == "download") return user_dir("DOWNLOAD", "Downloads");
  if (kind == "audio") return user_dir("MUSIC", "Music");
  if (kind == "picture") return user_dir("PICTURES", "Pictures");
  if (kind == "public") return user_dir("PUBLICSHARE", "Public");
  if (kind == "template") return user_dir("TEMPLATES", "Templates");
  if (kind == "video") return user_dir("VIDEOS", "Videos");
  // Checked before the app kinds so that an empty identifier never yields the bare base directory
  // itself.
  if (identifier.empty() &&
      (kind == "appConfig" || kind == "appData" || kind == "appLocalData" || kind == "appCache" || kind == "appLog")) {
    return std::unexpected(std::string("the application identifier is unknown"));
  }
  if (kind == "appConfig") return under(base_dir("XDG_CONFIG_HOME", ".config"), identifier);
  if (kind == "appData" || kind == "appLocalData") return under(base_dir("XDG_DATA_HOME", ".local/share"), identifier);
  if (kind == "appCache") return under(base_dir("XDG_CACHE_HOME", ".cache"), identifier);
  // For example /home/u/.local/state/<identifier>/logs when XDG_STATE_HOME is unset.
  if (kind == "appLog") return under(under(base_dir("XDG_STATE_HOME", ".local/state"), identifier), "logs");
  return std::unexpected("unknown directory \"" + std::string(kind) + "\"");
}

}  // namespace qv::webshell::commands
