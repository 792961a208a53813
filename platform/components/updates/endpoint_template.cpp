/*
 * Fills the endpoint template's three placeholders. The version is percent-encoded for control
 * bytes, DEL and "+" before it goes in, and each name is replaced first in its percent-encoded
 * brace form and then in its plain form.
 */
#include "platform/components/updates/endpoint_template.h"

#include <array>
#include <utility>

namespace qv::components {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Searching on after the inserted text keeps a value that contains the placeholder from being
    // replaced again or looping.
    pos += to.size();
  }
}

std::string encode_version(std::string_view version) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7f || c == '+') {
      out += '%';
      // Example: newline 0x0A becomes "%0A" and "+" (0x2B) becomes "%2B".
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string fill_endpoint_template(std::string_view endpoint, std::string_view target, std::string_view arch,
                                   std::string_view version) {
  const std::string encoded_version = encode_version(version);
  const std::array<std::pair<std::string_view, std::string_view>, 3> placeholders{{
      {"current_version", encoded_version},
      {"target", target},
      {"arch", arch},
  }};
  std::string out(endpoint);
  for (const auto& [name, value] : placeholders) {
    replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", value);
    replace_all(out, "{{" + std::string(name) + "}}", value);
  }
  return out;
}

}  // namespace qv::components
