// The program's update commands: the check (`desktop_update_check`), the silent check at
// start-up, and the download and installation (`desktop_update_install`) with its progress
// events.
#pragma once

#include "platform/webshell/shell.h"

#include <cstdint>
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

// Asks the update component once; the error is the component's text, unchanged.
[[nodiscard]] webshell::Result<UpdateStatus> fetch_update_status(webshell::ShellHandle shell);

// The bodies of the two page commands. Each runs the whole command on the calling thread and
// answers the invocation itself, so the dispatcher runs it inside `spawn_task` (PageInvocation is
// move-only: hold it in a shared_ptr inside the task's std::function) and returns true at once.
// A successful installation never answers: the process ends with 0.
void desktop_update_check_task(webshell::PageInvocation call);
void desktop_update_install_task(webshell::PageInvocation call);

// The start-up check: emits "desktop-update-available" when a newer release exists, nothing
// otherwise. Runs on the calling thread; setup starts it with `spawn_task`.
void background_update_check(webshell::ShellHandle shell);

// The download's reporters: one "desktop-update-progress" per chunk (this chunk's share of the
// announced length in percent, or null), and "desktop-update-installing" after the last chunk.
void on_update_chunk(const webshell::ShellHandle& shell, uint64_t chunk_length, std::optional<uint64_t> content_length);
void on_update_downloaded(const webshell::ShellHandle& shell);

// The progress payload: round(chunk / total * 100), halves away from zero, saturated to 0..255;
// none when the total is absent or 0.
std::optional<uint8_t> update_progress_percent(uint64_t chunk_length, std::optional<uint64_t> content_length);

}  // namespace qv::updates
