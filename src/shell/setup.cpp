#include "src/shell/setup.h"

#include "platform/components/autostart.h"
#include "platform/components/deep_link.h"
#include "platform/components/launcher_entry.h"
#include "platform/desktop/files/user_folders.h"
#include "platform/process/process.h"
#include "src/attention/notification_popup.h"
#include "src/ptt/ptt.h"
#include "src/shell/deep_links.h"
#include "src/shell/fatal.h"
#include "src/shell/main_window.h"
#include "src/shell/permission_policy.h"
#include "src/updates/updates.h"

#include <filesystem>

namespace qv::shell {

using webshell::Result;
using webshell::ShellHandle;

void notify_associations_changed() {
  auto data = desktop::data_home();
  if (!data) return;
  std::string applications = (*data / "applications").string();
  std::error_code ec;
  if (!std::filesystem::is_directory(applications, ec)) return;

  // Waited for, so it keeps its place before this start's scheme registration, but only so long:
  // a hung tool must not hold the start-up before the tray exists.
  (void)platform::run_tool_quietly("update-desktop-database", {applications}, kAssociationToolPatience);
}

namespace {

[[nodiscard]] Result<webshell::Menu> build_tray_menu(const ShellHandle& shell) {
  auto open = shell.create_menu_item({std::string(kMenuOpenId), std::string(kMenuOpenText), true, std::nullopt});
  if (!open) return std::unexpected(open.error());
  auto quit = shell.create_menu_item({std::string(kMenuQuitId), std::string(kMenuQuitText), true, std::nullopt});
  if (!quit) return std::unexpected(quit.error());
  return shell.create_menu("tray-menu", {*open, *quit});
}

}  // namespace

Result<> setup_shell(const ShellHandle& shell) {
  // 1. Before this start's own registration below.
  notify_associations_changed();

  // 2.
  ptt::start_push_to_talk(shell);

  // 3. and 4.
  if (auto deep_link = shell.get_state<components::DeepLink>()) {
    (void)deep_link->register_url_schemes();
    shell.listen_event(std::string(components::kDeepLinkEvent),
                       [shell](const webshell::Event& event) { on_deep_link_event(shell, event); });
  }

  // Beside the scheme handler, the same kind of entry: the launcher that docks match the windows
  // to (the windows' class is the identifier) and draw the unread badge on.
  (void)components::install_launcher_entry(
      {shell.identifier(), std::string(kLauncherName), shell.identifier(), shell.default_window_icon()});

  // 5.
  if (auto autostart = shell.get_state<components::Autostart>()) {
    auto enabled = autostart->is_enabled();
    if (!enabled || !*enabled) (void)autostart->enable();
  }

  // 6.
  auto menu = build_tray_menu(shell);
  if (!menu) return std::unexpected(menu.error());

  // 7.
  const auto& icon = shell.default_window_icon();
  if (!icon) fatal("desktop icon");
  webshell::TrayIconSpec tray;
  tray.icon = *icon;
  tray.tooltip = std::string(kTrayTooltip);
  tray.menu = *menu;
  tray.menu_on_left_click = false;
  tray.on_menu_event = handle_menu_event;
  tray.on_tray_icon_event = handle_tray_icon_event;
  if (auto made = shell.create_tray_icon(std::move(tray)); !made) return std::unexpected(made.error());

  // 8.
  if (auto popup = shell.find_window(attention::kPopupLabel)) {
    (void)popup->with_native_webview(attach_permission_handler);
    attention::popup_corner_position(*popup);
    (void)popup->hide();
  }

  // 9.
  if (auto main = shell.find_window(kMainWindowLabel)) prepare_main_window(*main);

  // A link the program was started with was announced while the shell was built, before anyone
  // listened and before "main" existed: open it now, so the click that started the program is
  // not lost.
  if (auto deep_link = shell.get_state<components::DeepLink>()) {
    if (auto link = deep_link->current()) open_deep_link(shell, *link);
  }

  // 10.
  updates::background_update_check(shell);
  return {};
}

}  // namespace qv::shell
