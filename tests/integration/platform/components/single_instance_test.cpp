// The single-instance hand-over between real processes.
#include "platform/components/single_instance.h"
#include "platform/webshell/headless/test_shell.h"
#include "tests/support/temp_env/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace qv::components {
namespace {

namespace fs = std::filesystem;
using webshell::headless::TestShell;

struct Received {
  std::vector<std::string> args;
  std::string cwd;
  std::thread::id thread;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void start_first() {
    first_ = std::make_unique<TestShell>();
    first_->builder().add_component(std::make_shared<SingleInstance>(
        [this](const webshell::ShellHandle&, std::vector<std::string> args, std::string cwd) {
          received_.push_back({std::move(args), std::move(cwd), std::this_thread::get_id()});
        }));
    ASSERT_TRUE(first_->start());
  }
  fs::path socket() const { return env_.runtime() / "org.quorvella.test.sock"; }

  // Runs `body` in a child process and gives its exit code.
  static int in_child(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A connection to the first instance as any peer of this user would open it.
  int connect_raw() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket().c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
  }

  // Sends raw bytes as a peer would and gives what came back before the end of the stream.
  std::string send_raw(const std::string& bytes) {
    int fd = connect_raw();
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[64];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return answer;
  }

  qv::testing::TempEnv env_;
  std::vector<Received> received_;
  std::unique_ptr<TestShell> first_;
};

TEST_F(SingleInstanceTest, SecondProcessHandsOverArgumentsAndDirectoryAndEndsWithZero) {
  start_first();
  int code = in_child([] {
    TestShell second;
    second.builder().add_component(std::make_shared<SingleInstance>([](auto&&...) {}));
    second.builder().launch_args({"/usr/bin/quorvella", "quorvella://chat/1", "", "a b\nc"}, "/some/where");
    (void)second.start();
    return 3;  // only reached when the hand-over did not end the process
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(first_->pump_until([&] { return !received_.empty(); }));
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].args, (std::vector<std::string>{"/usr/bin/quorvella", "quorvella://chat/1", "", "a b\nc"}));
  EXPECT_EQ(received_[0].cwd, "/some/where");
  EXPECT_EQ(received_[0].thread, std::this_thread::get_id());  // the shell's main thread
}

TEST_F(SingleInstanceTest, GarbageAndOversizedMessagesChangeNothing) {
  start_first();
  const std::string valid = encode_second_launch({{"/q", "x"}, "/"});
  const std::string cases[] = {
      "",
      "hello",
      valid.substr(0, valid.size() - 1),                             // truncated
      valid + "x",                                                   // trailing bytes
      "QVSX" + valid.substr(4),                                      // wrong magic
      std::string("QVSI\xff\xff\xff\xff", 8),                        // count past the end
      valid.substr(0, 8) + std::string(kMaxSecondLaunchBytes, 'a'),  // too long
  };
  for (const auto& bytes : cases) EXPECT_EQ(send_raw(bytes), "") << bytes.size();
  first_->pump();
  EXPECT_TRUE(received_.empty());
  // The instance still serves a proper hand-over afterwards.
  EXPECT_EQ(send_raw(valid), "OK");
  ASSERT_TRUE(first_->pump_until([&] { return !received_.empty(); }));
  EXPECT_EQ(received_[0].args, (std::vector<std::string>{"/q", "x"}));
}

// Idle peers of the same user (held open, sending nothing) delay no real hand-over.
TEST_F(SingleInstanceTest, IdleConnectionsDoNotDelayAHandOver) {
  start_first();
  std::vector<int> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(connect_raw());
  EXPECT_TRUE(send_second_launch(socket(), {{"/q", "quorvella://chat/1"}, "/"}));
  ASSERT_TRUE(first_->pump_until([&] { return received_.size() == 1; }));
  EXPECT_EQ(received_[0].args, (std::vector<std::string>{"/q", "quorvella://chat/1"}));
  for (int fd : idle) ::close(fd);
}

// A peer that gave up (its reading side shut) before the acknowledgement: not carried out.
TEST_F(SingleInstanceTest, AHandOverWhoseLauncherGaveUpIsNotCarriedOut) {
  start_first();
  int fd = connect_raw();
  const std::string bytes = encode_second_launch({{"/q", "late"}, "/"});
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ::shutdown(fd, SHUT_RD);
  ::shutdown(fd, SHUT_WR);
  // The instance has the whole message at once; give it a moment to (wrongly) carry it out.
  EXPECT_FALSE(first_->pump_until([&] { return !received_.empty(); }, std::chrono::milliseconds(500)));
  ::close(fd);
}

// An instance that is quitting holds the lock but no longer listens: a new launch waits for the
// lock and becomes the running instance.
TEST_F(SingleInstanceTest, ALaunchWhileTheInstanceQuitsWaitsAndTakesOver) {
  const fs::path lock = env_.runtime() / "org.quorvella.test.lock";
  int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(held);
    TestShell next;
    next.builder().add_component(std::make_shared<SingleInstance>([](auto&&...) {}));
    auto started = next.start();
    // The running instance now: it listens.
    ::_exit(started && next.shell().get_state<SingleInstance>() && fs::exists(socket()) ? 7 : 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::close(held);  // the quitting instance ends
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefused) {
  EXPECT_TRUE(peer_allowed(1000, 1000));
  EXPECT_FALSE(peer_allowed(0, 1000));
  EXPECT_FALSE(peer_allowed(1000, 0));
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root; the check itself is tested above";

  start_first();
  // Open the way for another user, so that only the peer check stands between it and us.
  fs::permissions(env_.root(), fs::perms::all);
  fs::permissions(env_.runtime(), fs::perms::all);
  fs::permissions(socket(), fs::perms::all);
  const fs::path target = socket();
  int code = in_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    return send_second_launch(target, {{"/q", "--evil"}, "/"}) ? 0 : 1;
  });
  EXPECT_EQ(code, 1);
  first_->pump();
  EXPECT_TRUE(received_.empty());
}

