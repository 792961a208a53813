// Reading the arguments of the shell's command areas, with the areas' own refusals ("command <name>:
// argument ..."): a JSON object (a raw body has no keys). The program's own commands read theirs by
// another rule, with other texts (src/shell/command_args.h).
#pragma once

#include "platform/webshell/command_context.h"
#include "platform/webshell/page_objects.h"
#include "platform/webshell/shell.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv::webshell::commands {

// The call's JSON object, or an empty object for any other body.
const Json& args_of(const PageInvocation& call);

// "command <name>: argument \"<key>\" must be <wanted>" for a missing or mistyped argument.
[[nodiscard]] Result<std::string> string_arg(const PageInvocation& call, std::string_view key);
[[nodiscard]] Result<std::optional<std::string>> optional_string_arg(const PageInvocation& call, std::string_view key);
[[nodiscard]] Result<uint64_t> id_arg(const PageInvocation& call, std::string_view key);
[[nodiscard]] Result<double> number_arg(const PageInvocation& call, std::string_view key);
[[nodiscard]] Result<bool> bool_arg(const PageInvocation& call, std::string_view key);
// A member that may be absent (std::nullopt) or null (an engaged empty value is not possible here).
bool has_arg(const PageInvocation& call, std::string_view key);
// Bytes: the raw body when the page sent one, else the member as an array of numbers 0 to 255.
[[nodiscard]] Result<std::vector<uint8_t>> bytes_arg(const PageInvocation& call, std::string_view key);
// A resource id (a positive integer) that may be absent or null.
[[nodiscard]] Result<std::optional<uint64_t>> optional_id_arg(const PageInvocation& call, std::string_view key);

// The window a command acts on: the "label" argument, else `own` (the caller's). An error text
// names a mistyped label or a window that does not exist ("<kind> \"<label>\" not found").
[[nodiscard]] Result<std::string> target_label(const CommandContext& context, const PageInvocation& call,
                                               const std::string& own, std::string_view kind);

// The calling web view's object under the resource id in `key`, of `kind` (the table's refusals).
[[nodiscard]] Result<PageObject> resource_arg(CommandContext& context, const PageInvocation& call, std::string_view key,
                                              ResourceKind kind);
template <class T>
[[nodiscard]] Result<std::shared_ptr<T>> resource_of(CommandContext& context, const PageInvocation& call,
                                                     std::string_view key, ResourceKind kind) {
  auto object = resource_arg(context, call, key, kind);
  if (!object) return std::unexpected(object.error());
  return std::get<std::shared_ptr<T>>(*object);
}
// The same for a member that may be absent or null (then a null pointer).
template <class T>
[[nodiscard]] Result<std::shared_ptr<T>> optional_resource_of(CommandContext& context, const PageInvocation& call,
                                                              std::string_view key, ResourceKind kind) {
  if (!has_arg(call, key)) return std::shared_ptr<T>();
  return resource_of<T>(context, call, key, kind);
}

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
