/*
 * Keeps one ShellCore, made on the given backend and held by shared pointer, and forwards each
 * call to it. builder() passes that same pointer to a ShellBuilder, so the shell it builds and
 * this probe look at one core, and shutdown() tears that core down for both.
 */
#include "platform/webshell/core_probe.h"

#include "platform/webshell/shell_core.h"

namespace qv::webshell {

CoreProbe::CoreProbe(std::unique_ptr<Backend> backend) : core_(std::make_shared<ShellCore>(std::move(backend))) {}

CoreProbe::~CoreProbe() = default;

ShellBuilder CoreProbe::builder() const { return ShellBuilder(core_); }
void CoreProbe::shutdown() { core_->shutdown(); }

const std::string& CoreProbe::bridge_key() const { return core_->bridge_key(); }
const std::vector<std::string>& CoreProbe::page_scripts() const { return core_->page_scripts(); }
bool CoreProbe::page_listens(const std::string& label, const std::string& event) const {
  return core_->page_listens(label, event);
}
PageObjects& CoreProbe::page_objects() { return core_->page_objects(); }
void CoreProbe::set_loop_running(bool running) { core_->set_loop_running(running); }

}  // namespace qv::webshell
