// The notification popup in the primary monitor's bottom-right corner, and the page commands
// that show, read and hide it or answer the pages' notification-permission questions.
#pragma once

#include "platform/webshell/shell.h"
#include "src/attention/notification_state.h"

#include <expected>
#include <optional>
#include <string>

namespace qv::attention {

inline constexpr std::string_view kPopupLabel = "notification-popup";
inline constexpr std::string_view kNotificationEvent = "desktop-notification";

// The popup as it is made when its page has closed it.
webshell::WindowOptions notification_popup_options(std::string url);

// Moves `window` to the primary monitor's corner place (physical pixels: right edge - 376,
// bottom edge - 164). Does nothing without a monitor; errors are dropped.
void popup_corner_position(const webshell::Window& window);

// Stores the payload, brings up the popup (making it anew when its page closed it) and
// broadcasts "desktop-notification". Answers "custom:notification-popup" or an error text.
[[nodiscard]] std::expected<std::string, std::string> notify_message(const webshell::ShellHandle& shell,
                                                                     std::string title, std::string body,
                                                                     std::optional<std::string> chat_id,
                                                                     std::optional<std::string> icon_url,
                                                                     DesktopNotificationState& state);

std::optional<NotificationPayload> desktop_notification_current(const DesktopNotificationState& state);

void desktop_notification_hide(const webshell::ShellHandle& shell);

// Always "granted": the service's pages may notify without asking the user.
std::string notification_permission_state(const webshell::ShellHandle& shell);

// The answer of request_notification_permission: always true, nothing is asked.
bool request_notification_permission(const webshell::ShellHandle& shell);

}  // namespace qv::attention
