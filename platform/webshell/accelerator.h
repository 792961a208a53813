// Menu accelerators as pages and the program write them ("CmdOrCtrl+Shift+Q", "Alt+F4"), parsed
// once here for every backend: the modifiers and the key's X keysym name.
#pragma once

#include "platform/webshell/shell.h"

#include <string>
#include <string_view>

namespace qv::webshell {

struct Accelerator {
  enum Modifier : unsigned { kControl = 1, kShift = 2, kAlt = 4, kSuper = 8 };
  unsigned modifiers = 0;
  // One character (its own keysym, lower case for letters) or an X keysym name ("F4", "Escape").
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

// An error beginning "invalid accelerator" for an empty text, an unknown modifier or key, or a
// text without a key.
[[nodiscard]] Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace qv::webshell
