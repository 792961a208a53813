// A shell on the headless backend for unit tests.
//
//   qv::webshell::headless::TestShell t;            // context: admits every call
//   t.context().windows.push_back({"main", options});
//   t.builder().invoke_handler(handle_invoke).setup(setup_shell);
//   ASSERT_TRUE(t.start());
//   auto answer = t.invoke("main", "desktop_set_unread", {{"count", 3}});
//   EXPECT_EQ(answer->json(), nullptr);
//   t.pump();                                        // run what other threads posted
//   t.backend().window("main")->delivered_events;    // what the page received
//
// The test's thread is the shell's main thread. The destructor ends the shell's tasks and drops
// every handler it holds, so handlers that keep a ShellHandle leave nothing behind.
#pragma once

#include "platform/webshell/core_probe.h"
#include "platform/webshell/headless/headless_backend.h"
#include "platform/webshell/page_objects.h"

namespace qv::webshell::headless {

class TestShell {
 public:
  // The product "Quorvella", identifier "org.quorvella.test", version "0.5.5", no windows,
  // admission that admits everything (its grants: an empty std::any).
  static ShellContext default_context();

  TestShell();
  explicit TestShell(ShellContext context);
  ~TestShell();
  TestShell(const TestShell&) = delete;
  TestShell& operator=(const TestShell&) = delete;

  HeadlessBackend& backend() { return *backend_; }
  // Before start: what the shell will be built with.
  ShellContext& context() { return context_; }
  ShellBuilder& builder() { return builder_; }

  // ShellBuilder::start with the context; the error is the shell's (e.g. "Failed to setup app: ...").
  [[nodiscard]] Result<ShellHandle> start();
  // After a successful start.
  const ShellHandle& shell() const { return *shell_; }

  // What the shell keeps to itself, for tests to look at.
  const std::string& bridge_key() const;
  const std::vector<std::string>& page_scripts() const;
  bool page_listens(const std::string& label, const std::string& event) const;
  PageObjects& page_objects();
  // Marks the shell's loop as running or gone (the test's pump is its loop; once it is gone,
  // exit_app ends the process at once).
  void set_loop_running(bool running);

  // A page call from `window_label`'s page, with the right key and the window's own URL.
  std::shared_ptr<CallRecord> invoke(const std::string& window_label, std::string command,
                                     InvokeBody body = Json::object());
  size_t pump() { return backend_->pump(); }
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return backend_->pump_until(done, timeout);
  }

 private:
  HeadlessBackend* backend_;
  CoreProbe core_;  // kept to end it, also when start failed
  ShellBuilder builder_;
  ShellContext context_;
  std::optional<ShellHandle> shell_;
};

}  // namespace qv::webshell::headless
