// RGBA pictures as pixbufs and PNG files (see rgba_png.h).
#include "platform/desktop/icons/rgba_png.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace qv::desktop {

Result<glib::Object<GdkPixbuf>> pixbuf_from_rgba(std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  // Zero sides are checked before rgba_fits so that they get a message of their own.
  if (width == 0 || height == 0) return std::unexpected(std::string("icon has no pixels"));
  // With each side at most 4096, int(width), int(height) and the size_t products below stay small.
  if (width > kMaxRgbaSide || height > kMaxRgbaSide)
    return std::unexpected("icon is larger than " + std::to_string(kMaxRgbaSide) + " pixels");
  if (!rgba_fits(pixels.size(), width, height))
    return std::unexpected("icon has " + std::to_string(pixels.size()) + " bytes of pixels, expected " +
                           std::to_string(size_t(width) * height * 4) + " for " + std::to_string(width) + " x " +
                           std::to_string(height) + " RGBA");
  // Eight bits a channel with alpha gives four bytes a pixel, the layout of `pixels`.
  glib::Object<GdkPixbuf> pb(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, int(width), int(height)));
  if (!pb) return std::unexpected(std::string("out of memory for the icon"));
  // GDK may pad each row past width*4 bytes, so the rows are copied one at a time, each to its own
  // stride.
  const int stride = gdk_pixbuf_get_rowstride(pb.get());
  guchar* dst = gdk_pixbuf_get_pixels(pb.get());
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(dst + size_t(y) * stride, pixels.data() + size_t(y) * width * 4, size_t(width) * 4);
  return pb;
}

Result<std::vector<uint8_t>> png_from_rgba(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                           uint32_t max_side) {
  auto made = pixbuf_from_rgba(pixels, width, height);
  if (!made) return std::unexpected(made.error());
  glib::Object<GdkPixbuf> pixbuf = std::move(*made);
  // A max_side of 0 turns scaling off. For example, 1000 x 500 with max_side 256 gives a scale of
  // 0.256 and a size of 256 x 128.
  if (max_side > 0 && (width > max_side || height > max_side)) {
    const double scale = double(max_side) / std::max(width, height);
    // The sides are rounded to nearest, and each is at least 1: for 4096 x 1 at 256, the height
    // 0.0625 + 0.5 truncates to 0 and is raised to 1.
    const int sw = std::max(1, int(width * scale + 0.5)), sh = std::max(1, int(height * scale + 0.5));
    // The scaled copy replaces the full-size pixbuf in the same owner; a null result means that no
    // copy was made.
    pixbuf.reset(gdk_pixbuf_scale_simple(pixbuf.get(), sw, sh, GDK_INTERP_BILINEAR));
    if (!pixbuf) return std::unexpected(std::string("out of memory for the icon"));
  }
  glib::Chars<gchar> data;
  gsize size = 0;
  glib::Error error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), glib::out(data), &size, "png", glib::out(error), nullptr))
    return std::unexpected("cannot encode the icon as PNG: " + glib::message(error));
  // The encoded bytes are copied into the vector, so the GLib buffer can stay with `data`, which
  // owns it.
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.get());
  return std::vector<uint8_t>(bytes, bytes + size);
}

}  // namespace qv::desktop
