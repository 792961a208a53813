// The release manifest the update endpoint answers with, and the date form it carries.
#pragma once

#include "platform/components/updates/updater.h"
#include "platform/semver/semver.h"
#include "platform/webshell/shell.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::components {

struct ReleaseEntry {
  std::string url;  // absolute URL
  std::string signature;
  std::optional<uint64_t> size;  // "size": the release's length in bytes, when announced
};

struct ReleaseManifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, ReleaseEntry>> platforms;
  std::optional<ReleaseEntry> entry;  // top-level "url", "signature" and "size" when there are no platforms
};

// Reads a JSON value as a release manifest; the error is the reader's message.
[[nodiscard]] webshell::Result<ReleaseManifest> parse_release_manifest(const nlohmann::json& value);

// Checks an RFC 3339 date-time ("2026-01-31T12:00:00Z", "...T12:00:00.5+03:00").
[[nodiscard]] webshell::Result<> check_rfc3339(std::string_view text);

// The entry for the first of `keys` present, or the fallback-platforms text naming the keys tried.
[[nodiscard]] webshell::Result<ReleaseEntry> find_release_entry(const ReleaseManifest& manifest,
                                                                const std::vector<std::string>& keys);

// The check's verdict on a valid manifest: the platform entry is looked up first (its absence is
// an error even for an older release), then only a strictly greater version is an update.
[[nodiscard]] webshell::Result<std::optional<AvailableUpdate>> judge_release(ReleaseManifest manifest,
                                                                             const std::vector<std::string>& keys,
                                                                             const semver::Version& current);

}  // namespace qv::components
