/*
 * Turns the component's JSON settings into an UpdaterConfig and registers it, with the parsed
 * program version, as the shell's UpdaterState at init. Later it builds an UpdateService per
 * request from that state and from facts read from the running process: its executable path, an
 * AppImage it may run from, the cache folder for downloads and the build architecture. Both the
 * settings and the version are parsed before manage_state, so a failed init registers nothing, and
 * updater_state then reports the component as missing.
 */
#include "platform/components/updates/updater.h"

#include "platform/components/updates/hand_over.h"
#include "platform/components/updates/windows_installer.h"
#include "platform/desktop/files/user_folders.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace qv::components {

namespace {

using webshell::Json;

// The architecture this program was built for, as release manifests name it.
constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "i686";
#elif defined(__arm__)
    "armv7";
#else
    "unknown";
#endif

// Every settings failure carries this prefix, e.g. "invalid updater settings: `pubkey` must be a
// string".
std::unexpected<std::string> settings_error(std::string_view what) {
  return std::unexpected("invalid updater settings: " + std::string(what));
}

// An absent key and an explicit null both read as false; any non-boolean, such as the string
// "true", is an error naming the key.
[[nodiscard]] webshell::Result<bool> read_flag(const Json& settings, const char* key) {
  const auto it = settings.find(key);
  if (it == settings.end() || it->is_null()) return false;
  if (!it->is_boolean()) return settings_error(std::string("`") + key + "` must be a boolean");
  return it->get<bool>();
}

}  // namespace

webshell::Result<UpdaterConfig> parse_updater_config(const Json& settings) {
  UpdaterConfig config;
  // A null document gives the defaults (no endpoints, empty key, passive mode); anything else that
  // is not an object is refused.
  if (settings.is_null()) return config;
  if (!settings.is_object()) return settings_error("expected an object");

  if (const auto it = settings.find("endpoints"); it != settings.end() && !it->is_null()) {
    if (!it->is_array()) return settings_error("`endpoints` must be an array of strings");
    for (const auto& e : *it) {
      if (!e.is_string()) return settings_error("`endpoints` must be an array of strings");
      config.endpoints.push_back(e.get<std::string>());
    }
  }
  if (const auto it = settings.find("pubkey"); it != settings.end() && !it->is_null()) {
    if (!it->is_string()) return settings_error("`pubkey` must be a string");
    config.pubkey = it->get<std::string>();
  }
  if (const auto it = settings.find("windows"); it != settings.end() && !it->is_null()) {
    if (!it->is_object()) return settings_error("`windows` must be an object");
    const auto mode = it->find("installMode");
    if (mode != it->end() && !mode->is_null()) {
      // A non-string installMode becomes the empty text, which matches no mode and so gets the
      // same error as an unknown name, e.g. 3 or "Quiet" (case counts).
      const std::string m = mode->is_string() ? mode->get<std::string>() : std::string();
      if (m == "basicUi") {
        config.install_mode = InstallMode::BasicUi;
      } else if (m == "quiet") {
        config.install_mode = InstallMode::Quiet;
      } else if (m == "passive") {
        config.install_mode = InstallMode::Passive;
      } else {
        return settings_error("`installMode` must be one of \"basicUi\", \"quiet\", \"passive\"");
      }
    }
    if (const auto args = it->find("installerArgs"); args != it->end() && !args->is_null()) {
      if (!args->is_array()) return settings_error("`installerArgs` must be an array of strings");
      for (const auto& a : *args) {
        if (!a.is_string()) return settings_error("`installerArgs` must be an array of strings");
        config.installer_args.push_back(a.get<std::string>());
      }
    }
  }
  // The flags are read in this order, and the first one that is not a boolean ends the parse with
  // its error.
  for (auto [key, field] :
       {std::pair{"dangerousInsecureTransportProtocol", &config.dangerous_insecure_transport_protocol},
        std::pair{"dangerousAcceptInvalidCerts", &config.dangerous_accept_invalid_certs},
        std::pair{"dangerousAcceptInvalidHostnames", &config.dangerous_accept_invalid_hostnames}}) {
    auto flag = read_flag(settings, key);
    if (!flag) return std::unexpected(flag.error());
    *field = *flag;
  }
  return config;
}

