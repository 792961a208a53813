// The download of a release, its signature check and its installation on this system.
#include "platform/components/updates/install.h"
#include "platform/components/updates/updater.h"
#include "platform/components/updates/user_agent.h"
#include "platform/http/http.h"
#include "platform/minisign/minisign.h"

namespace qv::components {

// Two passes: any byte other than a tab or visible ASCII makes the whole value no length, then one
// leading "+" is dropped and every remaining character must be a digit, so "+42" gives 42 while
// "", "+", " 42" and "4 2" give none.
std::optional<uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return std::nullopt;
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checks that n * 10 + digit stays within UINT64_MAX without overflowing. For
    // "18446744073709551616", at the last digit n is 1844674407370955161 and (UINT64_MAX - 6) / 10
    // is 1844674407370955160, so the value is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// The key is decoded before the signature, and the first decode failure is returned unchanged; the
// check reads the package through its descriptor.
[[nodiscard]] webshell::Result<> verify_release(std::string_view pubkey, std::string_view signature,
                                                const PackageFile& package) {
  auto key = minisign::decode_public_key(pubkey);
  if (!key) return std::unexpected(key.error());
  auto sig = minisign::decode_signature(signature);
  if (!sig) return std::unexpected(sig.error());
  return minisign::verify_file(*key, *sig, package.fd());
}

std::string package_bound_error(const PackageBound& bound) {
  const std::string bytes = std::to_string(bound.bytes);
  if (bound.announced) return "the update package is larger than the " + bytes + " bytes announced";
  return "the update package is larger than " + bytes + " bytes, the most an update may take";
}

PackageBound package_bound(uint64_t max_bytes, std::optional<uint64_t> manifest_size,
                           std::optional<uint64_t> content_length) {
  // Starts at the largest release and lowers to the smallest positive announced value below it.
  // With max 512 MiB, size 40000000 and Content-Length 39000000 the bound is 39000000, announced;
  // a value equal to the max leaves announced false.
  PackageBound bound{max_bytes, false};
  for (const auto announced : {manifest_size, content_length}) {
    // 0 announces nothing, as for the progress: no release is empty.
    if (announced && *announced > 0 && *announced < bound.bytes) bound = {*announced, true};
  }
  return bound;
}

[[nodiscard]] webshell::Result<> download_and_install(const UpdateService& service, const AvailableUpdate& update,
                                                      const ChunkReporter& on_chunk,
                                                      const DownloadedReporter& on_downloaded) {
  std::optional<PackageFile> package;
  std::optional<uint64_t> content_length;
  PackageBound bound{};
  // The head callback records why it ended the transfer, here or in refused; both are read only
  // after http::get returns.
  int failed_status = 0;
  // Why the transfer was ended here, when it was.
  std::optional<std::string> refused;
  http::GetRequest request;
  request.url = update.download_url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", std::string(kUpdaterUserAgent)}};
  auto head = http::get(
      request,
      [&](const http::ResponseHead& h) {
        if (h.status < 200 || h.status > 299) {
          failed_status = h.status;
          return false;
        }
        if (auto value = h.header("Content-Length")) content_length = parse_content_length(*value);
        // A length announced beyond the manifest's size or the largest release is refused
        // before any byte is read.
        if (const auto before = package_bound(service.limits.max_package_bytes, update.size, std::nullopt);
            content_length && *content_length > before.bytes) {
          refused = package_bound_error(before);
          return false;
        }
        // From here on the body is also held to its own announced length, so a body longer than
        // its Content-Length is refused.
        bound = package_bound(service.limits.max_package_bytes, update.size, content_length);
        // The file is made only for a body to keep.
        if (!service.update_dir) {
          refused = service.update_dir.error();
          return false;
        }
        auto file = PackageFile::create(*service.update_dir);
        if (!file) {
          refused = file.error();
          return false;
        }
        package.emplace(std::move(*file));
        return true;
      },
      [&](std::span<const uint8_t> chunk) {
        // The subtraction cannot underflow, because every accepted chunk keeps size() at or below
        // bound.bytes. With bound 1000, size 900 and a 150-byte chunk, 150 > 100 ends the
        // transfer.
        if (chunk.size() > bound.bytes - package->size()) {
          refused = package_bound_error(bound);
          return false;
        }
        on_chunk(chunk.size(), content_length);
        if (auto written = package->append(chunk); !written) {
          refused = written.error();
          return false;
        }
        return true;
      });
  // Transport errors are reported first, then a bad status, then the recorded refusal.
  if (!head) return std::unexpected(head.error());
  if (failed_status != 0) {
    const std::string_view reason = http::reason_phrase(failed_status);
    return std::unexpected("`Download request failed with status: " + std::to_string(failed_status) + " " +
                           std::string(reason.empty() ? "<unknown status code>" : reason) + "`");
  }
  if (refused) return std::unexpected(*refused);
  // The final head always comes before the body and the end (even of an empty body).
  if (!package) return std::unexpected(std::string("error decoding response body"));
  on_downloaded();

  // Nothing is installed unless the configured key verifies the downloaded bytes.
  if (auto ok = verify_release(service.config.pubkey, update.signature, *package); !ok) return ok;
  return install_release(service, *package);
}

}  // namespace qv::components
