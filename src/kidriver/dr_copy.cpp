// Images sent to drivers: a whole image as one picture, by its format, and an RGB
// image converted to the display format through the in-memory driver.

#include "dr_internal.h"

namespace {

using namespace dr;

// Both ends belong to the rectangle, so a row holds xmax - xmin + 1 pixels and one column is xmin
// == xmax.
struct Rect {
  KtInt32 xmin, xmax, ymin, ymax;
};

// The image's region (an xmax or ymax of 0 meaning the last column or row), kept
// inside the image; false when nothing of it is left.
bool region_of(const KtImage *image, Rect *r) {
  r->xmin = image->xmin < 0 ? 0 : image->xmin;
  r->ymin = image->ymin < 0 ? 0 : image->ymin;
  // With a width of 100, an xmax of 0 or 250 becomes 99. An xmin of 120 then gives 120 > 99, and
  // the region counts as empty, as does any region of an image without columns.
  r->xmax = image->xmax == 0 || image->xmax >= image->width ? image->width - 1 : image->xmax;
  r->ymax = image->ymax == 0 || image->ymax >= image->height ? image->height - 1 : image->ymax;
  return r->xmin <= r->xmax && r->ymin <= r->ymax;
}

// Takes the 64-bit sum of an offset and a column or row into 0 to 0x7FFFFFFF: an offset of -10
// plus column 4 gives -6, which becomes 0.
KtInt32 not_negative(int64_t v) { return v < 0 ? 0 : static_cast<KtInt32>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v); }

// Formats 0 and 1: the region's rows, placed by the image's offsets.
KtStatus send_bytes(_KtDriver *driver, const KtImage *image) {
  const bool display = image->format == KI_IMAGE_FORMAT_DISPLAY;
  if (display ? (image->depth != 8 && image->depth != 24) : (image->depth != 24 && image->depth != 32))
    return kNotAvailable;
  Rect r;
  if (!image->data || !region_of(image, &r)) return kBadArg;
  const KtInt32 width = r.xmax - r.xmin + 1;
  // Stays null for RGB images, whose rows go to the driver straight from the image data; only
  // display pixels have to be widened to 32-bit indices.
  KtNat32 *indices = nullptr;
  if (display) {
    indices = static_cast<KtNat32 *>(KiAllocate(static_cast<KtNat32>(width) * static_cast<KtNat32>(sizeof(KtNat32))));
    if (!indices) return KI_COND_NO_MEMORY;
  }
  const int64_t xo = image->xoffset, yo = image->yoffset;
  KtStatus st = KiDriverImageBegin(driver, not_negative(xo + r.xmin), not_negative(xo + r.xmax),
                                   not_negative(yo + r.ymin), not_negative(yo + r.ymax));
  const size_t bpp = ks_id_pixel_bytes(image->depth);
  for (KtInt32 y = r.ymin; y <= r.ymax && !KI_FAILED(st); ++y) {
    // Skips y whole rows, then the columns left of the region: at 3 bytes a pixel, an xmin of 10
    // starts 30 bytes into the row.
    const KtNat8 *row = static_cast<const KtNat8 *>(image->data) + static_cast<ptrdiff_t>(y) * image->row_offset +
                        static_cast<size_t>(r.xmin) * bpp;
    const KtInt32 out = static_cast<KtInt32>(yo + y);
    if (!display) {
      st |= image->depth == 24 ? KiDriverScanRGBNat8(driver, out, row) : KiDriverScanRGBANat8(driver, out, row);
      continue;
    }
    for (KtInt32 i = 0; i < width; ++i) {
      const KtNat8 *p = row + static_cast<size_t>(i) * bpp;
      // An 8-bit pixel is its own index. A 24-bit one is packed first byte highest, so bytes 0x12,
      // 0x34, 0x56 give 0x123456.
      indices[i] = image->depth == 8 ? p[0] : (KtNat32{p[0]} << 16) | (KtNat32{p[1]} << 8) | p[2];
    }
    st |= KiDriverScanIndex(driver, out, indices);
  }
  KiDeallocate(indices);
  // Reached after a failed begin or row too; the statuses are ORed, so the end call cannot hide an
  // earlier error.
  return st | KiDriverImageEnd(driver);
}

