// The current notification, shared between the page commands that show and read it.
#pragma once

#include "platform/webshell/shell.h"

#include <mutex>
#include <optional>
#include <string>

namespace qv::attention {

struct NotificationPayload {
  std::string title;
  std::string body;
  std::optional<std::string> chatId;
  std::optional<std::string> iconUrl;
  bool operator==(const NotificationPayload&) const = default;
};

// Members in the order title, body, chatId, iconUrl; an absent text is null.
webshell::Json notification_payload_to_json(const NotificationPayload& payload);

// Shell-managed: the latest notification, kept until the process ends. The lock is held only
// to store or copy the payload, never across a window operation or an emit.
class DesktopNotificationState {
 public:
  void store(NotificationPayload payload);
  std::optional<NotificationPayload> current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<NotificationPayload> current_;
};

}  // namespace qv::attention
