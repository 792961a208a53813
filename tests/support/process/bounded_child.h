// A body run in a child process, waited for until it ends or a patience runs out: for calls that,
// gone wrong, would never come back (an open() that waits on a FIFO for a writer, a read of
// /dev/zero without end), so that such a fault fails the test instead of hanging it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>

namespace qv::testing {

// The child's exit code (what `body` returned), or nothing when it had not ended within
// `patience` (it is killed then) or did not end by exiting.
inline std::optional<int> exit_code_within(const std::function<int()>& body,
                                           std::chrono::milliseconds patience = std::chrono::seconds(20)) {
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) ::_exit(body());
  // (glibc 2.36's <sys/pidfd.h> cannot be used from C++: it declares pidfd_open without C linkage.)
  const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{pidfd, POLLIN, 0};
  const bool done = pidfd >= 0 && ::poll(&ended, 1, int(patience.count())) == 1;
  if (pidfd >= 0) ::close(pidfd);
  if (!done) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!done || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace qv::testing
