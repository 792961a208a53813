// The running program's update check and installation, each run once at a time on the shell's task
// pool and shared by whoever asks meanwhile: however many pages ask, one request is under way and
// no thread or descriptor waits for each of them.
#include "platform/components/updates/updater.h"

#include <exception>

namespace qv::components {

namespace {

// The outcome of `work`, or its exception's text: a run must end whatever happens in it, or every
// later caller would join a run that never ends.
template <class Outcome, class Work>
Outcome outcome_of(Work&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the update failed for an unknown reason"));
  }
}

}  // namespace

void check_for_update_shared(const webshell::ShellHandle& shell, SharedRun<CheckOutcome>::Waiter done) {
  auto state = updater_state(shell);
  if (!state) {
    done(std::unexpected(state.error()));
    return;
  }
  auto run = (*state)->check_run;
  if (!run->join(std::move(done))) return;
  auto started = shell.spawn_task([shell, run] {
    run->finish(outcome_of<CheckOutcome>([&]() -> CheckOutcome {
      auto service = get_update_service(shell);
      if (!service) return std::unexpected(service.error());
      return check_for_update(*service);
    }));
  });
  if (!started) run->finish(std::unexpected(started.error()));
}

void install_update_shared(const webshell::ShellHandle& shell, ChunkReporter on_chunk, DownloadedReporter on_downloaded,
                           SharedRun<InstallOutcome>::Waiter done) {
  auto state = updater_state(shell);
  if (!state) {
    done(std::unexpected(state.error()));
    return;
  }
  auto run = (*state)->install_run;
  if (!run->join(std::move(done))) return;
  // The download goes on a task of its own: the check's other waiters are answered meanwhile.
  check_for_update_shared(shell, [shell, run, on_chunk = std::move(on_chunk),
                                  on_downloaded = std::move(on_downloaded)](const CheckOutcome& update) {
    if (!update) return run->finish(std::unexpected(update.error()));
    if (!*update) return run->finish(false);
    auto started = shell.spawn_task([shell, run, release = **update, on_chunk, on_downloaded] {
      run->finish(outcome_of<InstallOutcome>([&]() -> InstallOutcome {
        auto service = get_update_service(shell);
        if (!service) return std::unexpected(service.error());
        if (auto installed = download_and_install(*service, release, on_chunk, on_downloaded); !installed) {
          return std::unexpected(installed.error());
        }
        return true;
      }));
    });
    if (!started) run->finish(std::unexpected(started.error()));
  });
}

}  // namespace qv::components
