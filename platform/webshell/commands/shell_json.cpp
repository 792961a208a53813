/*
 * Builds the JSON objects that command answers use for positions, sizes, monitors, themes and tray
 * icon events. Larger records are built from the smaller builders, so a monitor embeds
 * position_json and size_json output.
 */
#include "platform/webshell/commands/shell_json.h"

namespace qv::webshell::commands {

Json position_json(const PhysicalPosition& p) {
  Json j = Json::object();
  j["x"] = p.x;
  j["y"] = p.y;
  return j;
}

Json size_json(const PhysicalSize& s) {
  Json j = Json::object();
  j["width"] = s.width;
  j["height"] = s.height;
  return j;
}

Json monitor_json(const Monitor& m) {
  Json j = Json::object();
  j["name"] = m.name;
  j["position"] = position_json(m.position);
  j["size"] = size_json(m.size);
  j["scaleFactor"] = m.scale_factor;
  return j;
}

// A missing monitor becomes JSON null, not an empty object.
Json optional_monitor_json(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : Json(nullptr); }

// Any theme other than Dark maps to "light".
Json theme_json(Theme theme) { return theme == Theme::Dark ? "dark" : "light"; }

Json tray_event_json(const TrayIconEvent& e) {
  // Both arrays are indexed by the enum's integer value, so their order must match the order of
  // the kind and button enumerators.
  static constexpr const char* kKinds[] = {"click", "doubleClick", "enter", "move", "leave"};
  static constexpr const char* kButtons[] = {"left", "right", "middle"};
  Json j = Json::object();
  j["id"] = e.id;
  j["kind"] = kKinds[int(e.kind)];
  j["button"] = kButtons[int(e.button)];
  j["buttonState"] = e.button_state == ButtonState::Down ? "down" : "up";
  j["position"] = position_json(e.position);
  Json rect = Json::object();
  rect["position"] = position_json(e.rect.position);
  rect["size"] = size_json(e.rect.size);
  j["rect"] = std::move(rect);
  return j;
}

}  // namespace qv::webshell::commands
