/*
 * Turns images from callers into RgbaImage values. Raw RGBA buffers are checked for size and byte
 * count. Encoded bytes go through a GdkPixbuf loader whose size-prepared callback runs
 * check_image_size before any pixel is allocated. Files are opened without blocking, read whole,
 * then passed to decode_image. icon_copy and image_holding_bytes both use shown_size, so the bytes
 * counted for an image match the scaled copy icon_copy would make.
 */
#include "platform/webshell/images.h"

#include "platform/glib/owned.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace qv::webshell {

namespace {

// The size icon_copy makes of a larger image: scaled by one ratio to fit, each side at least 1.
std::pair<uint32_t, uint32_t> shown_size(uint32_t width, uint32_t height) {
  // An image that already fits keeps its size, and icon_copy then returns the original pointer.
  if (width <= kShownIconSide && height <= kShownIconSide) return {width, height};
  // Taking the smaller ratio keeps the aspect. For 200 x 100 the ratios are 0.32 and 0.64, so 0.32
  // gives 64 x 32.
  const double ratio = std::min(double(kShownIconSide) / width, double(kShownIconSide) / height);
  // Rounding can reach 0 on a very thin image. For 4096 x 1 the ratio is 1/64, 1 * 0.015625 rounds
  // to 0, and the side is raised to 1.
  auto side = [ratio](uint32_t n) { return uint32_t(std::max(1.0, std::round(n * ratio))); };
  return {side(width), side(height)};
}

}  // namespace

Result<> check_image_size(uint64_t width, uint64_t height, const ImageAdmission& admit) {
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
    return std::unexpected("image size " + std::to_string(width) + "x" + std::to_string(height) +
                           " is out of range (1 to " + std::to_string(kMaxImageSide) + " pixels each way)");
  }
  // The casts lose nothing, because both sides were just bounded by kMaxImageSide. An empty
  // admission function accepts every size.
  return admit ? admit(uint32_t(width), uint32_t(height)) : Result<>{};
}

Result<RgbaImage> image_from_rgba(std::vector<uint8_t> pixels, uint64_t width, uint64_t height) {
  if (auto size = check_image_size(width, height); !size) return std::unexpected(size.error());
  // This cannot overflow: each side is at most 4096, so want is at most 64 MiB.
  const uint64_t want = width * height * 4;
  if (pixels.size() != want) {
    return std::unexpected("RGBA data of " + std::to_string(pixels.size()) + " bytes does not fit " +
                           std::to_string(width) + "x" + std::to_string(height) + " pixels (" + std::to_string(want) +
                           " bytes)");
  }
  return RgbaImage{std::move(pixels), uint32_t(width), uint32_t(height)};
}

