// Fuzz entry: any bytes as a page's bridge message, and as an answer and an event payload as the
// host sends them to pages.
#include "platform/webshell/bridge_protocol.h"
#include "tests/fuzz/entries.h"

#include <string>

namespace qv::fuzz {

int fuzz_bridge(const uint8_t* data, size_t size) {
  const std::string_view text = as_text(data, size);
  (void)webshell::bridge::parse_message(text);
  (void)webshell::bridge::answer_of(std::string(text));
  (void)webshell::bridge::answer_of(std::unexpected(std::string(text)));
  auto payload = webshell::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_discarded()) (void)webshell::bridge::event_item("desktop-notification", payload);
  (void)webshell::bridge::event_item(text, webshell::Json(std::string(text)));
  return 0;
}

}  // namespace qv::fuzz
