// The XDG base and user folders (see user_folders.h).
#include "platform/desktop/files/user_folders.h"

#include "platform/desktop/files/regular_file.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace qv::desktop {

namespace fs = std::filesystem;

namespace {

// user-dirs.dirs is a few lines; anything near this is not one.
constexpr size_t kMaxUserDirsBytes = 64 << 10;

// An unset variable and one set to the empty string both come back as the empty string, so every
// caller treats the two alike.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// $VAR when it is an absolute path, else the home folder followed by `fallback`.
[[nodiscard]] Result<fs::path> base_dir(const char* var, std::string_view fallback) {
  // Only a value that starts with '/' counts, so a relative or empty value falls through to the
  // home folder. For example, with XDG_CONFIG_HOME unset and HOME=/home/u, the result is
  // /home/u/.config.
  if (std::string v = env_or_empty(var); !v.empty() && v.front() == '/') return fs::path(v);
  auto h = home_folder();
  // Both sides are Result<fs::path>, so a missing home folder's error is passed on as it is.
  if (!h) return h;
  return *h / fallback;
}

// Passes an error through unchanged and otherwise gives the path as a string.
[[nodiscard]] Result<std::string> text(Result<fs::path> path) {
  if (!path) return std::unexpected(path.error());
  return path->string();
}

// Appends `sub` to a base that was found; for example, a data home of /home/u/.local/share with
// "fonts" gives /home/u/.local/share/fonts.
[[nodiscard]] Result<std::string> under(Result<fs::path> base, std::string_view sub) {
  if (!base) return std::unexpected(base.error());
  return (*base / sub).string();
}

// A folder of user-dirs.dirs (XDG_DOWNLOAD_DIR="$HOME/Downloads"), else its usual name. The file
// may be a dotfile manager's link; one that cannot be read counts as absent.
[[nodiscard]] Result<std::string> user_dir(std::string_view key, std::string_view fallback) {
  // The home folder is needed both to expand $HOME and for the fallback, so without it there is no
  // answer at all.
  auto h = home_folder();
  if (!h) return std::unexpected(h.error());
  // If the config home is unknown, the file is not read and the fallback is used; a file that
  // cannot be read gives an empty view, so the loop does nothing.
  if (auto config = config_home()) {
    auto file = read_regular_file(*config / "user-dirs.dirs", kMaxUserDirsBytes, Links::Follow);
    const std::string prefix = "XDG_" + std::string(key) + "_DIR=\"";
    for (std::string_view rest = file ? std::string_view(*file) : std::string_view(); !rest.empty();) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // The last line may have no newline; then `end` is npos, and all of `rest` is dropped, which
      // ends the loop.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      // The check on the size skips a line that is just the prefix (its own opening quote then
      // passes ends_with). Without it, size - prefix.size() - 1 would wrap around.
      if (!line.starts_with(prefix) || !line.ends_with('"') || line.size() <= prefix.size()) continue;
      std::string value(line.substr(prefix.size(), line.size() - prefix.size() - 1));
      // With a home of /home/u, "$HOME/Downloads" becomes /home/u/Downloads; substr(5) drops the
      // five characters of "$HOME".
      if (value.starts_with("$HOME")) value = h->string() + value.substr(5);
      // A value that is still not absolute is passed over, and later lines are tried.
      if (!value.empty() && value.front() == '/') return value;
    }
  }
  // No usable line for `key`: for example, "DOWNLOAD" falls back to <home>/Downloads.
  return (*h / fallback).string();
}

}  // namespace

Result<fs::path> home_folder() {
  if (std::string h = env_or_empty("HOME"); !h.empty() && h.front() == '/') return fs::path(h);
  // The password database is asked about the effective user, and its entry is used only when it is
  // absolute.
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return fs::path(pw->pw_dir);
  return std::unexpected(
      std::string("the home folder is unknown (HOME is not an absolute path, and the password "
                  "database names none for this user)"));
}

Result<fs::path> config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }

Result<fs::path> data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }

Result<fs::path> cache_home() { return base_dir("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> runtime_folder() {
  // Unlike the base folders, there is no fallback under the home folder here.
  if (std::string v = env_or_empty("XDG_RUNTIME_DIR"); !v.empty() && v.front() == '/') return fs::path(v);
  return std::nullopt;
}

Result<std::string> user_directory(std::string_view kind, std::string_view identifier) {
  if (kind == "home") return text(home_folder());
  if (kind == "config") return text(config_home());
  if (kind == "data" || kind == "localData") return text(data_home());
  if (kind == "cache") return text(cache_home());
  if (kind == "executable") return text(base_dir("XDG_BIN_HOME", ".local/bin"));
  if (kind == "font") return under(data_home(), "fonts");
  if (kind == "temp") return fs::temp_directory_path().string();
  if (kind == "runtime") {
    if (auto runtime = runtime_folder()) return runtime->string();
    // An unset or empty variable ends the message with "is not set)"; a relative value ends it
    // with "is not set to an absolute path)".
    return std::unexpected(std::string("the runtime directory is unknown (XDG_RUNTIME_DIR is not set") +
                           (env_or_empty("XDG_RUNTIME_DIR").empty() ? ")" : " to an absolute path)"));
  }
  if (kind == "resource") {
    std::error_code ec;
    // The resource folder is the folder that holds the running executable, which the
    // /proc/self/exe link names.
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
  // All five app kinds need the identifier, so an empty one is refused here, before any of them is
  // built.
  if (identifier.empty() &&
      (kind == "appConfig" || kind == "appData" || kind == "appLocalData" || kind == "appCache" || kind == "appLog")) {
    return std::unexpected(std::string("the application identifier is unknown"));
  }
  if (kind == "appConfig") return under(config_home(), identifier);
  if (kind == "appData" || kind == "appLocalData") return under(data_home(), identifier);
  if (kind == "appCache") return under(cache_home(), identifier);
  // For example, with no XDG_STATE_HOME and the identifier "id", this gives
  // <home>/.local/state/id/logs.
  if (kind == "appLog") return under(base_dir("XDG_STATE_HOME", ".local/state"), std::string(identifier) + "/logs");
  return std::unexpected("unknown directory \"" + std::string(kind) + "\"");
}

}  // namespace qv::desktop
