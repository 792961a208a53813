// "plugin:image|..." (images pages make for menu and tray icons) and "plugin:resources|close".
#include "platform/webshell/commands/command_areas.h"
#include "platform/webshell/commands/command_args.h"
#include "platform/webshell/commands/shell_json.h"
#include "platform/webshell/images.h"
#include "platform/webshell/shell_core.h"

namespace qv::webshell::commands {

namespace {

// `new` with a raw body: width and height as 32-bit little-endian numbers, then the pixels.
[[nodiscard]] Result<RgbaImage> image_from_raw(const RawBody& raw) {
  if (raw.size() < 8) return std::unexpected(std::string("RGBA data must begin with its width and height"));
  auto u32 = [&](size_t at) {
    return uint32_t(raw[at]) | uint32_t(raw[at + 1]) << 8 | uint32_t(raw[at + 2]) << 16 | uint32_t(raw[at + 3]) << 24;
  };
  return image_from_rgba(std::vector<uint8_t>(raw.begin() + 8, raw.end()), u32(0), u32(4));
}

[[nodiscard]] Result<RgbaImage> make_image(std::string_view command, const PageInvocation& call) {
  if (command == "new") {
    if (const auto* raw = std::get_if<RawBody>(&call.body())) return image_from_raw(*raw);
    auto width = id_arg(call, "width");
    if (!width) return std::unexpected(width.error());
    auto height = id_arg(call, "height");
    if (!height) return std::unexpected(height.error());
    auto rgba = bytes_arg(call, "rgba");
    if (!rgba) return std::unexpected(rgba.error());
    return image_from_rgba(std::move(*rgba), *width, *height);
  }
  if (command == "from_bytes") {
    auto bytes = bytes_arg(call, "bytes");
    if (!bytes) return std::unexpected(bytes.error());
    return decode_image(*bytes);
  }
  auto path = string_arg(call, "path");
  if (!path) return std::unexpected(path.error());
  return read_image_file(*path);
}

}  // namespace

bool run_image_command(ShellCore& core, std::string_view command, PageInvocation& call) {
  if (command == "new" || command == "from_bytes" || command == "from_path") {
    auto image = make_image(command, call);
    if (!image) {
      call.reject(image.error());
      return true;
    }
    auto object = std::make_shared<PageImage>(PageImage{std::move(*image)});
    call.resolve(core.page_objects().table().add(call.webview_label(), std::move(object)));
    return true;
  }
  if (command != "rgba" && command != "size") return false;
  auto image = resource_of<PageImage>(core, call, "rid", ResourceKind::Image);
  if (!image) {
    call.reject(image.error());
  } else if (command == "rgba") {
    call.resolve((*image)->image.pixels);
  } else {
    call.resolve(size_json({(*image)->image.width, (*image)->image.height}));
  }
  return true;
}

bool run_resources_command(ShellCore& core, std::string_view command, PageInvocation& call) {
  if (command != "close") return false;
  auto rid = id_arg(call, "rid");
  if (!rid) {
    call.reject(rid.error());
    return true;
  }
  PageObjects& objects = core.page_objects();
  auto taken = objects.table().take(*rid, call.webview_label());
  if (!taken) {
    call.reject(taken.error());
    return true;
  }
  objects.released(core, *taken);
  call.resolve(nullptr);
  return true;
}

}  // namespace qv::webshell::commands
