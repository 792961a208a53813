// The update component: its settings, the update service made from them and from the running
// program, the release check against the update endpoint, and the signed download and
// installation.
#pragma once

#include "platform/components/component_commands.h"
#include "platform/components/updates/limits.h"
#include "platform/components/updates/shared_run.h"
#include "platform/semver/semver.h"
#include "platform/webshell/shell.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv::components {

enum class InstallMode { BasicUi, Quiet, Passive };

// The component's settings ("updater" in the component settings).
struct UpdaterConfig {
  std::vector<std::string> endpoints;               // URL templates with {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;                               // base64 of a minisign public-key file
  InstallMode install_mode = InstallMode::Passive;  // "windows"/"installMode"; passive when absent
  std::vector<std::string> installer_args;          // "windows"/"installerArgs"
  // Read for compatibility only: certificates and host names are always checked.
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

// Reads the settings value; null gives the defaults (no endpoint, no key).
[[nodiscard]] webshell::Result<UpdaterConfig> parse_updater_config(const webshell::Json& settings);

// Installations of one running program go one at a time, and once one has handed over to the
// new program no other writes or starts anything.
struct InstallGate {
  std::mutex mutex;
  bool handed_over = false;
};

// A newer release as the check found it.
struct AvailableUpdate {
  std::string version;          // canonical form ("0.6.0" for "v0.6.0")
  std::string current_version;  // the program's own
  std::string download_url;     // of the matching platform entry (absolute)
  std::string signature;        // base64 of the minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as given
  std::optional<uint64_t> size;         // the release's length in bytes, when the manifest gives it
};

// A check's outcome: none when no newer release is offered.
using CheckOutcome = webshell::Result<std::optional<AvailableUpdate>>;
// An installation's outcome: true once the new program has been handed over to (the process is
// ending), false when no newer release was offered.
using InstallOutcome = webshell::Result<bool>;

// What the component keeps as shared state from its init (get_state<UpdaterState>()).
struct UpdaterState {
  UpdaterConfig config;
  semver::Version current_version;
  std::shared_ptr<InstallGate> install_gate = std::make_shared<InstallGate>();
  // The check and the installation under way, each shared by whoever asks while it runs.
  std::shared_ptr<SharedRun<CheckOutcome>> check_run = std::make_shared<SharedRun<CheckOutcome>>();
  std::shared_ptr<SharedRun<InstallOutcome>> install_run = std::make_shared<SharedRun<InstallOutcome>>();
};

// The component's state, or the error when the component is not registered.
[[nodiscard]] webshell::Result<std::shared_ptr<UpdaterState>> updater_state(const webshell::ShellHandle& shell);

// Starts `program` with `args` (no shell) after the shell's clean-up, and ends the process with 0.
using HandOver = std::function<void(const std::string& program, const std::vector<std::string>& args)>;

struct UpdateService {
  UpdaterConfig config;
  semver::Version current_version;
  std::filesystem::path executable;               // the running executable (/proc/self/exe)
  std::filesystem::path extract_dir;              // its folder
  std::optional<std::filesystem::path> appimage;  // the AppImage the program runs from (running_appimage)
  // Where a release is downloaded to: "updates" in the application's cache folder
  // ($XDG_CACHE_HOME or ~/.cache, then the application identifier); the error when it is unknown.
  webshell::Result<std::filesystem::path> update_dir = std::unexpected(std::string("the update folder is unknown"));
  UpdateLimits limits;
  std::vector<std::string> launch_args;  // argv, program first
  std::string target = "linux";
  std::string arch;                        // from the build ("x86_64")
  std::vector<std::string> platform_keys;  // tried in order
  // get_update_service sets it to the shell's clean-up followed by the start of the new
  // program and the end of the process. Tests put a recorder in its place.
  HandOver hand_over;
  // Shared by every service of one running program (get_update_service takes the component's).
  std::shared_ptr<InstallGate> install_gate = std::make_shared<InstallGate>();
};

// The AppImage the running program was started from, or none. The AppImage runtime sets
// $APPIMAGE (the image file) and $APPDIR (its mount) for the program it starts, and every child
// inherits them: $APPIMAGE names our image only when the running executable lies inside $APPDIR
// and the file is an AppImage (an ELF file with the type-2 magic "AI" 02 at offset 8).
std::optional<std::filesystem::path> running_appimage(const char* appimage, const char* appdir,
                                                      const std::filesystem::path& executable);

// Makes the service from the component's state and the running program. Fails with the
// system's text when the executable's path cannot be read, with "Failed to determine updater
// package extract path." when its folder cannot be determined, and when the component is missing.
[[nodiscard]] webshell::Result<UpdateService> get_update_service(const webshell::ShellHandle& shell);

// The "updates" folder in the application's cache folder of `identifier`.
[[nodiscard]] webshell::Result<std::filesystem::path> update_folder(std::string_view identifier);

// One check against the configured endpoints: none when no newer release is offered. The whole
// check ends within the deadline of `service.limits`, with a text that names it.
[[nodiscard]] webshell::Result<std::optional<AvailableUpdate>> check_for_update(const UpdateService& service);

// The running program's check, once at a time: `done` gets the outcome of the check under way, or
// of one started now on the shell's task pool (the service made as get_update_service makes it,
// then check_for_update). It runs on the pool's worker that ran the check, or at once on this
// thread with the error when the pool refuses the check. Returns at once.
void check_for_update_shared(const webshell::ShellHandle& shell, SharedRun<CheckOutcome>::Waiter done);

using ChunkReporter = std::function<void(uint64_t chunk_length, std::optional<uint64_t> content_length)>;
using DownloadedReporter = std::function<void()>;

// The running program's installation, once at a time: `done` gets the outcome of the one under way,
// or of one started now: the shared check, then, when it offers a release, download_and_install on
// a task of the pool of its own, reported by the reporters given here (those of a caller who joins
// a running installation are not used: the reports of the one under way go to the same events).
// `done` runs on a pool worker, or on this thread when the pool refuses. Returns at once.
void install_update_shared(const webshell::ShellHandle& shell, ChunkReporter on_chunk, DownloadedReporter on_downloaded,
                           SharedRun<InstallOutcome>::Waiter done);

// Downloads the release into a file of the update folder, reports each chunk and the end of the
// download, verifies the minisign signature on the file with the configured key and installs from
// it: the new executable replaces the running one (or the running AppImage) and `hand_over` runs.
// The download is refused past the size the manifest or Content-Length announces and past the
// largest release of `service.limits`, each with a text that names the bound. Success means the
// hand-over has happened (the process is ending); every failure leaves the installed program
// untouched and the downloaded file gone.
[[nodiscard]] webshell::Result<> download_and_install(const UpdateService& service, const AvailableUpdate& update,
                                                      const ChunkReporter& on_chunk,
                                                      const DownloadedReporter& on_downloaded);

// The component's page commands and its default permission set (component_commands.h).
inline constexpr std::string_view kUpdaterCommandNames[] = {"check", "download", "download_and_install", "install"};
inline constexpr std::string_view kUpdaterDefaultSet[] = {"allow-check", "allow-download", "allow-install",
                                                          "allow-download-and-install"};
inline constexpr ComponentCommands kUpdaterCommands{"updater", kUpdaterCommandNames, kUpdaterDefaultSet};

// The component "updater": reads its settings at init and keeps them as `UpdaterState`.
class Updater : public webshell::Component {
 public:
  // `current_version`: the program's version ("0.5.5").
  explicit Updater(std::string current_version);
  std::string_view name() const override { return kUpdaterCommands.component; }
  [[nodiscard]] webshell::Result<> init(const webshell::ShellHandle& shell, const webshell::Json* settings) override;

 private:
  std::string current_version_;
};

}  // namespace qv::components