Updater::Updater(std::string current_version) : current_version_(std::move(current_version)) {}

webshell::Result<> Updater::init(const webshell::ShellHandle& shell, const Json* settings) {
  // A missing settings pointer is parsed as null, which gives the defaults.
  auto config = parse_updater_config(settings ? *settings : Json());
  if (!config) return std::unexpected(config.error());
  // The version is parsed before the state is registered, so a version such as "five" fails init
  // and leaves the component unregistered.
  auto version = semver::parse(current_version_);
  if (!version) return std::unexpected("invalid current version: " + version.error());
  shell.manage_state(std::make_shared<UpdaterState>(UpdaterState{std::move(*config), std::move(*version)}));
  return {};
}

std::optional<std::filesystem::path> running_appimage(const char* appimage, const char* appdir,
                                                      const std::filesystem::path& executable) {
  namespace fs = std::filesystem;
  // Both variables must be set and non-empty; an unset variable arrives here as null from getenv.
  if (!appimage || !*appimage || !appdir || !*appdir) return std::nullopt;
  std::error_code ec;
  // canonical resolves links, so the mount compares like the executable path read from
  // /proc/self/exe; a $APPDIR that does not exist sets `ec` and gives none.
  const fs::path mount = fs::canonical(appdir, ec);
  if (ec) return std::nullopt;
  // With mount /tmp/.mount_ab and executable /tmp/.mount_ab/usr/bin/app this is "usr/bin/app". An
  // executable /usr/bin/app gives "../../usr/bin/app", whose first part is ".." and so gives none.
  // An executable equal to the mount gives ".".
  const fs::path inside = executable.lexically_relative(mount);
  if (inside.empty() || *inside.begin() == ".." || inside == ".") return std::nullopt;

  if (!fs::is_regular_file(appimage, ec)) return std::nullopt;
  // Eleven bytes cover the checks up to offset 10; a file shorter than that fails the read and
  // gives none.
  std::array<uint8_t, 11> head{};
  std::ifstream in(appimage, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
  if (detect_package_kind(head) != PackageKind::Elf || head[8] != 'A' || head[9] != 'I' || head[10] != 0x02) {
    return std::nullopt;
  }
  return fs::path(appimage);
}

webshell::Result<std::filesystem::path> update_folder(std::string_view identifier) {
  // Any error text from user_directory is passed on unchanged.
  auto cache = desktop::user_directory("appCache", identifier);
  if (!cache) return std::unexpected(cache.error());
  return std::filesystem::path(*cache) / "updates";
}

webshell::Result<std::shared_ptr<UpdaterState>> updater_state(const webshell::ShellHandle& shell) {
  auto state = shell.get_state<UpdaterState>();
  if (!state) return std::unexpected(std::string("the updater component is not registered"));
  return state;
}

webshell::Result<UpdateService> get_update_service(const webshell::ShellHandle& shell) {
  auto found = updater_state(shell);
  if (!found) return std::unexpected(found.error());
  const auto& state = *found;

  std::error_code ec;
  // /proc/self/exe is the kernel's link to the running executable, so this path is the file
  // actually running, with links resolved.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  const std::filesystem::path folder = executable.parent_path();
  // An executable path with no folder part gives this error.
  if (folder.empty()) return std::unexpected(std::string("Failed to determine updater package extract path."));

  UpdateService service;
  service.config = state->config;
  service.current_version = state->current_version;
  service.executable = executable;
  service.extract_dir = folder;
  service.appimage = running_appimage(std::getenv("APPIMAGE"), std::getenv("APPDIR"), executable);
  // Only a download needs it: a check goes on without.
  service.update_dir = update_folder(shell.identifier());
  service.launch_args = shell.launch_args();
  service.target = "linux";
  service.arch = std::string(kArch);
  // Keys are tried in order, so under an AppImage "linux-x86_64-appimage" comes before
  // "linux-x86_64"; otherwise only the latter is tried.
  if (service.appimage) service.platform_keys.push_back(service.target + "-" + service.arch + "-appimage");
  service.platform_keys.push_back(service.target + "-" + service.arch);
  service.hand_over = shell_hand_over(shell);
  service.install_gate = state->install_gate;
  return service;
}

}  // namespace qv::components
