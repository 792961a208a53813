/*
 * Finds files under tests/differential and runs a Node.js script over JSON test data.
 * differential_path roots the path at the QV_SOURCE_DIR environment variable when it is set, and
 * at the compiled default otherwise. run_oracle writes the input to a temporary file and spawns
 * node with the script and that file's path. It sends the child's stdout to a second temporary
 * file, then reads and parses it. Every failure adds a test failure and returns a null JSON value,
 * and both temporary files are removed before any error is reported.
 */
#include "tests/unit/platform/url/node_oracle.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qv::url::testing {

std::string differential_path(const std::string& name) {
  const char* src = std::getenv("QV_SOURCE_DIR");
  return std::string(src ? src : QV_SOURCE_DIR_DEFAULT) + "/tests/differential/" + name;
}

nlohmann::json run_oracle(const std::string& script, const nlohmann::json& input) {
  namespace fs = std::filesystem;
  // The script path is resolved first, so a missing script is reported before any temporary file
  // exists.
  const std::string script_path = differential_path(script);
  if (!fs::exists(script_path)) {
    ADD_FAILURE() << "oracle script missing: " << script_path;
    return nullptr;
  }
  // Only pattern_oracle.js needs the urlpattern-polyfill package, so only that script is checked
  // for it.
  if (script == "pattern_oracle.js" && !fs::exists(differential_path("node_modules/urlpattern-polyfill"))) {
    ADD_FAILURE() << "tests/differential/node_modules is missing: run scripts/install-deps";
    return nullptr;
  }
  // mkstemp rewrites the trailing XXXXXX in place, so the templates must be writable arrays. After
  // the call they hold the real file names.
  char tmpl_in[] = "/tmp/qv-oracle-in-XXXXXX";
  char tmpl_out[] = "/tmp/qv-oracle-out-XXXXXX";
  const int fd_in = mkstemp(tmpl_in);
  const int fd_out = mkstemp(tmpl_out);
  if (fd_in < 0 || fd_out < 0) {
    ADD_FAILURE() << "cannot make temporary files";
    return nullptr;
  }
  // The input file is written again by name through ofstream, so this descriptor is not needed.
  close(fd_in);
  { std::ofstream(tmpl_in) << input.dump(); }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the output file; the parent keeps no pipe open to it.
  posix_spawn_file_actions_adddup2(&actions, fd_out, STDOUT_FILENO);
  std::string node = "node";
  // The argv holds node, the script and the input path. The JSON itself travels only in the file,
  // never on a command line.
  std::vector<char*> argv{node.data(), const_cast<char*>(script_path.c_str()), tmpl_in, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy is closed after spawning, since the child holds its own duplicate.
  close(fd_out);
  int status = 0;
  // The parent waits only when the spawn succeeded; otherwise there is no child and status stays
  // 0.
  if (rc == 0) waitpid(pid, &status, 0);
  std::stringstream out;
  // The output is read and both files are removed before the checks below, so no failure path
  // leaves them behind.
  out << std::ifstream(tmpl_out).rdbuf();
  fs::remove(tmpl_in);
  fs::remove(tmpl_out);
  if (rc != 0) {
    ADD_FAILURE() << "cannot run node (is Node.js installed?)";
    return nullptr;
  }
  // Both a signal death and a nonzero exit count as failure here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "node " << script << " failed with status " << status;
    return nullptr;
  }
  // nlohmann::json::parse throws if the script printed something other than JSON.
  return nlohmann::json::parse(out.str());
}

}  // namespace qv::url::testing