Result<RgbaImage> decode_image(std::span<const uint8_t> bytes, const ImageAdmission& admit) {
  if (bytes.empty()) return std::unexpected(std::string("cannot decode the image: no bytes"));
  if (bytes.size() > kMaxImageFile) {
    return std::unexpected("the image is larger than " + std::to_string(kMaxImageFile >> 20) + " MiB");
  }
  glib::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  // The header's size is checked before any pixel is decoded: a refused size is turned into 0 x 0,
  // which the loaders give up on before they allocate the image.
  struct Seen {
    const ImageAdmission* admit = nullptr;
    // -1 marks that size-prepared never ran. No decoded frame has width -1, so the size comparison
    // below then refuses the image.
    int width = -1, height = -1;
    Result<> size;
  } seen;
  seen.admit = &admit;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                     auto* s = static_cast<Seen*>(data);
                     s->width = w;
                     s->height = h;
                     // Negative sizes from the loader are clamped to 0, so the range check refuses
                     // them instead of wrapping them to huge unsigned values.
                     s->size = check_image_size(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0)), *s->admit);
                     if (!s->size) gdk_pixbuf_loader_set_size(l, 0, 0);
                   }),
                   &seen);
  glib::Error error;
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), glib::out(error));
  // Closed either way; after a failed write its error is the one that tells why.
  const bool closed = written ? gdk_pixbuf_loader_close(loader.get(), glib::out(error))
                              : gdk_pixbuf_loader_close(loader.get(), nullptr);
  // A refused size is the reason, whatever the loader made of it.
  if (!seen.size) return std::unexpected(seen.size.error());
  if (!written || !closed) return std::unexpected("cannot decode the image: " + glib::message(error, "unknown format"));
  GdkPixbuf* frame = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!frame) return std::unexpected(std::string("cannot decode the image: no picture in it"));
  const int channels = gdk_pixbuf_get_n_channels(frame);
  // Only 8-bit RGB is accepted, either 3 channels without alpha or 4 with alpha, because the copy
  // loop below assumes exactly these two layouts.
  if (gdk_pixbuf_get_bits_per_sample(frame) != 8 || gdk_pixbuf_get_colorspace(frame) != GDK_COLORSPACE_RGB ||
      (channels != 3 && channels != 4) || bool(gdk_pixbuf_get_has_alpha(frame)) != (channels == 4)) {
    return std::unexpected(std::string("cannot decode the image: unsupported pixel format"));
  }
  // Refuses a frame whose size differs from the one checked in size-prepared, so the size that was
  // admitted is the size that gets allocated.
  if (gdk_pixbuf_get_width(frame) != seen.width || gdk_pixbuf_get_height(frame) != seen.height) {
    return std::unexpected(std::string("cannot decode the image: its picture is not of the size it declares"));
  }
  // Straight into RGBA: no second full-size image on the way.
  const int width = gdk_pixbuf_get_width(frame);
  const int height = gdk_pixbuf_get_height(frame);
  // Rows may be padded, so the stride can exceed width times channels. Each source row is found by
  // stride, while the output is packed at width * 4.
  const int stride = gdk_pixbuf_get_rowstride(frame);
  const guint8* data = gdk_pixbuf_read_pixels(frame);
  RgbaImage out{std::vector<uint8_t>(size_t(width) * height * 4), uint32_t(width), uint32_t(height)};
  for (int y = 0; y < height; ++y) {
    const guint8* row = data + size_t(y) * stride;
    uint8_t* to = out.pixels.data() + size_t(y) * width * 4;
    // RGBA rows are copied whole. RGB rows are widened pixel by pixel with alpha 255.
    if (channels == 4) {
      std::memcpy(to, row, size_t(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      to[x * 4] = row[x * 3];
      to[x * 4 + 1] = row[x * 3 + 1];
      to[x * 4 + 2] = row[x * 3 + 2];
      to[x * 4 + 3] = 255;
    }
  }
  return out;
}

Result<RgbaImage> read_image_file(const std::string& path, const ImageAdmission& admit) {
  // Every error, decode errors included, is prefixed with the quoted path.
  auto fail = [&](std::string_view why) {
    return std::unexpected("cannot read image \"" + path + "\": " + std::string(why));
  };
  if (path.empty()) return fail("empty path");
  // O_NONBLOCK: opening a FIFO without a writer must not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  // Refuses directories, devices and FIFOs, so the read loop below only reads a regular file's
  // contents.
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // The size from fstat is checked before the buffer is allocated.
  if (uint64_t(st.st_size) > kMaxImageFile) return fail("larger than " + std::to_string(kMaxImageFile >> 20) + " MiB");
  std::vector<uint8_t> bytes(size_t(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;  // the file shrank meanwhile
    got += size_t(n);
  }
  // If the file shrank, only the bytes actually read are decoded.
  bytes.resize(got);
  auto image = decode_image(bytes, admit);
  if (!image) return fail(image.error());
  return image;
}

std::shared_ptr<const RgbaImage> icon_copy(const std::shared_ptr<const RgbaImage>& image) {
  const auto [width, height] = shown_size(image->width, image->height);
  // Hands back the same shared pointer, so no second image is held when the original already fits.
  if (width == image->width && height == image->height) return image;
  // GdkPixbuf's filter weighs colour by alpha, so transparent edges do not darken.
  glib::Object<GdkPixbuf> whole(gdk_pixbuf_new_from_data(image->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         int(image->width), int(image->height), int(image->width) * 4,
                                                         nullptr, nullptr));
  glib::Object<GdkPixbuf> small(gdk_pixbuf_scale_simple(whole.get(), int(width), int(height), GDK_INTERP_BILINEAR));
  auto out = std::make_shared<RgbaImage>(RgbaImage{std::vector<uint8_t>(size_t(width) * height * 4), width, height});
  const int stride = gdk_pixbuf_get_rowstride(small.get());
  const guint8* data = gdk_pixbuf_read_pixels(small.get());
  for (uint32_t y = 0; y < height; ++y) {
    // Copies width * 4 bytes per row and drops the scaled pixbuf's row padding.
    std::memcpy(out->pixels.data() + size_t(y) * width * 4, data + size_t(y) * stride, size_t(width) * 4);
  }
  return out;
}

// For example, 128 x 128 holds 65536 bytes of pixels plus 16384 for the 64 x 64 copy, 81920 in
// all.
uint64_t image_holding_bytes(uint32_t width, uint32_t height) {
  uint64_t bytes = uint64_t(width) * height * 4;
  if (const auto [w, h] = shown_size(width, height); w != width || h != height) bytes += uint64_t(w) * h * 4;
  return bytes;
}

}  // namespace qv::webshell
