// Runs one failure path of the context build in a process of its own; the test checks how the
// process ends. Usage: config_failure_child <mode>
#include <sys/resource.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <string_view>

#include "src/config/context_thread.h"

namespace {

constexpr std::size_t kHuge = std::size_t{1} << 61;

// Leaves a little room above what the process maps now: an 8 MiB thread stack does not fit.
void limit_address_space() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (std::size_t{1} << 20);
  const rlimit rl{limit, limit};
  setrlimit(RLIMIT_AS, &rl);
}

// A static object whose destructor leaves a trace: the failure paths end the process without
// running static destructors, a normal end runs them.
struct StaticCleanUpTrace {
  ~StaticCleanUpTrace() {
    const char line[] = "static clean-up ran\n";
    (void)!::write(STDOUT_FILENO, line, sizeof line - 1);
  }
};
StaticCleanUpTrace clean_up_trace;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string_view mode = argv[1];
  static const char some_bytes[] = "0.5.5";
  qv::config::ContextLiterals literals;

  if (mode == "alloc-new") (void)::operator new(kHuge);
  if (mode == "alloc-new-array") {
    // Kept observable, so the allocation is not elided.
    volatile std::size_t n = kHuge;
    char* volatile block = new char[n];
    std::printf("%p\n", static_cast<void*>(block));
  }
  if (mode == "alloc-nothrow") (void)::operator new(kHuge, std::nothrow);
  if (mode == "alloc-aligned") (void)::operator new (kHuge, std::align_val_t{64});
  if (mode == "alloc-aligned-nothrow") (void)::operator new[](kHuge, std::align_val_t{64}, std::nothrow);

  if (mode == "main-url") literals.main_window_url = "chat?desktop=1";
  if (mode == "popup-url") literals.notification_popup_url = "https://exa mple.test/desktop-notification";
  if (mode == "version") literals.version = "0.5";
  if (mode == "glob") literals.window_globs = {"main", "notification*", "tray["};
  if (mode == "origin-pattern") literals.origin_pattern = "https://quorvella.test/(";
  // A text whose copy cannot be allocated: the build's first copy fails for want of memory.
  if (mode == "alloc-build") literals.version = std::string_view(some_bytes, kHuge);
  if (mode == "thread-start") limit_address_space();

  const qv::config::AppContext context = qv::config::create_app_context(literals);
  return context.config.app.windows.size() == 2 ? 0 : 3;
}
