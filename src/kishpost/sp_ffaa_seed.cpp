// The seed image of feature-following anti-aliasing: the weighted colour variance of
// each pixel's 3 x 3 neighbourhood (cut to the sub-image), the pixels above the
// threshold marked as seeds in the stencil, and on request a picture of the variance
// in place of the colours.
//
// Every colour is read once. For the row above, the pixel's row and the row below,
// three rows of sums over each pixel's three columns are kept in rotation, so that a
// window's sums are three additions; each row's own colours are kept until its
// pixels are replaced, which happens only after the row below has been read.

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "kicolour.h"
#include "kidriver.h"
#include "kimemman.h"
#include "sp_ffaa.h"

namespace sp {
namespace ffaa {

constexpr KtFloat kHueStep = 1.40625f;  // degrees per palette entry

KtNat8 *make_palette() {
  auto *p = static_cast<KtNat8 *>(KiAllocate(3 * kPaletteEntries));
  if (!p) return nullptr;
  p[0] = p[1] = p[2] = 0;
  for (KtNat32 i = 1; i < kPaletteEntries; ++i) {
    const KtColour hsv{static_cast<KtFloat>(i) * kHueStep, 1.0f, 1.0f};
    KtColour rgb{0, 0, 0};
    KiColourHSVToRGBFloat(&hsv, &rgb);
    p[3 * i] = KsColourFloatToNat8(rgb.r);
    p[3 * i + 1] = KsColourFloatToNat8(rgb.g);
    p[3 * i + 2] = KsColourFloatToNat8(rgb.b);
  }
  return p;
}

bool read_stencil(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, KtNat32 *out) {
  _data v = ki::data_none();
  if (KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COUNTER, x, y, &v) != 0) return false;
  *out = v.value.nat32;
  return true;
}

bool write_stencil(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, KtNat32 value) {
  _data v = ki::data_nat32(value);
  return KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COUNTER, x, y, &v) == 0;
}

KtStatus send_row(KtInt32 y, const KtNat8 *row) {
  _KtDriver *driver = KiDriverGet();
  return driver ? KiDriverScanRGBNat8(driver, y, row) : 0;
}

void colour_row(_KtScreenBuffer *sb, KtNat32 y, KtNat32 x0, KtNat32 x1, KtNat8 *out) {
  for (KtNat32 x = x0; x <= x1; ++x, out += 3) {
    KtColour c{0, 0, 0};
    pixel_colour(sb, x, y, &c);
    out[0] = KsColourFloatToNat8(c.r);
    out[1] = KsColourFloatToNat8(c.g);
    out[2] = KsColourFloatToNat8(c.b);
  }
}

void stencil_row(_KtScreenBuffer *sb, KtNat32 y, KtNat32 x0, KtNat32 x1, const KtNat8 *palette, KtNat8 *out) {
  for (KtNat32 x = x0; x <= x1; ++x, out += 3) {
    KtNat32 s = 0;
    read_stencil(sb, x, y, &s);
    std::memcpy(out, palette + 3 * (s & 0xFFu), 3);
  }
}

}  // namespace ffaa

namespace {

using namespace ffaa;

constexpr KtStatus kNoBuffer = KI_STATUS_FAIL;
constexpr KtNat32 kFlushEvery = 16;  // rows between two showings of the picture

// Sums over a pixel's columns (x - 1 .. x + 1, cut to the sub-image) of one row.
struct Sums {
  double r, g, b, q;
};

struct Seed {
  _KtScreenBuffer *sb;
  KtNat32 sub[4];  // x-min, x-max, y-min, y-max
  KtNat32 width;
  KtFloat threshold2;
  bool update_rgb, update_stencil, batch;
  KtNat8 *palette, *out;
  // Three rows of sums and of colours in rotation, by row index modulo 3.
  Sums *sums[3];
  KtColour *colours[3];
  void *block;

  Sums *sums_of(KtNat32 y) { return sums[y % 3]; }
  KtColour *colours_of(KtNat32 y) { return colours[y % 3]; }
};

KtStatus allocate(Seed &s) {
  const size_t w = s.width;
  const size_t bytes = 3 * w * (sizeof(Sums) + sizeof(KtColour)) + 3 * w;
  s.block = KiAllocate(static_cast<KtNat32>(bytes));
  s.palette = make_palette();
  if (!s.block || !s.palette) return kNoMemory;
  char *p = static_cast<char *>(s.block);
  for (int k = 0; k < 3; ++k, p += w * sizeof(Sums)) s.sums[k] = reinterpret_cast<Sums *>(p);
  for (int k = 0; k < 3; ++k, p += w * sizeof(KtColour)) s.colours[k] = reinterpret_cast<KtColour *>(p);
  s.out = reinterpret_cast<KtNat8 *>(p);
  return 0;
}

void release(Seed &s) {
  KiDeallocate(s.block);
  KiDeallocate(s.palette);
}

// Reads row y once: its colours and, for every pixel, the sums over its columns.
void read_row(Seed &s, KtNat32 y) {
  KtColour *c = s.colours_of(y);
  for (KtNat32 i = 0; i < s.width; ++i) {
    c[i] = KtColour{0, 0, 0};
    pixel_colour(s.sb, s.sub[0] + i, y, &c[i]);
  }
  Sums *sum = s.sums_of(y);
  for (KtNat32 i = 0; i < s.width; ++i) {
    Sums t{0, 0, 0, 0};
    for (KtNat32 k = i > 0 ? i - 1 : 0; k <= i + 1 && k < s.width; ++k) {
      t.r += c[k].r, t.g += c[k].g, t.b += c[k].b;
      t.q += weighted_square(c[k]);
    }
    sum[i] = t;
  }
}

// The weighted variance of the window of n pixels with channel sums S and summed
// weighted squares Q, in single precision.
KtFloat variance(KtNat32 n, const Sums &t) {
  const auto sr = static_cast<KtFloat>(t.r), sg = static_cast<KtFloat>(t.g), sb = static_cast<KtFloat>(t.b);
  const KtFloat nf = static_cast<KtFloat>(n), inverse = 1.0f / (nf * nf);
  return (nf * static_cast<KtFloat>(t.q) - (kRedWeight * sr * sr + kGreenWeight * sg * sg + kBlueWeight * sb * sb)) *
         inverse;
}

// The variance picture of a pixel: its hue and saturation, the square root of the
// variance's magnitude as its value; grey all over for a colour without a hue.
KtColour variance_picture(const KtColour &c, KtFloat v) {
  const KtFloat root = std::sqrt(std::fabs(v));
  KtColour hsv{0, 0, 0};
  if (KiColourRGBFloatToHSV(&c, &hsv) != 0) return KtColour{root, root, root};
  hsv.b = root;
  KtColour rgb{root, root, root};
  if (KiColourHSVToRGBFloat(&hsv, &rgb) != 0) return KtColour{root, root, root};
  return rgb;
}

// The new stencil value of pixel (column, row) of the record's buffer with `bits`
// exclusive-ored in; 0 when it cannot be read (684) or written (685), the pixel then
// being left as it was.
KtNat32 ks_sp_seed_image_stencil_xor(Seed *record, KtNat32 row, KtNat32 column, KtNat32 bits) {
  KtNat32 value = 0;
  if (!read_stencil(record->sb, column, row, &value)) {
    ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_STENCIL_READ, kModule);
    return 0;
  }
  value ^= bits;
  if (!write_stencil(record->sb, column, row, value)) {
    ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_STENCIL_WRITE, kModule);
    return 0;
  }
  return value;
}

