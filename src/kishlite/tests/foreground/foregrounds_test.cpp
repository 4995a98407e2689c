// "depth cue", "fog" and "snow": the cue's span and start with their guards and the
// blend by distance; the fog's rate, cut-off and floor and its amount by distance;
// snow against its defining sums over a field of pixels, cells left of and above the
// origin included, offsets shared by the first instance's seed and flags of each
// instance's own, and the tables freed with the last instance.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "colour/lt_colour_test.h"
#include "ki_fault.hpp"
#include "ki_noise.h"
#include "lt_lookup.h"
#include "lt_view_test.h"

namespace {

using lttest::blend;
using lttest::near;

constexpr KtNat32 kForeground = KI_SHADER_CLASS_FOREGROUND, kFull = KI_SHADER_ENTRY_FULL,
                  kPreview = KI_SHADER_ENTRY_PREVIEW;
constexpr KtColour kSurface{0.2f, 0.4f, 0.6f}, kCue{1, 0.5f, 0};

class Foregrounds : public lttest::Lite {
 protected:
  KtShader *foreground(const char *name, lttest::ArgList args = {}) {
    KtShader *s = make(kForeground, name);
    if (!s) return nullptr;
    for (const auto &[arg, value] : args) lttest::set(s, arg, value);
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  KtColour at_distance(KtShader *s, float distance, const KtColour &c = kSurface) {
    g->modI = distance;
    g->Co = c;
    EXPECT_EQ(KiShaderExecuteEntry(s, kPreview, nullptr), 0u);
    const KtColour preview = g->Co;
    g->Co = c;
    EXPECT_EQ(KiShaderExecuteEntry(s, kFull, nullptr), 0u);
    EXPECT_TRUE(near(g->Co, preview));
    return g->Co;
  }
};

/* ---- depth cue ------------------------------------------------------------------------------------------- */

TEST_F(Foregrounds, DepthCueBlendsLinearlyBetweenNearAndFar) {
  const struct {
    float near, far, distance, amount;
  } cases[] = {
      {10, 20, 15, 0.5f}, {10, 20, 5, 0}, {10, 20, 25, 1}, {10, 20, 1e20f, 1}, {10, 20, 10, 0},
      {10, 10, 10.25f, 0.25f},  // far not beyond near: one unit
      {10, 4, 11, 1},           {0, 1000, 250, 0.25f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.near << ".." << c.far << " at " << c.distance);
    KtShader *s = foreground("depth cue", {{"near", ki::data_float(c.near)}, {"far", ki::data_float(c.far)},
                                           {"background colour", lttest::colour(kCue.r, kCue.g, kCue.b)}});
    EXPECT_TRUE(near(at_distance(s, c.distance), blend(kSurface, kCue, c.amount)));
    EXPECT_EQ(lttest::data_of(s)->flags[4], 2u);
  }
}

// A "near" below 0 (past the Range) starts at the eye.
TEST_F(Foregrounds, DepthCueStartsAtTheEyeForANegativeNear) {
  lttest::RangeRelaxed relaxed;
  KtShader *s = foreground("depth cue", {{"near", ki::data_float(-5)}, {"far", ki::data_float(10)},
                                         {"background colour", lttest::colour(1, 1, 1)}});
  EXPECT_EQ(lttest::data_of(s)->uniforms[1].value.flt, 0);
  EXPECT_EQ(lttest::data_of(s)->uniforms[0].value.flt, 10);
  EXPECT_TRUE(near(at_distance(s, 5), blend(kSurface, {1, 1, 1}, 0.5f)));
}

/* ---- fog ----------------------------------------------------------------------------------------------- */

TEST_F(Foregrounds, FogIsOneMinusTheExponentialUpToTheMaximumDensity) {
  const KtColour fog{1, 1, 1};
  const struct {
    float distance, density, at, amount;
  } cases[] = {
      {100, 1, 100, 1 - std::exp(-1.0f)}, {100, 1, 0, 0},     {100, 0, 500, 0},
      {100, 0.3f, 500, 0.3f},             {100, 0.3f, 10, 1 - std::exp(-0.1f)},
      {0, 1, 1, 1 - std::exp(-1.0f)},  // a distance of 0 fogs like one of 1
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.distance << ", " << c.density << " at " << c.at);
    KtShader *s = foreground("fog", {{"distance", ki::data_float(c.distance)},
                                     {"max density", ki::data_float(c.density)}});
    EXPECT_TRUE(near(at_distance(s, c.at), blend(kSurface, fog, c.amount), 1e-6f));
  }
}

// The cut-off is the view's far clipping distance, never nearer than 100000; beyond
// it samples keep their colour unless "ignore background" is off.
TEST_F(Foregrounds, FogLeavesSamplesBeyondTheCutOffAlone) {
  const struct {
    double far;
    float cut_off;
  } cases[] = {{50, 100000}, {250000, 250000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.far);
    lttest::CurrentView view;
    ASSERT_EQ(KiViewSetClipping(view.get(), 1, c.far), 0u);
    KtShader *s = foreground("fog", {{"distance", ki::data_float(10)}});
    EXPECT_EQ(lttest::data_of(s)->uniforms[1].value.flt, c.cut_off);
    EXPECT_TRUE(near(at_distance(s, c.cut_off * 1.01f), kSurface));
    EXPECT_TRUE(near(at_distance(s, c.cut_off * 0.99f), {1, 1, 1}));
    KtShader *all = foreground("fog", {{"distance", ki::data_float(10)}, {"ignore background", ki::data_bool(0)}});
    EXPECT_TRUE(near(at_distance(all, 1e20f), {1, 1, 1}));
  }
}

/* ---- snow ---------------------------------------------------------------------------------------------- */

// Snow as its sums define it, for given offsets and flags.
struct SnowOracle {
  std::vector<float> offsets;
  std::vector<bool> present;
  float r2, jitter, edge, m, near_k, far_k;
  KtColour flake;

