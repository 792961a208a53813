// One running instance: the instance lock, the listener and the hand-over (see single_instance.h).
#include "platform/components/single_instance.h"

#include "platform/desktop/files/private_folder.h"
#include "platform/desktop/files/user_folders.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace qv::components {

namespace fs = std::filesystem;
using webshell::Result;

namespace {

constexpr std::string_view kMagic = "QVSI";
constexpr std::string_view kAck = "OK";
constexpr size_t kMaxArgs = 1 << 16;
// A peer gets this long to send its whole message; others are served meanwhile.
constexpr auto kClientPatience = std::chrono::seconds(2);
// Peers served at once; beyond this the one waiting longest is dropped.
constexpr size_t kMaxClients = 64;
// A second launch's whole hand-over (lock, connection, message and acknowledgement), including
// the wait for an instance that is still starting or already quitting.
constexpr auto kHandOverPatience = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

std::string system_error(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

void put_u32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::optional<uint32_t> take_u32(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return value;
}

std::optional<std::string> take_text(std::string_view& in) {
  auto length = take_u32(in);
  if (!length || *length > in.size()) return std::nullopt;
  std::string text(in.substr(0, *length));
  in.remove_prefix(*length);
  return text;
}

// A socket address for `path`. A path longer than sun_path allows is reached through an open
// handle of its folder ("/proc/self/fd/<n>/<name>"), valid while this object lives.
class SocketAddress {
 public:
  static Result<SocketAddress> make(const fs::path& path) {
    SocketAddress out;
    out.address_.sun_family = AF_UNIX;
    std::string text = path.native();
    if (text.size() >= sizeof out.address_.sun_path) {
      out.dir_fd_ = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (out.dir_fd_ < 0) return std::unexpected(system_error("cannot open " + path.parent_path().string(), errno));
      text = "/proc/self/fd/" + std::to_string(out.dir_fd_) + "/" + path.filename().string();
      if (text.size() >= sizeof out.address_.sun_path) return std::unexpected("socket path too long: " + path.string());
    }
    std::memcpy(out.address_.sun_path, text.c_str(), text.size() + 1);
    return out;
  }
  SocketAddress() = default;
  SocketAddress(SocketAddress&& other) noexcept : address_(other.address_), dir_fd_(std::exchange(other.dir_fd_, -1)) {}
  SocketAddress& operator=(SocketAddress&&) = delete;
  ~SocketAddress() {
    if (dir_fd_ >= 0) ::close(dir_fd_);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }

 private:
  sockaddr_un address_{};
  int dir_fd_ = -1;
};

// Milliseconds left until `deadline` for poll, at least 0.
int poll_timeout(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits until `fd` is ready for `events` or `deadline` passes; false on timeout or failure.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, poll_timeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Sends all of `data` on a non-blocking socket before `deadline`.
bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return false;
      continue;
    }
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// How one attempt to hand over ended.
enum class Attempt { Delivered, NobodyListens, Failed };

// The user at the other end of a connected socket: the listener's for a launch, the launch's for
// the listener.
[[nodiscard]] Result<uid_t> peer_uid(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
    return std::unexpected(system_error("SO_PEERCRED", errno));
  return peer.uid;
}

// Reads the acknowledgement until the peer ends the stream or `deadline` passes. At the
// deadline the reading side is shut first: from then on the running instance cannot write the
// acknowledgement (and so does not carry the launch out), and one written before is still read.
bool acknowledged(int fd, Clock::time_point deadline, bool& peer_ended) {
  std::string data;
  char buf[8];
  bool timed_out = false;
  peer_ended = false;
  for (;;) {
    if (!timed_out && !wait_ready(fd, POLLIN, deadline)) {
      ::shutdown(fd, SHUT_RD);
      timed_out = true;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
      if (data.size() > kAck.size()) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !timed_out) continue;
    // The end of the stream, a reset, or nothing more after the deadline.
    peer_ended = !timed_out && data.empty();
    return data == kAck;
  }
}

// One connection to the running instance: the message and its acknowledgement, all before
// `deadline`. Nobody listening (no socket, refused, or the connection dropped unanswered) is
// told apart, since the instance may be starting or quitting.
Attempt hand_over_once(const fs::path& socket_path, const SocketAddress& address, std::string_view bytes,
                       Clock::time_point deadline, std::string& error) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = system_error("socket", errno);
    return Attempt::Failed;
  }
  int connected = ::connect(fd, address.get(), address.size());
  int err = errno;
  if (connected != 0) {
    ::close(fd);
    // A full backlog (EAGAIN) is a busy instance: worth another try as well.
    error = system_error("cannot reach the running instance", err);
    return err == ENOENT || err == ECONNREFUSED || err == EAGAIN ? Attempt::NobodyListens : Attempt::Failed;
  }
  // Not a byte before the listener is known to be this user's: a launch's arguments (a link with
  // its token) and working folder are for our own instance only.
  auto peer = peer_uid(fd);
  if (!peer || !peer_allowed(*peer, ::geteuid())) {
    ::close(fd);
    error = !peer ? peer.error()
                  : "the instance socket " + socket_path.string() + " is served by another user (uid " +
                        std::to_string(*peer) + "), so the launch is not handed over";
    return Attempt::Failed;
  }
  // A connection closed under the message is an instance going away, like one closed unanswered.
  bool peer_ended = true;
  bool ack = write_all(fd, bytes, deadline) && ::shutdown(fd, SHUT_WR) == 0 && acknowledged(fd, deadline, peer_ended);
  ::close(fd);
  if (ack) return Attempt::Delivered;
  error = "the running instance did not acknowledge the launch";
  return peer_ended ? Attempt::NobodyListens : Attempt::Failed;
}

}  // namespace

