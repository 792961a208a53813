// The main window's life cycle: bringing it to the front, the tray icon and menu handlers,
// and close-to-tray.
#pragma once

#include "platform/webshell/shell.h"

namespace qv::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMenuOpenId = "open";
inline constexpr std::string_view kMenuQuitId = "quit";

// Finds "main", shows, restores and focuses it; every error is dropped. No "main": nothing.
void show_main_window(const webshell::ShellHandle& shell);

// "open" shows the main window, "quit" ends the program with 0; other ids do nothing.
void handle_menu_event(const webshell::ShellHandle& shell, const webshell::MenuEvent& event);

// A left-button release on the icon shows the main window; everything else is ignored.
void handle_tray_icon_event(const webshell::TrayIcon& tray, const webshell::TrayIconEvent& event);

// A close request of "main" is cancelled and the window hidden instead.
void on_main_window_event(const webshell::Window& main, const webshell::WindowEvent& event);

}  // namespace qv::shell
