// Reading JPEG files: the input test reads the header quietly and sets the
// image's size; the input data decodes the rows into the image through the
// in-memory driver.

#include <optional>

#include "ki_image_file.hpp"
#include "jp_internal.h"

namespace jpg {
namespace {

// The most pixels one byte of a complete JPEG stream stands for: a Huffman-coded
// stream spends at least a bit on every block of 64 pixels; an arithmetic-coded
// one can be far denser (a flat picture of 4096 x 4096 takes some 200 bytes).
constexpr uint64_t kHuffmanPixelsPerByte = 1024, kArithmeticPixelsPerByte = uint64_t{1} << 17;

struct Header {
  JDIMENSION width = 0, height = 0;
  bool arithmetic = false;
};

KtStatus read_header(FILE *file, Header *h) {
  jpeg_decompress_struct c;
  ErrorManager e;
  c.err = ks_jp_error_manager(&e, true);
  if (setjmp(e.jump)) return kFail;
  jpeg_create_decompress(&c);
  jpeg_stdio_src(&c, file);
  if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK || !ks_jp_colours_readable(&c)) {
    jpeg_destroy_decompress(&c);
    return kFail;
  }
  jpeg_calc_output_dimensions(&c);
  h->width = c.output_width;
  h->height = c.output_height;
  h->arithmetic = c.arith_code;
  jpeg_destroy_decompress(&c);
  return 0;
}

// Decodes the file's rows into the image; the in-memory driver is opened on it
// (in the caller's frame) once the header has been read.
KtStatus decode_file(KtImage *image, std::optional<ki::imgfile::MemoryTarget> *target) {
  jpeg_decompress_struct c;
  ErrorManager e;
  jpeg_progress_mgr progress;
  c.err = ks_jp_error_manager(&e, false);
  if (setjmp(e.jump)) return kFail;
  jpeg_create_decompress(&c);
  ks_jp_limit_scans(&c, &progress);
  jpeg_stdio_src(&c, image->file);
  if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK || !ks_jp_colours_readable(&c)) {
    jpeg_destroy_decompress(&c);
    return kFail;
  }
  target->emplace(image);
  if (KtStatus st = (*target)->status()) {
    jpeg_destroy_decompress(&c);
    return st;
  }
  jpeg_start_decompress(&c);
  // Rows and columns beyond the image are never written: the sizes must agree.
  if (c.output_width != static_cast<JDIMENSION>(image->width) ||
      c.output_height != static_cast<JDIMENSION>(image->height)) {
    jpeg_destroy_decompress(&c);
    return kFail;
  }
  JSAMPARRAY row = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, c.output_width * 3, 1);
  while (c.output_scanline < c.output_height) {
    const JDIMENSION y = c.output_scanline;
    if (jpeg_read_scanlines(&c, row, 1) != 1) break;
    ks_jp_to_rgb(row[0], c.output_width, c.output_components);
    const KtStatus delivered = (*target)->rgb(static_cast<KtInt32>(y), row[0]);
    if (KI_FAILED(delivered)) {
      jpeg_destroy_decompress(&c);
      return delivered;
    }
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return e.cut_short ? kFail : 0;
}

}  // namespace

KtStatus ks_jp_input_test(KtImage *image) {
  if (!image || !image->file) return kNoFile;
  Header h;
  if (read_header(image->file, &h) != 0) return kFail;
  // A size the image record cannot hold, or more pixels than the file's bytes can
  // stand for, is refused before anything is allocated for it.
  const int64_t bytes = ki::imgfile::file_size(image->file);
  const uint64_t density = h.arithmetic ? kArithmeticPixelsPerByte : kHuffmanPixelsPerByte;
  if (!ki::imgfile::size_fits(h.width, h.height, 3) || bytes <= 0 ||
      uint64_t{h.width} * h.height > static_cast<uint64_t>(bytes) * density)
    return kFail;
  image->width = static_cast<KtInt32>(h.width);
  image->height = static_cast<KtInt32>(h.height);
  return 0;
}

KtStatus ks_jp_input_data(KtImage *image) {
  if (!image || !image->file) return kNoFile;
  if (!image->data)
    if (KtStatus st = KiImageAllocateData(image)) return st;
  KtStatus st = kFail;
  if (image->format == KI_IMAGE_FORMAT_RGB && (image->depth == 24 || image->depth == 32)) {
    std::optional<ki::imgfile::MemoryTarget> target;
    st = decode_file(image, &target);
  }
  image->codec = KI_IMAGE_CODEC_JPEG;
  return st;
}

}  // namespace jpg