std::string encode_second_launch(const SecondLaunch& message) {
  std::string out(kMagic);
  put_u32(out, static_cast<uint32_t>(message.args.size()));
  for (const auto& arg : message.args) {
    put_u32(out, static_cast<uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<uint32_t>(message.working_directory.size()));
  out += message.working_directory;
  return out;
}

std::optional<SecondLaunch> decode_second_launch(std::string_view bytes) {
  if (bytes.size() > kMaxSecondLaunchBytes || !bytes.starts_with(kMagic)) return std::nullopt;
  bytes.remove_prefix(kMagic.size());
  auto count = take_u32(bytes);
  if (!count || *count > kMaxArgs) return std::nullopt;
  SecondLaunch message;
  for (uint32_t i = 0; i < *count; ++i) {
    auto arg = take_text(bytes);
    if (!arg) return std::nullopt;
    message.args.push_back(std::move(*arg));
  }
  auto cwd = take_text(bytes);
  if (!cwd || !bytes.empty()) return std::nullopt;
  message.working_directory = std::move(*cwd);
  return message;
}

bool peer_allowed(uid_t peer_uid, uid_t own_uid) { return peer_uid == own_uid; }

Result<fs::path> single_instance_directory(std::string_view identifier) {
  // Only a runtime folder that is the user's own and that nobody else may write to: in one that
  // others may write to (a misconfiguration), another user's lock and socket could stand where
  // ours would, and a launch would be handed to them.
  if (auto runtime = desktop::runtime_folder(); runtime && desktop::is_own_folder(*runtime)) return *runtime;
  // An existing folder open to others is refused, not tightened: others may have put files there.
  fs::path dir = fs::temp_directory_path() / (std::string(identifier) + "-" + std::to_string(::geteuid()));
  if (auto made = desktop::make_private_folder(dir, desktop::OpenFolder::Refuse); !made)
    return std::unexpected(made.error());
  return dir;
}

namespace {

// Hands `message` over before one deadline, trying again while nobody listens (an instance
// starting or quitting). Before each try `lock_free` (when given) may end the wait: true back
// means the instance lock was taken and this process is to be the running instance.
[[nodiscard]] Result<bool> hand_over(const fs::path& socket_path, const SecondLaunch& message,
                                     const std::function<bool()>& lock_free) {
  const auto deadline = Clock::now() + kHandOverPatience;
  auto address = SocketAddress::make(socket_path);
  if (!address) return std::unexpected(address.error());
  const std::string bytes = encode_second_launch(message);
  // The running instance would drop it unread.
  if (bytes.size() > kMaxSecondLaunchBytes)
    return std::unexpected(std::string("the launch's arguments are too long to hand over"));
  for (;;) {
    if (lock_free && lock_free()) return true;
    std::string error;
    switch (hand_over_once(socket_path, *address, bytes, deadline, error)) {
      case Attempt::Delivered: return false;
      case Attempt::Failed: return std::unexpected(error);
      case Attempt::NobodyListens:
        if (Clock::now() + kRetryPause >= deadline) return std::unexpected(error);
        std::this_thread::sleep_for(kRetryPause);
    }
  }
}

}  // namespace

Result<> send_second_launch(const fs::path& socket_path, const SecondLaunch& message) {
  auto handed = hand_over(socket_path, message, {});
  if (!handed) return std::unexpected(handed.error());
  return {};
}

SingleInstance::SingleInstance(Callback on_second_instance, ExitFn exit)
    : on_second_instance_(std::move(on_second_instance)), exit_(std::move(exit)) {
  if (!exit_) exit_ = [](int code) { std::exit(code); };
}

SingleInstance::~SingleInstance() { stop(); }

struct SingleInstance::Listener {
  int listen_fd = -1;
  int wake_fd = -1;
  Callback on_second_instance;

  ~Listener() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  Result<> open(const fs::path& socket_path) {
    auto address = SocketAddress::make(socket_path);
    if (!address) return std::unexpected(address.error());
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0) return std::unexpected(system_error("socket", errno));
    // Owner-only from the start: the socket is never reachable by others, whatever the folder.
    mode_t old_mask = ::umask(077);
    int bound = ::bind(listen_fd, address->get(), address->size());
    int err = errno;
    ::umask(old_mask);
    if (bound != 0) return std::unexpected(system_error("cannot listen on " + socket_path.string(), err));
    if (::listen(listen_fd, SOMAXCONN) != 0)
      return std::unexpected(system_error("cannot listen on " + socket_path.string(), errno));
    wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd < 0) return std::unexpected(system_error("eventfd", errno));
    return {};
  }

  // One peer being read: its bytes so far and when it must have sent them all.
  struct Client {
    int fd;
    std::string bytes;
    Clock::time_point deadline;
  };

  // An event loop over every peer at once, so an idle or slow one delays nobody else.
  void serve(const webshell::WeakShellHandle& core) {
    std::vector<Client> clients;
    for (;;) {
      std::vector<pollfd> fds = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      auto next_deadline = Clock::now() + std::chrono::hours(1);
      for (const auto& client : clients) {
        fds.push_back({client.fd, POLLIN, 0});
        next_deadline = std::min(next_deadline, client.deadline);
      }
      int ready = ::poll(fds.data(), fds.size(), poll_timeout(next_deadline));
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0 && (fds[1].revents & POLLIN)) break;
      // Peers first (their entries match `fds` from index 2), then newcomers.
      const auto now = Clock::now();
      std::vector<Client> still;
      for (size_t i = 0; i < clients.size(); ++i) {
        Client& client = clients[i];
        bool done = false;
        if (ready > 0 && fds[i + 2].revents != 0) done = read_from(client, core);
        if (!done && now >= client.deadline) done = true;  // too slow: dropped unanswered
        if (done) {
          ::close(client.fd);
        } else {
          still.push_back(std::move(client));
        }
      }
      clients = std::move(still);
      if (ready > 0 && (fds[0].revents & POLLIN)) accept_new(clients);
    }
    for (const auto& client : clients) ::close(client.fd);
  }

  // Takes every waiting connection; a peer of another user is closed at once.
  void accept_new(std::vector<Client>& clients) {
    for (;;) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0 && errno == EINTR) continue;
      if (fd < 0) return;
      auto peer = peer_uid(fd);
      if (!peer || !peer_allowed(*peer, ::geteuid())) {
        ::close(fd);
        continue;
      }
      if (clients.size() >= kMaxClients) {
        ::close(clients.front().fd);
        clients.erase(clients.begin());
      }
      clients.push_back({fd, {}, Clock::now() + kClientPatience});
    }
  }

  // Reads what the peer sent; true when it is finished with (handed over, or dropped because
  // it is malformed, oversized or failed).
  bool read_from(Client& client, const webshell::WeakShellHandle& core) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(client.fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
      if (n == 0) {
        carry_out(client, core);
        return true;
      }
      if (client.bytes.size() + static_cast<size_t>(n) > kMaxSecondLaunchBytes) return true;
      client.bytes.append(buf, static_cast<size_t>(n));
    }
  }

  // The acknowledgement goes first: a peer that gave up can no longer take it (its reading
  // side is shut), and then the launch is not carried out, so a launch is never carried out
  // while its process reports a failure.
  void carry_out(const Client& client, const webshell::WeakShellHandle& core) {
    auto message = decode_second_launch(client.bytes);
    if (!message) return;
    auto alive = core.lock();
    if (!alive) return;
    if (::send(client.fd, kAck.data(), kAck.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(kAck.size()))
      return;
    (void)alive->post_to_main([callback = on_second_instance, weak = core, message = std::move(*message)]() mutable {
      if (auto shell = weak.lock()) {
        callback(*shell, std::move(message.args), std::move(message.working_directory));
      }
    });
  }
};

