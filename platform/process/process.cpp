// The own command line from /proc and tools run through posix_spawnp, waited for with a limit.
#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

// The current environment, passed unchanged to the spawned tool.
extern char** environ;

namespace qv::platform {

// The kernel ends each argument with a NUL: "a\0b\0" gives {"a", "b"}. The final NUL adds no empty
// entry because start then moves past the end; an unreadable or empty file gives an empty list.
std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    // A last argument without a terminating NUL is still taken.
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// A write may take only part of the text, so the loop continues from where it stopped, retries on
// EINTR and gives up on an error or a zero-byte write.
void write_to_stderr(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool run_tool_quietly(const std::string& tool, const std::vector<std::string>& args,
                      std::chrono::milliseconds patience) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  // In the child, stdout and stderr go to /dev/null; stdin is inherited. The results of these
  // calls are not checked.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(tool);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // words keeps the strings alive until the spawn; posix_spawnp needs non-const char pointers,
  // which std::string::data() gives.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // A process group of its own, so that giving up ends whatever the tool started as well.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's group id equal to its pid, which is why kill(-pid) reaches the whole
  // group.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, tool.c_str(), &actions, &attributes, argv.data(), environ) == 0;
  if (started) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    // The polling interval doubles, 1, 2, 4, 8, 16 ms, and then stays at 20 ms.
    auto pause = std::chrono::milliseconds(1);
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      // Stops once the child has been reaped, or when waitpid fails for a reason other than EINTR,
      // such as ECHILD.
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= give_up) {
        // Kills the whole group, then waits without WNOHANG so the child is reaped and no zombie
        // is left.
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // True whenever the spawn succeeded, even if the tool was then killed for taking too long.
  return started;
}

}  // namespace qv::platform
