// A StatusNotifierWatcher and host of the test's own, on a test's session bus (session_bus.h): it
// takes the name org.kde.StatusNotifierWatcher, records the items that register, says whether a
// host is registered, lets the test read an item's properties and call it as a panel would, and
// records the signals items and menus send. It can also only listen, beside a real panel's watcher
// (`listen`). Its D-Bus objects are served by a thread of its own, so the test's calls may block.
#pragma once

#include "tests/support/desktop/desktop.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::e2e {

// A GVariant with its reference (none for a method without an answer).
using Variant = std::shared_ptr<GVariant>;

// A GVariant printed in GVariant text form ("<missing>" for none).
std::string printed(GVariant* value);

// One signal an item or menu sent.
struct SniSignal {
  std::string sender;
  std::string path;
  std::string member;
  std::string args;  // printed
};

class SniHost {
 public:
  // Connects to the bus at `bus_address` and takes the watcher's name; `with_host`: whether it
  // says that a host is registered.
  [[nodiscard]] static Result<std::unique_ptr<SniHost>> start(const std::string& bus_address, bool with_host = true);
  // Connects without taking the watcher's name: for reading items that a real panel's watcher has.
  [[nodiscard]] static Result<std::unique_ptr<SniHost>> listen(const std::string& bus_address);

  // A registration as watchers write it, "<bus name>/<object path>" or a bus name alone (whose
  // item is at /StatusNotifierItem), split into the two.
  static std::pair<std::string, std::string> address_of(const std::string& registration);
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

  // The items a watcher on the bus (ours or a panel's) has registered now.
  [[nodiscard]] Result<std::vector<std::string>> registered_items();

  // The property of the item of `registration` (org.kde.StatusNotifierItem).
  [[nodiscard]] Result<Variant> item_property(const std::string& registration, const char* name);
  // Calls the item's (org.kde.StatusNotifierItem) `method`; `args` is consumed when floating.
  [[nodiscard]] Result<Variant> call_item(const std::string& registration, const char* method, GVariant* args);
  // Calls the item's menu (com.canonical.dbusmenu at its Menu path).
  [[nodiscard]] Result<Variant> call_menu(const std::string& registration, const char* method, GVariant* args);

  // The signals items and menus sent since the host started, oldest first.
  std::vector<SniSignal> signals() const;
  // Signal number `from` or later whose member is `member`, waiting up to `timeout`.
  [[nodiscard]] Result<SniSignal> wait_for_signal(std::string_view member, size_t from, Millis timeout = Millis(10000));
  // Calls `method` of `interface` at `path` of `service`; `args` is consumed when floating.
  [[nodiscard]] Result<Variant> call(const std::string& service, const char* path, const char* interface,
                                     const char* method, GVariant* args);

  struct State;

 private:
  explicit SniHost(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv::e2e
