/*
 * Starts a test's child programs and watches them. Each child gets the parent's environment with
 * the given entries laid over it, runs in a process group of its own, and has its standard output
 * collected as lines and its standard error as one text, each by its own reader thread. The
 * Process handle and both readers share one State under one mutex. Destroying the State stops the
 * whole group and joins the readers. Two helpers read /proc to sum resident memory and to find a
 * parent's children by name.
 */
#include "tests/support/desktop/desktop.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

extern char** environ;

namespace qv::e2e {

struct Process::State {
  pid_t pid = -1;
  std::thread out_reader, err_reader;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::string partial;
  std::string err;
  bool reaped = false;
  bool out_closed = false;  // the child's standard output has ended
  int exit_code = -1;

  // SIGTERM to the group, then polling every 20 ms up to 150 times (3 s) before SIGKILL. The
  // readers are joined last, because a pipe only ends once every process in the group holding its
  // write end is gone.
  ~State() {
    if (pid > 0 && !reaped) {
      // The whole process group: web-view helpers go with the program.
      ::kill(-pid, SIGTERM);
      for (int i = 0; i < 150 && !try_reap(); ++i) usleep(20000);
      if (!reaped) {
        ::kill(-pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        reaped = true;
      }
    }
    if (out_reader.joinable()) out_reader.join();
    if (err_reader.joinable()) err_reader.join();
  }

  // A non-blocking check that, once it succeeds, keeps returning true without calling waitpid
  // again. A death by signal gives 128 plus the signal number, so SIGTERM (15) gives 143.
  bool try_reap() {
    if (reaped) return true;
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      reaped = true;
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Helpers left behind in the group go too.
      ::kill(-pid, SIGKILL);
      return true;
    }
    return false;
  }
};

namespace {

void read_pipe(int fd, Process::State* s, bool is_stdout);

}  // namespace

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

// argv[0] must be a path, since execve does not search PATH. The std::map sorts the environment by
// key and lets options.env override inherited entries.
Result<Process> Process::spawn(ProcessOptions options) {
  if (options.argv.empty()) return std::unexpected("spawn: empty argument list");
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (auto& [k, v] : options.env) env[k] = v;
  // envp and argv point into these strings and options.argv, so those must stay alive until
  // execve.
  std::vector<std::string> env_texts;
  for (auto& [k, v] : env) env_texts.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& t : env_texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the executed program; dup2 gives the copies on
  // descriptors 1 and 2 no such flag, so those stay open.
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  const char* cwd = options.working_directory ? options.working_directory->c_str() : nullptr;
  pid_t pid = fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  // In the child: exit code 126 means chdir failed, and 127 means exec failed.
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (cwd && chdir(cwd) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    const char msg[] = "exec failed\n";
    (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
    _exit(127);
  }
  // Set here as well as in the child, so that a group kill right after spawn cannot come before
  // the child's own setpgid.
  setpgid(pid, pid);
  // Without closing the parent's write ends, the readers would never see end of file.
  close(out[1]);
  close(err[1]);
  auto state = std::make_unique<State>();
  state->pid = pid;
  // The readers keep a raw pointer; this stays valid because moving a Process moves only the
  // unique_ptr, and the State joins the readers before it goes.
  State* s = state.get();
  state->out_reader = std::thread(read_pipe, out[0], s, true);
  state->err_reader = std::thread(read_pipe, err[0], s, false);
  return Process(std::move(state));
}

namespace {

// Standard output is split on '\n', and an incomplete tail waits in partial: chunks "ab\ncd" then
// "e\n" give "ab" and "cde". At end of file any tail becomes a last line and out_closed is set, so
// waiters stop expecting more.
void read_pipe(int fd, Process::State* s, bool is_stdout) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(s->mutex);
    if (!is_stdout) {
      s->err.append(buf, size_t(n));
      continue;
    }
    s->partial.append(buf, size_t(n));
    size_t nl;
    while ((nl = s->partial.find('\n')) != std::string::npos) {
      s->lines.push_back(s->partial.substr(0, nl));
      s->partial.erase(0, nl + 1);
    }
    s->changed.notify_all();
  }
  close(fd);
  std::lock_guard lock(s->mutex);
  if (is_stdout && !s->partial.empty()) {
    s->lines.push_back(std::move(s->partial));
    s->partial.clear();
  }
  if (is_stdout) s->out_closed = true;
  s->changed.notify_all();
}

}  // namespace

