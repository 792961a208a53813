// What the two popups (notification and tray) have in common: a service page in a small
// borderless, transparent window above the others, outside the taskbar.
#pragma once

#include "platform/webshell/shell.h"

#include <expected>
#include <string>
#include <string_view>

namespace qv::attention {

// The service origin followed by `path`, checked by the URL parser; an error is the parser's text.
[[nodiscard]] std::expected<std::string, std::string> service_page_address(std::string_view path);

// A popup's window: not resizable, no frame, transparent, always on top, no taskbar entry, no
// shadow; `shown` makes it visible and focused when created.
webshell::WindowOptions popup_window_options(std::string url, webshell::LogicalSize size, bool shown);

}  // namespace qv::attention
