// The page-to-host bridge's wire format, shared by every backend.
//
// Page -> host: the page API script posts one JSON text per call through the script message
// handler "quorvella":
//   {"id": <callback id>, "key": "<bridge key>", "cmd": "<command key>", "args": <JSON value>}
// or, for a raw byte body, "raw": "<base64 of the bytes>" in place of "args".
//
// Host -> page: JavaScript evaluated in the page's main world, made by `reply_script` (settles
// the call's Promise) and `event_script` (delivers an event to the page's listeners).
#pragma once

#include "platform/webshell/shell.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::webshell::bridge {

// The placeholder in the page API scripts that the core fills with the per-run key.
inline constexpr std::string_view kKeyPlaceholder = "__QUORVELLA_BRIDGE_KEY__";
// The page script's global functions that the host's scripts call.
inline constexpr std::string_view kReplyFunction = "window.__quorvellaReply";
inline constexpr std::string_view kEventFunction = "window.__quorvellaEvent";

struct IncomingMessage {
  uint64_t callback_id = 0;
  std::string key;      // empty when the message carried none
  std::string command;
  InvokeBody body;
};

// Parses one message as the page script posts it. A message without an id or a command is an
// error (there is nobody to answer); a missing key is not (the core drops such calls).
Result<IncomingMessage> parse_message(std::string_view text);

// JavaScript that settles call `callback_id`: resolves with the JSON text's value, or rejects with
// the error text as a string. An answer that is not valid JSON rejects with an error instead.
std::string reply_script(uint64_t callback_id, const Result<std::string>& answer);

// JavaScript that hands `payload` to the page's listeners of `name`. The payload is written once
// straight into the script (JSON is a JavaScript expression), in a single allocation.
std::string event_script(std::string_view name, const Json& payload);

// Raw bytes as the page script sends them (standard alphabet, padding required).
Result<RawBody> decode_base64(std::string_view text);

}  // namespace qv::webshell::bridge
