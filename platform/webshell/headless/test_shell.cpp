#include "platform/webshell/headless/test_shell.h"

#include "platform/webshell/page_objects.h"

namespace qv::webshell::headless {

namespace {

std::unique_ptr<HeadlessBackend> make_backend(HeadlessBackend*& raw) {
  auto backend = std::make_unique<HeadlessBackend>();
  raw = backend.get();
  return backend;
}

}  // namespace

ShellContext TestShell::default_context() {
  ShellContext context;
  context.product_name = "Quorvella";
  context.identifier = "org.quorvella.test";
  context.version = "0.5.5";
  context.admit = [](const AdmissionQuery&) -> Result<std::any> { return std::any(); };
  return context;
}

TestShell::TestShell() : TestShell(default_context()) {}

TestShell::TestShell(ShellContext context)
    : backend_(nullptr), core_(make_backend(backend_)), builder_(core_.builder()), context_(std::move(context)) {}

TestShell::~TestShell() {
  // Tasks still running may wait for the main thread: what they posted is dropped and what
  // they post from here on is refused, so none of them waits for ever while the pool ends.
  backend_->end_loop();
  core_.shutdown();
}

Result<ShellHandle> TestShell::start() {
  auto started = std::move(builder_).start(context_);
  if (started) shell_ = *started;
  return started;
}

const std::string& TestShell::bridge_key() const { return core_.bridge_key(); }
const std::vector<std::string>& TestShell::page_scripts() const { return core_.page_scripts(); }
bool TestShell::page_listens(const std::string& label, const std::string& event) const {
  return core_.page_listens(label, event);
}
PageObjects& TestShell::page_objects() { return core_.page_objects(); }
void TestShell::set_loop_running(bool running) { core_.set_loop_running(running); }

std::shared_ptr<CallRecord> TestShell::invoke(const std::string& window_label, std::string command, InvokeBody body) {
  PageCallSpec spec;
  spec.window_label = window_label;
  spec.command = std::move(command);
  spec.body = std::move(body);
  return backend_->call(std::move(spec));
}

}  // namespace qv::webshell::headless
