// The names the shell gives out and takes from pages: window labels, event names and the ids of
// pages' tray icons, and the text that refuses a name it does not take.
#pragma once

#include <string>
#include <string_view>

namespace qv::webshell {

// Alphanumeric characters, '-', '/', ':' and '_', at least one.
bool valid_name(std::string_view name);

// "invalid <what> \"<name>\": only alphanumeric characters, `-`, `/`, `:` and `_` are allowed".
std::string invalid_name(std::string_view what, std::string_view name);
inline std::string invalid_event_name(std::string_view name) { return invalid_name("event name", name); }

}  // namespace qv::webshell
