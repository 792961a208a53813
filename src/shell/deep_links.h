// A second launch and deep links of the program's own scheme.
#pragma once

#include "platform/url/url.h"
#include "platform/webshell/shell.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

// "/" + host + path, then "?" + query when the link has one (empty included); the parts as the
// parser normalised them. Fragment, port and credentials are left out.
std::string deep_link_page_path(const url::Url& link);

// Called on the main thread once per hand-over: gives the deep-link component the argument list,
// then opens the first argument that begins with "quorvella://", or else shows the main window.
void on_second_instance(const webshell::ShellHandle& shell, std::vector<std::string> args,
                        std::string working_directory);

// The "deep-link://new-url" listener: opens every URL of the payload's array in order; a payload
// that is not an array of URL texts is ignored whole.
void on_deep_link_event(const webshell::ShellHandle& shell, const webshell::Event& event);

// Shows "main" and navigates it to the service origin's page for `link`. Never fails: a link that
// does not parse or has another scheme does nothing at all; later failures are dropped.
void open_deep_link(const webshell::ShellHandle& shell, std::string_view link);

}  // namespace qv::shell
