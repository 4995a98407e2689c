// Screen buffers and images: the sub-image as a new 24-bit image, a 24-bit image
// written into the colour plane, and a screen buffer read from an image file.

#include <algorithm>
#include <cstdint>

#include "kidriver.h"
#include "sb_internal.h"

namespace {

using namespace sb;

// Image columns (or rows) [first, last] placed from `at` on, cut to [lo, hi]: the
// first image index, the first destination and the count; false when nothing is left.
bool cut(int64_t first, int64_t last, int64_t at, int64_t lo, int64_t hi, int64_t *from, int64_t *to, int64_t *n) {
  if (last < first) return false;
  int64_t dst = at, src = first, count = last - first + 1;
  if (dst < lo) {
    const int64_t skip = lo - dst;
    src += skip;
    dst = lo;
    count -= skip;
  }
  if (dst > hi || count <= 0) return false;
  count = std::min(count, hi - dst + 1);
  *from = src;
  *to = dst;
  *n = count;
  return true;
}

}  // namespace

KI_API KtImage *KiScreenBufferCreateImage(_KtScreenBuffer *sb) {
  if (!ks_sb_valid(sb)) {
    ki::diagnostic(kBad, 674, kModule);
    return nullptr;
  }
  if (!ks_sb_has(sb, kColour)) {
    ki::diagnostic(kBad, 705, kModule);
    return nullptr;
  }
  const KtNat32 width = sb->x1 - sb->x0 + 1, height = sb->y1 - sb->y0 + 1;
  KtImage *image = KiImageCreate();
  if (!image || KiImageSetWidth(image, static_cast<KtInt32>(width)) != 0 ||
      KiImageSetHeight(image, static_cast<KtInt32>(height)) != 0 || KiImageSetDepth(image, 24) != 0 ||
      KiImageAllocateData(image) != 0 || !KiImageGetDataFast(image)) {
    if (image) KiImageDestroy(image);
    ki::diagnostic(kNoMemory, 698, kModule);
    return nullptr;
  }
  KiImageSetFormat(image, KI_IMAGE_FORMAT_RGB);
  KiImageSetRegion(image, 0, static_cast<KtInt32>(width) - 1, 0, static_cast<KtInt32>(height) - 1);
  KiImageSetXYOffset(image, 0, 0);
  auto *pixels = static_cast<KtNat8 *>(KiImageGetDataFast(image));
  const size_t stride = static_cast<size_t>(KiImageGetRowOffset(image));
  for (KtNat32 row = 0; row < height; ++row) KiScreenBufferGetScanRGBNat8(sb, row, pixels + row * stride);
  return image;
}

KI_API KtStatus KiScreenBufferCopyImage(_KtScreenBuffer *sb, KtImage *image) {
  if (!ks_sb_valid(sb)) return ki::diagnostic(kBad, 675, kModule);
  if (!image) return ki::diagnostic(kBad, 750, kModule);
  if (!ks_sb_has(sb, kColour)) return ki::diagnostic(kBad, 706, kModule);
  if (KiImageGetDepth(image) != 24) {
    ki::diagnostic(kUnknown, 715, kModule);
    return kBad;
  }
  auto *pixels = static_cast<const KtNat8 *>(KiImageGetData(image));
  if (!pixels) return kBad;
  // The region, kept inside the image's own pixels.
  KtInt32 xmin = 0, xmax = -1, ymin = 0, ymax = -1;
  KiImageGetRegion(image, &xmin, &xmax, &ymin, &ymax);
  const int64_t cx0 = std::max<int64_t>(xmin, 0), cx1 = std::min<int64_t>(xmax, KiImageGetWidth(image) - 1);
  const int64_t cy0 = std::max<int64_t>(ymin, 0), cy1 = std::min<int64_t>(ymax, KiImageGetHeight(image) - 1);
  // The region's first pixel lands on the image's offsets; the rest follows.
  const int64_t at_x = int64_t{KiImageGetXOffset(image)} + (cx0 - xmin);
  const int64_t at_y = int64_t{KiImageGetYOffset(image)} + (cy0 - ymin);
  int64_t ix = 0, dx = 0, nx = 0, iy = 0, dy = 0, ny = 0;
  if (!cut(cx0, cx1, at_x, sb->x0, sb->x1, &ix, &dx, &nx) || !cut(cy0, cy1, at_y, sb->y0, sb->y1, &iy, &dy, &ny))
    return kBad;
  // Rows go through the RGB 8-bit row write (and so the pipeline) with the sub-image
  // narrowed to the destination columns.
  const KtNat32 x0 = sb->x0, x1 = sb->x1;
  sb->x0 = static_cast<KtNat32>(dx);
  sb->x1 = static_cast<KtNat32>(dx + nx - 1);
  const size_t stride = static_cast<size_t>(KiImageGetRowOffset(image));
  KtStatus st = 0;
  for (int64_t r = 0; r < ny; ++r) {
    const KtNat8 *src = pixels + static_cast<size_t>(iy + r) * stride + static_cast<size_t>(ix) * 3;
    st |= KiScreenBufferSetScanRGBNat8(sb, static_cast<KtNat32>(dy + r) - sb->y0, src);
  }
  sb->x0 = x0;
  sb->x1 = x1;
  return st;
}

KI_API _KtScreenBuffer *KiScreenBufferReadImage(const char *name) {
  if (!name) {
    ki::diagnostic(kBad, 751, kModule);
    return nullptr;
  }
  KtImage *image = KiImageRead(name);
  if (!image) {
    ki::diagnostic(kBad, 752, kModule);
    return nullptr;
  }
  KtStatus st = 0;
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  if (sb) {
    const KtNat32 size[2] = {static_cast<KtNat32>(KiImageGetWidth(image)), static_cast<KtNat32>(KiImageGetHeight(image))};
    _data value = ki::data_ptr(size);
    st |= KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &value);
    if (!KI_FAILED(st)) st |= KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR);
    if (!KI_FAILED(st)) st |= KiScreenBufferCopyImage(sb, image);
  } else {
    st = kNoMemory;
  }
  KiImageDestroy(image);
  if (KI_FAILED(st)) {
    if (sb) KiScreenBufferDestroy(sb);
    ki::diagnostic(st, 753, kModule, st);
    return nullptr;
  }
  return sb;
}
