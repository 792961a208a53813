// The JSON forms of the shell's records in command answers.
#pragma once

#include "platform/webshell/shell.h"

namespace qv::webshell::commands {

Json position_json(const PhysicalPosition& p);  // {"x", "y"}
Json size_json(const PhysicalSize& s);          // {"width", "height"}
Json monitor_json(const Monitor& m);            // {"name", "position", "size", "scaleFactor"}
Json optional_monitor_json(const std::optional<Monitor>& m);
Json theme_json(Theme theme);  // "light" or "dark"
// {"id", "kind", "button", "buttonState", "position", "rect": {"position", "size"}}
Json tray_event_json(const TrayIconEvent& e);

}  // namespace qv::webshell::commands
