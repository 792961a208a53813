// The bounds that keep an update server, hostile or faulty, from holding the program's memory,
// disk or time without end, read together in one place. Besides these, every transfer has the
// HTTP client's stall rule (platform/http: no byte for 30 s ends it).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qv::components {

// The most a release manifest may take: a longer body is no valid release (and cannot grow the
// program's memory without end).
inline constexpr size_t kMaxManifestBytes = 4 * 1024 * 1024;

// One check (every endpoint tried, each request's connection, answer and body) ends by then. The
// stall rule alone lets a server that trickles a byte now and then hold a check for weeks.
inline constexpr std::chrono::seconds kCheckDeadline{60};

// The largest release the program downloads: far above any release of it (tens of MiB), low
// enough that a server sending without end cannot fill the disk. The download itself has no
// deadline: a large release on a slow line is legitimate, and a download that moves no byte for
// the stall limit ends anyway.
inline constexpr uint64_t kMaxPackageBytes = uint64_t{512} * 1024 * 1024;

// The bounds a service applies: these constants, lowered only by tests.
struct UpdateLimits {
  std::chrono::seconds check_deadline = kCheckDeadline;
  uint64_t max_package_bytes = kMaxPackageBytes;
};

}  // namespace qv::components
