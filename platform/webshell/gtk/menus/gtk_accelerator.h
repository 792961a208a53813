// Menu accelerators in GTK's terms: the text pages and the program write ("CmdOrCtrl+Shift+Q",
// parse_accelerator of accelerator.h) as a GTK key and modifiers, which GTK menus show ("Shift+Ctrl+Q")
// and dbusmenu carries as a shortcut.
#pragma once

#include "platform/webshell/shell.h"

#include <gdk/gdk.h>

#include <string_view>
#include <utility>

namespace qv::webshell::gtk {

// An error beginning "invalid accelerator" for a text parse_accelerator refuses or a key GDK does
// not know.
[[nodiscard]] Result<std::pair<guint, GdkModifierType>> gtk_accelerator(std::string_view text);

}  // namespace qv::webshell::gtk
