// The program's own process and the tools it runs: its command line, its error stream, and a
// tool run quietly with a limit on how long it is waited for.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// This process's argument list as the kernel holds it (argv[0] first); empty when unreadable.
std::vector<std::string> own_command_line();

// Writes `text` to the error stream at once, unbuffered and without allocating, so it works where
// the allocator has failed or the process is about to end without clean-up.
void write_to_stderr(std::string_view text) noexcept;

// Runs `tool` (looked up on PATH, no shell) with `args`, its output and errors discarded, in a
// process group of its own, and waits for it at most `patience`: then the whole group is killed.
// Returns whether it started; its exit status is not looked at.
bool run_tool_quietly(const std::string& tool, const std::vector<std::string>& args,
                      std::chrono::milliseconds patience);

}  // namespace qv::platform