// Sets the seed bits of a pixel and leaves the others as they were: only the seed
// bits it lacks are exclusive-ored in.
void mark_seed(Seed &s, KtNat32 x, KtNat32 y) {
  KtNat32 value = 0;
  if (!read_stencil(s.sb, x, y, &value)) {
    ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_STENCIL_READ, kModule);
    return;
  }
  ks_sp_seed_image_stencil_xor(&s, y, x, kSeedBits & ~value);
}

// Marks the seeds of row y and, on request, replaces its colours.
void seed_row(Seed &s, KtNat32 y) {
  const bool above = y > s.sub[2], below = y < s.sub[3];
  const Sums *mid = s.sums_of(y), *up = above ? s.sums_of(y - 1) : nullptr, *down = below ? s.sums_of(y + 1) : nullptr;
  const KtNat32 rows = 1 + (above ? 1 : 0) + (below ? 1 : 0);
  const KtColour *colours = s.colours_of(y);
  for (KtNat32 i = 0; i < s.width; ++i) {
    Sums t = mid[i];
    for (const Sums *o : {up, down})
      if (o) t.r += o[i].r, t.g += o[i].g, t.b += o[i].b, t.q += o[i].q;
    const KtNat32 columns = 1 + (i > 0 ? 1 : 0) + (i + 1 < s.width ? 1 : 0);
    const KtFloat v = variance(rows * columns, t);
    const KtNat32 x = s.sub[0] + i;
    if (v > s.threshold2) mark_seed(s, x, y);
    if (s.update_rgb || s.update_stencil) set_pixel_colour(s.sb, x, y, variance_picture(colours[i], v));
  }
}

// Shows the whole sub-image: its colours, then the palette picture of its stencil.
// What the driver answers does not change the seeds.
void flush(Seed &s) {
  if (s.batch) return;
  if (s.update_rgb)
    for (KtNat32 y = s.sub[2]; y <= s.sub[3]; ++y) {
      colour_row(s.sb, y, s.sub[0], s.sub[1], s.out);
      send_row(static_cast<KtInt32>(y), s.out);
    }
  if (s.update_stencil)
    for (KtNat32 y = s.sub[2]; y <= s.sub[3]; ++y) {
      stencil_row(s.sb, y, s.sub[0], s.sub[1], s.palette, s.out);
      send_row(static_cast<KtInt32>(y), s.out);
    }
}

bool has_stencil(_KtScreenBuffer *sb) {
  KtScreenBufferVal contents = 0;
  return KiScreenBufferCheckContents(sb, &contents) == 0 && (contents & KI_SCREEN_BUFFER_COUNTER);
}

}  // namespace
}  // namespace sp

using namespace sp;

KtStatus ks_sp_seed_image(KtDouble threshold, KtBoolean update_rgb, KtBoolean update_stencil) {
  _KtScreenBuffer *sb = KiScreenBufferGet();
  if (!sb || !has_stencil(sb)) return kNoBuffer;
  Seed s{};
  s.sb = sb;
  if (KiScreenBufferGetSubImage(sb, s.sub) != 0 || s.sub[1] < s.sub[0] || s.sub[3] < s.sub[2]) return 0;
  s.width = s.sub[1] - s.sub[0] + 1;
  s.threshold2 = static_cast<KtFloat>(threshold * threshold);
  s.update_rgb = update_rgb != 0;
  s.update_stencil = update_stencil != 0;
  s.batch = ks_sp_is_batch_mode() != 0;
  if (allocate(s) != 0) {
    release(s);
    return kNoMemory;
  }
  read_row(s, s.sub[2]);
  for (KtNat32 y = s.sub[2]; y <= s.sub[3]; ++y) {
    if (y < s.sub[3]) read_row(s, y + 1);
    seed_row(s, y);
    if (y % kFlushEvery == 0 && y != s.sub[2]) flush(s);
  }
  flush(s);
  release(s);
  return 0;
}
