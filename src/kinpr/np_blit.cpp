// Stamping a brush into a picture of four-float pixels. The stamp is clipped to the
// picture once; each of its rows is then drawn by one of eight row functions, one for
// every combination of the optional alpha, intensity and depth planes, so that the
// per-pixel loop tests only the planes it has.

#include <cstddef>
#include <cstdint>

#include "kinpr.h"
#include "np_internal.h"

namespace kinpr {
namespace {

// Also bounds the division in the depth step: c stays above 0.001 there, so z / c is less than a
// thousand times a positive z.
constexpr KtFloat kVisible = 0.001f;   // coverage and alpha at or below this draw nothing
// Puts the recorded depth just behind a positive z, so a further stamp at the same z still passes
// the strict depth test: z 10 at full coverage stores 10.01, and 10.01 > 10.
constexpr KtFloat kDepthSlack = 1.001f;  // partly covered pixels record a farther depth

// Draws columns first to end, end excluded, of one row. coverage holds one value per column, while
// index counts pixels from the picture's start: the planes use it directly, pixels uses it times
// four. A plane whose flag is false is neither read nor written, so its pointer may be null.
// Returns coverage moved on by end - first, from which blit_stroke continues.
template <bool kAlpha, bool kIntensity, bool kDepth>
const KtFloat *blit_row(const KtFloat *coverage, KtInt32 first, KtInt32 end, std::ptrdiff_t index, KtFloat *pixels,
                        KtFloat *alpha, KtFloat *intensity, KtFloat *depth, KtFloat z, KtFloat f, KtFloat alpha_value,
                        const KtFloat *colour) {
  for (KtInt32 column = first; column < end; ++column, ++index) {
    // Moved on before any test, so that a skipped pixel still uses up its value; otherwise the
    // rest of the stamp would shift.
    const KtFloat c = *coverage++;
    // A negated greater-than, so that a NaN is skipped as well; the tests below keep this form.
    if (!(c > kVisible)) continue;
    if constexpr (kAlpha) {
      if (!(alpha[index] > kVisible)) continue;
    }
    if constexpr (kDepth) {
      if (!(depth[index] > z)) continue;
    }
    const KtFloat e = c * f;
    if constexpr (kIntensity) {
      // Only an e above the recorded one draws, so weaker or equal overlaps do not build up: after
      // 0.6, a stamp of 0.5 is dropped and one of 0.7 is blended over the present pixel.
      if (!(e > intensity[index])) continue;
    } else {
      if (!(e > 0)) continue;
    }
    // The planes are written only once every test has passed, so a rejected pixel leaves them as
    // they were. Thin coverage records a depth farther back: z 10 at coverage 0.5 gives 20.02.
    if constexpr (kDepth) depth[index] = static_cast<KtFloat>(z / c * kDepthSlack);
    if constexpr (kIntensity) intensity[index] = e;
    KtFloat *p = pixels + 4 * index;
    const KtDouble strength = e, rest = 1.0 - strength;
    for (int k = 0; k < 3; ++k) p[k] = static_cast<KtFloat>(strength * colour[k] + rest * p[k]);
    // The fourth float moves towards alpha_value, as colour supplies only three. With strength
    // 0.25, a target of 1 and a stored 0.2, the result is 0.25 + 0.15 = 0.4.
    p[3] = static_cast<KtFloat>(strength * alpha_value + rest * p[3]);
  }
  return coverage;
}

}  // namespace

// Named by the planes they test; indexed 4 x alpha + 2 x intensity + 1 x depth.
const KtFloat *scanline_noalpha_nointensity_noz(const KtFloat *coverage, KtInt32 first, KtInt32 end,
                                                std::ptrdiff_t index, KtFloat *pixels, KtFloat *alpha,
                                                KtFloat *intensity, KtFloat *depth, KtFloat z, KtFloat f,
                                                KtFloat alpha_value, const KtFloat *colour) {
  return blit_row<false, false, false>(coverage, first, end, index, pixels, alpha, intensity, depth, z, f,
                                       alpha_value, colour);
}
const KtFloat *scanline_noalpha_nointensity_z(const KtFloat *coverage, KtInt32 first, KtInt32 end,
                                              std::ptrdiff_t index, KtFloat *pixels, KtFloat *alpha,
                                              KtFloat *intensity, KtFloat *depth, KtFloat z, KtFloat f,
                                              KtFloat alpha_value, const KtFloat *colour) {
  return blit_row<false, false, true>(coverage, first, end, index, pixels, alpha, intensity, depth, z, f,
                                      alpha_value, colour);
}
const KtFloat *scanline_noalpha_intensity_noz(const KtFloat *coverage, KtInt32 first, KtInt32 end,
                                              std::ptrdiff_t index, KtFloat *pixels, KtFloat *alpha,
                                              KtFloat *intensity, KtFloat *depth, KtFloat z, KtFloat f,
                                              KtFloat alpha_value, const KtFloat *colour) {
  return blit_row<false, true, false>(coverage, first, end, index, pixels, alpha, intensity, depth, z, f,
                                      alpha_value, colour);
}
const KtFloat *scanline_noalpha_intensity_z(const KtFloat *coverage, KtInt32 first, KtInt32 end,
                                            std::ptrdiff_t index, KtFloat *pixels, KtFloat *alpha,
                                            KtFloat *intensity, KtFloat *depth, KtFloat z, KtFloat f,
                                            KtFloat alpha_value, const KtFloat *colour) {
  return blit_row<false, true, true>(coverage, first, end, index, pixels, alpha, intensity, depth, z, f,
                                     alpha_value, colour);
}
const KtFloat *scanline_alpha_nointensity_noz(const KtFloat *coverage, KtInt32 first, KtInt32 end,
                                              std::ptrdiff_t index, KtFloat *pixels, KtFloat *alpha,
                                              KtFloat *intensity, KtFloat *depth, KtFloat z, KtFloat f,
                                              KtFloat alpha_value, const KtFloat *colour) {
  return blit_row<true, false, false>(coverage, first, end, index, pixels, alpha, intensity, depth, z, f,
                                      alpha_value, colour);
}
const KtFloat *scanline_alpha_nointensity_z(const KtFloat *coverage, KtInt32 first, KtInt32 end,
                                            std::ptrdiff_t index, KtFloat *pixels, KtFloat *alpha,
                                            KtFloat *intensity, KtFloat *depth, KtFloat z, KtFloat f,
                                            KtFloat alpha_value, const KtFloat *colour) {
  return blit_row<true, false, true>(coverage, first, end, index, pixels, alpha, intensity, depth, z, f,
                                     alpha_value, colour);
}
const KtFloat *scanline_alpha_intensity_noz(const KtFloat *coverage, KtInt32 first, KtInt32 end,
                                            std::ptrdiff_t index, KtFloat *pixels, KtFloat *alpha,
                                            KtFloat *intensity, KtFloat *depth, KtFloat z, KtFloat f,
                                            KtFloat alpha_value, const KtFloat *colour) {
  return blit_row<true, true, false>(coverage, first, end, index, pixels, alpha, intensity, depth, z, f,
                                     alpha_value, colour);
}
const KtFloat *scanline_alpha_intensity_z(const KtFloat *coverage, KtInt32 first, KtInt32 end,
                                          std::ptrdiff_t index, KtFloat *pixels, KtFloat *alpha,
                                          KtFloat *intensity, KtFloat *depth, KtFloat z, KtFloat f,
                                          KtFloat alpha_value, const KtFloat *colour) {
  return blit_row<true, true, true>(coverage, first, end, index, pixels, alpha, intensity, depth, z, f,
                                    alpha_value, colour);
}

// blit_stroke computes its index from the planes it was given, so the order here must match; an
// entry out of place could run a row function that reads a null plane.
const BlitRow kBlitRows[8] = {
    scanline_noalpha_nointensity_noz, scanline_noalpha_nointensity_z, scanline_noalpha_intensity_noz,
    scanline_noalpha_intensity_z,     scanline_alpha_nointensity_noz, scanline_alpha_nointensity_z,
    scanline_alpha_intensity_noz,     scanline_alpha_intensity_z,
};

}  // namespace kinpr

