#include "src/shell/main_window.h"

namespace qv::shell {

using webshell::ButtonState;
using webshell::MouseButton;
using webshell::TrayIconEvent;
using webshell::WindowEvent;

void show_main_window(const webshell::ShellHandle& shell) {
  auto main = shell.find_window(kMainWindowLabel);
  if (!main) return;
  // Each step is tried whatever the one before returned.
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

void handle_menu_event(const webshell::ShellHandle& shell, const webshell::MenuEvent& event) {
  if (event.id == kMenuOpenId) {
    show_main_window(shell);
  } else if (event.id == kMenuQuitId) {
    shell.exit_app(0);
  }
}

void handle_tray_icon_event(const webshell::TrayIcon& tray, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
      event.button_state == ButtonState::Up) {
    show_main_window(tray.shell());
  }
}

void on_main_window_event(const webshell::Window& main, const WindowEvent& event) {
  if (event.kind() != WindowEvent::Kind::CloseRequested) return;
  // Cancelled first: should hiding fail, the window stays open rather than being lost.
  event.prevent_close();
  (void)main.hide();
}

}  // namespace qv::shell
