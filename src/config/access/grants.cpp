/*
 * Makes, at compile time, the sorted list of every command key pages may call, and at start-up the
 * map granting each of those keys. The granted shell commands become "plugin:<area>|<name>" keys
 * written into one static char array; views into it are sorted, merged with the own commands, and
 * a static_assert checks the result is sorted with no duplicates. build_allowed_commands walks
 * that list and gives each key one local and one remote grant built from the same literals.
 */
#include "src/config/access/grants.h"

#include <algorithm>

namespace qv::config {

namespace {

constexpr std::string_view kPlugin = "plugin:";

// Calls `fn` with the area and the name of each granted command of the shell's areas.
template <class F>
constexpr void for_each_granted(F&& fn) {
  for (const ShellCommand& command : kShellCommands) {
    if (is_granted(command)) fn(command.area, command.name);
  }
}

constexpr std::size_t key_size(std::string_view area, std::string_view name) {
  // The prefix, area, bar and name: "plugin:window|minimize" is 7 + 6 + 1 + 8 = 22.
  return kPlugin.size() + area.size() + 1 + name.size();
}

constexpr std::size_t plugin_key_chars() {
  std::size_t n = 0;
  for_each_granted([&](std::string_view area, std::string_view name) { n += key_size(area, name); });
  return n;
}

// The text of every "plugin:<area>|<name>" key, one after another.
constexpr std::array<char, plugin_key_chars()> kPluginKeyText = [] {
  std::array<char, plugin_key_chars()> text{};
  auto at = text.begin();
  for_each_granted([&](std::string_view area, std::string_view name) {
    at = std::ranges::copy(kPlugin, at).out;
    at = std::ranges::copy(area, at).out;
    *at++ = '|';
    at = std::ranges::copy(name, at).out;
  });
  return text;
}();

// The keys, in byte order.
constexpr std::array<std::string_view, kGrantedShellCommandCount> kPluginCommandKeys = [] {
  std::array<std::string_view, kGrantedShellCommandCount> keys{};
  std::size_t at = 0;
  std::size_t from = 0;
  for_each_granted([&](std::string_view area, std::string_view name) {
    // Views point into the static kPluginKeyText, so they never dangle; `from` follows the order
    // in which the text was written.
    keys[at++] = std::string_view(kPluginKeyText.data() + from, key_size(area, name));
    from += keys[at - 1].size();
  });
  std::ranges::sort(keys);
  return keys;
}();

constexpr std::array<std::string_view, kGrantedCommandCount> merged_command_keys() {
  std::array<std::string_view, kGrantedCommandCount> keys{};
  // The merge needs both inputs sorted; an own key such as "request_notification_permission" sorts
  // after every "plugin:" key and lands after them.
  std::ranges::merge(kOwnCommands, kPluginCommandKeys, keys.begin());
  return keys;
}

}  // namespace

constexpr std::array<std::string_view, kGrantedCommandCount> kGrantedCommandKeys = merged_command_keys();
static_assert(std::ranges::is_sorted(kGrantedCommandKeys) &&
              std::ranges::adjacent_find(kGrantedCommandKeys) == kGrantedCommandKeys.end());

std::expected<OriginPattern, std::string> compile_origin_pattern(std::string_view text) {
  auto init = qv::url::parse_constructor_string(text);
  if (!init) return std::unexpected(init.error().message());
  // With a host given, an absent port would match any port; the empty string narrows it to the
  // empty port.
  if (init->hostname && !init->port) init->port = "";
  // A missing or empty query, fragment or path (or a bare "/") becomes a wildcard, so a pattern
  // given as an origin alone matches every path, query and fragment under it.
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  auto compiled = qv::url::UrlPattern::compile(*init);
  if (!compiled) return std::unexpected(compiled.error().message());
  return OriginPattern{std::string(text), std::make_shared<const qv::url::UrlPattern>(std::move(*compiled))};
}

bool origin_pattern_matches(const OriginPattern& pattern, const qv::url::Url& url) {
  // A pattern without a compiled form matches nothing.
  return pattern.compiled && pattern.compiled->test(url);
}

namespace {

[[nodiscard]] std::expected<std::vector<qv::url::LabelGlob>, std::string> compile_globs(
    const std::vector<std::string>& texts) {
  std::vector<qv::url::LabelGlob> globs;
  globs.reserve(texts.size());
  for (const auto& t : texts) {
    auto g = qv::url::compile_label_glob(t);
    // Stops at the first glob that fails, returning only its text.
    if (!g) return std::unexpected(g.error().text());
    globs.push_back(std::move(*g));
  }
  return globs;
}

}  // namespace

std::expected<AllowedCommands, std::string> build_allowed_commands(const GrantLiterals& literals) {
  AllowedCommands map;
  for (std::string_view key : kGrantedCommandKeys) {
    std::string key_text(key);
    // Globs and the pattern are compiled afresh for each key, so each grant owns its own; a
    // failure at any key abandons the whole map.
    auto local_globs = compile_globs(literals.window_globs);
    if (!local_globs) return std::unexpected(local_globs.error());
    auto pattern = compile_origin_pattern(literals.origin_pattern);
    if (!pattern) return std::unexpected(pattern.error());
    auto remote_globs = compile_globs(literals.window_globs);
    if (!remote_globs) return std::unexpected(remote_globs.error());

    std::vector<CommandGrant> grants;
    grants.reserve(2);
    // The vector holds the local grant first, then the remote one; neither has a scope key or
    // webview globs.
    grants.push_back(CommandGrant{std::nullopt, std::move(*local_globs), {}, GrantContext::local()});
    grants.push_back(
        CommandGrant{std::nullopt, std::move(*remote_globs), {}, GrantContext::remote(std::move(*pattern))});
    // Keys arrive in ascending order, so the end() hint is always where the new key belongs.
    map.insert_or_assign(map.end(), std::move(key_text), std::move(grants));
  }
  return map;
}

}  // namespace qv::config
