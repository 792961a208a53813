#include "src/shell/deep_links.h"

#include "platform/components/deep_link.h"
#include "src/config/build_values.h"
#include "src/config/component_settings.h"
#include "src/shell/main_window.h"

namespace qv::shell {

using webshell::Json;

std::string deep_link_page_path(const url::Url& link) {
  // Appended piece by piece: GCC 12 reports a false -Wrestrict for front inserts at -O3.
  std::string path = "/";
  path += link.hostname();
  path += link.pathname();
  if (link.query()) {
    path += '?';
    path += *link.query();
  }
  return path;
}

void on_second_instance(const webshell::ShellHandle& shell, std::vector<std::string> args,
                        std::string /*working_directory*/) {
  if (auto deep_link = shell.get_state<components::DeepLink>()) deep_link->handle_launch_arguments(args);
  for (const auto& arg : args) {
    // Byte-wise on purpose: a link with an upper-case scheme is left to the component above.
    if (arg.starts_with(config::kUrlScheme) && arg.substr(config::kUrlScheme.size()).starts_with("://")) {
      open_deep_link(shell, arg);
      return;
    }
  }
  show_main_window(shell);
}

void on_deep_link_event(const webshell::ShellHandle& shell, const webshell::Event& event) {
  // Only an array is read: a string is not parsed again, even when its text looks like one.
  const Json& payload = event.payload;
  if (!payload.is_array()) return;
  std::vector<std::string> links;
  for (const auto& element : payload) {
    if (!element.is_string() || !url::Url::parse(element.get<std::string>())) return;
    links.push_back(element.get<std::string>());
  }
  for (const auto& link : links) open_deep_link(shell, link);
}

void open_deep_link(const webshell::ShellHandle& shell, std::string_view link) {
  auto parsed = url::Url::parse(link);
  if (!parsed || parsed->scheme() != config::kUrlScheme) return;
  std::string path = deep_link_page_path(*parsed);
  show_main_window(shell);
  auto main = shell.find_window(kMainWindowLabel);
  auto target = url::Url::parse(std::string(config::service_origin()) + path);
  if (main && target) (void)main->navigate(target->href());
}

}  // namespace qv::shell
