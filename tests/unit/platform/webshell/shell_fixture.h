// Small helpers shared by the shell's unit tests.
#pragma once

#include "platform/webshell/headless/test_shell.h"
#include "platform/webshell/names.h"

#include <string>

namespace qv::webshell::testing {

inline constexpr const char* kChatUrl = "https://quorvella.ru/chat?desktop=1";

inline ConfiguredWindow configured(std::string label, std::string url = kChatUrl) {
  WindowOptions options;
  options.url = std::move(url);
  return {std::move(label), std::move(options)};
}

// The error text of a result, or "" for success.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : result.error();
}

// A call's answer as readable text: its JSON, "error: <text>" or "<unanswered>".
inline std::string answer_of(const std::shared_ptr<headless::CallRecord>& call) {
  auto answer = call->answer();
  if (!answer) return "<unanswered>";
  if (!*answer) return "error: " + answer->error();
  return **answer;
}

}  // namespace qv::webshell::testing
