/*
 * Turns the JSON an update endpoint answers with into a ReleaseManifest, and that into a verdict
 * for the running version. parse_release_manifest reads the version ("version", else "name"),
 * optional notes and a pub_date checked by check_rfc3339, then either a "platforms" map of entries
 * or one top-level url and signature pair; each result it returns has exactly one of platforms and
 * entry set. find_release_entry picks an entry by platform keys, and judge_release looks it up
 * before it compares versions. Every failure comes back as a message string, such as "invalid
 * type: ..., expected ..." or "missing field ...".
 */
#include "platform/components/updates/manifest.h"

#include "platform/url/url.h"

namespace qv::components {

namespace {

using nlohmann::json;

std::string type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "bytes";
    // Integers, unsigned numbers and floats all land here, so -1 and 1.5 both read as "number
    // `...`".
    default: return "number `" + v.dump() + "`";
  }
}

std::unexpected<std::string> invalid_type(const json& v, std::string_view expected) {
  return std::unexpected("invalid type: " + type_name(v) + ", expected " + std::string(expected));
}

// A member that is absent or null reads as none; any other value must be a string.
[[nodiscard]] webshell::Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid_type(*it, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

// A member that is absent or null reads as none; any other value must be a whole number.
[[nodiscard]] webshell::Result<std::optional<uint64_t>> optional_size(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<uint64_t>();
  // A negative integer is refused here. -1 gives "invalid type: number `-1`, expected a size in
  // bytes", and a float such as 1.5 is refused too.
  const bool whole = it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0);
  if (!whole) return invalid_type(*it, "a size in bytes");
  return std::optional<uint64_t>(it->get<uint64_t>());
}

[[nodiscard]] webshell::Result<std::string> absolute_url(const json& value) {
  if (!value.is_string()) return invalid_type(value, "a URL string");
  auto url = url::Url::parse(value.get<std::string>());
  if (!url) return std::unexpected(url.error().message());
  // The stored URL is the parser's href, not the text as written.
  return url->href();
}

// Fields are checked in a fixed order, url then signature then size, so the first failing one
// names the error; size may be absent or null.
[[nodiscard]] webshell::Result<ReleaseEntry> platform_entry(const json& value) {
  if (!value.is_object()) return invalid_type(value, "a platform entry");
  const auto url = value.find("url");
  if (url == value.end()) return std::unexpected(std::string("missing field `url`"));
  auto href = absolute_url(*url);
  if (!href) return std::unexpected(href.error());
  const auto signature = value.find("signature");
  if (signature == value.end()) return std::unexpected(std::string("missing field `signature`"));
  if (!signature->is_string()) return invalid_type(*signature, "a string");
  auto size = optional_size(value, "size");
  if (!size) return std::unexpected(size.error());
  return ReleaseEntry{*href, signature->get<std::string>(), *size};
}

}  // namespace

webshell::Result<> check_rfc3339(std::string_view s) {
  // Read left to right: the first position that breaks the form names the problem.
  size_t pos = 0;
  std::optional<std::string> error;
  // Keeps only the first message; each lambda returns false on failure, so the && chain stops
  // there.
  const auto fail = [&](const char* text) {
    if (!error) error = text;
    return false;
  };
  // Reads exactly n digits into value and advances pos past them; a short input gives "premature
  // end of input".
  const auto digits = [&](size_t n, int& value) {
    value = 0;
    for (size_t k = 0; k < n; ++k, ++pos) {
      if (pos >= s.size()) return fail("premature end of input");
      if (s[pos] < '0' || s[pos] > '9') return fail("input contains invalid characters");
      value = value * 10 + (s[pos] - '0');
    }
    return true;
  };
  const auto one_of = [&](std::string_view set) {
    if (pos >= s.size()) return fail("premature end of input");
    if (set.find(s[pos]) == std::string_view::npos) return fail("input contains invalid characters");
    ++pos;
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const bool form = digits(4, year) && one_of("-") && digits(2, month) && one_of("-") && digits(2, day) &&
                    one_of("Tt ") && digits(2, hour) && one_of(":") && digits(2, minute) && one_of(":") &&
                    digits(2, second);
  if (!form) return std::unexpected(*error);
  // A fraction is optional, but a "." must be followed by at least one digit: "12:00:00." ends the
  // input too early, and "12:00:00.Z" has an invalid character.
  if (pos < s.size() && s[pos] == '.') {
    const size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start)
      return std::unexpected(
          std::string(pos == s.size() ? "premature end of input" : "input contains invalid characters"));
  }
  int offset_hour = 0, offset_minute = 0;
  // The offset is either Z in either case or a sign with hh:mm; anything else, including nothing,
  // fails through one_of.
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (!(one_of("+-") && digits(2, offset_hour) && one_of(":") && digits(2, offset_minute))) {
    return std::unexpected(*error);
  }
  if (pos != s.size()) return std::unexpected(std::string("trailing input"));

  // Gregorian rule: 2024 and 2000 are leap years and 1900 is not, so 1900-02-29 is out of range.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Second 60 is accepted for a leap second. Ranges are checked only after the whole form is read,
  // so a malformed string never reports out of range.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 ||
      minute > 59 || second > 60 || offset_hour > 23 || offset_minute > 59) {
    return std::unexpected(std::string("input is out of range"));
  }
  return {};
}

