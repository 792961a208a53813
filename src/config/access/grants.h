#pragma once
// The command grants of the access rules: which page commands may be called, from which
// windows and from which pages.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/label_glob.h"
#include "platform/url/url.h"
#include "platform/url/url_pattern.h"
#include "src/config/access/shell_commands.h"

namespace qv::config {

// A remote-origin URL pattern: its text and the compiled form, shared read-only by copies.
struct OriginPattern {
  std::string text;
  std::shared_ptr<const qv::url::UrlPattern> compiled;
};

// Compiles a remote-origin pattern (lenient constructor string, no base); the error is the
// URL-pattern error's text.
[[nodiscard]] std::expected<OriginPattern, std::string> compile_origin_pattern(std::string_view text);
// Whether the URL passes all eight components. Never fails: an untestable URL is no match.
bool origin_pattern_matches(const OriginPattern& pattern, const qv::url::Url& url);

// The pages a grant applies to: local pages, or remote pages matching `origin`.
struct GrantContext {
  std::optional<OriginPattern> origin;  // absent: local

  static GrantContext local() { return {}; }
  static GrantContext remote(OriginPattern p) { return GrantContext{std::move(p)}; }
  bool is_local() const { return !origin.has_value(); }
};

struct CommandGrant {
  std::optional<uint64_t> scope_key;
  std::vector<qv::url::LabelGlob> window_globs;
  std::vector<qv::url::LabelGlob> webview_globs;
  GrantContext context;
};

// Command key -> grants, in byte order of the keys (std::less<> also allows lookups by view).
using AllowedCommands = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The fifteen own commands (keys without "plugin:"), in byte order. The dispatcher's table is
// checked against this list when it compiles.
inline constexpr std::array<std::string_view, 15> kOwnCommands = {
    "desktop_capture_sources",
    "desktop_capture_start",
    "desktop_capture_stop",
    "desktop_notification_current",
    "desktop_notification_hide",
    "desktop_ptt_configure",
    "desktop_quit",
    "desktop_set_unread",
    "desktop_show_main",
    "desktop_tray_show",
    "desktop_update_check",
    "desktop_update_install",
    "notification_permission_state",
    "notify_message",
    "request_notification_permission",
};
// The granted command keys (111) in byte order: the own commands merged with the granted commands
// of the shell's areas (shell_commands.h), "plugin:<area>|<name>".
inline constexpr std::size_t kGrantedCommandCount = kOwnCommands.size() + kGrantedShellCommandCount;
// Pages are granted the fifteen own commands and 96 of the shell's areas, 111 in all: a command added to
// or dropped from the shell's table changes what pages may call, and must be meant.
static_assert(kGrantedShellCommandCount == 96 && kGrantedCommandCount == 111,
              "the commands granted to pages changed: 15 own and 96 of the shell's areas are granted");
extern const std::array<std::string_view, kGrantedCommandCount> kGrantedCommandKeys;

struct GrantLiterals {
  std::vector<std::string> window_globs{"main", "notification*", "tray*"};
  std::string origin_pattern;  // the service origin followed by "/*"
};

// Builds the map key by key in key order: the local grant's globs, the origin pattern, the
// remote grant's globs. The error is the failed step's description (a glob's position and
// message, or the URL-pattern error's text).
[[nodiscard]] std::expected<AllowedCommands, std::string> build_allowed_commands(const GrantLiterals& literals);

}  // namespace qv::config
