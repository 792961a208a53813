#include "src/attention/tray_popup.h"

#include "src/attention/popup_window.h"
#include "src/shell/main_window.h"
#include "src/shell/permission_policy.h"

#include <chrono>
#include <thread>

namespace qv::attention {

namespace {

// Lets the old popup's window go before the new one maps in its place.
constexpr auto kReplacePause = std::chrono::milliseconds(40);

bool destroy_tray_popup(const webshell::ShellHandle& shell) {
  auto popup = shell.find_window(kTrayPopupLabel);
  if (!popup) return false;
  (void)popup->destroy();
  return true;
}

}  // namespace

webshell::WindowOptions tray_popup_options(std::string url) {
  return popup_window_options(std::move(url), {300, 188}, true);
}

webshell::Result<bool> desktop_tray_show(const webshell::ShellHandle& shell) {
  if (destroy_tray_popup(shell)) std::this_thread::sleep_for(kReplacePause);

  auto url = service_page_address("/desktop-tray");
  if (!url) return std::unexpected(url.error());
  auto created = shell.create_window(std::string(kTrayPopupLabel), tray_popup_options(std::move(*url)));
  if (!created) return std::unexpected(created.error());
  (void)created->with_native_webview([](webshell::NativeWebView& view) { shell::attach_permission_handler(view); });
  return true;
}

void desktop_show_main(const webshell::ShellHandle& shell) {
  destroy_tray_popup(shell);
  shell::show_main_window(shell);
}

}  // namespace qv::attention
