#include "src/shell/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qv::shell {

void fatal(std::string_view message) {
  std::string report = "thread 'main' failed: " + std::string(message) + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
  (void)ignored;
  std::_Exit(kFatalExitCode);
}

}  // namespace qv::shell
