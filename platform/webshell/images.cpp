#include "platform/webshell/images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace qv::webshell {

namespace {

std::string side_error(uint64_t width, uint64_t height) {
  return "image size " + std::to_string(width) + "x" + std::to_string(height) + " is out of range (1 to " +
         std::to_string(kMaxImageSide) + " pixels each way)";
}

bool side_ok(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide;
}

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

}  // namespace

Result<RgbaImage> image_from_rgba(std::vector<uint8_t> pixels, uint64_t width, uint64_t height) {
  if (!side_ok(width, height)) return std::unexpected(side_error(width, height));
  const uint64_t want = width * height * 4;
  if (pixels.size() != want) {
    return std::unexpected("RGBA data of " + std::to_string(pixels.size()) + " bytes does not fit " +
                           std::to_string(width) + "x" + std::to_string(height) + " pixels (" + std::to_string(want) +
                           " bytes)");
  }
  return RgbaImage{std::move(pixels), uint32_t(width), uint32_t(height)};
}

Result<RgbaImage> decode_image(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(std::string("cannot decode the image: no bytes"));
  if (bytes.size() > kMaxImageFile) {
    return std::unexpected("the image is larger than " + std::to_string(kMaxImageFile >> 20) + " MiB");
  }
  std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new());
  // Refuse oversized images before their pixels are allocated: the loader is told to make a
  // 1 x 1 image instead, and the size is refused after.
  struct Seen {
    int width = 0, height = 0;
  } seen;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                     auto* s = static_cast<Seen*>(data);
                     s->width = w;
                     s->height = h;
                     if (w < 1 || h < 1 || w > int(kMaxImageSide) || h > int(kMaxImageSide))
                       gdk_pixbuf_loader_set_size(l, 1, 1);
                   }),
                   &seen);
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
  if (!written || !closed) {
    std::string why = error ? error->message : "unknown image format";
    if (error) g_error_free(error);
    return std::unexpected("cannot decode the image: " + why);
  }
  if (!side_ok(uint64_t(std::max(seen.width, 0)), uint64_t(std::max(seen.height, 0)))) {
    return std::unexpected(side_error(uint64_t(std::max(seen.width, 0)), uint64_t(std::max(seen.height, 0))));
  }
  GdkPixbuf* frame = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!frame) return std::unexpected(std::string("cannot decode the image: no picture in it"));
  std::unique_ptr<GdkPixbuf, Unref> rgba(gdk_pixbuf_add_alpha(frame, FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4) {
    return std::unexpected(std::string("cannot decode the image: unsupported pixel format"));
  }
  const int width = gdk_pixbuf_get_width(rgba.get());
  const int height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* data = gdk_pixbuf_read_pixels(rgba.get());
  RgbaImage out{std::vector<uint8_t>(size_t(width) * height * 4), uint32_t(width), uint32_t(height)};
  for (int y = 0; y < height; ++y) {
    std::memcpy(out.pixels.data() + size_t(y) * width * 4, data + size_t(y) * stride, size_t(width) * 4);
  }
  return out;
}

Result<RgbaImage> read_image_file(const std::string& path) {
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
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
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
  bytes.resize(got);
  auto image = decode_image(bytes);
  if (!image) return fail(image.error());
  return image;
}

}  // namespace qv::webshell
