// Deep links: registers the configured URL schemes for the current user and announces a lone
// link argument as the event "deep-link://new-url".
#pragma once

#include "platform/components/component_commands.h"
#include "platform/webshell/shell.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv::components {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The component's page commands and its default permission set (component_commands.h).
inline constexpr std::string_view kDeepLinkCommandNames[] = {"get_current", "is_registered", "register", "unregister"};
inline constexpr std::string_view kDeepLinkDefaultSet[] = {"allow-get-current"};
inline constexpr ComponentCommands kDeepLinkCommands{"deep-link", kDeepLinkCommandNames, kDeepLinkDefaultSet};

class DeepLink : public webshell::Component, public std::enable_shared_from_this<DeepLink> {
 public:
  std::string_view name() const override { return kDeepLinkCommands.component; }
  // Reads the schemes from the settings ({"desktop": {"schemes": [...]}}, or "desktop" as an
  // array of such descriptions) and the application identifier (the handler entry's name),
  // registers itself as its own state and handles the program's own launch arguments.
  [[nodiscard]] webshell::Result<> init(const webshell::ShellHandle& shell, const webshell::Json* settings) override;

  // Writes the handler entry for every scheme and makes it the user's default handler,
  // keeping every other line of mimeapps.list.
  [[nodiscard]] webshell::Result<> register_url_schemes() const;

  // With exactly the program path and one URL of a configured scheme: records the URL and
  // emits the event with a JSON array holding its text. Any other list: nothing.
  void handle_launch_arguments(const std::vector<std::string>& args);

  // The link recorded last, if any.
  std::optional<std::string> current() const;
  const std::vector<std::string>& schemes() const { return schemes_; }

  // <data home>/applications/<identifier>-url-handler.desktop
  [[nodiscard]] webshell::Result<std::filesystem::path> handler_entry_path() const;

 private:
  std::string identifier_;
  std::vector<std::string> schemes_;
  std::optional<webshell::ShellHandle> shell_;
  mutable std::mutex mutex_;
  std::optional<std::string> current_;
};

// Sets `key=value` in the "[Default Applications]" section of a mimeapps.list text, replacing
// the key's line there or adding one; every other line is kept as it was.
std::string set_default_application(std::string_view mimeapps, std::string_view key, std::string_view value);

}  // namespace qv::components
