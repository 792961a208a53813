// A private D-Bus session bus for a test (see session_bus.h).
#include "tests/support/desktop/session_bus.h"

namespace qv::e2e {

Result<SessionBus> SessionBus::start(std::map<std::string, std::string> env) {
  // The daemon prints its address on standard output (descriptor 1) once it listens.
  auto daemon = Process::spawn(
      {.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, .env = std::move(env)});
  if (!daemon) return std::unexpected("dbus-daemon: " + daemon.error());
  auto line = daemon->wait_for_line(":", Millis(10000));
  if (!line) return std::unexpected("dbus-daemon gave no address: " + line.error());
  return SessionBus(std::move(*daemon), *line);
}

SessionBus::~SessionBus() = default;
SessionBus::SessionBus(SessionBus&&) noexcept = default;
SessionBus& SessionBus::operator=(SessionBus&&) noexcept = default;

}  // namespace qv::e2e
