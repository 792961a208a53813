// A private D-Bus session bus for a test: its own `dbus-daemon --session`, ended with the object.
// The test hands address() to the code under test as DBUS_SESSION_BUS_ADDRESS.
#pragma once

#include "tests/support/desktop/desktop.h"

#include <string>

namespace qv::e2e {

class SessionBus {
 public:
  // Starts the daemon and waits (up to ten seconds) for the address it listens on. `env` is added
  // to the daemon's environment, which the services it starts on demand inherit.
  [[nodiscard]] static Result<SessionBus> start(std::map<std::string, std::string> env = {});
  const std::string& address() const { return address_; }
  ~SessionBus();
  SessionBus(SessionBus&&) noexcept;
  SessionBus& operator=(SessionBus&&) noexcept;

 private:
  SessionBus(Process daemon, std::string address) : daemon_(std::move(daemon)), address_(std::move(address)) {}
  Process daemon_;
  std::string address_;
};

}  // namespace qv::e2e
