// Paper backgrounds: a picture laid under an illustration of a given size, centred,
// tiled, stretched or fitted to its width or height, with a default colour where the
// picture does not reach. The scaled modes resample once, area-weighted, so that a
// sample is one array read; the unscaled modes read the image itself.

#include <cmath>
#include <cstring>

#include "ki_image.h"
#include "kimemman.h"
#include "np_internal.h"

namespace kinpr {
namespace {

constexpr KtInt32 kScaled = 0x4000, kCentred = 0x2000, kTiled = 0x8000;
constexpr KtFloat kByte = 0.003921569f;

bool is_float(const KtImage *im) { return im->format == KI_IMAGE_FORMAT_FLOAT || im->depth == 96; }

// Bytes of one pixel and of one row of a decoded image.
KtInt32 pixel_bytes(const KtImage *im) {
  if (is_float(im)) return 12;
  switch (im->depth) {
    case 8: return 1;
    case 24: return 3;
    default: return 4;
  }
}
// Float images are rows of width pixels; the others follow the row offset.
std::size_t row_bytes(const KtImage *im) {
  const std::size_t packed = static_cast<std::size_t>(im->width) * static_cast<std::size_t>(pixel_bytes(im));
  if (is_float(im)) return packed;
  return im->row_offset > 0 && static_cast<std::size_t>(im->row_offset) > packed
             ? static_cast<std::size_t>(im->row_offset)
             : packed;
}

}  // namespace

// The colour of pixel (x, y) of a decoded image, by its real pixel size: grey bytes,
// three or four bytes (r, g, b first) or three floats.
void paper_pixel(const KtImage *im, KtInt32 x, KtInt32 y, KtFloat *out) {
  const auto *p = static_cast<const unsigned char *>(im->data) + static_cast<std::size_t>(y) * row_bytes(im) +
                  static_cast<std::size_t>(x) * static_cast<std::size_t>(pixel_bytes(im));
  if (im->depth == 8) {
    out[0] = out[1] = out[2] = p[0] * kByte;
  } else if (is_float(im)) {
    std::memcpy(out, p, 3 * sizeof(KtFloat));
  } else {
    for (int c = 0; c < 3; ++c) out[c] = p[c] * kByte;
  }
}

namespace {

// Area-weighted resampling of n values (stride `in_step` colours) into m values:
// output k is the mean over the input interval [k·n/m, (k+1)·n/m).
void resample_line(const KtFloat *in, std::size_t in_step, KtInt32 n, KtFloat *out, std::size_t out_step,
                   KtInt32 m) {
  const double r = static_cast<double>(n) / m;
  for (KtInt32 k = 0; k < m; ++k) {
    const double a = k * r, b = (k + 1) * r;
    double sum[3] = {0, 0, 0};
    auto i = static_cast<KtInt32>(std::floor(a));
    for (; i < n && i < b; ++i) {
      const double w = std::fmin(b, i + 1.0) - std::fmax(a, static_cast<double>(i));
      if (w <= 0) continue;
      const KtFloat *v = in + static_cast<std::size_t>(i) * in_step;
      for (int c = 0; c < 3; ++c) sum[c] += w * v[c];
    }
    KtFloat *o = out + static_cast<std::size_t>(k) * out_step;
    for (int c = 0; c < 3; ++c) o[c] = static_cast<KtFloat>(sum[c] / r);
  }
}

// Fills bg->colours from the image: rows first into (picture width x image height),
// then columns. False when the intermediate array cannot be had.
bool resample(_KtNPRBackground *bg) {
  const KtImage *im = bg->image;
  const KtInt32 iw = im->width, ih = im->height, pw = bg->width, ph = bg->height;
  const std::size_t mid_size = static_cast<std::size_t>(pw) * static_cast<std::size_t>(ih) * 3 * sizeof(KtFloat);
  const std::size_t row_size = static_cast<std::size_t>(iw) * 3 * sizeof(KtFloat);
  if (mid_size > 0xFFFFFFFFu || row_size > 0xFFFFFFFFu) return false;
  auto *mid = static_cast<KtFloat *>(KiAllocate(static_cast<KtNat32>(mid_size)));
  auto *row = static_cast<KtFloat *>(KiAllocate(static_cast<KtNat32>(row_size)));
  if (!mid || !row) {
    KiDeallocate(mid);
    KiDeallocate(row);
    return false;
  }
  for (KtInt32 y = 0; y < ih; ++y) {
    for (KtInt32 x = 0; x < iw; ++x) paper_pixel(im, x, y, row + 3 * static_cast<std::size_t>(x));
    resample_line(row, 3, iw, mid + 3 * static_cast<std::size_t>(y) * pw, 3, pw);
  }
  for (KtInt32 x = 0; x < pw; ++x)
    resample_line(mid + 3 * static_cast<std::size_t>(x), 3 * static_cast<std::size_t>(pw), ih,
                  bg->colours + 3 * static_cast<std::size_t>(x), 3 * static_cast<std::size_t>(pw), ph);
  KiDeallocate(row);
  KiDeallocate(mid);
  return true;
}

void destroy(_KtNPRBackground *bg) {
  if (!bg) return;
  KiDeallocate(bg->colours);
  KiDeallocate(bg);
}

}  // namespace
}  // namespace kinpr

