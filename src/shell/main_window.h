// The main window's life cycle: bringing it to the front, the tray icon and menu handlers,
// and close-to-tray.
#pragma once

#include "platform/webshell/shell.h"

namespace qv::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMenuOpenId = "open";
inline constexpr std::string_view kMenuQuitId = "quit";

// Sets the two local-storage keys once per web profile; the marker key guards it.
inline constexpr std::string_view kInitScript =
    R"js(try{if(!localStorage.getItem("qv-desktop-notifications-v2")){localStorage.setItem("qv-push-enabled","1");localStorage.setItem("qv-desktop-notifications-v2","1")}}catch(e){})js";

// What "main" gets once it exists: the web-view permission policy, the init script and
// close-to-tray (on_main_window_event). Failures are dropped.
void prepare_main_window(const webshell::Window& main);

// Finds "main", shows, restores and focuses it; every error is dropped. When "main" has gone
// (another program destroyed its window), it is made again from its configured definition and
// prepared as at start first; when that fails, nothing more happens.
void show_main_window(const webshell::ShellHandle& shell);

// "open" shows the main window, "quit" ends the program with 0; other ids do nothing.
void handle_menu_event(const webshell::ShellHandle& shell, const webshell::MenuEvent& event);

// A left-button release on the icon shows the main window; everything else is ignored.
void handle_tray_icon_event(const webshell::TrayIcon& tray, const webshell::TrayIconEvent& event);

// A close request of "main" is cancelled and the window hidden instead.
void on_main_window_event(const webshell::Window& main, const webshell::WindowEvent& event);

}  // namespace qv::shell
