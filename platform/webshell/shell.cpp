// The bridge's record of one admitted page command (shell.h).
#include "platform/webshell/shell.h"

namespace qv::webshell {

// The default answer of an invocation released unanswered: an error text, so the page's call
// rejects instead of waiting.
void ReplyChannel::abandoned() { reply(std::unexpected(std::string("the command was dropped without an answer"))); }

PageInvocation::PageInvocation(std::string command, InvokeBody body, ShellHandle shell, std::string window_label,
                               std::string webview_label, std::string page_url, std::shared_ptr<ReplyChannel> channel,
                               std::any grants, std::optional<JsonText> payload)
    : command_(std::move(command)),
      body_(std::move(body)),
      shell_(std::move(shell)),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      page_url_(std::move(page_url)),
      channel_(std::move(channel)),
      grants_(std::move(grants)),
      payload_(std::move(payload)) {}

// A moved-from invocation holds no channel, so only the one still owning an unanswered call
// reports it abandoned.
PageInvocation::~PageInvocation() {
  if (channel_) channel_->abandoned();
}

void PageInvocation::respond(Result<std::string> answer) {
  if (!channel_) return;
  // channel_ is emptied before reply runs, so answered() is already true and a second respond, or
  // the destructor, finds nothing to answer.
  auto channel = std::move(channel_);
  channel_.reset();
  channel->reply(std::move(answer));
}

}  // namespace qv::webshell
