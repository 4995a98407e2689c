// Whole images: a sampled float image resampled onto a uniform grid, and two images
// compared pixel by pixel within a small tolerance.

#include <cmath>

#include "dr_internal.h"

namespace {

using namespace dr;

// KiImageResample places output rows evenly over 0 to 360 and columns over 0 to 180, asks
// bracket() which two source rows and columns surround each position, and blends the four pixels
// where they meet. KiImageCompare hands both images to same_picture(), which judges float pixels
// with nearly_equal() and byte pixels through read_bytes(). Both entry points read pixels only
// between KiImageDataBegin and KiImageDataEnd, since an image may be held encoded. Nothing is kept
// between calls.
constexpr KtFloat kTolerance = 1e-6f;

// The added 1 keeps the limit from shrinking to nothing near zero: 0 and 0.0000005 match, while
// around 1000 the limit grows to about 0.002. A NaN on either side never matches.
bool nearly_equal(KtFloat a, KtFloat b) {
  return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1.0f) * kTolerance;
}

// Where a position falls among ascending sample positions: the two indices and the
// weights of each.
struct Bracket {
  KtInt32 lo, hi;
  KtFloat w_lo, w_hi;
};

Bracket bracket(KtFloat x, const KtFloat *p, KtInt32 n, KtFloat low, KtFloat high) {
  // Starts as the wrapped pair, last sample and first, with all the weight on the last. That
  // stands if the search finds no later sample and the two ends coincide.
  Bracket b{n - 1, 0, 1.0f, 0.0f};
  KtFloat end_lo = 0.0f, end_hi = 0.0f;
  bool inside = false;
  if (x >= p[0]) {
    for (KtInt32 k = 1; k < n; ++k) {
      if (p[k] > x) {
        b.lo = k - 1;
        b.hi = k;
        end_lo = p[k - 1];
        end_hi = p[k];
        inside = true;
        break;
      }
    }
  }
  if (!inside) {
    // Wrapping round from the last position to the first.
    const KtFloat last = p[n - 1];
    // The last sample is moved back one period so that it lies before the first. With samples from
    // 10 to 350 and high 360 it becomes -10, so x = 0 gives t = 10 / 20 = 0.5.
    end_lo = nearly_equal(last, high) || nearly_equal(last, low) ? low : last - high;
    end_hi = p[0];
  }
  // Avoids dividing by zero, as when samples run from 0 to 360 and x is 360: both ends become 0
  // and the last sample is used alone.
  if (nearly_equal(end_lo, end_hi)) return b;
  KtFloat t = (x - end_lo) / (end_hi - end_lo);
  // Positions beyond the interval take the nearer end.
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  b.w_lo = 1.0f - t;
  b.w_hi = t;
  return b;
}

struct Pixel {
  KtInt32 r, g, b;
  bool ok;
};

Pixel read_bytes(const KtImage *image, KtInt32 x, KtInt32 y) {
  // The row number is widened before the multiplication, so a tall image does not overflow 32
  // bits.
  const KtNat8 *p = static_cast<const KtNat8 *>(image->data) + static_cast<ptrdiff_t>(y) * image->row_offset;
  switch (image->depth) {
    case 8: return {p[x], 0, 0, true};
    case 24: return {p[3 * x], p[3 * x + 1], p[3 * x + 2], true};
    case 32: return {p[4 * x], p[4 * x + 1], p[4 * x + 2], true};
    default: return {0, 0, 0, false};
  }
}

bool same_picture(const KtImage *a, const KtImage *b) {
  // Tested before the pixel pointers, so two empty images of one size are equal even without data.
  if (a->width <= 0 || a->height <= 0) return true;
  if (!a->data || !b->data) return false;
  bool equal = true;
  for (KtInt32 y = 0; y < a->height; ++y) {
    for (KtInt32 x = 0; x < a->width; ++x) {
      bool match;
      if (a->format == KI_IMAGE_FORMAT_FLOAT) {
        const KtColour &p = static_cast<const KtColour *>(a->data)[static_cast<size_t>(y) * a->width + x];
        const KtColour &q = static_cast<const KtColour *>(b->data)[static_cast<size_t>(y) * b->width + x];
        match = nearly_equal(p.r, q.r) && nearly_equal(p.g, q.g) && nearly_equal(p.b, q.b);
      } else {
        const Pixel p = read_bytes(a, x, y), q = read_bytes(b, x, y);
        // Channels may differ by one step: 100 matches 101 but not 102. An unsupported depth
        // clears ok and so counts as a difference.
        match = p.ok && q.ok && std::abs(p.r - q.r) <= 1 && std::abs(p.g - q.g) <= 1 && std::abs(p.b - q.b) <= 1;
      }
      if (!match) {
        equal = false;
        break;  // the rest of the row is not read; the next row is
      }
    }
  }
  return equal;
}

}  // namespace

