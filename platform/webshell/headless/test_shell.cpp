#include "platform/webshell/headless/test_shell.h"

#include "platform/webshell/shell_core.h"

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
    : backend_(nullptr), builder_(make_backend(backend_)), context_(std::move(context)) {}

TestShell::~TestShell() {
  // Tasks still running may wait for the main thread: what they posted is dropped and what
  // they post from here on is refused, so none of them waits for ever while the pool ends.
  backend_->end_loop();
  if (core_) core_->shutdown();
}

Result<ShellHandle> TestShell::start() {
  core_ = builder_.core_for_tests();
  auto started = std::move(builder_).start(context_);
  if (started) shell_ = *started;
  return started;
}

std::shared_ptr<CallRecord> TestShell::invoke(const std::string& window_label, std::string command, InvokeBody body) {
  PageCallSpec spec;
  spec.window_label = window_label;
  spec.command = std::move(command);
  spec.body = std::move(body);
  return backend_->call(std::move(spec));
}

}  // namespace qv::webshell::headless
