// Stamping brushes into float pixels: every combination of the alpha, depth and
// intensity planes, at positions inside, across each edge and off each side of the
// picture, against a reference that visits the picture pixel by pixel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kinpr.h"

namespace {

// Checks blit_stroke() against a plain loop over the picture. The main test stamps one brush on
// two equal pictures, through the library and through reference(), then compares the planes.
// stamp() and reference() take the same arguments and must stay in step. The patterned brush and
// picture make the tests for each pixel both pass and fail, while the later tests use uniform
// brushes whose results can be worked out by hand.
constexpr KtInt32 W = 9, H = 7;
// Width and height differ in both brush and picture, so swapped axes would show.
constexpr KtInt32 BW = 4, BH = 3;

// A brush whose cells differ, with one empty cell and one below the visible limit.
std::vector<KtFloat> coverage_values() {
  // Values rise from 0.1 to 0.925, so reading a neighbouring cell gives a different result. The
  // two special cells are columns 1 and 2 of the middle row.
  std::vector<KtFloat> c(BW * BH);
  for (KtInt32 i = 0; i < BW * BH; ++i) c[size_t(i)] = 0.1f + 0.075f * KtFloat(i);
  c[5] = 0;
  c[6] = 0.0005f;
  return c;
}

// Four values per pixel and one per pixel in the other planes. The patterns repeat at different
// periods, so covered, near and already drawn pixels mix. Nothing is random: two new pictures are
// equal, which the comparison depends on.
struct Picture {
  std::vector<KtFloat> pixels, alpha, depth, intensity;
  Picture() : pixels(4 * W * H), alpha(W * H), depth(W * H), intensity(W * H) {
    for (KtInt32 i = 0; i < W * H; ++i) {
      const KtFloat k = KtFloat(i % 11) / 10;
      for (int c = 0; c < 4; ++c) pixels[size_t(4 * i + c)] = 0.05f * KtFloat(c + 1) + 0.5f * k;
      alpha[size_t(i)] = i % 5 == 0 ? 0.0f : 0.6f;   // some pixels not covered
      depth[size_t(i)] = i % 3 == 0 ? 1.0f : 10.0f;  // some nearer than the stroke
      // The main test draws at most 0.925 x 0.6 = 0.555, so a pixel holding 0.9 refuses the stroke
      // when this plane is in use.
      intensity[size_t(i)] = i % 4 == 0 ? 0.9f : 0.0f;
    }
  }
};

// Which optional planes a stamp uses; one switched off is passed as a null pointer.
struct Planes {
  bool alpha, depth, intensity;
};

// The reference: for each pixel, the brush cell that lands on it.
void reference(Picture &p, const Planes &use, KtFloat z, KtInt32 x, KtInt32 y, const KtNPRBrush &b, KtFloat opacity,
               KtFloat alpha_value, const KtFloat *colour, KtFloat fade) {
  // Opacity 0.8 and fade 0.25 give a factor of 0.6.
  const KtFloat f = (1 - fade) * opacity;
  for (KtInt32 py = 0; py < H; ++py) {
    for (KtInt32 px = 0; px < W; ++px) {
      // (x, y) places the hot spot, not the corner. With hot spot (1, 2) and a stamp at (4, 3),
      // the corner is at (3, 1) and pixel (4, 3) reads cell (1, 2).
      const KtInt32 bx = px - (x - b.hot_x), by = py - (y - b.hot_y);
      if (bx < 0 || by < 0 || bx >= b.width || by >= b.height) continue;
      const size_t i = size_t(py * W + px);
      const KtFloat c = b.coverage[by * b.width + bx];
      // Written as a negated comparison, so a NaN is skipped as well.
      if (!(c > 0.001f)) continue;
      if (use.alpha && !(p.alpha[i] > 0.001f)) continue;
      // Strictly nearer: a stroke at the depth already stored is not drawn.
      if (use.depth && !(p.depth[i] > z)) continue;
      const KtFloat e = c * f;
      // With an intensity plane the stroke must beat what is stored, so an equal second stamp
      // changes nothing. Without one, any positive strength draws.
      if (use.intensity ? !(e > p.intensity[i]) : !(e > 0)) continue;
      // Uses the coverage and not e, so opacity and fade do not move the depth. Soft cells are
      // stored farther away: z = 2 at coverage 0.5 leaves 4.004.
      if (use.depth) p.depth[i] = z / c * 1.001f;
      if (use.intensity) p.intensity[i] = e;
      for (int k = 0; k < 3; ++k)
        p.pixels[4 * i + size_t(k)] = KtFloat(double(e) * colour[k] + (1.0 - e) * p.pixels[4 * i + size_t(k)]);
      // The fourth value blends by the same strength, but towards alpha_value: strength 0.5 takes
      // 0.2 to 0.45 when alpha_value is 0.7.
      p.pixels[4 * i + 3] = KtFloat(double(e) * alpha_value + (1.0 - e) * p.pixels[4 * i + 3]);
    }
  }
}

void stamp(Picture &p, const Planes &use, KtFloat z, KtInt32 x, KtInt32 y, const KtNPRBrush &b, KtFloat opacity,
           KtFloat alpha_value, const KtFloat *colour, KtFloat fade) {
  blit_stroke(p.pixels.data(), use.alpha ? p.alpha.data() : nullptr, use.depth ? p.depth.data() : nullptr,
              use.intensity ? p.intensity.data() : nullptr, z, x, y, W, H, &b, opacity, alpha_value, colour, nullptr,
              fade);
}

void expect_same(const Picture &got, const Picture &want) {
  // EXPECT_FLOAT_EQ allows a few units in the last place, so the two sides may round differently.
  // The alpha plane has to match exactly.
  for (size_t i = 0; i < got.pixels.size(); ++i) EXPECT_FLOAT_EQ(got.pixels[i], want.pixels[i]) << "pixel value " << i;
  for (size_t i = 0; i < got.depth.size(); ++i) {
    EXPECT_FLOAT_EQ(got.depth[i], want.depth[i]) << "depth " << i;
    EXPECT_FLOAT_EQ(got.intensity[i], want.intensity[i]) << "intensity " << i;
    EXPECT_EQ(got.alpha[i], want.alpha[i]) << "the alpha plane is only read";
  }
}

// Leaves out the alpha plane, which expect_same() checks separately.
bool changed(const Picture &a, const Picture &b) {
  return a.pixels != b.pixels || a.depth != b.depth || a.intensity != b.intensity;
}

// Three different values, so exchanged channels would be noticed.
const KtFloat kColour[3] = {1.0f, 0.5f, 0.25f};

TEST(BlitStroke, EveryVariantAtEveryPlaceMatchesThePixelByPixelReference) {
  const std::vector<KtFloat> cov = coverage_values();
  // With hot spot (1, 2) a stamp at (x, y) covers columns x - 1 to x + 2 and rows y - 2 to y. The
  // edge positions below follow from this.
  const KtNPRBrush brush{BW, BH, 1, 2, cov.data()};
  // Stamp positions (of the hot spot) and whether any pixel can be reached.
  struct Place {
    const char *what;
    // The far positions use 2^30, large but with room left in 32 bits for adding the brush size.
    KtInt32 x, y;
    bool reaches;
  } places[] = {
      {"inside", 4, 3, true},
      {"across the left edge", 0, 3, true},
      {"across the top edge", 4, 1, true},
      {"across the right edge", W - 1, 3, true},
      {"across the bottom edge", 4, H - 1, true},
      {"across the top left corner", 0, 0, true},
      {"across the bottom right corner", W, H, true},
      {"wholly left", -10, 3, false},
      {"just above: its last row at -1", 4, -1, false},
      {"just left: its last column at -1", -3, 3, false},
      {"wholly right: its first column at the width", W + 1, 3, false},
      {"wholly below: its first row at the height", 4, H + 2, false},
      {"far right and below", 1 << 30, 1 << 30, false},
      {"far left and above", -(1 << 30), -(1 << 30), false},
  };
  for (int which = 0; which < 8; ++which) {
    // The three bits of which switch the planes separately, so eight rounds give every
    // combination.
    const Planes use{(which & 4) != 0, (which & 1) != 0, (which & 2) != 0};
    for (const Place &at : places) {
      SCOPED_TRACE(testing::Message() << at.what << ", alpha " << use.alpha << " intensity " << use.intensity
                                      << " depth " << use.depth);
      Picture got, want;
      const Picture before = got;
      stamp(got, use, 2.0f, at.x, at.y, brush, 0.8f, 0.7f, kColour, 0.25f);
      reference(want, use, 2.0f, at.x, at.y, brush, 0.8f, 0.7f, kColour, 0.25f);
      expect_same(got, want);
      // Without this, a library and a reference that both drew nothing would pass the comparison.
      EXPECT_EQ(changed(got, before), at.reaches);
    }
  }
}

TEST(BlitStroke, AStampAcrossTheBottomDrawsDownToTheLastRow) {
  const std::vector<KtFloat> full(BW * BH, 1.0f);
  // The hot spot is the corner here, so the brush covers rows H - 2 to H and its last row falls
  // off the picture.
  const KtNPRBrush brush{BW, BH, 0, 0, full.data()};
  Picture p;
  blit_stroke(p.pixels.data(), nullptr, nullptr, nullptr, 0, 2, H - 2, W, H, &brush, 1, 1, kColour, nullptr, 0);
  // Full strength replaces the old value. The first channel starts at 0.55 or less, so 1 can only
  // come from the stamp.
  for (KtInt32 y = H - 2; y < H; ++y)
    for (KtInt32 x = 2; x < 2 + BW; ++x) EXPECT_FLOAT_EQ(p.pixels[size_t(4 * (y * W + x))], 1.0f) << x << ", " << y;
  EXPECT_NE(p.pixels[size_t(4 * ((H - 3) * W + 2))], 1.0f) << "the row above the stamp";
}

TEST(BlitStroke, IntensityAndDepthPlanesKeepAStrokeFromDrawingTwice) {
  const std::vector<KtFloat> full(BW * BH, 1.0f), soft(BW * BH, 0.6f);
  const KtNPRBrush brush{BW, BH, 0, 0, full.data()}, soft_brush{BW, BH, 0, 0, soft.data()};
  const KtFloat grey[3] = {0.5f, 0.5f, 0.5f};
  struct Row {
    const char *what;
    Planes use;
    // At strength 0.6 a second stamp only equals the stored intensity and is refused. Without the
    // plane it blends again.
    bool second_changes;
  } rows[] = {
      {"with an intensity plane", {false, false, true}, false},
      {"without one", {false, false, false}, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Picture p;
    // Clears the 0.9 entries of the pattern, which would refuse even the first stamp.
    std::fill(p.intensity.begin(), p.intensity.end(), 0.0f);
    stamp(p, r.use, 1, 2, 2, soft_brush, 1, 1, grey, 0);
    const Picture once = p;
    stamp(p, r.use, 1, 2, 2, soft_brush, 1, 1, grey, 0);
    EXPECT_EQ(changed(p, once), r.second_changes);
  }
  // The depth test: a stroke at the plane's depth is not drawn; a full-coverage stamp
  // leaves 1.001 z.
  Picture p;
  std::fill(p.depth.begin(), p.depth.end(), 3.0f);
  const Picture before = p;
  stamp(p, {false, true, false}, 3.0f, 2, 2, brush, 1, 1, kColour, 0);
  EXPECT_FALSE(changed(p, before)) << "at the plane's depth";
  stamp(p, {false, true, false}, 2.0f, 2, 2, brush, 1, 1, kColour, 0);
  // The stamp's corner pixel: 2 / 1 x 1.001.
  EXPECT_FLOAT_EQ(p.depth[size_t(2 * W + 2)], 2.002f);
  // Fade 1 leaves nothing to draw.
  Picture q;
  const Picture untouched = q;
  // Fade 1 makes the factor 0, and a strength of 0 fails the test for a positive one.
  stamp(q, {false, false, false}, 1, 2, 2, brush, 1, 1, kColour, 1);
  EXPECT_FALSE(changed(q, untouched));
}

TEST(BlitStroke, NothingToDrawWithoutAPictureOrABrush) {
  const std::vector<KtFloat> full(BW * BH, 1.0f);
  Picture p;
  const Picture before = p;
  // One brush has no width though its values exist; the other has a size but no values.
  const KtNPRBrush empty{0, BH, 0, 0, full.data()}, no_values{BW, BH, 0, 0, nullptr};
  blit_stroke(p.pixels.data(), nullptr, nullptr, nullptr, 0, 2, 2, W, H, &empty, 1, 1, kColour, nullptr, 0);
  blit_stroke(p.pixels.data(), nullptr, nullptr, nullptr, 0, 2, 2, W, H, &no_values, 1, 1, kColour, nullptr, 0);
  blit_stroke(p.pixels.data(), nullptr, nullptr, nullptr, 0, 2, 2, W, H, nullptr, 1, 1, kColour, nullptr, 0);
  blit_stroke(p.pixels.data(), nullptr, nullptr, nullptr, 0, 2, 2, 0, H, &no_values, 1, 1, kColour, nullptr, 0);
  blit_stroke(nullptr, nullptr, nullptr, nullptr, 0, 2, 2, W, H, &empty, 1, 1, kColour, nullptr, 0);
  // One comparison serves all the calls that were given this picture, since anything drawn would
  // still be there.
  EXPECT_FALSE(changed(p, before));
}

}  // namespace
