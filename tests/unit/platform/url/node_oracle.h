#pragma once
// Runs one of the differential oracles (a Node.js script in tests/differential) on a JSON
// file and returns its JSON answer. Test data travels only through files, never a shell.

#include <nlohmann/json.hpp>

#include <string>

namespace qv::url::testing {

// Fails the calling test (with the reason) and returns null when node, the script or the
// installed packages are missing.
nlohmann::json run_oracle(const std::string& script, const nlohmann::json& input);
// The path of a file under tests/differential.
std::string differential_path(const std::string& name);

}  // namespace qv::url::testing
