#include "src/config/access/admission.h"

#include "platform/webshell/command_texts.h"
#include "src/config/access/shell_commands.h"

#include <nlohmann/json.hpp>

namespace qv::config {

bool is_local_page(const PageClassing& classing, const qv::url::Url& page) {
  // Exactly "<scheme>://<host>/...": the shell serves no other form of its own content.
  return page.scheme() == classing.app_scheme && page.host_record() && *page.host_record() == classing.app_host &&
         !page.port_number() && page.username_view().empty() && page.password_view().empty();
}

namespace {

bool any_glob_matches(const std::vector<qv::url::LabelGlob>& globs, std::string_view label) {
  for (const auto& g : globs) {
    if (qv::url::label_glob_matches(g, label)) return true;
  }
  return false;
}

}  // namespace

std::expected<std::vector<const CommandGrant*>, std::string> resolve_grants(
    const AllowedCommands& allowed, const PageClassing& classing, std::string_view key, std::string_view window_label,
    std::string_view webview_label, std::string_view page_url) {
  const auto it = allowed.find(key);
  if (it == allowed.end()) return std::unexpected(webshell::command_not_allowed(key));

  // A URL that does not parse is a remote page that no pattern matches. Calls come in runs
  // from the same page, so each thread keeps its last parse (parsing is a pure function).
  thread_local std::string last_url;
  thread_local std::expected<qv::url::Url, qv::url::ParseError> last_page =
      std::unexpected(qv::url::ParseError(qv::url::ParseErrorKind::missing_scheme_non_relative_url));
  if (page_url != last_url || last_url.empty()) {
    last_page = qv::url::Url::parse(page_url);
    last_url.assign(page_url);
  }
  const auto& page = last_page;
  const bool local = page && is_local_page(classing, *page);

  std::vector<const CommandGrant*> kept;
  for (const CommandGrant& grant : it->second) {
    const bool context_ok =
        grant.context.is_local() ? local : (!local && page && origin_pattern_matches(*grant.context.origin, *page));
    if (!context_ok) continue;
    if (any_glob_matches(grant.webview_globs, webview_label) || any_glob_matches(grant.window_globs, window_label)) {
      kept.push_back(&grant);
    }
  }
  if (kept.empty()) return std::unexpected(webshell::command_not_allowed(key));
  return kept;
}

bool failure_page_may_call(std::string_view key, std::string_view window_label,
                           const nlohmann::ordered_json* arguments) {
  if (!failure_page_may_call(key)) return false;
  if (!arguments || !arguments->is_object() || !arguments->contains("label")) return true;
  const auto& label = (*arguments)["label"];
  return label.is_null() || (label.is_string() && label.get<std::string>() == window_label);
}

}  // namespace qv::config
