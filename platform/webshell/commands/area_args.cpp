/*
 * Reads the named arguments of the shell areas' calls out of the call's JSON object. Each reader
 * turns a missing or mistyped member into the same "command <name>: argument ..." text through
 * wrong(). Every lookup goes through find, which sees only args_of's object, so a raw or
 * non-object body reads as having no members; only bytes_arg takes the raw body itself.
 * target_label and resource_arg add the context's checks, and answer turns a Result into one
 * resolve or reject.
 */
#include "platform/webshell/commands/area_args.h"

namespace qv::webshell::commands {

namespace {

std::string wrong(const PageInvocation& call, std::string_view key, std::string_view wanted) {
  return "command " + call.command() + ": argument \"" + std::string(key) + "\" must be " + std::string(wanted);
}

const Json* find(const PageInvocation& call, std::string_view key) {
  const Json& args = args_of(call);
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

const Json& args_of(const PageInvocation& call) {
  // The static object keeps the returned reference valid for any body that is not a JSON object (a
  // raw body, an array, a number).
  static const Json kEmpty = Json::object();
  const Json* json = std::get_if<Json>(&call.body());
  return json && json->is_object() ? *json : kEmpty;
}

Result<std::string> string_arg(const PageInvocation& call, std::string_view key) {
  const Json* v = find(call, key);
  if (!v || !v->is_string()) return std::unexpected(wrong(call, key, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const PageInvocation& call, std::string_view key) {
  const Json* v = find(call, key);
  // Absent and null both give an empty optional; only a member of another type is refused.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(wrong(call, key, "a string or null"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<uint64_t> id_arg(const PageInvocation& call, std::string_view key) {
  const Json* v = find(call, key);
  // An integer may be held as either JSON integer kind; the signed one passes only from 0 up, so 7
  // is read either way while -1 is refused.
  if (v && v->is_number_unsigned()) return v->get<uint64_t>();
  if (v && v->is_number_integer() && v->get<int64_t>() >= 0) return uint64_t(v->get<int64_t>());
  return std::unexpected(wrong(call, key, "a non-negative integer"));
}

Result<double> number_arg(const PageInvocation& call, std::string_view key) {
  const Json* v = find(call, key);
  if (!v || !v->is_number()) return std::unexpected(wrong(call, key, "a number"));
  return v->get<double>();
}

Result<bool> bool_arg(const PageInvocation& call, std::string_view key) {
  const Json* v = find(call, key);
  if (!v || !v->is_boolean()) return std::unexpected(wrong(call, key, "a boolean"));
  return v->get<bool>();
}

bool has_arg(const PageInvocation& call, std::string_view key) {
  const Json* v = find(call, key);
  return v && !v->is_null();
}

Result<std::vector<uint8_t>> bytes_arg(const PageInvocation& call, std::string_view key) {
  // A raw body wins over any member: its bytes are returned whole, and `key` is not looked at.
  if (const auto* raw = std::get_if<RawBody>(&call.body())) return *raw;
  const Json* v = find(call, key);
  if (!v || !v->is_array()) return std::unexpected(wrong(call, key, "an array of bytes"));
  std::vector<uint8_t> out;
  out.reserve(v->size());
  for (const Json& b : *v) {
    // Each element must be an integer from 0 to 255: [0, 255] gives two bytes, while one 256 or -1
    // refuses the whole array.
    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) {
      return std::unexpected(wrong(call, key, "an array of bytes"));
    }
    out.push_back(uint8_t(b.get<int64_t>()));
  }
  return out;
}

Result<std::optional<uint64_t>> optional_id_arg(const PageInvocation& call, std::string_view key) {
  // Absent or null gives none before id_arg runs, so only a present, non-null member can be
  // refused.
  if (!has_arg(call, key)) return std::optional<uint64_t>();
  auto id = id_arg(call, key);
  if (!id) return std::unexpected(id.error());
  return std::optional<uint64_t>(*id);
}

Result<std::string> target_label(const CommandContext& context, const PageInvocation& call, const std::string& own,
                                 std::string_view kind) {
  auto named = optional_string_arg(call, "label");
  if (!named) return std::unexpected(named.error());
  // With no label or a null one the caller's own window is the target; the existence check holds
  // for both.
  std::string label = named->value_or(own);
  if (!context.has_window(label)) return std::unexpected(label_not_found(kind, label));
  return label;
}

Result<PageObject> resource_arg(CommandContext& context, const PageInvocation& call, std::string_view key,
                                ResourceKind kind) {
  auto rid = id_arg(call, key);
  if (!rid) return std::unexpected(rid.error());
  // The table is given the calling web view's label and the kind along with the id, and its
  // refusal is passed on as it is.
  return context.page_objects().table().find(*rid, call.webview_label(), kind);
}

void answer(PageInvocation& call, const Result<>& result) {
  // Result<> carries no value, so success answers with JSON null.
  if (result) {
    call.resolve(nullptr);
  } else {
    call.reject(result.error());
  }
}

}  // namespace qv::webshell::commands