  static float frequency(float scale) { return std::fabs(scale) < 0.0001 ? 1.0f : 1 / scale; }

  SnowOracle(KtInt32 table_seed, KtInt32 seed, float size, float density, float amplitude, float noise_scale,
             float near_scale, float far_scale, const KtColour &colour)
      : r2(size * (size * 0.25f)), jitter(1 - size), edge(amplitude * amplitude), m(frequency(noise_scale)),
        near_k(frequency(near_scale)), far_k(frequency(far_scale)), flake(colour) {
    lt::Lcg48 table(static_cast<KtNat32>(table_seed)), flags(static_cast<KtNat32>(seed) | 0x4A0000u);
    for (int i = 0; i < 128; ++i) offsets.push_back(table.next_float() - 0.5f);
    for (int i = 0; i < 127; ++i) present.push_back(density > flags.next_float());
  }
  void layer(KtColour &c, double x, double y, double k) const {
    const float gx = static_cast<float>(x * k), gy = static_cast<float>(k * y);
    const auto cell = [](float v) { return static_cast<std::int64_t>(std::trunc(v)) - (v < 0 ? 1 : 0); };
    const std::int64_t sum = 230 * cell(gy) + cell(gx);
    const int q = static_cast<int>(((sum % 127) + 127) % 127);
    if (!present[q]) return;
    const auto frac = [](float v) {
      const double f = std::fmod(static_cast<double>(v), 1.0);
      return static_cast<float>(v < 0 ? f + 1 : f);
    };
    const float fx = frac(gx + jitter * offsets[q]), fy = frac(gy + jitter * offsets[q + 1]);
    const float d2 = (0.5f - fx) * (0.5f - fx) + (0.5f - fy) * (0.5f - fy);
    if (!(d2 < r2)) return;
    const float w = KiNoise2(m * x, m * y) * edge + d2;
    float t = 0.4f;
    if (w >= 0) {
      if (!(w < r2)) return;
      t = 0.6f * w / r2 + 0.4f;
    }
    c = blend(flake, c, t);
  }
  KtColour shade(KtColour c, KtInt32 xi, KtInt32 yi) const {
    const float x = (xi + 0.5f) / 40, y = (yi + 0.5f) / 20;
    layer(c, x, y, far_k);
    layer(c, x, y, near_k);
    return c;
  }
};

// A new instance is loaded before its arguments are set: the offsets it draws come
// from the default seed.
constexpr KtInt32 kLoadSeed = 0;

class Snow : public Foregrounds {
 protected:
  KtShader *snow(KtInt32 seed, float size, float density, float amplitude = 0.3f) {
    return foreground("snow", {{"random seed", lttest::typed(KI_TYPE_INT32, static_cast<KtNat32>(seed))},
                               {"flake size", ki::data_float(size)},
                               {"flake density", ki::data_float(density)},
                               {"noise amplitude", ki::data_float(amplitude)},
                               {"noise scale", ki::data_float(0.05f)},
                               {"near scale", ki::data_float(0.5f)},
                               {"far scale", ki::data_float(0.1f)},
                               {"flake colour", lttest::colour(1, 1, 0.9f)}});
  }
  SnowOracle oracle(KtInt32 table_seed, KtInt32 seed, float size, float density, float amplitude = 0.3f) {
    return SnowOracle(table_seed, seed, size, density, amplitude, 0.05f, 0.5f, 0.1f, {1, 1, 0.9f});
  }
  KtColour at_pixel(KtShader *s, KtInt32 xi, KtInt32 yi) {
    lttest::at_pixel(g, xi, yi);
    g->Co = kSurface;
    EXPECT_EQ(KiShaderExecuteEntry(s, kFull, nullptr), 0u);
    return g->Co;
  }
  // Compares the shader with the oracle over a field reaching left of and above the
  // view (negative rows and columns); the number of samples a flake changed.
  int compare(KtShader *s, const SnowOracle &o) {
    int changed = 0;
    for (KtInt32 yi = -30; yi < 40; ++yi)
      for (KtInt32 xi = -60; xi < 80; ++xi) {
        const KtColour got = at_pixel(s, xi, yi);
        EXPECT_TRUE(near(got, o.shade(kSurface, xi, yi), 1e-6f)) << xi << ", " << yi;
        changed += !near(got, kSurface, 0);
      }
    return changed;
  }
  lttest::CurrentView view{40, 20};
};

TEST_F(Snow, FlakesFollowTheirCellsSlotsOffsetsAndNoisyEdges) {
  for (KtInt32 seed : {0, 7, -123456}) {
    SCOPED_TRACE(seed);
    KtShader *s = snow(seed, 0.8f, 0.5f);
    EXPECT_GT(compare(s, oracle(kLoadSeed, seed, 0.8f, 0.5f)), 100);
    KiShaderDestroy(s);
    made.pop_back();
  }
}

TEST_F(Snow, DensityAndSizeDecideWhetherAnyFlakeShows) {
  EXPECT_EQ(compare(snow(3, 0.8f, 0), oracle(kLoadSeed, 3, 0.8f, 0)), 0) << "density 0: no flake";
  KtShader *none = snow(3, 0, 1);
  EXPECT_EQ(compare(none, oracle(kLoadSeed, 3, 0, 1)), 0) << "size 0: no point inside a flake";
  // Density 1 and exact discs of a whole cell without jitter: every cell's middle is
  // 60 % flake colour in each of the two layers.
  KtShader *every = snow(3, 1, 1, 0);
  const KtColour flake{1, 1, 0.9f};
  for (KtInt32 col = 0; col < 10; ++col) {
    // The middle of far cell (col, 0) lies at x = (col + 0.5) / 10, y = 0.05: pixel
    // middles at 4 col + 1.5 (of 40) and 0.5 (of 20).
    const KtColour once = blend(flake, kSurface, 0.4f);
    const KtColour got = at_pixel(every, 4 * col + 1, 0);
    EXPECT_TRUE(near(got, oracle(kLoadSeed, 3, 1, 1, 0).shade(kSurface, 4 * col + 1, 0), 1e-6f));
    EXPECT_LE(got.b, once.b + 1e-6f) << "at least one layer's flake";
  }
}

// Two instances share the offsets of the first one loaded; the flags follow each
// instance's own seed, redrawn by its uniforms. Once both are gone the next first
// load draws the table again, the same.
TEST_F(Snow, OffsetsAreSharedFlagsFollowEachOwnSeed) {
  KtShader *first = snow(5, 0.8f, 0.5f);
  KtShader *second = snow(9, 0.8f, 0.5f);
  compare(first, oracle(kLoadSeed, 5, 0.8f, 0.5f));
  compare(second, oracle(kLoadSeed, 9, 0.8f, 0.5f));
  for (int i = 0; i < 2; ++i) {
    KiShaderDestroy(made.back());
    made.pop_back();
  }
  KtShader *alone = snow(9, 0.8f, 0.5f);
  compare(alone, oracle(kLoadSeed, 9, 0.8f, 0.5f));
}

// The N-th allocation of a load failing, for N = 1, 2, ...: an instance without its
// flake block or without the shared offsets draws nothing; the next load with memory
// draws the offsets and snows.
TEST_F(Snow, ALoadWithoutMemoryDrawsNothingAndTheNextOneTriesAgain) {
  int blank = 0;
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtShader *s = KiShaderCreate(kForeground, "snow");
    ki::fault::disarm(ki::fault::Site::allocate);
    const bool reached = ki::fault::injected(ki::fault::Site::allocate) > 0;
    if (s) {
      lttest::set(s, "flake density", ki::data_float(1));
      lttest::set(s, "flake size", ki::data_float(0.8f));
      KiShaderReset(s);
      int changed = 0;
      for (KtInt32 xi = 0; xi < 40; ++xi) changed += !near(at_pixel(s, xi, 3), kSurface, 0);
      blank += changed == 0;
      KiShaderDestroy(s);
    }
    if (!reached) break;
  }
  EXPECT_GT(blank, 0);
  EXPECT_GT(compare(snow(1, 0.8f, 0.5f), oracle(kLoadSeed, 1, 0.8f, 0.5f)), 100);
}

// An instance whose load found no memory for the offsets, but had its flake block,
// holds no share of them: its unload leaves the offsets of an instance loaded after
// it alone.
TEST_F(Snow, AnInstanceWithoutTheOffsetsGivesNoneBack) {
  KtShader *without = lttest::made_short_of_memory(kForeground, "snow", [this](KtShader *s) {
    lttest::set(s, "flake density", ki::data_float(1));
    lttest::set(s, "flake size", ki::data_float(0.8f));
    KiShaderReset(s);
    int changed = 0;
    for (KtInt32 xi = 0; xi < 40; ++xi) changed += !near(at_pixel(s, xi, 3), kSurface, 0);
    return changed == 0 && lttest::data_of(s)->uniforms[2].value.ptr != nullptr;
  });
  ASSERT_NE(without, nullptr) << "no allocation left an instance with its flakes but without the offsets";
  KtShader *with = snow(1, 0.8f, 0.5f);
  KiShaderDestroy(without);
  EXPECT_GT(compare(with, oracle(kLoadSeed, 1, 0.8f, 0.5f)), 100);
}

}  // namespace
