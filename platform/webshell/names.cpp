/*
 * Checks the names pages give against the allowed character set, and words the refusal for a name
 * it does not take.
 */
#include "platform/webshell/names.h"

#include <cctype>

namespace qv::webshell {

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  // Each byte reaches std::isalnum as unsigned char, so a byte above 127 is never passed as a
  // negative value.
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

std::string invalid_name(std::string_view what, std::string_view name) {
  std::string text = "invalid ";
  text.append(what).append(" \"").append(name);
  return text + "\": only alphanumeric characters, `-`, `/`, `:` and `_` are allowed";
}

}  // namespace qv::webshell
