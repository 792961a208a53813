#include "platform/components/single_instance.h"

#include "platform/webshell/shell_core.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qv::components {

namespace fs = std::filesystem;
using webshell::Result;

namespace {

constexpr std::string_view kMagic = "QVSI";
constexpr std::string_view kAck = "OK";
constexpr size_t kMaxArgs = 1 << 16;
constexpr int kReadTimeoutMs = 2000;
constexpr auto kConnectPatience = std::chrono::seconds(5);
constexpr int kAckTimeoutMs = 10000;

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

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer's end of stream, within `timeout_ms` overall and `limit` bytes;
// nothing when the peer is too slow, too long or the read fails.
std::optional<std::string> read_until_eof(int fd, size_t limit, int timeout_ms) {
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    if (data.size() + static_cast<size_t>(n) > limit) return std::nullopt;
    data.append(buf, static_cast<size_t>(n));
  }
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
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return fs::path(runtime);
  uid_t uid = ::geteuid();
  fs::path dir = fs::temp_directory_path() / (std::string(identifier) + "-" + std::to_string(uid));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error("cannot create " + dir.string(), errno));
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(system_error("cannot inspect " + dir.string(), errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0) {
    return std::unexpected(dir.string() + " is not a private folder of this user");
  }
  return dir;
}

Result<> send_second_launch(const fs::path& socket_path, const SecondLaunch& message) {
  auto address = SocketAddress::make(socket_path);
  if (!address) return std::unexpected(address.error());
  auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(system_error("socket", errno));
    if (::connect(fd, address->get(), address->size()) != 0) {
      int err = errno;
      ::close(fd);
      // The running instance may hold the lock but not listen yet.
      if ((err == ENOENT || err == ECONNREFUSED || err == EAGAIN) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return std::unexpected(system_error("cannot reach the running instance", err));
    }
    bool sent = write_all(fd, encode_second_launch(message)) && ::shutdown(fd, SHUT_WR) == 0;
    auto ack = sent ? read_until_eof(fd, 64, kAckTimeoutMs) : std::nullopt;
    ::close(fd);
    if (!ack || *ack != kAck) return std::unexpected(std::string("the running instance did not acknowledge the launch"));
    return {};
  }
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
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) return std::unexpected(system_error("socket", errno));
    // Owner-only from the start: the socket is never reachable by others, whatever the folder.
    mode_t old_mask = ::umask(077);
    int bound = ::bind(listen_fd, address->get(), address->size());
    int err = errno;
    ::umask(old_mask);
    if (bound != 0) return std::unexpected(system_error("cannot listen on " + socket_path.string(), err));
    if (::listen(listen_fd, 8) != 0) return std::unexpected(system_error("cannot listen on " + socket_path.string(), errno));
    wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd < 0) return std::unexpected(system_error("eventfd", errno));
    return {};
  }

  void serve(const std::weak_ptr<webshell::ShellCore>& core) {
    pthread_setname_np(pthread_self(), "qv-instance");
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      serve_one(client, core);
      ::close(client);
    }
  }

  // Malformed, oversized, slow or foreign peers are dropped without an answer or an effect.
  void serve_one(int client, const std::weak_ptr<webshell::ShellCore>& core) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || !peer_allowed(peer.uid, ::geteuid())) {
      return;
    }
    auto bytes = read_until_eof(client, kMaxSecondLaunchBytes, kReadTimeoutMs);
    if (!bytes) return;
    auto message = decode_second_launch(*bytes);
    if (!message) return;
    auto alive = core.lock();
    if (!alive) return;
    bool posted = alive->backend().post(
        [callback = on_second_instance, weak = std::weak_ptr(alive), message = std::move(*message)]() mutable {
          if (auto shell = weak.lock()) {
            callback(webshell::ShellHandle(shell), std::move(message.args), std::move(message.working_directory));
          }
        });
    alive.reset();
    if (posted) write_all(client, kAck);
  }
};

void SingleInstance::stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(listener_->wake_fd, &one, sizeof one);
    if (thread_.get_id() == std::this_thread::get_id()) {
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
  const std::string& identifier = shell.core()->context().identifier;
  auto dir = single_instance_directory(identifier);
  if (!dir) return std::unexpected(dir.error());
  fs::path lock_path = *dir / (identifier + ".lock");
  fs::path socket_path = *dir / (identifier + ".sock");

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(system_error("cannot open " + lock_path.string(), errno));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) return std::unexpected(system_error("cannot lock " + lock_path.string(), err));
    // Another instance runs: hand over and end before any window exists.
    auto sent = send_second_launch(socket_path, SecondLaunch{shell.launch_args(), shell.working_directory()});
    if (!sent) return std::unexpected(sent.error());
    exit_(0);
    return {};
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
  thread_ = std::thread([listener, core = std::weak_ptr(shell.core())] { listener->serve(core); });
  return {};
}

void SingleInstance::on_exit() { stop(); }

}  // namespace qv::components
