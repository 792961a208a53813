// Fuzz entry: a public key, a signature and the signed data, separated by NUL bytes. Each text is
// read both as a file and as the base64 form the settings and manifests carry; a key and a
// signature that both read are verified over the data, and a signature that verifies no longer
// does once the data changes.
#include "platform/minisign/minisign.h"
#include "tests/fuzz/entries.h"

#include <optional>
#include <string>
#include <vector>

namespace qv::fuzz {

namespace {

template <class T>
std::optional<T> first_of(std::expected<T, std::string> a, std::expected<T, std::string> b) {
  if (a) return std::move(*a);
  if (b) return std::move(*b);
  return std::nullopt;
}

}  // namespace

int fuzz_minisign(const uint8_t* data, size_t size) {
  const auto [key_text, after_key, has_signature] = split_at(as_text(data, size), '\0');
  const auto [signature_text, signed_text, has_data] = split_at(after_key, '\0');
  auto key = first_of(minisign::parse_public_key(key_text), minisign::decode_public_key(key_text));
  auto signature = first_of(minisign::parse_signature(signature_text), minisign::decode_signature(signature_text));
  if (!key || !signature) return 0;
  std::vector<uint8_t> bytes(signed_text.begin(), signed_text.end());
  if (!minisign::verify(*key, *signature, bytes)) return 0;
  if (bytes.empty()) {
    bytes.push_back(0);
  } else {
    bytes[0] ^= 1;
  }
  require(!minisign::verify(*key, *signature, bytes), "a signature does not verify other data");
  return 0;
}

}  // namespace qv::fuzz
