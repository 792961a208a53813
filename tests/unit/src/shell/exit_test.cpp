// Ending the assembled shell with work in flight: update tasks waiting on a slow endpoint, the
// push-to-talk hook thread and a capture session of the first monitor (these two need an X
// display; without one they do not start). Every round must leave no thread of its own behind,
// and a program that ends right after such a round must exit cleanly.
#include "platform/codec/range_pool.h"
#include "platform/webshell/headless/test_shell.h"
#include "src/config/app_context.h"
#include "src/config/build_values.h"
#include "src/shell/shell_context.h"
#include "src/shell/startup.h"
#include "tests/support/temp_env/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

extern char** environ;

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using webshell::Json;
using webshell::headless::TestShell;

constexpr const char* kChildVariable = "QV_EXIT_TEST_CHILD";

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// An update endpoint on the loopback that answers every request "no update" (204) after a while,
// so the update tasks are still waiting when the shell ends.
class SlowEndpoint {
 public:
  SlowEndpoint() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on the loopback";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowEndpoint() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/updates"; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char request[4096];
      (void)!::recv(client, request, sizeof request, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      static constexpr std::string_view kAnswer =
          "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::send(client, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Starts the assembled shell, sets its work going and ends the shell without waiting for it.
void run_round(const SlowEndpoint& endpoint) {
  TempEnv env;
  webshell::ShellContext context = shell::make_shell_context(config::build_app_context(config::make_asset_table()));
  context.component_settings["updater"]["endpoints"] = Json::array({endpoint.url()});
  TestShell t(std::move(context));
  shell::assemble_shell(t.builder());  // setup starts the hook thread and the start-up check
  t.builder().launch_args({"/usr/bin/quorvella"}, "/");
  ASSERT_TRUE(t.start());
  for (int i = 0; i < 6; ++i) (void)t.invoke("main", "desktop_update_check");
  if (std::getenv("DISPLAY")) {
    auto sources = t.invoke("main", "desktop_capture_sources")->json();
    ASSERT_TRUE(sources && !sources->empty() && sources->at(0).at("kind") == "monitor");
    auto started = t.invoke("main", "desktop_capture_start", Json{{"sourceId", sources->at(0).at("id")}});
    // Answered from the session's thread once the capture runs.
    ASSERT_TRUE(t.pump_until([&] { return started->answered(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(started->json()) << started->json().error();
  }
  t.pump();
}

TEST(ShellExit, EveryRoundEndsTheThreadsItStarted) {
  SlowEndpoint endpoint;
  (void)codec::RangePool::shared();  // the process's codec pool stays by design
  const size_t before = thread_count();
  for (int round = 0; round < 15; ++round) {
    run_round(endpoint);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(thread_count(), before) << "round " << round;
  }
}

// The body of the re-executed program below; skipped in an ordinary run.
TEST(ShellExit, ChildRound) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only when re-executed";
  SlowEndpoint endpoint;
  run_round(endpoint);
}

TEST(ShellExit, ProgramsEndingRightAfterTheirShellExitCleanly) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=ShellExit.ChildRound";
  const char* argv[] = {self.c_str(), filter.c_str(), nullptr};
  ::setenv(kChildVariable, "1", 1);
  // The child's report is not wanted; its error stream (a sanitizer's findings) is.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (int run = 0; run < 8; ++run) {
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), &quiet, nullptr, const_cast<char* const*>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "run " << run << ": "
        << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "exit code " + std::to_string(WEXITSTATUS(status)));
  }
  posix_spawn_file_actions_destroy(&quiet);
  ::unsetenv(kChildVariable);
}

}  // namespace
}  // namespace qv::testing
