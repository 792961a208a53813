/*
 * Converts a notification payload to JSON and keeps the latest one behind a mutex, so one thread
 * can store it while another copies it.
 */
#include "src/attention/notification_state.h"

namespace qv::attention {

webshell::Json notification_payload_to_json(const NotificationPayload& payload) {
  webshell::Json json = webshell::Json::object();
  json["title"] = payload.title;
  json["body"] = payload.body;
  json["chatId"] = payload.chatId ? webshell::Json(*payload.chatId) : webshell::Json(nullptr);
  json["iconUrl"] = payload.iconUrl ? webshell::Json(*payload.iconUrl) : webshell::Json(nullptr);
  return json;
}

void DesktopNotificationState::store(NotificationPayload payload) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier payload, and nothing keeps a history.
  current_ = std::move(payload);
}

std::optional<NotificationPayload> DesktopNotificationState::current() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller holds no reference into the guarded field.
  return current_;
}

}  // namespace qv::attention
