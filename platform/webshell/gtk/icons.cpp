/*
 * Turns RGBA images into the pixbufs, tray pixmaps and PNG bytes that other code uses, and into a
 * digest that tells images apart. square_icon is the shared step. window_icon_list converts the
 * base and the optional badge once, then composes them at 64 and 32 pixels. sni_pixmaps scales one
 * pixbuf to six sizes and reorders each pixel to ARGB. Any failed conversion or allocation fails
 * the whole list.
 */
#include "platform/webshell/gtk/icons.h"

#include "platform/desktop/icons/rgba_png.h"
#include "platform/glib/owned.h"

#include <algorithm>
#include <cstring>

namespace qv::webshell::gtk {

Result<glib::Object<GdkPixbuf>> pixbuf_from_rgba(const RgbaImage& image) {
  return desktop::pixbuf_from_rgba(image.pixels, image.width, image.height);
}

Result<glib::Object<GdkPixbuf>> square_icon(GdkPixbuf* base, GdkPixbuf* badge, int size) {
  // The square has an alpha channel and is filled fully transparent, so with no base and no badge
  // the icon is clear.
  glib::Object<GdkPixbuf> out(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  if (!out) return std::unexpected("out of memory for the icon");
  gdk_pixbuf_fill(out.get(), 0x00000000);
  if (base) {
    // Each axis is scaled on its own, so a non-square base is stretched: a 128 x 64 base at size
    // 64 gets sx 0.5 and sy 1.0.
    double sx = double(size) / gdk_pixbuf_get_width(base), sy = double(size) / gdk_pixbuf_get_height(base);
    gdk_pixbuf_composite(base, out.get(), 0, 0, size, size, 0, 0, sx, sy, GDK_INTERP_BILINEAR, 255);
  }
  if (badge) {
    // The badge covers the bottom-right quarter: at size 64 it is 32 x 32 at (32, 32); at an odd
    // size such as 33, half is 16.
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
        // Rows are read through the rowstride because pixbuf rows may be padded past size * 4
        // bytes.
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
  // A max_side of zero or less becomes 1.
  return desktop::png_from_rgba(image.pixels, image.width, image.height, uint32_t(std::max(max_side, 1)));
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
  // The tail is seeded with the byte count, so buffers that differ only in length still hash
  // differently.
  uint64_t tail = n;
  for (; i < n; ++i) tail = tail << 8 | p[i];
  mix(tail);
  return h;
}

}  // namespace qv::webshell::gtk
