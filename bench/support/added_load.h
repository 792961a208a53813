// Load the benchmarks add to the machine on purpose: child processes that only spin, the way
// stress tools keep cores busy, so a figure can be taken "under load" and its anchor under the
// same load. The children inherit the caller's CPU affinity (run the bench under `taskset` to
// play a machine with fewer cores) and die with it.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qv::bench {

class AddedLoad {
 public:
  // `spinners` busy children; 0 adds nothing.
  explicit AddedLoad(unsigned spinners) {
    for (unsigned i = 0; i < spinners; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        // Only what is safe after a fork in a threaded process: no allocation, no locks.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1) _exit(0);
        for (;;) asm volatile("" ::: "memory");
      }
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~AddedLoad() {
    for (pid_t pid : children_) kill(pid, SIGKILL);
    for (pid_t pid : children_) waitpid(pid, nullptr, 0);
  }
  AddedLoad(const AddedLoad&) = delete;
  AddedLoad& operator=(const AddedLoad&) = delete;

 private:
  std::vector<pid_t> children_;
};

// The machine's one-minute load average, as `uptime` shows it.
inline double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace qv::bench
