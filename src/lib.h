// The program's start: puts the shell together, builds the application context and runs.
#pragma once

namespace qv {

// Does not return: the shell ends the process (0 after a quit, 101 after a fatal failure).
[[noreturn]] void run();

}  // namespace qv
