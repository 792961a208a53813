#include "platform/webshell/bridge_protocol.h"

#include <array>

namespace qv::webshell::bridge {

namespace {

// An upper bound of the length of `value` as the serializer below writes it, so that the event
// script is allocated once.
size_t dumped_length_bound(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      size_t n = s.size() + 2;
      for (unsigned char c : s) {
        if (c == '"' || c == '\\')
          n += 1;
        else if (c < 0x20)
          n += 5;
        else if (c >= 0x80)
          n += 2;  // an invalid byte becomes U+FFFD (three bytes)
      }
      return n;
    }
    case Json::value_t::object: {
      size_t n = 2;
      for (const auto& [k, v] : value.items()) n += dumped_length_bound(Json(k)) + 2 + dumped_length_bound(v);
      return n;
    }
    case Json::value_t::array: {
      size_t n = 2;
      for (const auto& v : value) n += dumped_length_bound(v) + 1;
      return n;
    }
    case Json::value_t::binary: return 64 + value.get_binary().size() * 4;
    default: return 32;  // numbers, booleans, null
  }
}

void library_dump_into(const Json& value, std::string& out) {
  nlohmann::detail::serializer<Json> s(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                       nlohmann::detail::error_handler_t::replace);
  s.dump(value, false, false, 0);
}

// Whether the JSON writer copies `text` unchanged between its quotes: printable ASCII (and DEL)
// without quote or backslash.
bool plain_text(std::string_view text) {
  unsigned char bad = 0;
  for (unsigned char c : text) bad |= static_cast<unsigned char>((c < 0x20) | (c >= 0x80) | (c == '"') | (c == '\\'));
  return bad == 0;
}

void dump_string_into(std::string_view text, std::string& out) {
  if (!plain_text(text)) {
    library_dump_into(Json(std::string(text)), out);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// Writes `value` exactly as the library's compact dump does (invalid UTF-8 replaced), but copies
// plain texts in one piece: a capture frame's base64 text is most of an event, and the library
// writes it one character at a time.
void dump_into(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::string: dump_string_into(value.get_ref<const std::string&>(), out); return;
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        dump_string_into(key, out);
        out += ':';
        dump_into(member, out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        dump_into(element, out);
      }
      out += ']';
      return;
    }
    default: library_dump_into(value, out);
  }
}

std::string dump_text(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

constexpr std::array<int8_t, 256> make_base64_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kBase64 = make_base64_table();

}  // namespace

Result<RawBody> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid base64 length"));
  RawBody out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0 || (v[j] = kBase64[static_cast<unsigned char>(c)]) < 0) {
        return std::unexpected(std::string("invalid base64 character"));
      }
    }
    const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

Result<IncomingMessage> parse_message(std::string_view text) {
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return std::unexpected(std::string("bridge message is not a JSON object"));
  }
  IncomingMessage out;
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) {
    return std::unexpected(std::string("bridge message has no callback id"));
  }
  out.callback_id = id->get<uint64_t>();
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected(std::string("bridge message has no command"));
  }
  out.command = cmd->get<std::string>();
  if (const auto key = message.find("key"); key != message.end() && key->is_string()) {
    out.key = key->get<std::string>();
  }
  const auto raw = message.find("raw");
  const auto args = message.find("args");
  if (raw != message.end()) {
    if (args != message.end()) return std::unexpected(std::string("bridge message has both args and raw"));
    if (!raw->is_string()) return std::unexpected(std::string("bridge message's raw body is not a string"));
    auto bytes = decode_base64(raw->get_ref<const std::string&>());
    if (!bytes) return std::unexpected("bridge message's raw body: " + bytes.error());
    out.body = std::move(*bytes);
  } else if (args != message.end()) {
    out.body = std::move(*args);
  } else {
    out.body = Json::object();
  }
  return out;
}

Answer answer_of(const Result<std::string>& answer) {
  if (answer && Json::accept(*answer)) return {true, *answer};
  return {false, answer ? std::string("the command's answer is not valid JSON") : answer.error()};
}

std::string event_item(std::string_view name, const Json& payload) {
  const std::string quoted_name = dump_text(name);
  std::string item;
  item.reserve(quoted_name.size() + dumped_length_bound(payload) + 3);
  item += '[';
  item += quoted_name;
  item += ',';
  dump_into(payload, item);
  item += ']';
  return item;
}

}  // namespace qv::webshell::bridge
