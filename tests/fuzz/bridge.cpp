// Fuzz entry: any bytes as a page's bridge message, as a JSON value the bridge reads, and as an
// answer and an event payload as the host sends them to pages.
#include "platform/webshell/bridge_protocol.h"
#include "tests/fuzz/entries.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv::fuzz {

int fuzz_bridge(const uint8_t* data, size_t size) {
  namespace bridge = webshell::bridge;
  using webshell::Json;
  const std::string_view text = as_text(data, size);
  // As the extension sends it (padded: read where it lies), and as it is (read from a copy).
  auto padded = std::make_shared<std::string>(text);
  padded->append(bridge::kPadding, ' ');
  auto message = bridge::read_message(*padded, padded);
  if (message && message->payload) {
    // A payload passed on unread must be JSON that a page parses.
    require(bridge::check_json(message->payload->text).has_value(), "a passed payload is not one JSON value");
    (void)bridge::event_item_json("e", message->payload->text);
  }
  (void)bridge::read_message(text);

  // A value the reader builds is the one the JSON library reads from the same text.
  if (auto value = bridge::read_json(text, SIZE_MAX)) {
    require(bridge::check_json(text).has_value(), "a value was built from a text the reader refuses");
    const Json expected = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    require(!expected.is_discarded() && expected.dump() == value->dump(), "the reader and the JSON library differ");
  }
  (void)bridge::read_json(text, 4 * size);

  (void)bridge::answer_of(std::string(text));
  (void)bridge::answer_of(std::unexpected(std::string(text)));
  auto payload = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_discarded()) (void)bridge::event_item("desktop-notification", payload);
  (void)bridge::event_item(text, Json(std::string(text)));
  return 0;
}

}  // namespace qv::fuzz
