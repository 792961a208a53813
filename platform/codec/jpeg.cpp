/*
 * Encodes 4-byte pixels to JPEG through libjpeg and decodes JPEG files to RGB, returning libjpeg's
 * failures as error strings instead of exiting. Each entry point sets a jump target before
 * creating its libjpeg object; on_error formats the message into the ErrorManager and jumps back
 * there, where the object is destroyed and the message returned. Encoded output passes through
 * PieceDestination, which hands each full 64 KiB buffer to the JpegWriter and the used remainder
 * at the end. encode_jpeg_rgba wraps encode_jpeg with a writer that gathers everything into one
 * vector.
 */
#include "platform/codec/jpeg.h"

#include <jpeglib.h>
#include <algorithm>
#include <csetjmp>
#include <cstdio>

namespace qv::codec {

namespace {

// `base` must stay the first member: on_error casts libjpeg's error pointer, which points at
// `base`, back to the whole record.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit not to return, so control leaves through the jump with the text
// already in `message`.
[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings and trace messages are dropped rather than printed to stderr.
void ignore_message(j_common_ptr) {}

// libjpeg's errors end in a jump back to the caller's setjmp, with the message kept.
jpeg_error_mgr* jumping_errors(ErrorManager& err) {
  jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.output_message = ignore_message;
  return &err.base;
}

// Output in pieces of a fixed buffer, each handed on once full, the rest at the end.
struct PieceDestination {
  // First member for the same reason: the callbacks cast cinfo->dest back to PieceDestination.
  jpeg_destination_mgr base;
  const JpegWriter* write;
  std::vector<uint8_t> buffer;
};

constexpr size_t kPiece = 1 << 16;

// Points libjpeg at the start of the whole buffer; run at the start and again after each piece is
// handed on.
void init_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<PieceDestination*>(cinfo->dest);
  dest->base.next_output_byte = dest->buffer.data();
  dest->base.free_in_buffer = dest->buffer.size();
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<PieceDestination*>(cinfo->dest);
  // libjpeg calls this only with the whole buffer full, whatever free_in_buffer says.
  (*dest->write)(dest->buffer);
  init_destination(cinfo);
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<PieceDestination*>(cinfo->dest);
  // For example, 65536 bytes with 65000 still free leaves 536 bytes to hand on; nothing is written
  // when the buffer is untouched.
  const size_t used = dest->buffer.size() - dest->base.free_in_buffer;
  if (used > 0) (*dest->write)(std::span<const uint8_t>(dest->buffer.data(), used));
}

// Needs height of at least 1, which encode_jpeg checks first, since height - 1 would otherwise
// wrap.
bool picture_fits(const JpegPicture& p) {
  const size_t row = static_cast<size_t>(p.width) * 4;
  if (p.stride < row) return false;
  // The last row needs only its pixels, not a whole stride.
  return p.pixels.size() >= row && (p.pixels.size() - row) / p.stride >= p.height - 1;
}

}  // namespace

std::expected<void, std::string> encode_jpeg(const JpegPicture& picture, int quality, const JpegWriter& write,
                                             const RowsNeeded& rows_needed) {
  if (picture.width == 0 || picture.height == 0 || picture.width > JPEG_MAX_DIMENSION ||
      picture.height > JPEG_MAX_DIMENSION)
    return std::unexpected("Invalid image dimensions");
  if (!picture_fits(picture)) return std::unexpected("Image buffer too small");

  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jumping_errors(err);
  PieceDestination dest{};
  dest.write = &write;
  dest.buffer.resize(kPiece);
  dest.base.init_destination = init_destination;
  dest.base.empty_output_buffer = empty_output_buffer;
  dest.base.term_destination = term_destination;

  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return std::unexpected(std::string(err.message));
  }
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.base;
  cinfo.image_width = picture.width;
  cinfo.image_height = picture.height;
  cinfo.input_components = 4;
  // libjpeg reads the channels where the order puts them: no pass swaps them beforehand.
  cinfo.in_color_space = picture.order == ChannelOrder::Bgra ? JCS_EXT_BGRX : JCS_EXT_RGBX;
  jpeg_set_defaults(&cinfo);
  // TRUE limits the scaled quantisation values to baseline's 8 bits.
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Sampling 1 x 1 on every component turns off chroma subsampling, so each MCU row is 8 image
  // rows.
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.write_JFIF_header = TRUE;
  cinfo.JFIF_major_version = 1;
  cinfo.JFIF_minor_version = 2;
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  cinfo.write_Adobe_marker = FALSE;
  cinfo.optimize_coding = FALSE;

  jpeg_start_compress(&cinfo, TRUE);
  // Eight rows at a time, what libjpeg compresses at once without subsampling: a picture still
  // being made is waited for no longer than needed.
  JSAMPROW rows[8];
  while (cinfo.next_scanline < cinfo.image_height) {
    const JDIMENSION n = std::min<JDIMENSION>(8, cinfo.image_height - cinfo.next_scanline);
    // For a height of 20 this reports 8, 16 and then 20, before any pointer into those rows is
    // taken.
    if (rows_needed) rows_needed(cinfo.next_scanline + n);
    for (JDIMENSION i = 0; i < n; ++i)
      rows[i] = const_cast<JSAMPROW>(picture.pixels.data() + (cinfo.next_scanline + i) * picture.stride);
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return {};
}

std::expected<std::vector<uint8_t>, std::string> encode_jpeg_rgba(std::span<const uint8_t> rgba, uint32_t width,
                                                                  uint32_t height, int quality) {
  std::vector<uint8_t> out;
  const JpegWriter append = [&out](std::span<const uint8_t> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
  };
  // A stride of width * 4 means the rows have no padding between them.
  const JpegPicture picture{rgba, width, height, static_cast<size_t>(width) * 4, ChannelOrder::Rgba};
  if (auto r = encode_jpeg(picture, quality, append); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<DecodedImage, std::string> decode_jpeg_rgb(std::span<const uint8_t> jpeg) {
  DecodedImage out;
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jumping_errors(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string(err.message));
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Must be set after the header is read and before decompression starts, so libjpeg converts any
  // source colour space to RGB.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Rows are read one at a time straight into place: row y starts at y * width * 3.
    JSAMPROW row = out.rgb.data() + static_cast<size_t>(cinfo.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace qv::codec
