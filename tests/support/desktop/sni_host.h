// A StatusNotifierWatcher and host of the test's own, on a test's session bus (session_bus.h): it
// takes the name org.kde.StatusNotifierWatcher, records the items that register, says whether a
// host is registered, and lets the test read an item's properties and call it as a panel would.
// Its D-Bus objects are served by a thread of its own, so the test's calls may block.
#pragma once

#include "tests/support/desktop/desktop.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::e2e {

// A GVariant with its reference (none for a method without an answer).
using Variant = std::shared_ptr<GVariant>;

class SniHost {
 public:
  // Connects to the bus at `bus_address` and takes the watcher's name; `with_host`: whether it
  // says that a host is registered.
  [[nodiscard]] static Result<std::unique_ptr<SniHost>> start(const std::string& bus_address, bool with_host = true);
  ~SniHost();
  SniHost(const SniHost&) = delete;
  SniHost& operator=(const SniHost&) = delete;

  // Gives up and takes again the watcher's name, as a panel that ends and starts would.
  [[nodiscard]] Result<> release_watcher();
  [[nodiscard]] Result<> take_watcher();
  // Registers or unregisters the host (its property and signal).
  void set_host(bool registered);

  // Registration number `n` (from 0) of the watcher's life: the service as the item gave it,
  // waiting up to `timeout` for it.
  [[nodiscard]] Result<std::string> wait_for_registration(size_t n, Millis timeout = Millis(15000));
  size_t registrations() const;
  // Whether a bus name has an owner now.
  bool has_owner(const std::string& name);

  // The item's property (org.kde.StatusNotifierItem).
  [[nodiscard]] Result<Variant> item_property(const std::string& service, const char* name);
  // Calls `method` of `interface` at `path` of `service`; `args` is consumed when floating.
  [[nodiscard]] Result<Variant> call(const std::string& service, const char* path, const char* interface,
                                     const char* method, GVariant* args);

  struct State;

 private:
  explicit SniHost(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv::e2e
