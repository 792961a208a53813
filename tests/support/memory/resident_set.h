// A process's resident set as the kernel reports it, and its peak made to start again from now:
// for tests that bound what a process holds while it takes in more than that.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace qv::testing {

// "VmRSS" (resident now) or "VmHWM" (the peak) of process `pid` ("self" when 0), in KiB; 0 when
// unreadable.
inline uint64_t resident_kib(std::string_view key, pid_t pid = 0) {
  std::ifstream status("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stoull(line.substr(key.size() + 1));
    }
  }
  return 0;
}

// Sets the peak ("VmHWM") back to what the process holds now (clear_refs 5). Whether it took:
// the peak is then no more than `slack_kib` above the resident set.
inline bool reset_peak(pid_t pid = 0, uint64_t slack_kib = 1024) {
  std::ofstream("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/clear_refs") << "5";
  return resident_kib("VmHWM", pid) <= resident_kib("VmRSS", pid) + slack_kib;
}

}  // namespace qv::testing
