// One running instance: the first process listens on a Unix-domain socket named after the
// application identifier; a later one hands its argument list and working directory over and
// ends with exit code 0 before any window exists.
#pragma once

#include "platform/thread/named_thread.h"
#include "platform/webshell/shell.h"

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::components {

// What a second launch hands over.
struct SecondLaunch {
  std::vector<std::string> args;
  std::string working_directory;
  bool operator==(const SecondLaunch&) const = default;
};

// The hand-over's bytes: "QVSI", a little-endian u32 count, each argument and then the working
// directory as a u32 length and its bytes. A message longer than this is dropped unread.
inline constexpr size_t kMaxSecondLaunchBytes = 1 << 20;
std::string encode_second_launch(const SecondLaunch& message);
// Nothing for anything malformed: a wrong magic, lengths past the end, trailing bytes.
std::optional<SecondLaunch> decode_second_launch(std::string_view bytes);

// Only a peer of the running instance's own user may hand over.
bool peer_allowed(uid_t peer_uid, uid_t own_uid);

// $XDG_RUNTIME_DIR when it is the user's own folder and nobody else may write to it, else a private
// folder of the user (/tmp/<identifier>-<uid>, made 0700; refused when it is someone else's or open
// to others). The running instance and a later launch agree on it, since both ask here.
[[nodiscard]] webshell::Result<std::filesystem::path> single_instance_directory(std::string_view identifier);

class SingleInstance : public webshell::Component, public std::enable_shared_from_this<SingleInstance> {
 public:
  using Callback =
      std::function<void(const webshell::ShellHandle&, std::vector<std::string> args, std::string working_directory)>;
  // How the second process ends once the running instance has acknowledged (std::exit by default).
  using ExitFn = std::function<void(int code)>;

  explicit SingleInstance(Callback on_second_instance, ExitFn exit = {});
  ~SingleInstance() override;

  std::string_view name() const override { return "single-instance"; }
  // First instance: takes the instance lock, replaces a stale socket, listens and registers itself
  // as state. Later instance: hands the shell's launch arguments and working directory over,
  // waits for the acknowledgement and ends the process with 0; while the running instance is
  // quitting (not listening, the lock still held) it waits for the lock and becomes the instance.
  // A socket of another user's gets nothing, and init fails saying so.
  // Runs before the shell opens the display, so a launch without one can still hand over.
  [[nodiscard]] webshell::Result<> init(const webshell::ShellHandle& shell, const webshell::Json* settings) override;
  void on_exit() override;

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  struct Listener;
  void stop();

  Callback on_second_instance_;
  ExitFn exit_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  // Shared with the serving thread, which may outlive a component ended on that very thread.
  std::shared_ptr<Listener> listener_;
  // The listener thread. Who ends it: stop(), from on_exit (exit_app's clean-up, before the
  // loop ends) or from the component's destruction in the shell's teardown; it wakes the thread
  // and joins it.
  platform::NamedThread thread_;
};

// The second process's side: connects to `socket_path`, sends `message` and waits for the
// acknowledgement, all within one deadline (retrying while nobody listens yet). A socket served
// by another user gets nothing: the launch fails, saying so. The running instance serves every
// peer at once and acknowledges before it carries a launch out; a peer that has given up shuts
// its reading side first, so a launch reported failed never happens.
[[nodiscard]] webshell::Result<> send_second_launch(const std::filesystem::path& socket_path,
                                                    const SecondLaunch& message);

}  // namespace qv::components
