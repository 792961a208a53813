// Fuzz entry: any bytes as JSON, read as a window definition.
#include "src/config/window_definition.h"
#include "tests/fuzz/entries.h"

#include <nlohmann/json.hpp>

namespace qv::fuzz {

int fuzz_window_definition(const uint8_t* data, size_t size) {
  auto value = nlohmann::json::parse(as_text(data, size), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  auto definition = config::read_window_definition(value);
  if (definition) (void)config::window_url_text(definition->url);
  return 0;
}

}  // namespace qv::fuzz
