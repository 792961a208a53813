// The page-to-host bridge's wire format, shared by every backend.
//
// Page -> host: the page API script sends one text per call; the GTK backend's web-process
// extension carries it with the calling document's URL and kPadding spaces after it:
//   {"id": <callback id>, "key": "<bridge key>", "cmd": "<command key>", "args": <JSON value>}
// or, for a raw byte body, "raw": "<base64 of the bytes>" in place of "args". The script writes the
// arguments alone with JSON.stringify and the envelope around them, so nothing of the page can
// change the id, key or command. The host reads the text once, in place: the envelope's members,
// the arguments built into a Json value within a budget, and the payload of an emit (the commands
// of `passes_payload`) checked but kept as the page's own text, to reach pages as it is.
//
// Host -> page: an answer is (ok, text), made by `answer_of`: resolved with a JSON text, or
// rejected with an error text. An event is one item, ["<name>",<payload>], made once on the
// emitting thread; the events waiting for a page go as one text, the items merged into one flat
// array ["<name>",<payload>,"<name>",<payload>,...] in delivery order. The page parses it once.
#pragma once

#include "platform/webshell/backend.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::webshell::bridge {

// The placeholder in the page API scripts that the core fills with the per-run key.
inline constexpr std::string_view kKeyPlaceholder = "__QUORVELLA_BRIDGE_KEY__";

// The spaces after a call text as the extension sends it: the JSON reader looks up to this far past
// the end of what it reads, so with them it reads the message where it lies. A text without them is
// copied first.
inline constexpr size_t kPadding = 64;

// Values nested deeper than this are refused (a page's own JSON is far shallower).
inline constexpr size_t kMaxDepth = 1024;

// Whether `command` passes its "payload" argument on to pages unread (event emit and emit_to).
bool passes_payload(std::string_view command);

struct IncomingMessage {
  uint64_t callback_id = 0;
  std::string key;  // empty when the message carried none
  std::string command;
  // The arguments; for a command that passes its payload on, without the "payload" member.
  InvokeBody body;
  // That payload as the page wrote it, checked; it points into the message text.
  std::optional<JsonText> payload;
  // Arguments that could not be read (not JSON, too deep, too large to hold): the call is answered
  // with this text once its key has been checked.
  std::optional<std::string> body_error;
};

// Reads one message as the page script writes it (`owner` keeps `text` alive for the payload). A
// message that names no callback id or command is an error (there is nobody to answer), and so is
// one longer than limits::kCallTextBytes (with its padding), which is refused unread; a missing key
// is not (the core drops such calls).
[[nodiscard]] Result<IncomingMessage> read_message(std::string_view text, std::shared_ptr<const void> owner = nullptr);

// The call a backend hands the core for a message read: all but where it comes from (the window,
// web view and page URL, which are the backend's to fill in) and where its answer goes.
PageCall page_call_of(IncomingMessage message);

// The message text of one call as the page script and the extension send it, padding included.
std::string message_text(uint64_t callback_id, std::string_view key, std::string_view command, const InvokeBody& body);

// How the page settles a call: resolved with `text` as JSON when `ok`, else rejected with `text`.
struct Answer {
  bool ok = false;
  std::string text;
};

// The answer to send for a handler's result. An answer that is not valid JSON is rejected with an
// error instead, so the page's parse never fails.
Answer answer_of(const Result<std::string>& answer);

// Checks that `text` is one JSON value that a page's JSON.parse takes (the reader is, if anything,
// stricter).
[[nodiscard]] Result<> check_json(std::string_view text);
// The Json value of `text`, refused when it would take more than `budget` bytes to hold.
[[nodiscard]] Result<Json> read_json(std::string_view text, size_t budget);
// What a call's arguments may take as a Json value, for a call text of `text_bytes`.
size_t argument_budget(size_t text_bytes);

// The event item of `name` (a valid event name, see valid_name) and a payload.
std::string event_item(std::string_view name, const Json& payload);
std::string event_item_json(std::string_view name, std::string_view payload_json);
// What comes before the payload in an item, and after it.
std::string item_head(std::string_view name);
inline constexpr char kItemTail = ']';
// Checks an item that its emitter wrote (EventText): one array of the name and one JSON value.
// `item` must have kPadding bytes of capacity after its end.
[[nodiscard]] Result<> check_item(const std::string& item, size_t head_size);
// The text that delivers `items` in order: the item itself when it is alone, else one flat array.
std::shared_ptr<const std::string> merge_items(const std::vector<std::shared_ptr<const std::string>>& items);

}  // namespace qv::webshell::bridge
