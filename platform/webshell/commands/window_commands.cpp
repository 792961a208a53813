// "plugin:window|...": the window queries and the few actions pages may take on windows.
#include "platform/webshell/commands/command_areas.h"
#include "platform/webshell/commands/command_args.h"
#include "platform/webshell/commands/shell_json.h"
#include "platform/webshell/shell_core.h"

#include <unordered_map>

namespace qv::webshell::commands {

namespace {

const std::unordered_map<std::string_view, WindowQuery>& flag_queries() {
  static const std::unordered_map<std::string_view, WindowQuery> kQueries = {
      {"is_always_on_top", WindowQuery::IsAlwaysOnTop}, {"is_closable", WindowQuery::IsClosable},
      {"is_decorated", WindowQuery::IsDecorated},       {"is_enabled", WindowQuery::IsEnabled},
      {"is_focused", WindowQuery::IsFocused},           {"is_fullscreen", WindowQuery::IsFullscreen},
      {"is_maximizable", WindowQuery::IsMaximizable},   {"is_maximized", WindowQuery::IsMaximized},
      {"is_minimizable", WindowQuery::IsMinimizable},   {"is_minimized", WindowQuery::IsMinimized},
      {"is_resizable", WindowQuery::IsResizable},       {"is_visible", WindowQuery::IsVisible},
  };
  return kQueries;
}

// Queries that need no window.
bool run_desktop_query(ShellCore& core, std::string_view command, PageInvocation& call) {
  Backend& backend = core.backend();
  if (command == "available_monitors") {
    Json list = Json::array();
    for (const auto& m : backend.available_monitors()) list.push_back(monitor_json(m));
    call.resolve(list);
  } else if (command == "primary_monitor") {
    answer(call, backend.primary_monitor(), optional_monitor_json);
  } else if (command == "cursor_position") {
    answer(call, backend.cursor_position(), position_json);
  } else if (command == "monitor_from_point") {
    auto x = number_arg(call, "x");
    auto y = number_arg(call, "y");
    if (!x || !y) {
      call.reject(!x ? x.error() : y.error());
      return true;
    }
    Json found = nullptr;
    for (const auto& m : backend.available_monitors()) {
      if (*x >= m.position.x && *x < double(m.position.x) + m.size.width && *y >= m.position.y &&
          *y < double(m.position.y) + m.size.height) {
        found = monitor_json(m);
        break;
      }
    }
    call.resolve(found);
  } else if (command == "get_all_windows") {
    call.resolve(core.window_labels());
  } else if (command == "activity_name" || command == "scene_identifier") {
    call.resolve(nullptr);  // a desktop window has neither
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool run_window_command(ShellCore& core, std::string_view command, PageInvocation& call) {
  if (run_desktop_query(core, command, call)) return true;

  static constexpr std::string_view kWindowCommands[] = {
      "current_monitor", "inner_position", "inner_size",      "outer_position",
      "outer_size",      "scale_factor",   "theme",           "title",
      "close",           "minimize",       "toggle_maximize", "internal_toggle_maximize",
      "start_dragging"};
  const auto query = flag_queries().find(command);
  if (query == flag_queries().end() &&
      std::find(std::begin(kWindowCommands), std::end(kWindowCommands), command) == std::end(kWindowCommands)) {
    return false;
  }

  // The calling window unless the page names another.
  auto target = target_label(core, call, call.window_label(), "window");
  if (!target) {
    call.reject(target.error());
    return true;
  }
  const std::string& label = *target;
  Backend& backend = core.backend();
  const Window window(core.shared_from_this(), label);

  if (query != flag_queries().end()) {
    answer(call, backend.query(label, query->second), [](bool b) { return Json(b); });
  } else if (command == "current_monitor") {
    answer(call, backend.current_monitor(label), optional_monitor_json);
  } else if (command == "inner_position") {
    answer(call, backend.inner_position(label), position_json);
  } else if (command == "outer_position") {
    answer(call, backend.outer_position(label), position_json);
  } else if (command == "inner_size") {
    answer(call, backend.inner_size(label), size_json);
  } else if (command == "outer_size") {
    answer(call, backend.outer_size(label), size_json);
  } else if (command == "scale_factor") {
    answer(call, backend.scale_factor(label), [](double f) { return Json(f); });
  } else if (command == "theme") {
    answer(call, backend.theme(label), theme_json);
  } else if (command == "title") {
    answer(call, backend.title(label), [](const std::string& t) { return Json(t); });
  } else if (command == "close") {
    answer(call, window.close());
  } else if (command == "minimize") {
    answer(call, window.minimize());
  } else if (command == "toggle_maximize") {
    answer(call, window.toggle_maximize());
  } else if (command == "internal_toggle_maximize") {
    // The drag region's double click: only a window that may be resized and maximised changes.
    auto resizable = backend.query(label, WindowQuery::IsResizable);
    auto maximizable = backend.query(label, WindowQuery::IsMaximizable);
    if (!resizable || !maximizable) {
      call.reject(!resizable ? resizable.error() : maximizable.error());
    } else if (*resizable && *maximizable) {
      answer(call, window.toggle_maximize());
    } else {
      call.resolve(nullptr);
    }
  } else {  // start_dragging
    answer(call, window.start_dragging());
  }
  return true;
}

}  // namespace qv::webshell::commands
