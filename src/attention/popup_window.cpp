/*
 * Builds the service page addresses and the shared options for frameless popup windows.
 */
#include "src/attention/popup_window.h"

#include "platform/url/url.h"
#include "src/config/build_values.h"

namespace qv::attention {

std::expected<std::string, std::string> service_page_address(std::string_view path) {
  std::string text(config::service_origin());
  // The path is appended as given, so it should start with a slash.
  text += path;
  auto url = url::Url::parse(text);
  if (!url) return std::unexpected(url.error().message());
  // href gives the parsed, normalized form, not the raw concatenation.
  return url->href();
}

webshell::WindowOptions popup_window_options(std::string url, webshell::LogicalSize size, bool shown) {
  webshell::WindowOptions options;
  options.url = std::move(url);
  options.title = "";
  options.inner_size = size;
  options.resizable = false;
  options.decorations = false;
  options.transparent = true;
  options.always_on_top = true;
  options.always_on_bottom = false;
  options.skip_taskbar = true;
  options.shadow = false;
  options.visible = shown;
  // Focus follows visibility, so a popup made hidden does not take focus.
  options.focused = shown;
  return options;
}

}  // namespace qv::attention
