// What the shell's own test harness (headless::TestShell) may look at of a core it makes: the
// program reaches the core only through shell.h's handles, and the core's header stays the core's.
#pragma once

#include "platform/webshell/shell.h"

#include <memory>
#include <string>
#include <vector>

namespace qv::webshell {

class Backend;
class PageObjects;

class CoreProbe {
 public:
  // Makes a core on `backend`.
  explicit CoreProbe(std::unique_ptr<Backend> backend);
  ~CoreProbe();
  CoreProbe(const CoreProbe&) = delete;
  CoreProbe& operator=(const CoreProbe&) = delete;

  // Builds the shell on this core.
  ShellBuilder builder() const;
  // The shell's teardown: ends its tasks and drops every handler it holds.
  void shutdown();

  const std::string& bridge_key() const;
  const std::vector<std::string>& page_scripts() const;
  bool page_listens(const std::string& label, const std::string& event) const;
  PageObjects& page_objects();
  // Marks the loop as running or gone (once it is gone, exit_app ends the process at once).
  void set_loop_running(bool running);

 private:
  std::shared_ptr<ShellCore> core_;
};

}  // namespace qv::webshell
