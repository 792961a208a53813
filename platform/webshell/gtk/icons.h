// RGBA images as GDK pixbufs, the window icon with an overlay badge, and icons in the forms the
// tray's D-Bus protocols carry (ARGB32 pixmaps, PNG).
#pragma once

#include "platform/glib/owned.h"
#include "platform/webshell/shell.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

namespace qv::webshell::gtk {

// A new pixbuf with a copy of the image's pixels; an error for an empty or inconsistent image.
[[nodiscard]] Result<glib::Object<GdkPixbuf>> pixbuf_from_rgba(const RgbaImage& image);

// One square icon of `size` pixels: `base` (none: transparent) scaled to fill it, `badge` (none: no
// badge) over its bottom-right quarter.
[[nodiscard]] Result<glib::Object<GdkPixbuf>> square_icon(GdkPixbuf* base, GdkPixbuf* badge, int size);

// The window icon list: `base` (none: a transparent square) scaled to 64 and 32 pixels, with
// `badge` composited over its bottom-right quarter when given, largest first.
[[nodiscard]] Result<std::vector<glib::Object<GdkPixbuf>>> window_icon_list(const RgbaImage* base,
                                                                            const RgbaImage* badge);

// One image of a StatusNotifierItem's icon: ARGB32 pixels in network byte order (the bytes A, R, G,
// B per pixel).
struct SniPixmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> argb;
};

// `icon` scaled to each square size a panel may ask for (16, 22, 24, 32, 48 and 64 pixels; the panel
// picks the nearest).
[[nodiscard]] Result<std::vector<SniPixmap>> sni_pixmaps(GdkPixbuf* icon);

// `image` as a PNG file, scaled down (keeping its proportions) to fit `max_side` pixels a side.
[[nodiscard]] Result<std::vector<uint8_t>> png_icon(const RgbaImage& image, int max_side);

// A 64-bit digest of the image (size and pixels), to tell whether an icon changed without keeping it.
uint64_t image_digest(const RgbaImage& image);

}  // namespace qv::webshell::gtk
