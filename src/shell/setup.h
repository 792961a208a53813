// The setup routine: wires the program into the desktop once the configured windows exist.
#pragma once

#include "platform/webshell/shell.h"
#include "src/shell/main_window.h"

#include <chrono>
#include <string_view>

namespace qv::shell {

inline constexpr std::string_view kTrayTooltip = "Quorvella";
// The name under the program's launcher in menus and docks.
inline constexpr std::string_view kLauncherName = "Quorvella";
inline constexpr std::string_view kMenuOpenText = "Открыть Quorvella";
inline constexpr std::string_view kMenuQuitText = "Закрыть приложение";

// Tells the desktop that URL-scheme associations may have changed: refreshes the user's
// desktop-entry database with update-desktop-database when its folder exists. The tool is run
// directly (no shell), waited for at most kAssociationToolPatience (then killed), and any
// failure is ignored.
inline constexpr std::chrono::seconds kAssociationToolPatience{3};
void notify_associations_changed();

// In order: association notice, push-to-talk, scheme registration, deep-link listener, start at
// login, tray menu and icon, the notification popup, the main window, the start-up update check.
// An error of the menu or the tray icon is returned; a missing default icon ends the process
// with "desktop icon" and 101; every other failure is dropped.
[[nodiscard]] webshell::Result<> setup_shell(const webshell::ShellHandle& shell);

}  // namespace qv::shell
