// The tray popup: a small borderless window the pages open from the tray, and the way back
// from it to the main window.
#pragma once

#include "platform/webshell/shell.h"

namespace qv::attention {

inline constexpr std::string_view kTrayPopupLabel = "tray-popup";

webshell::WindowOptions tray_popup_options(std::string url);

// Replaces any tray popup with a new one (destroy, 40 ms pause, create). Answers true or an error text.
[[nodiscard]] webshell::Result<bool> desktop_tray_show(const webshell::ShellHandle& shell);

// Removes the tray popup and brings "main" to the front.
void desktop_show_main(const webshell::ShellHandle& shell);

}  // namespace qv::attention