KI_API KtStatus KiImageResample(KtImage *image, void *target, KtDouble, KtInt32, KtImage **out) {
  if (!image) return kBad;
  if (target) return KI_STATUS_ERROR | kNotAvailable;
  // An image that is already uniform returns 0 with *out untouched, so status 0 alone does not
  // mean that a new image was made.
  if (image->sampling == KI_IMAGE_SAMPLING_UNIFORM) return 0;
  if (image->format != KI_IMAGE_FORMAT_FLOAT || image->sampling != KI_IMAGE_SAMPLING_SAMPLED)
    return KI_STATUS_WARNING | kNotAvailable;
  const KtInt32 w = image->width, h = image->height;
  // The array must hold its header and every position it is read for.
  if (!image->samples || w <= 0 || h <= 0 || static_cast<int64_t>(image->sample_count) < 4 + int64_t{w} + h)
    return kFail;
  if (!out) return kBad;

  KtImage *uniform = KiHDRIImageCreate();
  if (!uniform) return KI_STATUS_FATAL_MEMORY;
  uniform->width = w;
  uniform->height = h;
  const size_t count = static_cast<size_t>(w) + h + 4;
  auto *samples = static_cast<KtFloat *>(KiAllocate(static_cast<KtNat32>(count * sizeof(KtFloat))));
  if (!samples || KiImageAllocateData(uniform) != 0) {
    // The array still belongs to this function here; only KiImageSetSamples below passes it to the
    // image, after which destroying the image is enough.
    KiDeallocate(samples);
    KiImageDestroy(uniform);
    return KI_STATUS_FATAL_MEMORY;
  }
  samples[0] = 0.0f;
  samples[1] = 360.0f;
  samples[2] = 0.0f;
  samples[3] = 180.0f;
  KtFloat *columns = samples + 4, *rows = samples + 4 + w;
  // Three columns land on 0, 90 and 180. A single column sits at 0, which avoids dividing by w - 1
  // = 0.
  for (KtInt32 j = 0; j < w; ++j) columns[j] = w > 1 ? static_cast<KtFloat>(j * 180.0 / (w - 1)) : 0.0f;
  for (KtInt32 i = 0; i < h; ++i) rows[i] = h > 1 ? static_cast<KtFloat>(i * 360.0 / (h - 1)) : 0.0f;
  KiImageSetSamples(uniform, samples, static_cast<KtInt32>(count));
  uniform->sampling = KI_IMAGE_SAMPLING_UNIFORM;

  KtStatus st = KiImageDataBegin(image);
  // The pixels decide, not the status; a failing status is passed on, and kFail stands in when
  // there is none.
  if (!image->data) {
    KiImageDataEnd(image);
    KiImageDestroy(uniform);
    return KI_FAILED(st) ? st : kFail;
  }
  const KtFloat *s = image->samples;
  const KtFloat *src_columns = s + 4, *src_rows = s + 4 + w;
  const auto *src = static_cast<const KtColour *>(image->data);
  auto *dst = static_cast<KtColour *>(uniform->data);
  auto at = [&](KtInt32 r, KtInt32 c) -> const KtColour & { return src[static_cast<size_t>(r) * w + c]; };
  for (KtInt32 i = 0; i < h; ++i) {
    const Bracket br = bracket(rows[i], src_rows, h, s[0], s[1]);
    for (KtInt32 j = 0; j < w; ++j) {
      const Bracket bc = bracket(columns[j], src_columns, w, s[2], s[3]);
      const KtColour &a = at(br.lo, bc.lo), &b = at(br.lo, bc.hi), &c = at(br.hi, bc.lo), &d = at(br.hi, bc.hi);
      KtColour &o = dst[static_cast<size_t>(i) * w + j];
      // Blends along the columns in each source row, then between the rows. With all weights 0.5
      // and reds 0, 1, 1, 1 the result is 0.5 * 0.5 + 1 * 0.5 = 0.75.
      o.r = (bc.w_lo * a.r + bc.w_hi * b.r) * br.w_lo + (bc.w_lo * c.r + bc.w_hi * d.r) * br.w_hi;
      o.g = (bc.w_lo * a.g + bc.w_hi * b.g) * br.w_lo + (bc.w_lo * c.g + bc.w_hi * d.g) * br.w_hi;
      o.b = (bc.w_lo * a.b + bc.w_hi * b.b) * br.w_lo + (bc.w_lo * c.b + bc.w_hi * d.b) * br.w_hi;
    }
  }
  KiImageDataEnd(image);
  *out = uniform;
  return 0;
}

KI_API KtStatus KiImageCompare(KtImage *a, KtImage *b, KtBoolean *equal) {
  if (equal) *equal = 0;
  if (!a || !b || !equal) return kBad;
  if (a->format > KI_IMAGE_FORMAT_FLOAT || b->format > KI_IMAGE_FORMAT_FLOAT) return KI_STATUS_ERROR;
  KiImageDataBegin(a);
  KiImageDataBegin(b);
  // Differing format or size leaves the 0 set at the start, and the status is still 0. Depth is
  // not compared, so 24- and 32-bit images with the same colours are equal.
  if (a->format == b->format && a->width == b->width && a->height == b->height) *equal = same_picture(a, b) ? 1 : 0;
  KiImageDataEnd(a);
  KiImageDataEnd(b);
  return 0;
}
