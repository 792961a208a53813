// The single-instance hand-over between real processes.
#include "platform/components/single_instance.h"
#include "platform/webshell/headless/test_shell.h"
#include "tests/support/process/bounded_child.h"
#include "tests/support/temp_env/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// The running instance: a peer of another user is closed unanswered and its launch never happens.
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
  const std::string bytes = encode_second_launch({{"/q", "--evil"}, "/"});
  int code = in_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    return send_raw(bytes).empty() ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  first_->pump();
  EXPECT_TRUE(received_.empty());
}

// Another user's program where the instance's lock and socket would be: it holds the lock, listens,
// acknowledges hand-overs, and counts what reaches it.
class ForeignInstance {
 public:
  // `lock` empty: no lock held. The socket's folder must be one the other user may write to.
  ForeignInstance(const fs::path& socket, const fs::path& lock) {
    int control[2], report[2];
    if (::pipe(control) != 0 || ::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(control[1]);
      ::close(report[0]);
      ::_exit(serve(socket, lock, control[0], report[1]));
    }
    ::close(control[0]);
    ::close(report[1]);
    control_ = control[1];
    report_ = report[0];
    char ready = 0;
    ready_ = ::read(report_, &ready, 1) == 1 && ready == 'R';
  }
  ~ForeignInstance() { (void)finish(); }
  bool ready() const { return ready_; }

  // Ends it; the connections it accepted and the bytes it read on them.
  std::pair<int, size_t> finish() {
    if (pid_ <= 0) return {-1, 0};
    ::close(control_);
    std::pair<int, size_t> counts{-1, 0};
    if (::read(report_, &counts, sizeof counts) != sizeof counts) counts = {-1, 0};
    ::close(report_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return counts;
  }

 private:
  static int serve(const fs::path& socket_path, const fs::path& lock, int control, int report) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    if (!lock.empty()) {
      const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 3;
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0)
      return 4;
    ::chmod(socket_path.c_str(), 0777);
    (void)!::write(report, "R", 1);
    std::pair<int, size_t> counts{0, 0};
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {control, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Every connection made before the end is counted, the ones already given up included.
      if (fds[0].revents == 0) break;
      const int peer = ::accept(listener, nullptr, nullptr);
      if (peer < 0) continue;
      ++counts.first;
      // Whatever the launch sends, acknowledged as the running instance would.
      pollfd in{peer, POLLIN, 0};
      char buffer[4096];
      while (::poll(&in, 1, 1000) == 1) {
        const ssize_t n = ::read(peer, buffer, sizeof buffer);
        if (n > 0) counts.second += size_t(n);
        if (n == 0) (void)!::send(peer, "OK", 2, MSG_NOSIGNAL);
        if (n <= 0) break;
      }
      ::close(peer);
    }
    (void)!::write(report, &counts, sizeof counts);
    return 0;
  }

  pid_t pid_ = -1;
  int control_ = -1;
  int report_ = -1;
  bool ready_ = false;
};

// A runtime folder that others may write to (a misconfiguration), or another user's, with that
// user's program holding the lock and listening there: a launch never hands its arguments (a link
// with its token) or folder over, and becomes the running instance in a private folder of its own.
TEST_F(SingleInstanceTest, ALaunchNeverHandsOverInAFolderThatIsNotTheUsersPrivateOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's program needs root to start";
  fs::permissions(env_.root(), fs::perms::owner_all | fs::perms::others_exec);
  env_.set("TMPDIR", (env_.root() / "tmp").string());
  fs::create_directories(env_.root() / "tmp");
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
  };
  const Case cases[] = {{"ours, open to everyone", 01777 & ~01000, 0}, {"another user's", 0755, 65534}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path shared = env_.root() / "shared-run";
    fs::remove_all(shared);
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
    env_.set("XDG_RUNTIME_DIR", shared.string());
    ForeignInstance foreign(shared / "org.quorvella.test.sock", shared / "org.quorvella.test.lock");
    ASSERT_TRUE(foreign.ready());

    auto code = qv::testing::exit_code_within([] {
      TestShell launch;
      launch.builder().add_component(std::make_shared<SingleInstance>([](auto&&...) {}));
      launch.builder().launch_args({"/q", "quorvella://chat/secret-room?token=abc"}, "/home/someone/work");
      auto started = launch.start();
      auto own = launch.shell().get_state<SingleInstance>();
      return started && own && own->socket_path().parent_path() != fs::path(std::getenv("XDG_RUNTIME_DIR")) &&
                     fs::exists(own->socket_path())
                 ? 7
                 : 1;
    });
    EXPECT_EQ(code, 7) << "the launch did not become the running instance";
    EXPECT_EQ(foreign.finish(), (std::pair<int, size_t>{0, 0}));
  }
}

// Our own private folder, and in it a socket served by another user's program (only root could put
// it there): the launch connects, sees who serves it, sends nothing and fails saying why.
TEST_F(SingleInstanceTest, ALaunchSendsNothingToASocketOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's program needs root to start";
  fs::permissions(env_.root(), fs::perms::owner_all | fs::perms::others_exec);
  const fs::path theirs = env_.root() / "theirs";
  fs::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  ForeignInstance foreign(theirs / "s.sock", {});
  ASSERT_TRUE(foreign.ready());
  ASSERT_EQ(::rename((theirs / "s.sock").c_str(), socket().c_str()), 0);
  // The lock is held (by us here), so the launch looks for the running instance.
  const int held = ::open((env_.runtime() / "org.quorvella.test.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  std::string error;
  auto code = qv::testing::exit_code_within([] {
    TestShell launch;
    launch.builder().add_component(std::make_shared<SingleInstance>([](auto&&...) {}, [](int) { ::_exit(3); }));
    launch.builder().launch_args({"/q", "quorvella://chat/secret-room?token=abc"}, "/");
    auto started = launch.start();
    return !started && started.error().find("is served by another user (uid 65534)") != std::string::npos ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(foreign.finish(), (std::pair<int, size_t>{1, 0}));
  ::close(held);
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