TEST_F(SingleInstanceTest, AStaleSocketOfACrashedInstanceIsTakenOver) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket().c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);  // the file stays, nobody listens
  start_first();
  EXPECT_TRUE(send_second_launch(socket(), {{"/q"}, "/"}));
  EXPECT_TRUE(first_->pump_until([&] { return received_.size() == 1; }));
}

TEST_F(SingleInstanceTest, AFolderPathTooLongForASocketAddressStillWorks) {
  const fs::path deep = env_.runtime() / std::string(60, 'd') / std::string(60, 'e');
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  start_first();
  const fs::path target = deep / "org.quorvella.test.sock";
  ASSERT_GT(target.native().size(), sizeof(sockaddr_un{}.sun_path));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(in_child([&] { return send_second_launch(target, {{"/q", "long"}, "/"}) ? 0 : 1; }), 0);
  ASSERT_TRUE(first_->pump_until([&] { return received_.size() == 1; }));
  EXPECT_EQ(received_[0].args, (std::vector<std::string>{"/q", "long"}));
}

TEST_F(SingleInstanceTest, TheSocketIsReleasedAtTheEnd) {
  start_first();
  EXPECT_TRUE(fs::exists(socket()));
  first_.reset();
  EXPECT_FALSE(fs::exists(socket()));
  // A later start is a first instance again.
  start_first();
  EXPECT_TRUE(fs::exists(socket()));
}

TEST(SingleInstanceDirectory, PrivateFolderWhenNoRuntimeDirectory) {
  qv::testing::TempEnv env;
  ::unsetenv("XDG_RUNTIME_DIR");
  auto dir = single_instance_directory("org.quorvella.dirtest");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
  // Open to others: refused rather than used.
  fs::permissions(*dir, fs::perms::all);
  EXPECT_FALSE(single_instance_directory("org.quorvella.dirtest"));
  fs::remove_all(*dir);
}

}  // namespace
}  // namespace qv::components
