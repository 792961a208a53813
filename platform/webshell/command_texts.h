// The texts with which the shell refuses a page's call: pages read them, so they are written
// here once for the shell and for the program's admission rules.
#pragma once

#include <string>
#include <string_view>

namespace qv::webshell {

// "Command <key> not allowed by ACL": admission refused the call's whole key.
inline std::string command_not_allowed(std::string_view key) {
  std::string text = "Command ";
  text.append(key).append(" not allowed by ACL");
  return text;
}

// "Command <name> not found": nothing serves an admitted call; `name` is the part after "|".
inline std::string command_not_found(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

}  // namespace qv::webshell