// Format 3: every row as float RGB.
KtStatus send_floats(_KtDriver *driver, const KtImage *image) {
  if (!image->data || image->width <= 0 || image->height <= 0) return kBadArg;
  const size_t bytes = static_cast<size_t>(image->width) * sizeof(KtColour);
  // The size is cast to 32 bits for the allocator, so a larger row is refused here instead of
  // being cut short.
  if (bytes > 0xFFFFFFFFu) return kBadArg;
  auto *row = static_cast<KtColour *>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (!row) return KI_COND_NO_MEMORY;
  KtStatus st = KiDriverImageBegin(driver, 0, image->width - 1, 0, image->height - 1);
  for (KtInt32 y = 0; y < image->height && !KI_FAILED(st); ++y) {
    // Rows are read as packed, width colours apart: with a width of 100, row 2 starts at colour
    // 200. Region and offsets play no part in this format.
    std::memcpy(row, static_cast<const KtColour *>(image->data) + static_cast<size_t>(y) * image->width, bytes);
    st |= KiDriverScanRGBFloat(driver, y, row);
  }
  KiDeallocate(row);
  return st | KiDriverImageEnd(driver);
}

}  // namespace

KI_API KtStatus KiDriverCopyImage(_KtDriver *driver, KtImage *image) {
  if (!image) {
    ki::diagnostic(KI_STATUS_DEBUG, 640, kModule);
    return kBadArg;
  }
  if (driver) {
    KtStatus e = KiDriverEnable(driver);
    if (KI_FAILED(e)) return e;
  }
  if (KiDriverImageType(driver, KI_DRIVER_IMAGE_TYPE_RASTER) != 0) {
    ki::diagnostic(KI_STATUS_DEBUG, 641, kModule);
    return kFail;
  }
  const KtInt32 format = image->format;
  if (format != KI_IMAGE_FORMAT_RGB && format != KI_IMAGE_FORMAT_DISPLAY && format != KI_IMAGE_FORMAT_FLOAT) {
    ki::diagnostic(KI_STATUS_DEBUG, 642, kModule, static_cast<KtNat32>(format));
    return kNotAvailable;
  }
  // Must come before the senders, which test image->data only afterwards. The matching end call
  // below runs whatever the outcome.
  KtStatus st = KiImageDataBegin(image);
  if (!KI_FAILED(st)) st |= format == KI_IMAGE_FORMAT_FLOAT ? send_floats(driver, image) : send_bytes(driver, image);
  return st | KiImageDataEnd(image);
}

KI_API KtStatus KiImageToDisplayFmt(KtImage *image, KtImage **display) {
  // Cleared before the arguments are tested, so a null image still leaves the caller a null
  // result.
  if (display) *display = nullptr;
  if (!image || !display) return kBad;
  if (image->format == KI_IMAGE_FORMAT_DISPLAY) return KiImageDup(image, display);
  if (image->format != KI_IMAGE_FORMAT_RGB) return kNotHandled;

  KtImage *out = KiDisplayImageCreate();
  if (!out) return kFail;
  out->width = image->width;
  out->height = image->height;
  KtStatus st = KiImageAllocateData(out);
  _KtDriver *memory = KiDriverFindFromName(kImageName);
  if (!st && !memory) st = kNotAvailable;
  if (!st) {
    st = KiDriverDisplayBegin(memory);
    // The new image becomes the memory driver's target after the display begins and before the
    // image does, so the rows sent below land in it.
    _data target = ki::data_ptr(out);
    if (!KI_FAILED(st)) st |= KiDriverSetControl(memory, KI_CONTROL_DRIVER_IMAGE, &target);
    if (!KI_FAILED(st)) st |= KiDriverImageBegin(memory, 0, image->width - 1, 0, image->height - 1);
    if (!KI_FAILED(st)) {
      st |= KiImageDataBegin(image);
      for (KtInt32 y = 0; y < image->height && !KI_FAILED(st); ++y) {
        // Tested only once the data has been begun; breaking out, not returning, lets the data and
        // display end calls still run.
        if (!image->data) {
          st |= kBadArg;
          break;
        }
        const KtNat8 *row = static_cast<const KtNat8 *>(image->data) + static_cast<ptrdiff_t>(y) * image->row_offset;
        st |= image->depth == 24 ? KiDriverScanRGBNat8(memory, y, row) : KiDriverScanRGBANat8(memory, y, row);
      }
      KiImageDataEnd(image);
    }
    st |= KiDriverDisplayEnd(memory);  // finishes the picture
  }
  if (KI_FAILED(st)) {
    // Until it is stored in *display the new image belongs to this function, so a failure has to
    // destroy it here.
    KiImageDestroy(out);
    return st;
  }
  // All columns and rows were converted, so region and offsets are carried over unchanged, and an
  // xmax of 0 keeps its meaning of last column.
  out->xmin = image->xmin;
  out->xmax = image->xmax;
  out->ymin = image->ymin;
  out->ymax = image->ymax;
  out->xoffset = image->xoffset;
  out->yoffset = image->yoffset;
  *display = out;
  return st;
}
