// The argument rule of the program's own page commands and the encodings of their answers (the
// shell's command areas read theirs by their own rule: platform/webshell/commands/area_args.h).
#pragma once

#include "platform/webshell/shell.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qv::shell {

enum class ArgKind { Text, OptionalText, Boolean, U32 };

// Text -> std::string, OptionalText -> std::optional<std::string>, Boolean -> bool, U32 -> uint32_t.
using ArgValue = std::variant<std::string, std::optional<std::string>, bool, uint32_t>;

// Reads one JSON key of a call's arguments by its kind. The error is the full rejection text:
// "invalid args `<key>` for command `<command>`: <reason>".
[[nodiscard]] webshell::Result<ArgValue> read_command_arg(const webshell::PageInvocation& call,
                                                          std::string_view command, std::string_view key, ArgKind kind);

// Typed forms of read_command_arg.
[[nodiscard]] webshell::Result<std::string> read_text_arg(const webshell::PageInvocation& call,
                                                          std::string_view command, std::string_view key);
[[nodiscard]] webshell::Result<std::optional<std::string>> read_optional_text_arg(const webshell::PageInvocation& call,
                                                                                  std::string_view command,
                                                                                  std::string_view key);
[[nodiscard]] webshell::Result<bool> read_bool_arg(const webshell::PageInvocation& call, std::string_view command,
                                                   std::string_view key);
[[nodiscard]] webshell::Result<uint32_t> read_u32_arg(const webshell::PageInvocation& call, std::string_view command,
                                                      std::string_view key);

// How a JSON value is named in an invalid-type or invalid-value reason ("integer `-1`", "map").
std::string describe_json_value(const webshell::Json& value);

// Answer encodings: "null", "true"/"false", a JSON string (invalid UTF-8 replaced).
std::string encode_null();
std::string encode_bool(bool value);
std::string encode_text(std::string_view text);

// Answers a call with a body's result: the encoded value, or a rejection with the body's error text.
template <class T, class Encode>
void answer_result(webshell::PageInvocation& call, const webshell::Result<T>& result, Encode encode) {
  if (result) {
    call.respond(encode(*result));
  } else {
    call.reject(result.error());
  }
}

// Answers a call with a body that gives no value: null, or a rejection with the body's error text.
inline void answer_unit(webshell::PageInvocation& call, const webshell::Result<>& result) {
  if (result) {
    call.respond(encode_null());
  } else {
    call.reject(result.error());
  }
}

}  // namespace qv::shell
