// Fuzz entry: any bytes as a second launch's hand-over message. A message that decodes is
// exactly what encoding the decoded launch gives.
#include "platform/components/single_instance.h"
#include "tests/fuzz/entries.h"

namespace qv::fuzz {

int fuzz_second_launch(const uint8_t* data, size_t size) {
  const std::string_view bytes = as_text(data, size);
  auto message = components::decode_second_launch(bytes);
  if (message) require(components::encode_second_launch(*message) == bytes, "a decoded hand-over encodes to its bytes");
  return 0;
}

}  // namespace qv::fuzz
