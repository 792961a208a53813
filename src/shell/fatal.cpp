/*
 * Writes the fatal message to the error stream, then ends the process through std::_Exit, running
 * no exit handlers.
 */
#include "src/shell/fatal.h"

#include "platform/process/process.h"

#include <cstdlib>
#include <string>

namespace qv::shell {

void fatal(std::string_view message) {
  platform::write_to_stderr("thread 'main' failed: " + std::string(message) + "\n");
  std::_Exit(kFatalExitCode);
}

}  // namespace qv::shell
