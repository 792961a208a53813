#include "platform/webshell/gtk/icons.h"

#include "platform/glib/owned.h"

#include <algorithm>
#include <cstring>

namespace qv::webshell::gtk {

Result<glib::Object<GdkPixbuf>> pixbuf_from_rgba(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return std::unexpected("icon has no pixels");
  if (image.width > 4096 || image.height > 4096) return std::unexpected("icon is larger than 4096 pixels");
  if (image.pixels.size() != size_t(image.width) * image.height * 4)
    return std::unexpected("icon has " + std::to_string(image.pixels.size()) + " bytes of pixels, expected " +
                           std::to_string(size_t(image.width) * image.height * 4) + " for " +
                           std::to_string(image.width) + " x " + std::to_string(image.height) + " RGBA");
  glib::Object<GdkPixbuf> pb(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, int(image.width), int(image.height)));
  if (!pb) return std::unexpected("out of memory for the icon");
  const int stride = gdk_pixbuf_get_rowstride(pb.get());
  guchar* dst = gdk_pixbuf_get_pixels(pb.get());
  for (uint32_t y = 0; y < image.height; ++y)
    std::memcpy(dst + size_t(y) * stride, image.pixels.data() + size_t(y) * image.width * 4, size_t(image.width) * 4);
  return pb;
}

Result<glib::Object<GdkPixbuf>> square_icon(GdkPixbuf* base, GdkPixbuf* badge, int size) {
  glib::Object<GdkPixbuf> out(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  if (!out) return std::unexpected("out of memory for the icon");
  gdk_pixbuf_fill(out.get(), 0x00000000);
  if (base) {
    double sx = double(size) / gdk_pixbuf_get_width(base), sy = double(size) / gdk_pixbuf_get_height(base);
    gdk_pixbuf_composite(base, out.get(), 0, 0, size, size, 0, 0, sx, sy, GDK_INTERP_BILINEAR, 255);
  }
  if (badge) {
    int half = size / 2;
    double sx = double(half) / gdk_pixbuf_get_width(badge), sy = double(half) / gdk_pixbuf_get_height(badge);
    gdk_pixbuf_composite(badge, out.get(), half, half, half, half, half, half, sx, sy, GDK_INTERP_BILINEAR, 255);
  }
  return out;
}

Result<std::vector<glib::Object<GdkPixbuf>>> window_icon_list(const RgbaImage* base, const RgbaImage* badge) {
  glib::Object<GdkPixbuf> base_pb, badge_pb;
  if (base) {
    auto pb = pixbuf_from_rgba(*base);
    if (!pb) return std::unexpected(pb.error());
    base_pb = std::move(*pb);
  }
  if (badge) {
    auto pb = pixbuf_from_rgba(*badge);
    if (!pb) return std::unexpected(pb.error());
    badge_pb = std::move(*pb);
  }
  std::vector<glib::Object<GdkPixbuf>> list;
  for (int size : {64, 32}) {
    auto icon = square_icon(base_pb.get(), badge_pb.get(), size);
    if (!icon) return std::unexpected(icon.error());
    list.push_back(std::move(*icon));
  }
  return list;
}

Result<std::vector<SniPixmap>> sni_pixmaps(GdkPixbuf* icon) {
  std::vector<SniPixmap> out;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    auto scaled = square_icon(icon, nullptr, size);
    if (!scaled) return std::unexpected(scaled.error());
    SniPixmap p{size, size, std::vector<uint8_t>(size_t(size) * size * 4)};
    const int stride = gdk_pixbuf_get_rowstride(scaled->get());
    const guchar* pixels = gdk_pixbuf_get_pixels(scaled->get());
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const guchar* rgba = pixels + size_t(y) * stride + size_t(x) * 4;
        uint8_t* argb = &p.argb[(size_t(y) * size + x) * 4];
        argb[0] = rgba[3];
        argb[1] = rgba[0];
        argb[2] = rgba[1];
        argb[3] = rgba[2];
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<uint8_t>> png_icon(const RgbaImage& image, int max_side) {
  auto made = pixbuf_from_rgba(image);
  if (!made) return std::unexpected(made.error());
  glib::Object<GdkPixbuf> pixbuf = std::move(*made);
  const int w = int(image.width), h = int(image.height);
  if (w > max_side || h > max_side) {
    const double scale = double(max_side) / std::max(w, h);
    const int sw = std::max(1, int(w * scale + 0.5)), sh = std::max(1, int(h * scale + 0.5));
    pixbuf.reset(gdk_pixbuf_scale_simple(pixbuf.get(), sw, sh, GDK_INTERP_BILINEAR));
    if (!pixbuf) return std::unexpected("out of memory for the icon");
  }
  glib::Chars<gchar> data;
  gsize size = 0;
  glib::Error error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), glib::out(data), &size, "png", glib::out(error), nullptr))
    return std::unexpected("cannot encode the icon as PNG: " + glib::message(error));
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.get());
  return std::vector<uint8_t>(bytes, bytes + size);
}

uint64_t image_digest(const RgbaImage& image) {
  // Eight bytes a step, each mixed by a multiply and a shift: enough to tell icons apart.
  uint64_t h = 0x9e3779b97f4a7c15ull ^ (uint64_t(image.width) << 32 | image.height);
  auto mix = [&h](uint64_t v) {
    h = (h ^ v) * 0xff51afd7ed558ccdull;
    h ^= h >> 29;
  };
  const uint8_t* p = image.pixels.data();
  const size_t n = image.pixels.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v = 0;
    std::memcpy(&v, p + i, 8);
    mix(v);
  }
  uint64_t tail = n;
  for (; i < n; ++i) tail = tail << 8 | p[i];
  mix(tail);
  return h;
}

}  // namespace qv::webshell::gtk
