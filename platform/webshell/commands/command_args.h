// Reading the arguments of the shell's own commands: a JSON object (a raw body has no keys).
#pragma once

#include "platform/webshell/shell.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv::webshell {
class ShellCore;
}

namespace qv::webshell::commands {

// The call's JSON object, or an empty object for any other body.
const Json& args_of(const PageInvocation& call);

// "command <name>: argument \"<key>\" must be <wanted>" for a missing or mistyped argument.
Result<std::string> string_arg(const PageInvocation& call, std::string_view key);
Result<std::optional<std::string>> optional_string_arg(const PageInvocation& call, std::string_view key);
Result<uint64_t> id_arg(const PageInvocation& call, std::string_view key);
Result<double> number_arg(const PageInvocation& call, std::string_view key);

// The window a command acts on: the "label" argument, else `own` (the caller's). An error text
// names a mistyped label or a window that does not exist ("<kind> \"<label>\" not found").
Result<std::string> target_label(const ShellCore& core, const PageInvocation& call, const std::string& own,
                                 std::string_view kind);

// Answers with null or the error.
void answer(PageInvocation& call, const Result<>& result);
// Answers with the value's JSON or the error.
template <class T, class ToJson>
void answer(PageInvocation& call, const Result<T>& result, ToJson&& to_json) {
  if (result) {
    call.resolve(to_json(*result));
  } else {
    call.reject(result.error());
  }
}

}  // namespace qv::webshell::commands
