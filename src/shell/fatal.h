// The end of the process after a fatal start-up or setup failure.
#pragma once

#include <string_view>

namespace qv::shell {

inline constexpr int kFatalExitCode = 101;

// Writes "thread 'main' failed: <message>" and a line break to the error stream and ends the
// process at once with exit code 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace qv::shell
