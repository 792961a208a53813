#include "src/shell/main_window.h"

#include "src/shell/permission_policy.h"

namespace qv::shell {

using webshell::ButtonState;
using webshell::MouseButton;
using webshell::TrayIconEvent;
using webshell::WindowEvent;

namespace {

// "main" as configured, made again after its window went; none when that cannot be done.
std::optional<webshell::Window> remake_main_window(const webshell::ShellHandle& shell) {
  auto options = shell.configured_window(kMainWindowLabel);
  if (!options) return std::nullopt;
  auto made = shell.create_window(std::string(kMainWindowLabel), *options);
  if (!made) return std::nullopt;
  prepare_main_window(*made);
  return *made;
}

}  // namespace

void prepare_main_window(const webshell::Window& main) {
  (void)main.with_native_webview(attach_permission_handler);
  (void)main.eval_script(kInitScript);
  main.watch_window_events([main](const WindowEvent& event) { on_main_window_event(main, event); });
}

void show_main_window(const webshell::ShellHandle& shell) {
  auto main = shell.find_window(kMainWindowLabel);
  if (!main) main = remake_main_window(shell);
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
