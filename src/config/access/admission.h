#pragma once
// Admission of one page command against the allowed-commands map.

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/config/access/grants.h"

namespace qv::config {

// How the shell serves its own content: a page is local when its scheme is the shell's own
// `app_scheme` and its host is `app_host` ("qvapp://localhost/..."), and only then. An http(s)
// URL is remote whatever its host: the web engine resolves every "*.localhost" name to the
// loopback interface, where any local process may answer.
struct PageClassing {
  std::string app_scheme;
  std::string app_host;
};

// Whether a parsed page URL is local under `classing`.
bool is_local_page(const PageClassing& classing, const qv::url::Url& page);

// The grants of `key` that admit the call, in map order; the refusal text when none does
// (a page URL that does not parse is remote and matches no pattern).
[[nodiscard]] std::expected<std::vector<const CommandGrant*>, std::string> resolve_grants(
    const AllowedCommands& allowed, const PageClassing& classing, std::string_view key, std::string_view window_label,
    std::string_view webview_label, std::string_view page_url);

// Whether the shell's failure page may make a call. It drives its own window and nothing more,
// whatever local content may call: the commands the shell's table lets it call, with a `label`
// argument, when the call has one (`arguments`: none for a raw body), naming its own window.
bool failure_page_may_call(std::string_view key, std::string_view window_label,
                           const nlohmann::ordered_json* arguments);

}  // namespace qv::config
