#include "platform/webshell/bridge_protocol.h"

#include "platform/base64/base64.h"
#include "platform/webshell/page_limits.h"

#include <simdjson.h>

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <set>
#include <unordered_map>
#include <utility>

namespace qv::webshell::bridge {

namespace {

namespace sj = simdjson::ondemand;

// ---------------------------------------------------------------------------------------
// Tokens: simdjson's first stage has checked the text's UTF-8, that strings are closed and hold no
// unescaped control character, and where each token starts; the rest of each token is checked here.

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view token) {
  while (!token.empty() && is_space(token.back())) token.remove_suffix(1);
  return token;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number(std::string_view t) {
  size_t i = 0;
  const size_t n = t.size();
  auto digits = [&] {
    const size_t from = i;
    while (i < n && is_digit(t[i])) ++i;
    return i > from;
  };
  if (i < n && t[i] == '-') ++i;
  if (i < n && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

bool hex4(std::string_view s, size_t at, unsigned& out) {
  if (at + 4 > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    const int v = is_digit(c)              ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
    if (v < 0) return false;
    out = out * 16 + unsigned(v);
  }
  return true;
}

// Whether the escapes of a string's content are valid, surrogates in pairs (as the JSON library
// and the page's parser of its Json values require).
bool valid_escapes(std::string_view s) {
  for (size_t i = s.find('\\'); i != std::string_view::npos; i = s.find('\\', i)) {
    if (i + 1 >= s.size()) return false;
    const char c = s[i + 1];
    if (c != 'u') {
      if (!std::strchr("\"\\/bfnrt", c) || c == '\0') return false;
      i += 2;
      continue;
    }
    unsigned code = 0;
    if (!hex4(s, i + 2, code)) return false;
    i += 6;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      unsigned low = 0;
      if (i + 1 >= s.size() || s[i] != '\\' || s[i + 1] != 'u' || !hex4(s, i + 2, low) || low < 0xDC00 || low > 0xDFFF)
        return false;
      i += 6;
    }
  }
  return true;
}

// A string token's content between its quotes, if the token is a whole string.
std::optional<std::string_view> string_content(std::string_view token) {
  token = trimmed(token);
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::nullopt;
  return token.substr(1, token.size() - 2);
}

// Numbers as the JSON library reads them: a non-negative integer that fits 64 bits unsigned, a
// negative one that fits signed, anything else a double; past a double's range the value is refused.
Result<Json> number_of(std::string_view t) {
  if (t.find_first_of(".eE") == std::string_view::npos) {
    if (t.front() == '-') {
      int64_t v = 0;
      if (std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc()) return Json(v);
    } else {
      uint64_t v = 0;
      if (std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc()) return Json(v);
    }
  }
  // strtod in the C locale (the program's may write decimals with a comma); the token is followed by
  // a character that ends the number, inside the text.
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  const double v = strtod_l(t.data(), nullptr, c_locale);
  if (!std::isfinite(v)) return std::unexpected("number overflow: " + std::string(t));
  return Json(v);
}

std::string error_text(simdjson::error_code error) { return simdjson::error_message(error); }

// ---------------------------------------------------------------------------------------
// Values

// Calls fn(key, value) for each member of the object that `source` (a value or a document) is,
// fn(value) for each element of the array; the first error ends the walk.
template <class Source, class F>
Result<> each_member(Source& source, F&& fn) {
  sj::object object;
  if (auto error = source.get_object().get(object)) return std::unexpected(error_text(error));
  for (auto field : object) {
    std::string_view key;
    sj::value member;
    if (auto error = field.unescaped_key().get(key)) return std::unexpected(error_text(error));
    if (auto error = field.value().get(member)) return std::unexpected(error_text(error));
    if (auto done = fn(key, member); !done) return done;
  }
  return {};
}

template <class Source, class F>
Result<> each_element(Source& source, F&& fn) {
  sj::array array;
  if (auto error = source.get_array().get(array)) return std::unexpected(error_text(error));
  for (auto element : array) {
    sj::value item;
    if (auto error = std::move(element).get(item)) return std::unexpected(error_text(error));
    if (auto done = fn(item); !done) return done;
  }
  return {};
}

// Walks values of one document: checks them (keeping no copy) or builds Json values, counting what
// the values take against a budget.
class Walker {
 public:
  explicit Walker(size_t budget) : budget_(budget) {}

  Result<> check(sj::value& value, size_t depth) {
    if (depth > kMaxDepth) return too_deep();
    sj::json_type type;
    if (auto error = value.type().get(type)) return std::unexpected(error_text(error));
    switch (type) {
      case sj::json_type::object:
        return each_member(value, [&](std::string_view, sj::value& member) { return check(member, depth + 1); });
      case sj::json_type::array: return each_element(value, [&](sj::value& item) { return check(item, depth + 1); });
      default: return check_scalar(type, value.raw_json_token());
    }
  }

  Result<Json> build(sj::value& value, size_t depth) {
    if (depth > kMaxDepth) return too_deep();
    sj::json_type type;
    if (auto error = value.type().get(type)) return std::unexpected(error_text(error));
    switch (type) {
      case sj::json_type::object: {
        Json out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        if (auto ok = charge(kContainer); !ok) return std::unexpected(ok.error());
        auto walked = each_member(value, [&](std::string_view key, sj::value& member) -> Result<> {
          auto built = build(member, depth + 1);
          if (!built) return std::unexpected(built.error());
          return add_member(members, key, std::move(*built));
        });
        if (!walked) return std::unexpected(walked.error());
        settle_duplicates(members);
        return out;
      }
      case sj::json_type::array: {
        Json out = Json::array();
        auto& elements = out.get_ref<Json::array_t&>();
        if (auto ok = charge(kContainer); !ok) return std::unexpected(ok.error());
        auto walked = each_element(value, [&](sj::value& item) -> Result<> {
          auto built = build(item, depth + 1);
          if (!built) return std::unexpected(built.error());
          const size_t capacity = elements.capacity();
          elements.push_back(std::move(*built));
          return charge((elements.capacity() - capacity) * sizeof(Json));
        });
        if (!walked) return std::unexpected(walked.error());
        return out;
      }
      case sj::json_type::string: {
        std::string_view text;
        if (auto ok = check_scalar(type, value.raw_json_token()); !ok) return std::unexpected(ok.error());
        if (auto error = value.get_string().get(text)) return std::unexpected(error_text(error));
        if (auto ok = charge(text_bytes(text.size())); !ok) return std::unexpected(ok.error());
        return Json(std::string(text));
      }
      default: {
        const std::string_view token = trimmed(value.raw_json_token());
        if (auto ok = check_scalar(type, token); !ok) return std::unexpected(ok.error());
        if (type == sj::json_type::number) return number_of(token);
        if (type == sj::json_type::boolean) return Json(token == "true");
        return Json(nullptr);
      }
    }
  }

 public:
  // Adds a member without looking for its key (a lookup in an ordered object is linear): duplicates
  // are settled once the object is complete.
  Result<> add_member(Json::object_t& members, std::string_view key, Json value) {
    if (auto ok = charge(text_bytes(key.size())); !ok) return ok;
    const size_t capacity = members.capacity();
    members.emplace_back(std::string(key), std::move(value));
    return charge((members.capacity() - capacity) * sizeof(Json::object_t::value_type));
  }

  // A key given twice: the last value wins, at the place of the first, as the JSON library reads
  // objects.
  static void settle_duplicates(Json::object_t& members) {
    if (members.size() < 2) return;
    std::vector<size_t> order(members.size());
    std::iota(order.begin(), order.end(), size_t{0});
    auto key = [&](size_t i) -> const std::string& { return (members.begin() + std::ptrdiff_t(i))->first; };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    bool duplicates = false;
    for (size_t i = 1; i < order.size() && !duplicates; ++i) duplicates = key(order[i]) == key(order[i - 1]);
    if (!duplicates) return;
    Json::object_t settled;
    std::unordered_map<std::string, size_t> at;
    for (auto& [key, value] : members) {
      auto [it, fresh] = at.emplace(key, settled.size());
      if (fresh)
        settled.emplace_back(key, std::move(value));
      else
        (settled.begin() + std::ptrdiff_t(it->second))->second = std::move(value);
    }
    members = std::move(settled);
  }

 private:
  // What a container and a long text take besides their element slots (allocation included).
  static constexpr size_t kContainer = 48;
  static size_t text_bytes(size_t length) { return length > 15 ? length + 17 : 0; }

  static bool valid_string(std::string_view token) {
    auto content = string_content(token);
    return content && valid_escapes(*content);
  }

  static Result<> check_scalar(sj::json_type type, std::string_view token) {
    token = trimmed(token);
    bool ok = false;
    switch (type) {
      case sj::json_type::string: ok = valid_string(token); break;
      case sj::json_type::number: ok = is_number(token); break;
      case sj::json_type::boolean: ok = token == "true" || token == "false"; break;
      case sj::json_type::null: ok = token == "null"; break;
      default: break;
    }
    if (ok) return {};
    return std::unexpected("invalid value " + std::string(token.substr(0, 32)));
  }

  static std::unexpected<std::string> too_deep() {
    return std::unexpected("nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }

  Result<> charge(size_t bytes) {
    used_ += bytes;
    if (used_ <= budget_) return {};
    return std::unexpected(too_large());
  }

 public:
  static const std::string& too_large() {
    static const std::string text = "the call's arguments would take more than " +
                                    std::to_string(limits::kArgumentTreeBytesPerTextByte) + " times their text (plus " +
                                    std::to_string(limits::kArgumentTreeFloorBytes >> 20) + " MiB, at most " +
                                    std::to_string(limits::kArgumentTreeMaxBytes >> 20) +
                                    " MiB) to hold; send large data as bytes (a Uint8Array or ArrayBuffer)";
    return text;
  }

 private:
  size_t used_ = 0;
  size_t budget_;
};

// The text of a value that could not be read: as it is when it was too large to hold.
std::string not_json(std::string_view what, const std::string& why) {
  return why == Walker::too_large() ? why : std::string(what) + " not valid JSON: " + why;
}

// The reader's parser: one per thread for the common small texts (it keeps its buffers), a parser
// of its own for a large one, released with it.
class Parser {
 public:
  explicit Parser(size_t length) {
    if (length > kKeptCapacity) own_.emplace();
    // Room for the walker's depth and the envelope around it: the walker stops first (simdjson's own
    // checks stop a debug build at its depth).
    sj::parser& parser = get();
    if (parser.max_depth() < kDepth && parser.allocate(std::max(parser.capacity(), length), kDepth)) {
      // Left as it was: reading then fails with simdjson's error.
    }
  }
  sj::parser& get() {
    static thread_local sj::parser kept;
    return own_ ? *own_ : kept;
  }

 private:
  static constexpr size_t kKeptCapacity = 1 << 20;
  static constexpr size_t kDepth = kMaxDepth + 8;
  std::optional<sj::parser> own_;
};

// A text with `readable` bytes from its start on that the reader may read (simdjson looks up to
// SIMDJSON_PADDING bytes past the end of what it reads).
class Padded {
 public:
  Padded(std::string_view text, size_t readable) : text_(text), readable_(readable) {}
  simdjson::padded_string_view view() const {
    return simdjson::padded_string_view(text_.data(), text_.size(), readable_);
  }

 private:
  std::string_view text_;
  size_t readable_;
};

// Reads `text` (of which `readable` bytes may be read) as one array of `count` values, calling
// fn(value) for each; an array of another length, or anything after it, is refused.
template <class F>
Result<> read_array(std::string_view text, size_t readable, size_t count, F&& fn) {
  Padded padded(text, readable);
  Parser parser(text.size());
  sj::document document;
  if (auto error = parser.get().iterate(padded.view()).get(document)) return std::unexpected(error_text(error));
  size_t seen = 0;
  auto walked = each_element(document, [&](sj::value& value) -> Result<> {
    if (++seen > count) return std::unexpected(std::string("more than one value"));
    return fn(value);
  });
  if (!walked) return walked;
  const char* end = nullptr;
  if (seen != count) return std::unexpected(std::string("no value"));
  if (document.current_location().get(end) == simdjson::SUCCESS)
    return std::unexpected(std::string("text after the value"));
  return {};
}

// The one value of a text, checked or built: the text goes inside an array (as a page's value comes
// inside a message), so that a lone scalar is read like any other value.
template <class Use, class R = std::invoke_result_t<Use, sj::value&>>
R with_single_value(std::string_view text, Use&& use) {
  std::string wrapped;
  wrapped.reserve(text.size() + 2 + simdjson::SIMDJSON_PADDING);
  wrapped += '[';
  wrapped += text;
  wrapped += ']';
  wrapped.append(simdjson::SIMDJSON_PADDING, ' ');
  wrapped.resize(wrapped.size() - simdjson::SIMDJSON_PADDING);
  R result;
  auto read = read_array(wrapped, wrapped.size() + simdjson::SIMDJSON_PADDING, 1, [&](sj::value& value) -> Result<> {
    result = use(value);
    if (!result) return std::unexpected(result.error());
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return result;
}

// ---------------------------------------------------------------------------------------
// Messages

// Reads the envelope's members one by one, in one pass.
class MessageReader {
 public:
  MessageReader(std::string_view text, std::shared_ptr<const void> owner)
      : owner_(std::move(owner)), walker_(argument_budget(text.size())) {}

  Result<IncomingMessage> read(sj::document& document) {
    std::optional<std::string> failure;  // a member's own fault, named
    auto walked = each_member(document, [&](std::string_view name, sj::value& value) -> Result<> {
      Result<> member = {};
      if (!first_time(name)) {
        member = std::unexpected("bridge message has \"" + std::string(name) + "\" twice");
      } else if (name == "id") {
        member = read_id(value);
      } else if (name == "key") {
        member = read_key(value);
      } else if (name == "cmd") {
        member = read_command(value);
      } else if (name == "args") {
        has_args_ = true;
        // The arguments' fault: it is the call's answer, and what follows cannot be read.
        if (!read_args(value)) return std::unexpected(std::string("arguments"));
      } else if (name == "raw") {
        has_raw_ = true;
        member = read_raw(value);
      } else if (auto skipped = walker_.check(value, 1); !skipped) {
        return skipped;
      }
      if (!member) failure = member.error();
      return member;
    });
    if (failure) return std::unexpected(*failure);
    if (!walked && !out_.body_error) return not_an_object();
    if (!out_.body_error) {
      const char* end = nullptr;
      if (document.current_location().get(end) == simdjson::SUCCESS) return not_an_object();
    }
    if (!has_id_) return std::unexpected(std::string("bridge message has no callback id"));
    if (out_.command.empty()) return std::unexpected(std::string("bridge message has no command"));
    if (has_args_ && has_raw_) return std::unexpected(std::string("bridge message has both args and raw"));
    if (!has_args_ && !has_raw_) out_.body = Json::object();
    return std::move(out_);
  }

 private:
  // Whether the envelope's member `name` comes for the first time (others are not counted).
  bool first_time(std::string_view name) {
    static constexpr std::string_view kMembers[] = {"id", "key", "cmd", "args", "raw"};
    for (size_t i = 0; i < std::size(kMembers); ++i) {
      if (name != kMembers[i]) continue;
      if (seen_ & (1u << i)) return false;
      seen_ |= 1u << i;
    }
    return true;
  }

  static std::unexpected<std::string> not_an_object() {
    return std::unexpected(std::string("bridge message is not a JSON object"));
  }

  Result<> read_id(sj::value& value) {
    const std::string_view token = trimmed(value.raw_json_token());
    if (!is_number(token) || !std::all_of(token.begin(), token.end(), is_digit) ||
        std::from_chars(token.data(), token.data() + token.size(), out_.callback_id).ec != std::errc())
      return std::unexpected(std::string("bridge message has no callback id"));
    has_id_ = true;
    return {};
  }

  Result<> read_key(sj::value& value) {
    // A key that is not a text counts as none: the core drops the call.
    std::string_view key;
    if (value.get_string().get(key) == simdjson::SUCCESS) out_.key = key;
    return {};
  }

  Result<> read_command(sj::value& value) {
    std::string_view command;
    if (value.get_string().get(command) != simdjson::SUCCESS || command.empty())
      return std::unexpected(std::string("bridge message has no command"));
    out_.command = command;
    return {};
  }

  // False when the arguments could not be read; their error is the call's answer.
  bool read_args(sj::value& value) {
    sj::json_type type;
    if (passes_payload(out_.command) && value.type().get(type) == simdjson::SUCCESS && type == sj::json_type::object)
      return settle(read_passing_object(value));
    auto built = walker_.build(value, 1);
    if (!built) return settle(std::unexpected(built.error()));
    out_.body = std::move(*built);
    return true;
  }

  // The arguments of a command that passes "payload" on: every other member is built, the payload
  // is checked and kept as its text.
  Result<> read_passing_object(sj::value& value) {
    Json args = Json::object();
    auto& members = args.get_ref<Json::object_t&>();
    auto walked = each_member(value, [&](std::string_view name, sj::value& member) -> Result<> {
      if (name != "payload") {
        auto built = walker_.build(member, 2);
        if (!built) return std::unexpected(built.error());
        return walker_.add_member(members, name, std::move(*built));
      }
      const char* start = member.raw_json_token().data();
      sj::json_type type;
      if (auto error = member.type().get(type)) return std::unexpected(error_text(error));
      if (auto checked = walker_.check(member, 2); !checked) return checked;
      std::string_view span;
      if (type == sj::json_type::object || type == sj::json_type::array) {
        // After the value the reader stands on what follows it (a comma or the closing brace).
        const char* end = nullptr;
        if (auto error = member.current_location().get(end)) return std::unexpected(error_text(error));
        span = trimmed(std::string_view(start, size_t(end - start)));
      } else {
        span = trimmed(member.raw_json_token());
      }
      out_.payload = JsonText{span, owner_};
      return {};
    });
    if (!walked) return walked;
    Walker::settle_duplicates(members);
    out_.body = std::move(args);
    return {};
  }

  bool settle(const Result<>& read) {
    if (read) return true;
    out_.body = Json::object();
    out_.payload.reset();
    out_.body_error = not_json("the call's arguments are", read.error());
    return false;
  }

  Result<> read_raw(sj::value& value) {
    // Base64 has nothing to unescape: its text is decoded where it lies.
    auto content = string_content(value.raw_json_token());
    if (!content) return std::unexpected(std::string("bridge message's raw body is not a string"));
    auto bytes = base64::decode(*content);
    if (!bytes) return std::unexpected("bridge message's raw body: " + bytes.error());
    out_.body = std::move(*bytes);
    return {};
  }

  std::shared_ptr<const void> owner_;
  Walker walker_;
  IncomingMessage out_;
  unsigned seen_ = 0;
  bool has_id_ = false;
  bool has_args_ = false;
  bool has_raw_ = false;
};

// ---------------------------------------------------------------------------------------
// Writing JSON

// The writer below gives the library's compact dump to the letter, invalid UTF-8 replaced. What a
// payload is mostly made of, texts and integers, it writes itself, a text's plain runs in one piece
// (the library writes a text one character at a time, and makes a writer for every value); the
// library's dump writes the rest: floating-point numbers, binary values and texts that are not UTF-8.
void library_dump_into(const Json& value, std::string& out) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Whether the JSON writer copies `text` unchanged between its quotes: printable ASCII (and DEL)
// without quote or backslash.
bool plain_text(std::string_view text) {
  unsigned char bad = 0;
  for (unsigned char c : text) bad |= static_cast<unsigned char>((c < 0x20) | (c >= 0x80) | (c == '"') | (c == '\\'));
  return bad == 0;
}

// A quote, a backslash or a control character as the library escapes it: by a letter where JSON
// has one, else by its number.
void escape_into(unsigned char c, std::string& out) {
  static constexpr std::pair<char, char> kLetters[] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                                                       {'\n', 'n'}, {'\r', 'r'},  {'\t', 't'}};
  for (auto [character, letter] : kLetters) {
    if (c == static_cast<unsigned char>(character)) {
      out += '\\';
      out += letter;
      return;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
  out.append(escaped, sizeof escaped);
}

void dump_string_into(std::string_view text, std::string& out) {
  if (plain_text(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    library_dump_into(Json(std::string(text)), out);
    return;
  }
  out += '"';
  size_t copied = 0;  // the bytes before this are written
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, copied, i - copied);
    escape_into(c, out);
    copied = i + 1;
  }
  out.append(text, copied);
  out += '"';
}

template <class Integer>
void dump_integer_into(Integer value, std::string& out) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void dump_into(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::string: dump_string_into(value.get_ref<const std::string&>(), out); return;
    case Json::value_t::number_integer: dump_integer_into(value.get<Json::number_integer_t>(), out); return;
    case Json::value_t::number_unsigned: dump_integer_into(value.get<Json::number_unsigned_t>(), out); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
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

// An upper bound of the length of `value` as dump_into writes it, so that an item is allocated once.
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

}  // namespace

bool passes_payload(std::string_view command) {
  return command == "plugin:event|emit" || command == "plugin:event|emit_to";
}

size_t argument_budget(size_t text_bytes) {
  return std::min(limits::kArgumentTreeBytesPerTextByte * text_bytes + limits::kArgumentTreeFloorBytes,
                  limits::kArgumentTreeMaxBytes);
}

Result<IncomingMessage> read_message(std::string_view text, std::shared_ptr<const void> owner) {
  if (text.size() > limits::kCallTextBytes + kPadding)
    return std::unexpected(std::string("bridge message is larger than a call may be"));
  // With the extension's padding the message is read where it lies; without, from a padded copy
  // (which the payload then points into).
  if (text.size() < kPadding || text.find_first_not_of(' ', text.size() - kPadding) != std::string_view::npos) {
    auto copy = std::make_shared<std::string>();
    copy->reserve(text.size() + kPadding);
    *copy += text;
    copy->append(kPadding, ' ');
    return read_message(*copy, copy);
  }
  const std::string_view message = text.substr(0, text.size() - kPadding);
  Padded padded(message, text.size());
  Parser parser(message.size());
  sj::document document;
  if (parser.get().iterate(padded.view()).get(document))
    return std::unexpected(std::string("bridge message is not a JSON object"));
  return MessageReader(message, std::move(owner)).read(document);
}

PageCall page_call_of(IncomingMessage message) {
  PageCall call;
  call.key = std::move(message.key);
  call.command = std::move(message.command);
  call.body = std::move(message.body);
  call.payload = std::move(message.payload);
  call.body_error = std::move(message.body_error);
  return call;
}

std::string message_text(uint64_t callback_id, std::string_view key, std::string_view command, const InvokeBody& body) {
  std::string text = "{\"id\":" + std::to_string(callback_id) + ",\"key\":";
  dump_string_into(key, text);
  text += ",\"cmd\":";
  dump_string_into(command, text);
  if (const auto* bytes = std::get_if<RawBody>(&body)) {
    text += ",\"raw\":\"";
    base64::encode_append(*bytes, text);
    text += '"';
  } else {
    text += ",\"args\":";
    dump_into(std::get<Json>(body), text);
  }
  text += '}';
  text.append(kPadding, ' ');
  return text;
}

Answer answer_of(const Result<std::string>& answer) {
  if (answer && check_json(*answer)) return {true, *answer};
  return {false, answer ? std::string("the command's answer is not valid JSON") : answer.error()};
}

Result<> check_json(std::string_view text) {
  Walker walker(SIZE_MAX);
  return with_single_value(text, [&](sj::value& value) { return walker.check(value, 1); });
}

Result<Json> read_json(std::string_view text, size_t budget) {
  Walker walker(budget);
  auto value = with_single_value(text, [&](sj::value& v) { return walker.build(v, 1); });
  if (!value) return std::unexpected(not_json("the value is", value.error()));
  return value;
}

std::string item_head(std::string_view name) {
  std::string head = "[";
  dump_string_into(name, head);
  head += ',';
  return head;
}

std::string event_item(std::string_view name, const Json& payload) {
  std::string item = item_head(name);
  item.reserve(item.size() + dumped_length_bound(payload) + 1);
  dump_into(payload, item);
  item += kItemTail;
  return item;
}

std::string event_item_json(std::string_view name, std::string_view payload_json) {
  std::string item = item_head(name);
  item.reserve(item.size() + payload_json.size() + 1);
  item += payload_json;
  item += kItemTail;
  return item;
}

Result<> check_item(const std::string& item, size_t head_size) {
  if (item.size() < head_size + 2 || item.back() != kItemTail || item.capacity() < item.size() + kPadding)
    return std::unexpected(std::string("not an event item"));
  Walker walker(SIZE_MAX);
  return read_array(item, item.capacity(), 2, [&](sj::value& value) { return walker.check(value, 1); });
}

std::shared_ptr<const std::string> merge_items(const std::vector<std::shared_ptr<const std::string>>& items) {
  if (items.empty()) return nullptr;
  if (items.size() == 1) return items.front();
  size_t size = 1;
  for (const auto& item : items) size += item->size() - 1;
  auto text = std::make_shared<std::string>();
  text->reserve(size);
  *text += '[';
  for (const auto& item : items) {
    if (text->size() > 1) *text += ',';
    text->append(*item, 1, item->size() - 2);
  }
  *text += ']';
  return text;
}

}  // namespace qv::webshell::bridge
