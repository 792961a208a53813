// The shell's real backend: GTK 3 windows, WebKitGTK 4.1 web views, tray icons (StatusNotifierItem
// or XEmbed) and GTK menus, under X11.
//
// Threads: GLib, GDK and WebKitGTK start threads of their own (GDBus, the web engine's
// workers); nobody here ends them. The client never returns from main: ShellBuilder::run ends
// the process with _Exit once the loop is over, so no static destructor runs beside them.
#pragma once

#include "platform/webshell/backend.h"

#include <memory>

namespace qv::webshell::gtk {

struct BackendOptions {
  // Web views offer WebKit's fake microphone and camera: for tests of getUserMedia without
  // hardware, set only by test programs and test builds.
  bool mock_capture_devices = false;
};

std::unique_ptr<Backend> make_backend(BackendOptions options = {});

}  // namespace qv::webshell::gtk