using kinpr::kCentred;
using kinpr::kScaled;
using kinpr::kTiled;

KI_API void *KiNPRBackgroundCreate(void *image, KtInt32 width, KtInt32 height, KtInt32 mode,
                                   const KtFloat *default_colour) {
  auto *im = static_cast<KtImage *>(image);
  if (!im || im->width < 1 || im->height < 1) return nullptr;
  auto *bg = static_cast<_KtNPRBackground *>(KiAllocate(sizeof(_KtNPRBackground)));
  if (!bg) return nullptr;
  std::memset(bg, 0, sizeof *bg);
  bg->image = im;
  if (KiImageDataDecode(im) != 0 || !im->data) {
    kinpr::destroy(bg);
    return nullptr;
  }
  if (default_colour) std::memcpy(bg->default_colour, default_colour, sizeof bg->default_colour);
  if (!(mode & kScaled)) {
    bg->width = im->width, bg->height = im->height;
    if (mode == 2 || mode == (kTiled | 1)) {
      bg->x_offset = (width - bg->width) / 2, bg->y_offset = (height - bg->height) / 2;
    } else if (mode != kTiled) {
      kinpr::destroy(bg);
      return nullptr;
    }
  } else {
    switch (mode) {
      case kScaled | 3: bg->width = width, bg->height = height; break;
      case kScaled | 4:
      case kScaled | kCentred | 6:
        bg->width = width;
        bg->height = static_cast<KtInt32>(static_cast<KtFloat>(width) / static_cast<KtFloat>(im->width) *
                                          static_cast<KtFloat>(im->height));
        break;
      case kScaled | 5:
      case kScaled | kCentred | 7:
        bg->height = height;
        bg->width = static_cast<KtInt32>(static_cast<KtFloat>(height) / static_cast<KtFloat>(im->height) *
                                         static_cast<KtFloat>(im->width));
        break;
      default: kinpr::destroy(bg); return nullptr;
    }
    const std::size_t size =
        bg->width < 1 || bg->height < 1
            ? 0
            : static_cast<std::size_t>(bg->width) * static_cast<std::size_t>(bg->height) * 3 * sizeof(KtFloat);
    if (size == 0 || size > 0xFFFFFFFFu) {
      kinpr::destroy(bg);
      return nullptr;
    }
    bg->colours = static_cast<KtFloat *>(KiAllocate(static_cast<KtNat32>(size)));
    if (!bg->colours) {
      kinpr::destroy(bg);
      return nullptr;
    }
    if (mode & kCentred) bg->x_offset = (width - bg->width) / 2, bg->y_offset = (height - bg->height) / 2;
    if (!kinpr::resample(bg)) {
      kinpr::destroy(bg);
      return nullptr;
    }
  }
  bg->mode = mode;
  return bg;
}

KI_API KtInt32 KiNPRBackgroundSample(void *background, KtInt32 x, KtInt32 y, KtFloat *colour) {
  const auto *bg = static_cast<const _KtNPRBackground *>(background);
  if (!bg || !colour) return 0;
  x -= bg->x_offset, y -= bg->y_offset;
  if (bg->mode & kScaled) {
    if (x >= 0 && y >= 0 && x < bg->width && y < bg->height) {
      std::memcpy(colour, bg->colours + 3 * (static_cast<std::size_t>(y) * bg->width + x), 3 * sizeof(KtFloat));
      return 1;
    }
  } else if (bg->mode & kTiled) {
    x %= bg->width, y %= bg->height;
    if (x < 0) x += bg->width;
    if (y < 0) y += bg->height;
    kinpr::paper_pixel(bg->image, x, y, colour);
    return 1;
  } else if (x >= 0 && y >= 0 && x < bg->width && y < bg->height) {
    kinpr::paper_pixel(bg->image, x, y, colour);
    return 1;
  }
  std::memcpy(colour, bg->default_colour, sizeof bg->default_colour);
  return 0;
}

KI_API KtStatus KiNPRBackgroundDestroy(void *background) {
  kinpr::destroy(static_cast<_KtNPRBackground *>(background));
  return 0;
}