pid_t Process::pid() const { return state_ ? state_->pid : -1; }

bool Process::running() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->try_reap();
}

// Polls every 10 ms, reaping under the mutex, until the child has exited or the deadline passes.
Result<int> Process::wait(Millis timeout) {
  if (!state_) return std::unexpected("no process");
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->try_reap()) return state_->exit_code;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected("process " + std::to_string(state_->pid) + " still running after " +
                             std::to_string(timeout.count()) + " ms");
    usleep(10000);
  }
}

// SIGTERM goes to the leader only; after `grace` the whole group gets SIGKILL. The result is -1 if
// the process is still not reaped 5 s after that.
int Process::terminate(Millis grace) {
  if (!state_) return -1;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->try_reap()) return state_->exit_code;
  }
  ::kill(state_->pid, SIGTERM);
  if (auto code = wait(grace)) return *code;
  ::kill(-state_->pid, SIGKILL);
  if (auto code = wait(Millis(5000))) return *code;
  return -1;
}

// `from` lets a caller skip lines it has already seen, and `i` carries over between wake-ups so no
// line is scanned twice. On timeout or end of output, lines that came late are checked once more.
// The error then quotes the last 10 lines and the last 2000 bytes of standard error.
Result<std::string> Process::wait_for_line(std::string_view text, Millis timeout, size_t from) {
  if (!state_) return std::unexpected("no process");
  std::unique_lock lock(state_->mutex);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t i = from;
  for (;;) {
    for (; i < state_->lines.size(); ++i)
      if (state_->lines[i].find(text) != std::string::npos) return state_->lines[i];
    // No more lines will come once the output has ended.
    if (state_->out_closed || state_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; i < state_->lines.size(); ++i)
        if (state_->lines[i].find(text) != std::string::npos) return state_->lines[i];
      std::string tail;
      for (size_t k = state_->lines.size() > 10 ? state_->lines.size() - 10 : 0; k < state_->lines.size(); ++k)
        tail += "\n  | " + state_->lines[k];
      std::string err = state_->err.size() > 2000 ? state_->err.substr(state_->err.size() - 2000) : state_->err;
      return std::unexpected("no output line containing \"" + std::string(text) + "\"" +
                             (state_->out_closed ? std::string(" (the output has ended)")
                                                 : " within " + std::to_string(timeout.count()) + " ms") +
                             "; last lines:" + tail + "\n  stderr: " + err);
    }
  }
}

std::vector<std::string> Process::lines() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

std::string Process::stderr_text() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  return state_->err;
}

// VmRSS is in kB: 204800 kB gives 200 MiB. With `group`, every /proc entry whose process group is
// `pid` is summed; entries that are not numbers give 0 from atoi and are skipped.
double resident_mib(pid_t pid, bool group) {
  auto kib_of = [](pid_t p) {
    std::ifstream status("/proc/" + std::to_string(p) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6);
    return 0.0;
  };
  if (!group) return kib_of(pid) / 1024.0;
  double kib = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  while (dirent* e = readdir(proc)) {
    const pid_t member = std::atoi(e->d_name);
    if (member > 0 && getpgid(member) == pid) kib += kib_of(member);
  }
  closedir(proc);
  return kib / 1024.0;
}

std::vector<pid_t> web_processes(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name is taken between the first '(' and the last ')', since the name itself may hold
    // parentheses.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // "<pid> (<name>) <state> <ppid> ..."; the kernel keeps 15 bytes of the name.
    const std::string name = stat.substr(open + 1, close - open - 1);
    // close + 4 skips ") S " (the state letter and its spaces) to reach the parent's pid.
    const pid_t ppid = std::atoi(stat.c_str() + close + 4);
    if (ppid == parent && name == std::string("WebKitWebProcess").substr(0, 15)) found.push_back(pid);
  }
  return found;
}

}  // namespace qv::e2e
