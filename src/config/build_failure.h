#pragma once
// How a failed step of the context build ends the context-creation thread: the thread's failure
// report goes to the error stream, then the build unwinds (releasing what it made, newest first)
// and the thread ends in failure.

#include <string>
#include <string_view>

namespace qv::config {

// Thrown once the report is written; caught only where the thread ends.
struct ContextBuildAborted {};

// The source location every failed build step reports.
inline constexpr std::string_view kBuildFailureLocation = "src/lib:859:14";

// Names the calling thread in failure reports (the full name, not the kernel's 15-byte prefix).
void set_failure_thread_name(std::string name);

// "thread '<name>' panicked at src/lib:859:14:\n<message>\n"
std::string failure_report(std::string_view thread_name, std::string_view message);

// Writes the report for a failed step, whose error is `error`, and throws ContextBuildAborted.
[[noreturn]] void fail_build_step(std::string_view error);

}  // namespace qv::config
