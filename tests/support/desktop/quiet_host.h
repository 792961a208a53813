// A backend host that serves nothing and ignores every event, for tests and benches that drive the
// GTK backend's parts (trays, menus, icons) without a shell; derive and override what to record.
// Header-only: its users link the GTK backend, which the desktop harness itself does not.
#pragma once

#include "platform/webshell/backend.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

struct QuietHost : webshell::BackendHost {
  std::string key;
  std::vector<std::string> scripts;
  const std::string& bridge_key() const override { return key; }
  const std::vector<std::string>& page_scripts() const override { return scripts; }
  std::optional<webshell::Asset> asset(std::string_view) const override { return std::nullopt; }
  void on_page_call(webshell::PageCall) override {}
  std::shared_ptr<const std::string> take_page_events(const std::string&) override { return nullptr; }
  void on_window_event(const std::string&, const webshell::WindowEvent&) override {}
  void on_menu_event(const webshell::MenuEvent&) override {}
  void on_tray_icon_event(const std::string&, const webshell::TrayIconEvent&) override {}
  void on_page_reset(const std::string&) override {}
  void on_page_menu_item(uint64_t, const std::string&) override {}
  void request_quit() override {}
};

// A size x size picture of one opaque colour.
inline webshell::RgbaImage solid_image(uint32_t size, uint8_t r, uint8_t g, uint8_t b) {
  webshell::RgbaImage img{std::vector<uint8_t>(size_t(size) * size * 4), size, size};
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
    img.pixels[i + 3] = 255;
  }
  return img;
}

}  // namespace qv::test
