// The failure paths of the context build, each in a child process: what reaches the error stream
// and how the process ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/semver/semver.h"
#include "platform/url/url.h"
#include "src/config/access/grants.h"
#include "src/config/build_failure.h"
#include "src/config/context_thread.h"

namespace {

struct ChildResult {
  int status = 0;
  std::string out;
  std::string err;
};

// Forks and execs the failure child with the given mode, with its stdout and stderr sent into two
// separate pipes. The parent polls both pipes together, so a child that fills one pipe cannot
// stall while the other is being read. It stops collecting once both pipes have reached end of
// file, or when 30 seconds pass with no activity. Then it reaps the child and returns the raw wait
// status.
ChildResult run_child(const std::string& mode) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC closes the original pipe descriptors at exec, while the dup2 copies on descriptors 1
  // and 2 stay open in the exec'd child.
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    // Core dumps are switched off so the abort cases do not leave core files behind.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Sanitizer builds: let a failed allocation reach the program's own handler.
    setenv("ASAN_OPTIONS", "allocator_may_return_null=1", 1);
    setenv("TSAN_OPTIONS", "allocator_may_return_null=1", 1);
    execl(QV_FAILURE_CHILD, QV_FAILURE_CHILD, mode.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. Exit code 127 then fails every status check.
    _exit(127);
  }
  // The parent must drop its write ends, or read would never return 0 and the loop would only end
  // on the timeout.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ChildResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    // A timeout or a poll error ends collection early, but waitpid below still reaps the child.
    if (poll(fds, 2, 30'000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is accepted as well as POLLIN, so a closed pipe is read once more and returns 0.
      // Its descriptor is then set to -1 and skipped after that.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  waitpid(pid, &result.status, 0);
  return result;
}

// The address sanitizer announces each allocation it refuses before handing back null.
std::string without_sanitizer_warning(std::string err) {
#if defined(__SANITIZE_ADDRESS__)
  // The first line is removed only when it starts with "==" and the phrase occurs before the first
  // newline. If the phrase is missing, find returns npos, which is never less than the newline
  // position, so nothing is removed.
  if (err.starts_with("==") && err.find("AddressSanitizer failed to allocate") < err.find('\n'))
    err.erase(0, err.find('\n') + 1);
#endif
  return err;
}

// Builds the exact stderr of a failed step: the thread's failure report carrying the unwrap
// message, then kContextFailedLine and a newline.
std::string expected_failure(const std::string& error) {
  return qv::config::failure_report(qv::config::kContextThreadName,
                                    "called `Result::unwrap()` on an `Err` value: " + error) +
         std::string(qv::config::kContextFailedLine) + "\n";
}

// Returns the message from a failed grants build. If the build unexpectedly succeeds, it returns
// an empty string, which the ASSERT in the failure loop then rejects.
std::string grant_error(const qv::config::GrantLiterals& literals) {
  auto built = qv::config::build_allowed_commands(literals);
  EXPECT_FALSE(built.has_value());
  return built ? "" : built.error();
}

// A normal end exits 0 and writes nothing to stderr. The static destructor's trace on stdout shows
// that static clean-up ran.
TEST(ContextFailure, GoodLiteralsBuildAndExitCleanly) {
  const ChildResult r = run_child("ok");
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "static clean-up ran\n");
}

// Each parse or compile step that fails: the thread's report, then run's line, exit code 101,
// and no static destructor runs.
TEST(ContextFailure, FailedStepReportsAndExits101) {
  qv::config::GrantLiterals bad_glob;
  bad_glob.window_globs = {"main", "notification*", "tray["};
  bad_glob.origin_pattern = "https://quorvella.test/*";
  qv::config::GrantLiterals bad_pattern;
  bad_pattern.origin_pattern = "https://quorvella.test/(";

  struct Case {
    std::string mode;
    std::string error;
  };
  // The expected messages come from calling the same parsers in this process, so the test follows
  // the parsers' exact wording.
  const Case cases[] = {
      {"main-url", qv::url::Url::parse("chat?desktop=1").error().message()},
      {"popup-url", qv::url::Url::parse("https://exa mple.test/desktop-notification").error().message()},
      {"version", qv::semver::parse("0.5").error()},
      {"glob", grant_error(bad_glob)},
      {"origin-pattern", grant_error(bad_pattern)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.error.empty()) << c.mode;
    const ChildResult r = run_child(c.mode);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 101) << c.mode << " status " << r.status;
    EXPECT_EQ(r.err, expected_failure(c.error)) << c.mode;
    // Empty stdout means the static destructor's trace was never written.
    EXPECT_EQ(r.out, "") << c.mode;
  }
}

// Out of memory anywhere: one line, an immediate abort; never 101 and never run's line.
TEST(ContextFailure, AllocationFailureAbortsAtOnce) {
  // The expected sizes are 2^61 bytes. The alloc-build case expects one byte more than its text's
  // length.
  const std::string huge = std::to_string(std::size_t{1} << 61);
  struct Case {
    const char* mode;
    std::string line;
  };
  const Case cases[] = {
      {"alloc-build", "memory allocation of " + std::to_string((std::size_t{1} << 61) + 1) + " bytes failed\n"},
      {"alloc-new", "memory allocation of " + huge + " bytes failed\n"},
      {"alloc-new-array", "memory allocation of " + huge + " bytes failed\n"},
      {"alloc-nothrow", "memory allocation of " + huge + " bytes failed\n"},
      {"alloc-aligned", "memory allocation of " + huge + " bytes failed\n"},
      {"alloc-aligned-nothrow", "memory allocation of " + huge + " bytes failed\n"},
  };
  for (const Case& c : cases) {
    const ChildResult r = run_child(c.mode);
    // An allocation failure must end the process with SIGABRT, not with a normal exit code.
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGABRT) << c.mode << " status " << r.status;
    EXPECT_EQ(without_sanitizer_warning(r.err), c.line) << c.mode;
  }
}

TEST(ContextFailure, ThreadThatCannotStartExits101) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "limits the address space, which the address sanitizer's shadow memory does not allow";
#endif
  // In this mode the child caps its address space just above its current mapping, so an 8 MiB
  // thread stack cannot be created.
  const ChildResult r = run_child("thread-start");
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 101) << r.status << r.err;
  EXPECT_TRUE(r.err.starts_with("unable to create thread with 8MiB stack: ")) << r.err;
  EXPECT_EQ(r.err.find("panicked"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(r.out, "");
}

}  // namespace