// x and y say where the brush's hot_x, hot_y cell lands in the picture. The three planes are
// optional and laid out like the picture, row by row, width entries to a row without padding. The
// unnamed pointer is ignored.
KI_API void blit_stroke(KtFloat *pixels, KtFloat *alpha, KtFloat *depth, KtFloat *intensity, KtFloat z, KtInt32 x,
                        KtInt32 y, KtInt32 width, KtInt32 height, const KtNPRBrush *brush, KtFloat opacity,
                        KtFloat alpha_value, const KtFloat *colour, const void *, KtFloat fade) {
  if (!pixels || !brush || !brush->coverage || !colour || width <= 0 || height <= 0) return;
  if (brush->width <= 0 || brush->height <= 0) return;
  // In 64 bits, so that no position near the ends of the 32-bit range wraps.
  std::int64_t x0 = std::int64_t(x) - brush->hot_x, y0 = std::int64_t(y) - brush->hot_y;
  std::int64_t x1 = x0 + brush->width, y1 = y0 + brush->height;
  // A stamp wholly off the picture, on any side, draws nothing.
  if (x1 <= 0 || y1 <= 0 || x0 >= width || y0 >= height) return;
  // fade takes away a share of the opacity: 0.25 with opacity 0.8 leaves 0.6. At fade 1 the factor
  // is 0, and without an intensity plane the e > 0 test then rejects every pixel.
  const KtFloat f = (1 - fade) * opacity;
  // Alpha and depth without intensity give 4 + 1 = 5, scanline_alpha_nointensity_z.
  const int which = (alpha ? 4 : 0) + (intensity ? 2 : 0) + (depth ? 1 : 0);
  const kinpr::BlitRow row = kinpr::kBlitRows[which];
  const KtFloat *coverage = brush->coverage;
  std::int64_t skip_left = 0, skip_right = 0;
  // The cut columns are remembered because coverage still holds them: an 8 wide brush at x0 = -3
  // skips 3 values and draws columns 0 to 4.
  if (x0 < 0) skip_left = -x0, x0 = 0;
  if (x1 > width) skip_right = x1 - width, x1 = width;
  // Rows above the picture are passed over whole: y0 = -2 with an 8 wide brush skips 16 values.
  if (y0 < 0) coverage += -y0 * std::int64_t(brush->width), y0 = 0;
  const std::int64_t last = (y1 < height ? y1 : height) - 1;
  for (std::int64_t r = y0; r <= last; ++r) {
    coverage += skip_left;
    coverage = row(coverage, KtInt32(x0), KtInt32(x1), std::ptrdiff_t(r * width + x0), pixels, alpha, intensity,
                   depth, z, f, alpha_value, colour);
    // skip_left, the drawn columns and skip_right add up to brush->width, which leaves coverage at
    // the start of the next brush row.
    coverage += skip_right;
  }
}
