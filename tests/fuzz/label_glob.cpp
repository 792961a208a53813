// Fuzz entry: a window-label glob (the first line) matched against a label (the rest, or
// "notification-popup" when there is no line break). A glob without wildcards matches itself.
#include "platform/url/label_glob.h"
#include "tests/fuzz/entries.h"

#include <string_view>

namespace qv::fuzz {

int fuzz_label_glob(const uint8_t* data, size_t size) {
  const auto [head, rest, split] = split_at(as_text(data, size), '\n');
  auto glob = qv::url::compile_label_glob(head);
  if (!glob) return 0;
  (void)qv::url::label_glob_matches(*glob, split ? rest : std::string_view("notification-popup"));
  if (head.find_first_of("?*[]!\\") == std::string_view::npos) {
    require(qv::url::label_glob_matches(*glob, head), "a glob without wildcards matches its own text");
  }
  return 0;
}

}  // namespace qv::fuzz
