// RGBA images as GDK pixbufs, and the window icon with an overlay badge.
#pragma once

#include "platform/webshell/shell.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

namespace qv::webshell::gtk {

// A new pixbuf with a copy of the image's pixels; an error for an empty or inconsistent image.
[[nodiscard]] Result<GdkPixbuf*> pixbuf_from_rgba(const RgbaImage& image);

// One square icon of `size` pixels: `base` (none: transparent) scaled to fill it, `badge` (none: no
// badge) over its bottom-right quarter. The caller owns the pixbuf.
[[nodiscard]] Result<GdkPixbuf*> square_icon(GdkPixbuf* base, GdkPixbuf* badge, int size);

// The window icon list: `base` (none: a transparent square) scaled to 64 and 32 pixels, with
// `badge` composited over its bottom-right quarter when given. The caller owns the pixbufs
// (g_list_free_full(list, g_object_unref)).
[[nodiscard]] Result<GList*> window_icon_list(const RgbaImage* base, const RgbaImage* badge);

}  // namespace qv::webshell::gtk
