/*
 * Init registers the component itself as shell state; shared_from_this requires shared_ptr
 * ownership already.
 */
#include "platform/components/process.h"

namespace qv::components {

webshell::Result<> Process::init(const webshell::ShellHandle& shell, const webshell::Json* /*settings*/) {
  shell.manage_state<Process>(shared_from_this());
  return {};
}

}  // namespace qv::components
