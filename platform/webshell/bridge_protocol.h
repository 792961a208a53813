// The page-to-host bridge's wire format, shared by every backend.
//
// Page -> host: the page API script sends one JSON text per call (the GTK backend's web-process
// extension carries it with the calling document's URL):
//   {"id": <callback id>, "key": "<bridge key>", "cmd": "<command key>", "args": <JSON value>}
// or, for a raw byte body, "raw": "<base64 of the bytes>" in place of "args".
//
// Host -> page: an answer is (ok, text), made by `answer_of`: resolved with a JSON text, or
// rejected with an error text. Events go as JSON texts [name, payload], made by `event_item`
// once per event on the emitting thread; a backend sends a run of them as one JSON array.
// The page parses each text once.
#pragma once

#include "platform/webshell/shell.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::webshell::bridge {

// The placeholder in the page API scripts that the core fills with the per-run key.
inline constexpr std::string_view kKeyPlaceholder = "__QUORVELLA_BRIDGE_KEY__";

struct IncomingMessage {
  uint64_t callback_id = 0;
  std::string key;  // empty when the message carried none
  std::string command;
  InvokeBody body;
};

// Parses one message as the page script posts it. A message without an id or a command is an
// error (there is nobody to answer); a missing key is not (the core drops such calls).
[[nodiscard]] Result<IncomingMessage> parse_message(std::string_view text);

// How the page settles a call: resolved with `text` as JSON when `ok`, else rejected with `text`.
struct Answer {
  bool ok = false;
  std::string text;
};

// The answer to send for a handler's result. An answer that is not valid JSON is rejected with an
// error instead, so the page's parse never fails.
Answer answer_of(const Result<std::string>& answer);

// The JSON text [name, payload] of one event, written in a single allocation.
std::string event_item(std::string_view name, const Json& payload);

// Raw bytes as the page script sends them (standard alphabet, padding required).
[[nodiscard]] Result<RawBody> decode_base64(std::string_view text);

}  // namespace qv::webshell::bridge
