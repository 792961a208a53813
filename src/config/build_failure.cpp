/*
 * Writes the failure report for a failed context-build step to the error stream, then throws
 * ContextBuildAborted so the build unwinds. The thread named in the report is per-thread state.
 */
#include "src/config/build_failure.h"

#include <cstdio>

namespace qv::config {
namespace {
// Per thread, so each report names its own thread; it stays "<unnamed>" until
// set_failure_thread_name runs on that thread.
thread_local std::string current_thread_name = "<unnamed>";
}

void set_failure_thread_name(std::string name) { current_thread_name = std::move(name); }

std::string failure_report(std::string_view thread_name, std::string_view message) {
  std::string report = "thread '";
  report += thread_name;
  report += "' panicked at ";
  report += kBuildFailureLocation;
  report += ":\n";
  report += message;
  report += '\n';
  return report;
}

void fail_build_step(std::string_view error) {
  const std::string report =
      failure_report(current_thread_name, "called `Result::unwrap()` on an `Err` value: " + std::string(error));
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  throw ContextBuildAborted{};
}

}  // namespace qv::config
