// RGBA pictures (4 bytes a pixel, rows without padding) as the desktop takes them: a GDK pixbuf,
// and a PNG file (window and launcher icons, tray menu icons).
#pragma once

#include "platform/desktop/icons/rgba.h"
#include "platform/glib/owned.h"
#include "platform/result/result.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::desktop {

// The largest side of a picture made into a pixbuf.
inline constexpr uint32_t kMaxRgbaSide = 4096;

// A new pixbuf with a copy of the pixels; an error for an empty, inconsistent or too large picture.
[[nodiscard]] Result<glib::Object<GdkPixbuf>> pixbuf_from_rgba(std::span<const uint8_t> pixels, uint32_t width,
                                                               uint32_t height);

// The picture as a PNG file, scaled down (keeping its proportions) to fit `max_side` pixels a side.
[[nodiscard]] Result<std::vector<uint8_t>> png_from_rgba(std::span<const uint8_t> pixels, uint32_t width,
                                                         uint32_t height, uint32_t max_side = kMaxRgbaSide);

}  // namespace qv::desktop
