// Verification of minisign signatures (Ed25519 through libsodium): public-key and signature
// files, legacy signatures over the data itself ("Ed") and signatures over its BLAKE2b-512 hash
// ("ED"), and the trusted comment's global signature; the data in memory or in a file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace qv::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the data
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<uint8_t, 64> global_signature{};
};

// The two-line public-key file (comment line, key line).
[[nodiscard]] std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);
// The four-line signature file.
[[nodiscard]] std::expected<Signature, std::string> parse_signature(std::string_view file_text);

// The forms the update settings and release manifests carry: the whole file as base64 text.
[[nodiscard]] std::expected<PublicKey, std::string> decode_public_key(std::string_view base64_text);
[[nodiscard]] std::expected<Signature, std::string> decode_signature(std::string_view base64_text);

// Checks the key id, the signature over `data` and the global signature over the trusted comment.
[[nodiscard]] std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                                      std::span<const uint8_t> data);

// The same over the whole file open as `fd`, which is never read whole into memory: a prehashed
// signature hashes it piece by piece; a legacy one needs the data in one piece, which it gets as
// a read-only map of the file (pages the system can drop and read again). The descriptor's offset
// is left alone. A file that cannot be read or mapped gives the system's text.
[[nodiscard]] std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature, int fd);

}  // namespace qv::minisign
