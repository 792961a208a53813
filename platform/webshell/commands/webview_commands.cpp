/*
 * Answers the page's questions about web views, treating each window's single web view as sharing
 * the window's label. Position and size checks accept the calling web view or a named one, and the
 * size is the window's inner size.
 */
#include "platform/webshell/commands/webview_commands.h"

#include "platform/webshell/command_context.h"
#include "platform/webshell/commands/area_args.h"
#include "platform/webshell/commands/shell_json.h"

namespace qv::webshell::commands::webview {

void get_all_webviews(CommandContext& context, PageInvocation& call) {
  Json list = Json::array();
  for (const auto& label : context.window_labels()) {
    Json view = Json::object();
    view["label"] = label;
    // Both keys carry the same label because each window holds exactly one web view.
    view["windowLabel"] = label;
    list.push_back(std::move(view));
  }
  call.resolve(list);
}

// Each web view fills its window.
void webview_position(CommandContext& context, PageInvocation& call) {
  auto label = target_label(context, call, call.webview_label(), "webview");
  if (!label) return call.reject(label.error());
  // The label is still checked so that an unknown one is rejected, even though the answer is 0,0
  // for every valid label.
  call.resolve(position_json({0, 0}));
}

void webview_size(CommandContext& context, PageInvocation& call) {
  auto label = target_label(context, call, call.webview_label(), "webview");
  if (!label) return call.reject(label.error());
  answer(call, context.inner_size(*label), size_json);
}

}  // namespace qv::webshell::commands::webview
