/*
 * Builds the shell components' settings JSON from the service origin and update key: a deep-link
 * entry that registers kUrlScheme, and an updater entry with one endpoint, the key and a quiet
 * Windows install mode.
 */
#include "src/config/component_settings.h"

#include "platform/components/updates/endpoint_template.h"

namespace qv::config {

ComponentSettings make_component_settings(std::string_view service_origin, std::string_view update_pubkey) {
  ComponentSettings settings;

  nlohmann::json desktop = nlohmann::json::object();
  desktop["schemes"] = nlohmann::json::array({kUrlScheme});
  nlohmann::json deep_link = nlohmann::json::object();
  deep_link["desktop"] = std::move(desktop);
  settings["deep-link"] = std::move(deep_link);

  nlohmann::json updater = nlohmann::json::object();
  // Plain concatenation of origin and kUpdateEndpointPath, with no separator added.
  updater["endpoints"] =
      nlohmann::json::array({std::string(service_origin) + std::string(components::kUpdateEndpointPath)});
  updater["pubkey"] = update_pubkey;
  nlohmann::json windows = nlohmann::json::object();
  windows["installMode"] = "quiet";
  updater["windows"] = std::move(windows);
  settings["updater"] = std::move(updater);

  return settings;
}

}  // namespace qv::config