webshell::Result<ReleaseManifest> parse_release_manifest(const json& value) {
  if (!value.is_object()) return invalid_type(value, "a release manifest");
  ReleaseManifest m;

  auto version = value.find("version");
  // "name" stands in for "version" only when "version" is absent, not when it is null or of the
  // wrong type.
  if (version == value.end()) version = value.find("name");
  if (version == value.end()) return std::unexpected(std::string("missing field `version`"));
  if (!version->is_string()) return invalid_type(*version, "a version string");
  auto parsed = semver::parse_release_version(version->get<std::string>());
  if (!parsed) return std::unexpected(parsed.error());
  m.version = std::move(*parsed);

  auto notes = optional_string(value, "notes");
  if (!notes) return std::unexpected(notes.error());
  m.notes = std::move(*notes);

  auto pub_date = optional_string(value, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date) {
    if (auto ok = check_rfc3339(**pub_date); !ok) return std::unexpected("invalid value for `pub_date`: " + ok.error());
  }
  m.pub_date = std::move(*pub_date);

  // The top-level pair is read, and so type-checked, whether or not "platforms" is present.
  std::optional<std::string> url;
  // A null url counts as absent, like the optional strings.
  if (const auto it = value.find("url"); it != value.end() && !it->is_null()) {
    auto href = absolute_url(*it);
    if (!href) return std::unexpected(href.error());
    url = std::move(*href);
  }
  auto signature = optional_string(value, "signature");
  if (!signature) return std::unexpected(signature.error());
  auto size = optional_size(value, "size");
  if (!size) return std::unexpected(size.error());

  const auto platforms = value.find("platforms");
  // With platforms present, the result carries only platforms and entry stays unset; a null
  // platforms falls through to the top-level pair.
  if (platforms != value.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return invalid_type(*platforms, "a map of platforms");
    std::map<std::string, ReleaseEntry> entries;
    for (const auto& [key, entry] : platforms->items()) {
      auto e = platform_entry(entry);
      if (!e) return std::unexpected(e.error());
      entries.emplace(key, std::move(*e));
    }
    m.platforms = std::move(entries);
    return m;
  }

  // Without platforms both url and signature are required, while size stays optional.
  if (!url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
  if (!*signature) return std::unexpected(std::string("the `signature` field was not set on the updater response"));
  m.entry = ReleaseEntry{std::move(*url), std::move(**signature), *size};
  return m;
}

webshell::Result<ReleaseEntry> find_release_entry(const ReleaseManifest& manifest,
                                                  const std::vector<std::string>& keys) {
  // Relies on the parser setting entry whenever platforms is absent; the keys play no part then.
  if (!manifest.platforms) return *manifest.entry;
  // Keys are tried in the caller's order, so the first listed match wins even if a later key is
  // also present.
  for (const auto& key : keys) {
    if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  // Example: keys {"linux-x86_64", "linux"} give "None of the fallback platforms `["linux-x86_64",
  // "linux"]` were found ...".
  std::string tried;
  for (const auto& key : keys) {
    if (!tried.empty()) tried += ", ";
    tried += "\"" + key + "\"";
  }
  return std::unexpected("None of the fallback platforms `[" + tried +
                         "]` were found in the response `platforms` object");
}

webshell::Result<std::optional<AvailableUpdate>> judge_release(ReleaseManifest manifest,
                                                               const std::vector<std::string>& keys,
                                                               const semver::Version& current) {
  auto entry = find_release_entry(manifest, keys);
  if (!entry) return std::unexpected(entry.error());
  // An equal or older version gives no update rather than an error.
  if (!semver::is_newer(manifest.version, current)) return std::nullopt;
  return AvailableUpdate{semver::to_string(manifest.version),
                         semver::to_string(current),
                         std::move(entry->url),
                         std::move(entry->signature),
                         std::move(manifest.notes),
                         std::move(manifest.pub_date),
                         entry->size};
}

}  // namespace qv::components