void SingleInstance::stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(listener_->wake_fd, &one, sizeof one);
    if (thread_.is_current()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  listener_.reset();
  // Removed only while the lock is still held, so a newer instance's socket is never touched.
  if (lock_fd_ >= 0) {
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

Result<> SingleInstance::init(const webshell::ShellHandle& shell, const webshell::Json* /*settings*/) {
  const std::string& identifier = shell.identifier();
  auto dir = single_instance_directory(identifier);
  if (!dir) return std::unexpected(dir.error());
  fs::path lock_path = *dir / (identifier + ".lock");
  fs::path socket_path = *dir / (identifier + ".sock");

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(system_error("cannot open " + lock_path.string(), errno));
  int lock_error = 0;
  auto lock_free = [&] {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) lock_error = errno;
    return false;
  };
  if (!lock_free()) {
    if (lock_error != 0) {
      ::close(lock_fd);
      return std::unexpected(system_error("cannot lock " + lock_path.string(), lock_error));
    }
    // Another instance runs: hand over and end before any window exists. One that is quitting
    // (no longer listening, the lock not yet released) is waited for, and this one takes over.
    auto handed = hand_over(socket_path, SecondLaunch{shell.launch_args(), shell.working_directory()},
                            [&] { return lock_free() || lock_error != 0; });
    if (lock_error != 0) {
      ::close(lock_fd);
      return std::unexpected(system_error("cannot lock " + lock_path.string(), lock_error));
    }
    if (!handed) {
      ::close(lock_fd);
      return std::unexpected(handed.error());
    }
    if (!*handed) {
      ::close(lock_fd);
      exit_(0);
      return {};
    }
  }
  lock_fd_ = lock_fd;
  // Holding the lock, any socket file left here belongs to an instance that ended without
  // cleaning up.
  ::unlink(socket_path.c_str());
  socket_path_ = socket_path;
  auto listener = std::make_shared<Listener>();
  listener->on_second_instance = on_second_instance_;
  if (auto listening = listener->open(socket_path); !listening) {
    stop();
    return listening;
  }
  listener_ = listener;
  shell.manage_state<SingleInstance>(shared_from_this());
  auto thread = platform::start_named_thread(
      "qv-instance", 0, [listener, weak = webshell::WeakShellHandle(shell)] { listener->serve(weak); });
  if (!thread) {
    stop();
    return std::unexpected("cannot start the instance listener: " + thread.error());
  }
  thread_ = *std::move(thread);
  return {};
}

void SingleInstance::on_exit() { stop(); }

}  // namespace qv::components
