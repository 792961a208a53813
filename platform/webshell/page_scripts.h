// The page API scripts, injected at document start into every page, in this order: the shell's
// own (window.quorvella), then those of the start-at-login, deep-link, notification,
// process-control and update components. The shell's script carries a placeholder for the
// bridge's per-run key, which the shell fills in (BackendHost::page_scripts).
#pragma once

#include <span>
#include <string_view>

namespace qv::webshell {

std::span<const std::string_view> page_api_scripts();

}  // namespace qv::webshell
