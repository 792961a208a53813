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

webshell::Result<UpdateStatus> fetch_update_status(webshell::ShellHandle shell) {
  auto service = components::get_update_service(shell);
  if (!service) return std::unexpected(service.error());
  auto update = components::check_for_update(*service);
  if (!update) return std::unexpected(update.error());
  if (!*update) return UpdateStatus{false, std::nullopt};
  return UpdateStatus{true, std::move((*update)->version)};
}

void desktop_update_check_task(webshell::PageInvocation call) {
  auto status = fetch_update_status(call.shell());
  if (!status) {
    call.reject(status.error());
    return;
  }
  call.respond(update_status_to_json(*status));
}

void background_update_check(webshell::ShellHandle shell) {
  auto status = fetch_update_status(shell);
  if (status && status->available) (void)shell.emit_event(kUpdateAvailableEvent, status_json(*status));
}

std::optional<uint8_t> update_progress_percent(uint64_t chunk_length, std::optional<uint64_t> content_length) {
  if (!content_length || *content_length == 0) return std::nullopt;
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
  static auto* mutex = new std::mutex();
  static auto* parked = new std::vector<webshell::PageInvocation>();
  std::lock_guard lock(*mutex);
  parked->push_back(std::move(call));
}

}  // namespace

void desktop_update_install_task(webshell::PageInvocation call) {
  const webshell::ShellHandle shell = call.shell();
  auto service = components::get_update_service(shell);
  if (!service) {
    call.reject(service.error());
    return;
  }
  auto update = components::check_for_update(*service);
  if (!update) {
    call.reject(update.error());
    return;
  }
  if (!*update) {
    call.resolve(nullptr);
    return;
  }
  const webshell::ShellHandle progress_shell = shell;
  const webshell::ShellHandle downloaded_shell = shell;
  auto installed = components::download_and_install(
      *service, **update,
      [progress_shell](uint64_t chunk, std::optional<uint64_t> total) {
        on_update_chunk(progress_shell, chunk, total);
      },
      [downloaded_shell] { on_update_downloaded(downloaded_shell); });
  if (!installed) {
    call.reject(installed.error());
    return;
  }
  park_unanswered(std::move(call));
}

}  // namespace qv::updates
