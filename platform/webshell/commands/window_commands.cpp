/*
 * Handles the page's window commands: monitor and cursor queries that need no window, queries of
 * one window's state, and a few actions. Window-specific handlers go through on_target, which
 * picks the window the call names or else the calling one, and rejects the call when that choice
 * fails. The chosen label goes to one CommandContext query or action, and its Result is turned
 * into the answer with a converter from shell_json. The twelve is_* commands share answer_flag and
 * differ only in the WindowQuery they pass.
 */
#include "platform/webshell/commands/window_commands.h"

#include "platform/webshell/command_context.h"
#include "platform/webshell/commands/area_args.h"
#include "platform/webshell/commands/shell_json.h"

namespace qv::webshell::commands::window {

namespace {

// Runs `act` on the window the call names ("label"), else on the calling window.
template <class Act>
void on_target(CommandContext& context, PageInvocation& call, Act&& act) {
  // The calling window's label is the default, and "window" is the word used in the error for a
  // bad label.
  auto target = target_label(context, call, call.window_label(), "window");
  if (!target) return call.reject(target.error());
  act(*target);
}

void answer_flag(CommandContext& context, PageInvocation& call, WindowQuery query) {
  on_target(context, call, [&](const std::string& label) {
    // The lambda only turns the query's bool into JSON for the answer.
    answer(call, context.query(label, query), [](bool b) { return Json(b); });
  });
}

}  // namespace

void available_monitors(CommandContext& context, PageInvocation& call) {
  Json list = Json::array();
  // Monitors are listed in the order the context gives them, and none gives an empty array.
  for (const auto& m : context.available_monitors()) list.push_back(monitor_json(m));
  call.resolve(list);
}

void primary_monitor(CommandContext& context, PageInvocation& call) {
  answer(call, context.primary_monitor(), optional_monitor_json);
}

void cursor_position(CommandContext& context, PageInvocation& call) {
  answer(call, context.cursor_position(), position_json);
}

void monitor_from_point(CommandContext& context, PageInvocation& call) {
  auto x = number_arg(call, "x");
  auto y = number_arg(call, "y");
  // When both arguments are bad, the error for x is the one reported.
  if (!x || !y) return call.reject(!x ? x.error() : y.error());
  Json found = nullptr;
  for (const auto& m : context.available_monitors()) {
    // The rectangle is half-open: with a monitor at x 0 and width 1920, x 1919.5 is inside and x
    // 1920 is not.
    if (*x >= m.position.x && *x < double(m.position.x) + m.size.width && *y >= m.position.y &&
        *y < double(m.position.y) + m.size.height) {
      found = monitor_json(m);
      // On overlapping monitors the first one listed wins; a point on none of them leaves the
      // answer null.
      break;
    }
  }
  call.resolve(found);
}

// The labels are resolved as they are, with no per-window objects as in the monitor answers.
void get_all_windows(CommandContext& context, PageInvocation& call) { call.resolve(context.window_labels()); }

// A desktop window has neither.
void activity_name(CommandContext&, PageInvocation& call) { call.resolve(nullptr); }
// Like activity_name, it reads no arguments and always resolves null.
void scene_identifier(CommandContext&, PageInvocation& call) { call.resolve(nullptr); }

// The monitor is optional, so a window on no known monitor answers null.
void current_monitor(CommandContext& context, PageInvocation& call) {
  on_target(context, call,
            [&](const std::string& label) { answer(call, context.current_monitor(label), optional_monitor_json); });
}

void inner_position(CommandContext& context, PageInvocation& call) {
  on_target(context, call,
            [&](const std::string& label) { answer(call, context.inner_position(label), position_json); });
}

void outer_position(CommandContext& context, PageInvocation& call) {
  on_target(context, call,
            [&](const std::string& label) { answer(call, context.outer_position(label), position_json); });
}

void inner_size(CommandContext& context, PageInvocation& call) {
  on_target(context, call, [&](const std::string& label) { answer(call, context.inner_size(label), size_json); });
}

void outer_size(CommandContext& context, PageInvocation& call) {
  on_target(context, call, [&](const std::string& label) { answer(call, context.outer_size(label), size_json); });
}

// The factor is passed on as a JSON number with no rounding.
void scale_factor(CommandContext& context, PageInvocation& call) {
  on_target(context, call, [&](const std::string& label) {
    answer(call, context.scale_factor(label), [](double f) { return Json(f); });
  });
}

void theme(CommandContext& context, PageInvocation& call) {
  on_target(context, call, [&](const std::string& label) { answer(call, context.theme(label), theme_json); });
}

void title(CommandContext& context, PageInvocation& call) {
  on_target(context, call, [&](const std::string& label) {
    answer(call, context.title(label), [](const std::string& t) { return Json(t); });
  });
}

// Each of these twelve handlers differs only in the WindowQuery it passes to answer_flag.
void is_always_on_top(CommandContext& c, PageInvocation& call) { answer_flag(c, call, WindowQuery::IsAlwaysOnTop); }
void is_closable(CommandContext& c, PageInvocation& call) { answer_flag(c, call, WindowQuery::IsClosable); }
void is_decorated(CommandContext& c, PageInvocation& call) { answer_flag(c, call, WindowQuery::IsDecorated); }
void is_enabled(CommandContext& c, PageInvocation& call) { answer_flag(c, call, WindowQuery::IsEnabled); }
void is_focused(CommandContext& c, PageInvocation& call) { answer_flag(c, call, WindowQuery::IsFocused); }
void is_fullscreen(CommandContext& c, PageInvocation& call) { answer_flag(c, call, WindowQuery::IsFullscreen); }
void is_maximizable(CommandContext& c, PageInvocation& call) { answer_flag(c, call, WindowQuery::IsMaximizable); }
void is_maximized(CommandContext& c, PageInvocation& call) { answer_flag(c, call, WindowQuery::IsMaximized); }
void is_minimizable(CommandContext& c, PageInvocation& call) { answer_flag(c, call, WindowQuery::IsMinimizable); }
void is_minimized(CommandContext& c, PageInvocation& call) { answer_flag(c, call, WindowQuery::IsMinimized); }
void is_resizable(CommandContext& c, PageInvocation& call) { answer_flag(c, call, WindowQuery::IsResizable); }
void is_visible(CommandContext& c, PageInvocation& call) { answer_flag(c, call, WindowQuery::IsVisible); }

// Goes through request_close on the context rather than removing the window here.
void close(CommandContext& context, PageInvocation& call) {
  on_target(context, call, [&](const std::string& label) { answer(call, context.request_close(label)); });
}

void minimize(CommandContext& context, PageInvocation& call) {
  on_target(context, call, [&](const std::string& label) { answer(call, context.minimize(label)); });
}

void toggle_maximize(CommandContext& context, PageInvocation& call) {
  on_target(context, call, [&](const std::string& label) { answer(call, context.toggle_maximize(label)); });
}

// The drag region's double click: only a window that may be resized and maximised changes.
void internal_toggle_maximize(CommandContext& context, PageInvocation& call) {
  on_target(context, call, [&](const std::string& label) {
    // Both flags are queried before either is checked, so when both fail the resizable error is
    // the one reported.
    auto resizable = context.query(label, WindowQuery::IsResizable);
    auto maximizable = context.query(label, WindowQuery::IsMaximizable);
    if (!resizable || !maximizable) {
      call.reject(!resizable ? resizable.error() : maximizable.error());
    } else if (*resizable && *maximizable) {
      answer(call, context.toggle_maximize(label));
    } else {
      // A window that is fixed-size or not maximizable answers null without change, so the double
      // click is not treated as an error.
      call.resolve(nullptr);
    }
  });
}

// Passes the chosen label to the context's start_dragging; nothing is read from the call besides
// the target.
void start_dragging(CommandContext& context, PageInvocation& call) {
  on_target(context, call, [&](const std::string& label) { answer(call, context.start_dragging(label)); });
}

}  // namespace qv::webshell::commands::window
