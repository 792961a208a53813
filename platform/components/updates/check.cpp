// The release check: the endpoint template filled, the manifest fetched and judged, the platform
// entry looked up, and the version compared with the program's own.
#include "platform/components/updates/endpoint_template.h"
#include "platform/components/updates/manifest.h"
#include "platform/components/updates/updater.h"
#include "platform/components/updates/user_agent.h"
#include "platform/http/http.h"
#include "platform/url/url.h"

namespace qv::components {

namespace {

constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";

std::string deadline_error(std::chrono::seconds deadline) {
  return "the update check did not finish within " + std::to_string(deadline.count()) + " seconds";
}

}  // namespace

// Tries each endpoint in order until one yields a parsed manifest. A 204, a deadline, a bad URL or
// undecodable JSON ends the whole check at once.
[[nodiscard]] webshell::Result<std::optional<AvailableUpdate>> check_for_update(const UpdateService& service) {
  const std::string current = semver::to_string(service.current_version);
  std::optional<std::string> last_error;
  std::optional<ReleaseManifest> manifest;
  // One deadline for the whole check, whichever endpoint it has reached.
  const auto deadline = std::chrono::steady_clock::now() + service.limits.check_deadline;
  bool late = false;
  // Passed as the request's proceed check; it also records lateness, so a deadline can be told
  // apart from other request failures.
  const auto in_time = [&] {
    late = std::chrono::steady_clock::now() >= deadline;
    return !late;
  };

  for (const auto& endpoint : service.config.endpoints) {
    const std::string filled = fill_endpoint_template(endpoint, service.target, service.arch, current);
    auto url = url::Url::parse(filled);
    // An unparsable filled URL fails the whole check instead of moving to the next endpoint.
    if (!url) return std::unexpected(url.error().message());

    std::string body;
    bool too_large = false;
    http::GetRequest request;
    request.url = url->href();
    request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(kUpdaterUserAgent)}};
    request.proceed = in_time;
    auto head = http::get(
        request, [](const http::ResponseHead& h) { return h.status >= 200 && h.status <= 299 && h.status != 204; },
        [&](std::span<const uint8_t> chunk) {
          // Written as a subtraction so no sum can overflow; body never exceeds the cap, so it
          // cannot wrap either.
          if (chunk.size() > kMaxManifestBytes - body.size()) {
            too_large = true;
            return false;
          }
          body.append(chunk.begin(), chunk.end());
          return true;
        });
    // Checked first: once the deadline passes, no further endpoint is tried.
    if (late) return std::unexpected(deadline_error(service.limits.check_deadline));
    if (!head) {
      last_error = head.error();
      continue;
    }
    // Skipped without touching last_error, so an earlier endpoint's failure may still be the one
    // reported.
    if (head->status < 200 || head->status > 299) continue;
    if (head->status == 204) return std::nullopt;
    if (too_large) {
      // No manifest is this large: the endpoint gave no valid release.
      last_error = std::string(kNoValidRelease);
      continue;
    }

    nlohmann::json value;
    try {
      value = nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error& e) {
      // Malformed JSON ends the check, while a manifest that parses but fails validation moves on
      // to the next endpoint.
      return std::unexpected("error decoding response body: " + std::string(e.what()));
    }
    auto parsed = parse_release_manifest(value);
    if (!parsed) {
      last_error = parsed.error();
      continue;
    }
    // A success discards errors from endpoints tried before it.
    last_error.reset();
    manifest = std::move(*parsed);
    break;
  }
  if (last_error) return std::unexpected(*last_error);
  if (!manifest) return std::unexpected(std::string(kNoValidRelease));

  return judge_release(std::move(*manifest), service.platform_keys, service.current_version);
}

}  // namespace qv::components
