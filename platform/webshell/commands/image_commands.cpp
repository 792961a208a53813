#include "platform/webshell/commands/image_commands.h"

#include "platform/webshell/command_context.h"
#include "platform/webshell/commands/area_args.h"
#include "platform/webshell/commands/shell_json.h"
#include "platform/webshell/images.h"
#include "platform/webshell/page_limits.h"

#include <array>
#include <cstring>

namespace qv::webshell::commands::image {

namespace {

// `new` with a raw body: width and height as 32-bit little-endian numbers, then the pixels.
[[nodiscard]] Result<RgbaImage> image_from_raw(const RawBody& raw, const ImageAdmission& admit) {
  if (raw.size() < 8) return std::unexpected(std::string("RGBA data must begin with its width and height"));
  auto u32 = [&](size_t at) {
    return uint32_t(raw[at]) | uint32_t(raw[at + 1]) << 8 | uint32_t(raw[at + 2]) << 16 | uint32_t(raw[at + 3]) << 24;
  };
  if (auto size = check_image_size(u32(0), u32(4), admit); !size) return std::unexpected(size.error());
  return image_from_rgba(std::vector<uint8_t>(raw.begin() + 8, raw.end()), u32(0), u32(4));
}

// `new` with a JSON body: width, height and the pixels as an array of bytes.
[[nodiscard]] Result<RgbaImage> image_from_args(const PageInvocation& call, const ImageAdmission& admit) {
  auto width = id_arg(call, "width");
  if (!width) return std::unexpected(width.error());
  auto height = id_arg(call, "height");
  if (!height) return std::unexpected(height.error());
  if (auto size = check_image_size(*width, *height, admit); !size) return std::unexpected(size.error());
  auto rgba = bytes_arg(call, "rgba");
  if (!rgba) return std::unexpected(rgba.error());
  return image_from_rgba(std::move(*rgba), *width, *height);
}

// Every way of making an image (`read`) asks the admission it is given before the pixels are copied
// or decoded: here, room for it among what the page holds. The answer is the new image's resource id.
template <class Read>
void answer_made(CommandContext& context, PageInvocation& call, Read&& read) {
  PageObjects& objects = context.page_objects();
  const std::string& owner = call.webview_label();
  auto image = read([&](uint32_t width, uint32_t height) {
    return objects.room_for(owner, PageHoldings{.images = 1, .image_bytes = image_holding_bytes(width, height)});
  });
  if (!image) return call.reject(image.error());
  auto object = objects.new_image(owner, std::move(*image));
  if (!object) return call.reject(object.error());
  call.resolve(objects.table().id_for(owner, *object));
}

// The pixels as a JSON array of numbers, written directly (a JSON value per byte would take four
// times the memory of the text), each number with its comma from a table.
std::string rgba_text(const std::vector<uint8_t>& pixels) {
  struct Number {
    char text[4];
    uint8_t size;
  };
  static const auto kNumbers = [] {
    std::array<Number, 256> numbers{};
    for (unsigned v = 0; v < 256; ++v) {
      const std::string text = std::to_string(v) + ",";
      std::memcpy(numbers[v].text, text.data(), text.size());
      numbers[v].size = uint8_t(text.size());
    }
    return numbers;
  }();
  std::string out;
  out.resize_and_overwrite(pixels.size() * 4 + 2, [&](char* begin, size_t) {
    char* at = begin;
    *at++ = '[';
    for (uint8_t v : pixels) {
      std::memcpy(at, kNumbers[v].text, 4);  // the table's four bytes; the next number overwrites the rest
      at += kNumbers[v].size;
    }
    if (!pixels.empty()) --at;  // the last comma
    *at++ = ']';
    return size_t(at - begin);
  });
  return out;
}

}  // namespace

void make(CommandContext& context, PageInvocation& call) {
  answer_made(context, call, [&](const ImageAdmission& admit) {
    if (const auto* raw = std::get_if<RawBody>(&call.body())) return image_from_raw(*raw, admit);
    return image_from_args(call, admit);
  });
}

void from_bytes(CommandContext& context, PageInvocation& call) {
  answer_made(context, call, [&](const ImageAdmission& admit) -> Result<RgbaImage> {
    auto bytes = bytes_arg(call, "bytes");
    if (!bytes) return std::unexpected(bytes.error());
    return decode_image(*bytes, admit);
  });
}

void from_path(CommandContext& context, PageInvocation& call) {
  answer_made(context, call, [&](const ImageAdmission& admit) -> Result<RgbaImage> {
    auto path = string_arg(call, "path");
    if (!path) return std::unexpected(path.error());
    return read_image_file(*path, admit);
  });
}

void size(CommandContext& context, PageInvocation& call) {
  auto image = resource_of<PageImage>(context, call, "rid", ResourceKind::Image);
  if (!image) return call.reject(image.error());
  const RgbaImage& pixels = *(*image)->image;
  call.resolve(size_json({pixels.width, pixels.height}));
}

void rgba(CommandContext& context, PageInvocation& call) {
  auto image = resource_of<PageImage>(context, call, "rid", ResourceKind::Image);
  if (!image) return call.reject(image.error());
  const RgbaImage& pixels = *(*image)->image;
  if (pixels.pixels.size() > limits::kImageRgbaAnswerBytes) {
    // Made on the main thread and bounded, rather than made elsewhere without a bound: the text
    // (up to four characters a byte) is copied again on its way to the page.
    return call.reject(
        limit_reached("an rgba answer carries at most " + std::to_string(limits::kImageRgbaAnswerBytes >> 20) +
                      " MiB of pixels (this image has " + std::to_string(pixels.pixels.size()) + " bytes)"));
  }
  call.respond(rgba_text(pixels.pixels));
}

}  // namespace qv::webshell::commands::image
