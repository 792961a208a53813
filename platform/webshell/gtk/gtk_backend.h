// The shell's real backend: GTK 3 windows, WebKitGTK 4.1 web views, a GtkStatusIcon tray icon
// and GTK menus, under X11.
//
// Threads: GLib, GDK and WebKitGTK start threads of their own (GDBus, the web engine's
// workers); nobody here ends them. The client never returns from main: ShellBuilder::run ends
// the process with _Exit once the loop is over, so no static destructor runs beside them.
//
// Environment it reads:
//   QUORVELLA_MOCK_CAPTURE_DEVICES=1  web views offer WebKit's fake microphone and camera
//                                     (for tests of getUserMedia without hardware).
#pragma once

#include "platform/webshell/backend.h"

#include <memory>

namespace qv::webshell::gtk {

std::unique_ptr<Backend> make_backend();

}  // namespace qv::webshell::gtk
