/*
 * Shows the latest notification in a borderless popup at the primary monitor's bottom-right
 * corner. notify_message stores the payload, reuses or creates the popup, places it and then
 * broadcasts the payload, while the permission answers are fixed.
 */
#include "src/attention/notification_popup.h"

#include "platform/components/notification.h"
#include "src/attention/popup_window.h"
#include "src/shell/permission_policy.h"

namespace qv::attention {

namespace {

constexpr int32_t kCornerRight = 376;
constexpr int32_t kCornerBottom = 164;

// The answers are fixed; looking the component up only confirms it was registered at start.
std::shared_ptr<components::NotificationState> notification_component_state(const webshell::ShellHandle& shell) {
  return shell.get_state<components::NotificationState>();
}

void attach_policy(const webshell::Window& window) {
  (void)window.with_native_webview([](webshell::NativeWebView& view) { shell::attach_permission_handler(view); });
}

}  // namespace

webshell::WindowOptions notification_popup_options(std::string url) {
  // 360 by 96 logical pixels, created hidden and unfocused, then shown by notify_message.
  webshell::WindowOptions options = popup_window_options(std::move(url), {360, 96}, false);
  // As the configured popup: it never takes the keyboard from the window the user works in.
  options.no_activate = true;
  return options;
}

void popup_corner_position(const webshell::Window& window) {
  auto monitor = window.primary_monitor();
  // A failed lookup and an absent primary monitor are handled the same way, and the window stays
  // where it is.
  if (!monitor || !monitor->has_value()) return;
  const webshell::Monitor& m = **monitor;
  // Signed 32-bit arithmetic, as the monitor rectangle is reported.
  const int32_t x = static_cast<int32_t>(static_cast<uint32_t>(m.position.x) + m.size.width - kCornerRight);
  const int32_t y = static_cast<int32_t>(static_cast<uint32_t>(m.position.y) + m.size.height - kCornerBottom);
  (void)window.set_position({x, y});
}

std::expected<std::string, std::string> notify_message(const webshell::ShellHandle& shell, std::string title,
                                                       std::string body, std::optional<std::string> chat_id,
                                                       std::optional<std::string> icon_url,
                                                       DesktopNotificationState& state) {
  NotificationPayload payload{std::move(title), std::move(body), std::move(chat_id), std::move(icon_url)};
  // Stored before any window step, so an error later still leaves this payload for
  // desktop_notification_current.
  state.store(payload);

  if (auto popup = shell.find_window(kPopupLabel)) {
    popup_corner_position(*popup);
    (void)popup->set_always_on_top(true);
    (void)popup->show();
  } else {
    auto url = service_page_address("/desktop-notification");
    // An origin and path that do not parse as a URL fail before any window is made.
    if (!url) return std::unexpected(url.error());
    auto created = shell.create_window(std::string(kPopupLabel), notification_popup_options(std::move(*url)));
    if (!created) return std::unexpected(created.error());
    // The permission handler is attached before the popup is shown.
    attach_policy(*created);
    popup_corner_position(*created);
    (void)created->show();
  }

  // Emitted only after the popup is showing, to every window, so a page that missed it can still
  // read the stored payload.
  if (auto emitted = shell.emit_event(kNotificationEvent, notification_payload_to_json(payload)); !emitted) {
    return std::unexpected(emitted.error());
  }
  return "custom:" + std::string(kPopupLabel);
}

std::optional<NotificationPayload> desktop_notification_current(const DesktopNotificationState& state) {
  return state.current();
}

void desktop_notification_hide(const webshell::ShellHandle& shell) {
  if (auto popup = shell.find_window(kPopupLabel)) (void)popup->hide();
}

std::string notification_permission_state(const webshell::ShellHandle& shell) {
  (void)notification_component_state(shell);
  return "granted";
}

bool request_notification_permission(const webshell::ShellHandle& shell) {
  (void)notification_component_state(shell);
  return true;
}

}  // namespace qv::attention
