// The download of a release, its signature check and its installation on this system.
#include "platform/components/updates/install.h"
#include "platform/components/updates/updater.h"
#include "platform/components/updates/user_agent.h"
#include "platform/http/http.h"
#include "platform/minisign/minisign.h"

#include <vector>

namespace qv::components {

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
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

[[nodiscard]] webshell::Result<> verify_release(std::string_view pubkey, std::string_view signature,
                                                std::span<const uint8_t> bytes) {
  auto key = minisign::decode_public_key(pubkey);
  if (!key) return std::unexpected(key.error());
  auto sig = minisign::decode_signature(signature);
  if (!sig) return std::unexpected(sig.error());
  return minisign::verify(*key, *sig, bytes);
}

[[nodiscard]] webshell::Result<> download_and_install(const UpdateService& service, const AvailableUpdate& update,
                                                      const ChunkReporter& on_chunk,
                                                      const DownloadedReporter& on_downloaded) {
  std::vector<uint8_t> buffer;
  std::optional<uint64_t> content_length;
  int failed_status = 0;
  auto head = http::get(
      {update.download_url, {{"Accept", "application/octet-stream"}, {"User-Agent", std::string(kUpdaterUserAgent)}}},
      [&](const http::ResponseHead& h) {
        if (h.status < 200 || h.status > 299) {
          failed_status = h.status;
          return false;
        }
        if (auto value = h.header("Content-Length")) content_length = parse_content_length(*value);
        return true;
      },
      [&](std::span<const uint8_t> chunk) {
        on_chunk(chunk.size(), content_length);
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        return true;  // no size limit: an installer may be large
      });
  if (!head) return std::unexpected(head.error());
  if (failed_status != 0) {
    const std::string_view reason = http::reason_phrase(failed_status);
    return std::unexpected("`Download request failed with status: " + std::to_string(failed_status) + " " +
                           std::string(reason.empty() ? "<unknown status code>" : reason) + "`");
  }
  on_downloaded();

  if (auto ok = verify_release(service.config.pubkey, update.signature, buffer); !ok) return ok;
  return install_release(service, buffer);
}

}  // namespace qv::components
