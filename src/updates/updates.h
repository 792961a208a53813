// The program's update commands: the check (`desktop_update_check`), the silent check at
// start-up, and the download and installation (`desktop_update_install`) with its progress
// events.
#pragma once

#include "platform/webshell/shell.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::updates {

// The events the updater sends to every page.
inline constexpr std::string_view kUpdateAvailableEvent = "desktop-update-available";
inline constexpr std::string_view kUpdateProgressEvent = "desktop-update-progress";
inline constexpr std::string_view kUpdateInstallingEvent = "desktop-update-installing";

// The outcome of one successful check. `available` is true exactly when `version` is present.
struct UpdateStatus {
  bool available = false;
  std::optional<std::string> version;
  bool operator==(const UpdateStatus&) const = default;
};

// {"available":<bool>,"version":<string or null>}, members in that order, no whitespace.
std::string update_status_to_json(const UpdateStatus& status);

// Asks the update component for the running program's check, shared with every caller while it
// runs (components::check_for_update_shared); `done` gets the status, or the component's error
// text unchanged. Returns at once; `done` runs on the task pool's worker that ran the check.
void fetch_update_status(const webshell::ShellHandle& shell,
                         std::move_only_function<void(const webshell::Result<UpdateStatus>&)> done);

// The bodies of the two page commands, called on the main thread. Each hands the call on to the
// shared check or installation and returns at once; the call is answered when that ends, from the
// task pool (or at once, should the pool refuse the work, with its text). A successful
// installation never answers: the process ends with 0.
void desktop_update_check_command(webshell::PageInvocation call);
void desktop_update_install_command(webshell::PageInvocation call);

// The start-up check: emits "desktop-update-available" when a newer release exists, nothing
// otherwise (a failure is dropped). Returns at once: the check is the shared one, on the pool.
void background_update_check(const webshell::ShellHandle& shell);

// The download's reporters: one "desktop-update-progress" per chunk (this chunk's share of the
// announced length in percent, or null), and "desktop-update-installing" after the last chunk.
void on_update_chunk(const webshell::ShellHandle& shell, uint64_t chunk_length, std::optional<uint64_t> content_length);
void on_update_downloaded(const webshell::ShellHandle& shell);

// The progress payload: round(chunk / total * 100), halves away from zero, saturated to 0..255;
// none when the total is absent or 0.
std::optional<uint8_t> update_progress_percent(uint64_t chunk_length, std::optional<uint64_t> content_length);

}  // namespace qv::updates
