// Fuzz entry: any bytes as a page's bridge message, and as an answer and an event payload for the
// scripts the host evaluates in pages.
#include "platform/webshell/bridge_protocol.h"
#include "tests/fuzz/entries.h"

#include <string>

namespace qv::fuzz {

int fuzz_bridge(const uint8_t* data, size_t size) {
  const std::string_view text = as_text(data, size);
  if (auto message = webshell::bridge::parse_message(text)) {
    (void)webshell::bridge::reply_script(message->callback_id, std::string(text));
  }
  (void)webshell::bridge::reply_script(1, std::string(text));
  (void)webshell::bridge::reply_script(2, std::unexpected(std::string(text)));
  auto payload = webshell::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_discarded()) (void)webshell::bridge::event_script("desktop-notification", payload);
  (void)webshell::bridge::event_script(text, webshell::Json(std::string(text)));
  return 0;
}

}  // namespace qv::fuzz
