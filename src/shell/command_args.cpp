/*
 * Reads typed arguments from a page command's JSON body and builds the texts of rejections. Each
 * typed reader goes through read_command_arg, which finds the key, checks its JSON type against
 * the wanted kind and returns the matching ArgValue alternative. Error text is built in layers:
 * reject_text adds the key and command, and the reason names the value as describe_json_value
 * does. The encode functions give the JSON text of answers.
 */
#include "src/shell/command_args.h"

#include <charconv>

namespace qv::shell {

namespace {

using webshell::Json;
using webshell::PageInvocation;
using webshell::Result;

// The expected-kind word in reasons; the final return is reached only for a value outside the four
// enumerators.
std::string_view wanted_word(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText: return "a string";
    case ArgKind::Boolean: return "a boolean";
    case ArgKind::U32: return "u32";
  }
  return "";
}

// Shortest round-trip form, exponent without "+" or leading zeros: 2.5, 1e21, 1e-7.
std::string shortest_float(double value) {
  // 64 bytes hold any double's shortest form; on a conversion error the text falls back to "0".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc{}) return "0";
  std::string text(buf, end);
  auto e = text.find('e');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  bool negative = !exponent.empty() && exponent[0] == '-';
  // to_chars writes exponents like "1e+21" or "1e-07": the sign is dropped and restored only when
  // negative, and leading zeros are stripped, so "1e-07" becomes "1e-7" and an all-zero exponent
  // becomes "0".
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
  auto nonzero = exponent.find_first_not_of('0');
  exponent = nonzero == std::string::npos ? "0" : exponent.substr(nonzero);
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

std::string reject_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string invalid_type(const Json& value, ArgKind kind) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(wanted_word(kind));
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + shortest_float(value.get<double>()) + "`";
    case Json::value_t::string: {
      // Only quote and backslash are escaped; control characters pass through as they are.
      std::string out = "string \"";
      for (char c : value.get_ref<const std::string&>()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\"";
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Any other JSON type, such as binary, is named "bytes".
    default: return "bytes";
  }
}

Result<ArgValue> read_command_arg(const PageInvocation& call, std::string_view command, std::string_view key,
                                  ArgKind kind) {
  // A raw-bytes body has no keys, so every kind, the optional one included, is rejected.
  if (call.is_raw()) {
    return std::unexpected(reject_text(command, key,
                                       "command " + std::string(command) + " expected a value for key " +
                                           std::string(key) + " but the IPC call used a bytes payload"));
  }
  const Json& args = std::get<Json>(call.body());
  const Json* value = nullptr;
  // A body that is not an object is treated as if the key were missing.
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) value = &*it;
  }
  if (value == nullptr) {
    // Only OptionalText accepts an absent key, as an empty optional; it also accepts null below.
    if (kind == ArgKind::OptionalText) return ArgValue{std::optional<std::string>{}};
    return std::unexpected(
        reject_text(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  switch (kind) {
    case ArgKind::OptionalText:
      if (value->is_null()) return ArgValue{std::optional<std::string>{}};
      if (value->is_string()) return ArgValue{std::optional<std::string>{value->get<std::string>()}};
      break;
    case ArgKind::Text:
      if (value->is_string()) return ArgValue{value->get<std::string>()};
      break;
    case ArgKind::Boolean:
      if (value->is_boolean()) return ArgValue{value->get<bool>()};
      break;
    case ArgKind::U32:
      // Signed and unsigned JSON integers both pass when within 0..UINT32_MAX, while floats such
      // as 5.0 fall to the invalid-type error. An out-of-range integer is an invalid value: -1
      // gives "invalid value: integer `-1`, expected u32".
      if (value->is_number_unsigned() || value->is_number_integer()) {
        bool fits = value->is_number_unsigned() ? value->get<uint64_t>() <= UINT32_MAX
                                                : value->get<int64_t>() >= 0 && value->get<int64_t>() <= UINT32_MAX;
        // A signed value is known to be non-negative here, so reading it as uint64_t keeps its
        // value.
        if (fits) return ArgValue{static_cast<uint32_t>(value->get<uint64_t>())};
        return std::unexpected(reject_text(
            command, key,
            "invalid value: " + describe_json_value(*value) + ", expected " + std::string(wanted_word(kind))));
      }
      break;
  }
  // A type mismatch ends here, for example "invalid type: integer `3`, expected a string".
  return std::unexpected(reject_text(command, key, invalid_type(*value, kind)));
}

namespace {

template <class T>
[[nodiscard]] Result<T> read_as(const PageInvocation& call, std::string_view command, std::string_view key,
                                ArgKind kind) {
  auto value = read_command_arg(call, command, key, kind);
  // The error passes through unchanged; std::get cannot fail, since read_command_arg returns the
  // alternative its kind names.
  if (!value) return std::unexpected(std::move(value.error()));
  return std::get<T>(std::move(*value));
}

}  // namespace

Result<std::string> read_text_arg(const PageInvocation& call, std::string_view command, std::string_view key) {
  return read_as<std::string>(call, command, key, ArgKind::Text);
}

Result<std::optional<std::string>> read_optional_text_arg(const PageInvocation& call, std::string_view command,
                                                          std::string_view key) {
  return read_as<std::optional<std::string>>(call, command, key, ArgKind::OptionalText);
}

Result<bool> read_bool_arg(const PageInvocation& call, std::string_view command, std::string_view key) {
  return read_as<bool>(call, command, key, ArgKind::Boolean);
}

Result<uint32_t> read_u32_arg(const PageInvocation& call, std::string_view command, std::string_view key) {
  return read_as<uint32_t>(call, command, key, ArgKind::U32);
}

std::string encode_null() { return "null"; }

std::string encode_bool(bool value) { return value ? "true" : "false"; }

std::string encode_text(std::string_view text) {
  // The string is dumped compactly with non-ASCII text kept as it is, and invalid UTF-8 becomes
  // U+FFFD instead of throwing.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qv::shell
