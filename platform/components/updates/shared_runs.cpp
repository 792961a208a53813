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
Outcome outcome_of(const Work& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the update failed for an unknown reason"));
  }
}

// The run that `done` joined, when it is the first to come and must start it; none when it
// joined a run under way, or was told at once that the component is missing.
template <class Outcome>
std::shared_ptr<SharedRun<Outcome>> join(const webshell::ShellHandle& shell,
                                         std::shared_ptr<SharedRun<Outcome>> UpdaterState::*which,
                                         typename SharedRun<Outcome>::Waiter& done) {
  auto state = updater_state(shell);
  if (!state) {
    done(std::unexpected(state.error()));
    return nullptr;
  }
  auto run = (*state).get()->*which;
  return run->join(std::move(done)) ? run : nullptr;
}

// Runs `work` on the pool and ends `run` with its outcome, or at once with the pool's refusal.
template <class Outcome, class Work>
void run_on_pool(const webshell::ShellHandle& shell, const std::shared_ptr<SharedRun<Outcome>>& run, Work work) {
  auto started = shell.spawn_task([run, work] { run->finish(outcome_of<Outcome>(work)); });
  if (!started) run->finish(std::unexpected(started.error()));
}

}  // namespace

void check_for_update_shared(const webshell::ShellHandle& shell, SharedRun<CheckOutcome>::Waiter done) {
  const auto run = join(shell, &UpdaterState::check_run, done);
  if (!run) return;
  run_on_pool(shell, run, [shell]() -> CheckOutcome {
    auto service = get_update_service(shell);
    if (!service) return std::unexpected(service.error());
    return check_for_update(*service);
  });
}

void install_update_shared(const webshell::ShellHandle& shell, ChunkReporter on_chunk, DownloadedReporter on_downloaded,
                           SharedRun<InstallOutcome>::Waiter done) {
  const auto run = join(shell, &UpdaterState::install_run, done);
  if (!run) return;
  // The download goes on a task of its own: the check's other waiters are answered meanwhile.
  check_for_update_shared(shell, [shell, run, on_chunk = std::move(on_chunk),
                                  on_downloaded = std::move(on_downloaded)](const CheckOutcome& update) {
    if (!update) return run->finish(std::unexpected(update.error()));
    if (!*update) return run->finish(false);
    run_on_pool(shell, run, [shell, release = **update, on_chunk, on_downloaded]() -> InstallOutcome {
      auto service = get_update_service(shell);
      if (!service) return std::unexpected(service.error());
      if (auto installed = download_and_install(*service, release, on_chunk, on_downloaded); !installed) {
        return std::unexpected(installed.error());
      }
      return true;
    });
  });
}

}  // namespace qv::components
