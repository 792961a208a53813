// Pieces of the download and installation, exposed for their tests.
#pragma once

#include "platform/components/updates/package_file.h"
#include "platform/components/updates/updater.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qv::components {

// The announced length: printable ASCII and tabs only, an optional "+", then decimal digits
// that fit 64 bits; anything else is no length.
std::optional<uint64_t> parse_content_length(std::string_view value);

// The configured key and the release's signature, both base64 texts of minisign files, checked
// on the downloaded file.
[[nodiscard]] webshell::Result<> verify_release(std::string_view pubkey, std::string_view signature,
                                                const PackageFile& package);

// The most a download may take: the largest release, or less when the manifest's "size" or the
// Content-Length announces less (`announced`); an announced 0 counts as none.
struct PackageBound {
  uint64_t bytes = 0;
  bool announced = false;
};
PackageBound package_bound(uint64_t max_bytes, std::optional<uint64_t> manifest_size,
                           std::optional<uint64_t> content_length);
// "the update package is larger than the <n> bytes announced", or "... larger than <n> bytes,
// the most an update may take".
std::string package_bound_error(const PackageBound& bound);

// Copies `package` to a new file beside `target` with `target`'s mode (and its owner's execute
// bit), syncs it and renames it over `target`. On failure `target` is untouched and no new file
// is left behind; the error is the system's text.
[[nodiscard]] webshell::Result<> replace_executable(const std::filesystem::path& target, const PackageFile& package);

// Installs a verified release on this system: an ELF executable replaces the running AppImage
// or executable and the service's hand-over runs; other kinds give "invalid updater binary format".
// One at a time per install gate; after a hand-over, a later installation does nothing and
// succeeds (its call stays unanswered while the process ends).
[[nodiscard]] webshell::Result<> install_release(const UpdateService& service, const PackageFile& package);

}  // namespace qv::components
