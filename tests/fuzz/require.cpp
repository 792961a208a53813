// The fuzz entries' failed property: one line and an abort, which libFuzzer and the unit test
// both report as a finding.
#include "tests/fuzz/entries.h"

#include <cstdio>
#include <cstdlib>

namespace qv::fuzz {

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

}  // namespace qv::fuzz
