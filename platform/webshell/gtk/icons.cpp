#include "platform/webshell/gtk/icons.h"

#include <cstring>

namespace qv::webshell::gtk {

Result<GdkPixbuf*> pixbuf_from_rgba(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return std::unexpected("icon has no pixels");
  if (image.width > 4096 || image.height > 4096) return std::unexpected("icon is larger than 4096 pixels");
  if (image.pixels.size() != size_t(image.width) * image.height * 4)
    return std::unexpected("icon has " + std::to_string(image.pixels.size()) + " bytes of pixels, expected " +
                           std::to_string(size_t(image.width) * image.height * 4) + " for " +
                           std::to_string(image.width) + " x " + std::to_string(image.height) + " RGBA");
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, int(image.width), int(image.height));
  if (!pb) return std::unexpected("out of memory for the icon");
  const int stride = gdk_pixbuf_get_rowstride(pb);
  guchar* dst = gdk_pixbuf_get_pixels(pb);
  for (uint32_t y = 0; y < image.height; ++y)
    std::memcpy(dst + size_t(y) * stride, image.pixels.data() + size_t(y) * image.width * 4, size_t(image.width) * 4);
  return pb;
}

Result<GdkPixbuf*> square_icon(GdkPixbuf* base, GdkPixbuf* badge, int size) {
  GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  if (!out) return std::unexpected("out of memory for the icon");
  gdk_pixbuf_fill(out, 0x00000000);
  if (base) {
    double sx = double(size) / gdk_pixbuf_get_width(base), sy = double(size) / gdk_pixbuf_get_height(base);
    gdk_pixbuf_composite(base, out, 0, 0, size, size, 0, 0, sx, sy, GDK_INTERP_BILINEAR, 255);
  }
  if (badge) {
    int half = size / 2;
    double sx = double(half) / gdk_pixbuf_get_width(badge), sy = double(half) / gdk_pixbuf_get_height(badge);
    gdk_pixbuf_composite(badge, out, half, half, half, half, half, half, sx, sy, GDK_INTERP_BILINEAR, 255);
  }
  return out;
}

Result<GList*> window_icon_list(const RgbaImage* base, const RgbaImage* badge) {
  GdkPixbuf* base_pb = nullptr;
  GdkPixbuf* badge_pb = nullptr;
  if (base) {
    auto pb = pixbuf_from_rgba(*base);
    if (!pb) return std::unexpected(pb.error());
    base_pb = *pb;
  }
  if (badge) {
    auto pb = pixbuf_from_rgba(*badge);
    if (!pb) {
      if (base_pb) g_object_unref(base_pb);
      return std::unexpected(pb.error());
    }
    badge_pb = *pb;
  }
  GList* list = nullptr;
  Result<GList*> result;
  for (int size : {64, 32}) {
    auto icon = square_icon(base_pb, badge_pb, size);
    if (!icon) {
      g_list_free_full(list, g_object_unref);
      list = nullptr;
      result = std::unexpected(icon.error());
      break;
    }
    list = g_list_append(list, *icon);
  }
  if (base_pb) g_object_unref(base_pb);
  if (badge_pb) g_object_unref(badge_pb);
  if (!result) return result;
  return list;
}

}  // namespace qv::webshell::gtk
