/*
 * Turns the update component's shared check and installation into page-command answers and
 * broadcast events. fetch_update_status maps the component's outcome (an error, no update, or an
 * update with its version) to UpdateStatus. The check command answers the page with that status as
 * JSON, while the background check emits an event only when an update exists. Installation emits a
 * progress event per chunk and one after the download, and on success keeps the invocation alive
 * unanswered.
 */
#include "src/updates/updates.h"

#include "platform/components/updates/updater.h"

#include <cmath>
#include <mutex>

namespace qv::updates {

using webshell::Json;

namespace {

Json status_json(const UpdateStatus& status) {
  Json j = Json::object();
  j["available"] = status.available;
  j["version"] = status.version ? Json(*status.version) : Json(nullptr);
  return j;
}

}  // namespace

std::string update_status_to_json(const UpdateStatus& status) { return status_json(status).dump(); }

void fetch_update_status(const webshell::ShellHandle& shell,
                         std::move_only_function<void(const webshell::Result<UpdateStatus>&)> done) {
  // The move_only_function is moved into a mutable lambda so it can be invoked when the shared
  // check ends; the component's error passes through as is, and an empty inner optional means no
  // newer release.
  components::check_for_update_shared(shell, [done = std::move(done)](const components::CheckOutcome& update) mutable {
    if (!update) return done(std::unexpected(update.error()));
    if (!*update) return done(UpdateStatus{false, std::nullopt});
    done(UpdateStatus{true, (*update)->version});
  });
}

void desktop_update_check_command(webshell::PageInvocation call) {
  const webshell::ShellHandle shell = call.shell();
  fetch_update_status(shell, [call = std::move(call)](const webshell::Result<UpdateStatus>& status) mutable {
    if (!status) return call.reject(status.error());
    call.respond(update_status_to_json(*status));
  });
}

void background_update_check(const webshell::ShellHandle& shell) {
  fetch_update_status(shell, [shell](const webshell::Result<UpdateStatus>& status) {
    if (status && status->available) (void)shell.emit_event(kUpdateAvailableEvent, status_json(*status));
  });
}

std::optional<uint8_t> update_progress_percent(uint64_t chunk_length, std::optional<uint64_t> content_length) {
  if (!content_length || *content_length == 0) return std::nullopt;
  // For example, a 512-byte chunk of a 2048-byte total gives 25, and 1 of 3 gives 33.33, rounded
  // to 33. A chunk larger than the total can exceed 100, which the checks below cap at 255.
  const double percent = std::round(static_cast<double>(chunk_length) / static_cast<double>(*content_length) * 100.0);
  if (!(percent > 0)) return 0;  // also NaN
  if (percent > 255) return 255;
  return static_cast<uint8_t>(percent);
}

void on_update_chunk(const webshell::ShellHandle& shell, uint64_t chunk_length,
                     std::optional<uint64_t> content_length) {
  const auto percent = update_progress_percent(chunk_length, content_length);
  (void)shell.emit_event(kUpdateProgressEvent, percent ? Json(*percent) : Json(nullptr));
}

void on_update_downloaded(const webshell::ShellHandle& shell) {
  (void)shell.emit_event(kUpdateInstallingEvent, Json(nullptr));
}

namespace {

// A successful installation ends the process and the page's call is never answered: the
// invocation is kept here, unanswered, until the process is gone.
void park_unanswered(webshell::PageInvocation call) {
  // Both objects are heap-allocated and never freed, so they survive static destruction at exit
  // and the parked invocations are never destroyed or answered.
  static auto* mutex = new std::mutex();
  static auto* parked = new std::vector<webshell::PageInvocation>();
  std::lock_guard lock(*mutex);
  parked->push_back(std::move(call));
}

}  // namespace

void desktop_update_install_command(webshell::PageInvocation call) {
  const webshell::ShellHandle shell = call.shell();
  components::install_update_shared(
      shell, [shell](uint64_t chunk, std::optional<uint64_t> total) { on_update_chunk(shell, chunk, total); },
      [shell] { on_update_downloaded(shell); },
      [call = std::move(call)](const components::InstallOutcome& installed) mutable {
        if (!installed) return call.reject(installed.error());
        if (!*installed) return call.resolve(nullptr);
        park_unanswered(std::move(call));
      });
}

}  // namespace qv::updates
