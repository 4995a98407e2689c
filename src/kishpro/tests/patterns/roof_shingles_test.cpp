// The "wrapped roof shingles" displacement: its private block as the uniforms entry
// fills it (flat tiles, the pitch and scale floors), the height over the roof (rows
// without drops, negative coordinates, the tile of the row above and of the row
// below, no tile at all, the grain and where it stays away), the four bottom-edge
// profiles, the shading entry with and without its block, and its GLSL text compiled.

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "ki_fault.hpp"
#include "ki_glsl_check.h"
#include "ki_noise.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "patterns/po_shingles.hpp"
#include "po_test_kernel.h"

namespace {

using po::Edge;
using po::Shingles;

constexpr KtNat32 kDisplacement = KI_SHADER_CLASS_DISPLACEMENT;
enum : KtNat32 { uBlock = 0, uInverseScale, uParam7 = 7, uPattern = 12 };

class RoofShingles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u); }
  void TearDown() override {
    for (KtShader *s : made) KiShaderDestroy(s);
  }
  // An instance with the arguments given (floats, "pattern" an enumeration), reset.
  KtShader *shingles(std::initializer_list<std::pair<const char *, double>> args) {
    KtShader *s = KiShaderCreate(kDisplacement, "wrapped roof shingles");
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    made.push_back(s);
    for (auto [name, v] : args) {
      _data d = ki::data_float(static_cast<KtFloat>(v));
      if (std::string(name) == "pattern") {
        d.type = KI_TYPE_ENUM;
        d.value.enumeration = static_cast<KtEnum>(v);
      }
      EXPECT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
    }
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  static KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(s->data); }
  static Shingles &block(KtShader *s) { return *static_cast<Shingles *>(data_of(s)->uniforms[uBlock].value.ptr); }
  static KtFloat height(KtShader *s, double x, double y) { return po::kawara_st_func(x, y, &block(s)); }

  potest::Kernel kernel{{.interfaces = true}};
  std::vector<KtShader *> made;
};

/* ---- the block ----------------------------------------------------------------------------------- */

TEST_F(RoofShingles, TheBlockFloorsScaleAndPitchAndFlattensTilesWithoutAngle) {
  struct Case {
    const char *what;
    double scale, angle, overlap;
    KtFloat effective, inverse, pitch, h_top, h_bot;
  };
  const KtFloat a10 = 10 * 0.017453292519943295f, s10 = std::sin(a10), c10 = std::cos(a10);
  const Case cases[] = {
      {"defaults", 1, 10, 0.1, 1, 1, 0.9f * 0.165f * c10, 0.165f * 0.1f * s10, 0.165f * s10},
      {"tile angle 0: flat tiles", 1, 0, 0.1, 1, 1, 0.9f * 0.165f, 0, 0},
      {"overlap area 1: the smallest pitch", 1, 10, 1, 1, 1, 1e-4f, 0.165f * s10, 0.165f * s10},
      {"scale below 1e-4", 5e-5, 10, 0.1, 1e-4f, 10000, 1e-4f, 1e-4f * 0.165f * 0.1f * s10, 1e-4f * 0.165f * s10},
      {"scale 1e-4: floored, but its own inverse", 1e-4, 10, 0.1, 1e-4f, 1 / 1e-4f, 1e-4f,
       1e-4f * 0.165f * 0.1f * s10, 1e-4f * 0.165f * s10},
      {"scale 0", 0, 10, 0.1, 1e-4f, 10000, 1e-4f, 1e-4f * 0.165f * 0.1f * s10, 1e-4f * 0.165f * s10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtShader *s = shingles({{"scale", c.scale}, {"tile angle", c.angle}, {"overlap area", c.overlap}});
    const Shingles &b = block(s);
    EXPECT_FLOAT_EQ(b.scale, c.effective);
    EXPECT_FLOAT_EQ(data_of(s)->uniforms[uInverseScale].value.flt, c.inverse);
    EXPECT_FLOAT_EQ(b.pitch, c.pitch);
    EXPECT_FLOAT_EQ(b.inverse_pitch, 1 / c.pitch);
    EXPECT_FLOAT_EQ(b.h_top, c.h_top);
    EXPECT_FLOAT_EQ(b.h_bot, c.h_bot);
    EXPECT_FLOAT_EQ(b.rise, c.h_bot - c.h_top);
    EXPECT_FLOAT_EQ(data_of(s)->uniforms[uParam7].value.hpoint.x, 0.003f * c.effective);
    EXPECT_TRUE(std::isfinite(b.bottom_reach) && std::isfinite(b.bottom_depth));
  }
}

/* ---- the height ---------------------------------------------------------------------------------- */

// The default tiles without grain.
constexpr std::pair<const char *, double> kNoGrain = {"grain amplitude", 0};

TEST_F(RoofShingles, TileAngleZeroLeavesOnlyChamfersAndGrain) {
  KtShader *s = shingles({{"tile angle", 0}, kNoGrain});
  const Shingles &b = block(s);
  const double mid = b.width / 2;
  for (double t : {0.01, 0.05, 0.1}) EXPECT_EQ(height(s, mid, t), 0.0f) << t;
  EXPECT_LT(height(s, b.side_chamfer / 4, 0.05), 0.0f) << "the side chamfer";
  EXPECT_EQ(height(s, mid, b.pitch - b.bottom_reach / 4), 0.0f) << "under a flat edge lies the same height";
  KtShader *grained = shingles({{"tile angle", 0}, {"grain amplitude", 1}, {"grains threshold", 0}});
  int rough = 0;
  for (double t = 0.03; t < 0.1; t += 0.01) rough += height(grained, mid, t) < 0;
  EXPECT_GT(rough, 0) << "the grain";
}

TEST_F(RoofShingles, WithoutOffsetVariationRowsAreStraightAndNoTileHangsOver) {
  KtShader *straight = shingles({kNoGrain});
  KtShader *varied = shingles({{"vertical offset variation", 1}, kNoGrain});
  const Shingles &b = block(straight);
  const double mid = b.width / 2, near_top = 0.2 * b.pitch;
  int overhung = 0;
  for (int j = -3; j < 4; ++j)
    for (int i = -3; i < 4; ++i) {
      const double t = j * b.pitch + near_top, s = (i - j * 0.5) * b.width + mid;
      // A straight row's tile at this depth: its own surface, low near its covered top.
      EXPECT_NEAR(height(straight, s, t), b.h_top + b.rise * 0.2, 1e-6) << i << " " << j;
      overhung += height(varied, s, t) > b.h_top + b.rise * 0.5;
    }
  EXPECT_GT(overhung, 0) << "with drops some tile of the row above hangs over";
}

TEST_F(RoofShingles, NegativeCoordinatesWrapIntoTheCellAndIndicesCountDown) {
  KtShader *s = shingles({kNoGrain});
  const Shingles &b = block(s);
  const double W = b.width, H = b.pitch, R = b.row_shift;
  for (double s0 : {0.03, 0.11, 0.2})
    for (double t0 : {0.01, 0.07, 0.12}) {
      SCOPED_TRACE(testing::Message() << s0 << " " << t0);
      // The same place of a tile a whole number of cells away, below zero.
      EXPECT_NEAR(height(s, s0 - 3 * W, t0), height(s, s0, t0), 1e-6);
      // Row -1 is row 0 shifted back by one row shift: floor, not truncation.
      EXPECT_NEAR(height(s, s0, t0 - H), height(s, s0 - R, t0), 1e-6);
      EXPECT_NEAR(height(s, s0 - 2 * W, t0 - 2 * H), height(s, s0 - 2 * R, t0), 1e-6);
    }
}

TEST_F(RoofShingles, GrainIsSeededByTheTileIndicesAndTileZeroHasSeedsOfItsOwn) {
  KtShader *flat = shingles({kNoGrain});
  KtShader *grained = shingles({{"grain amplitude", 1}, {"grains threshold", 0}});
  const Shingles &b = block(grained);
  const double mid = b.width / 2, t_rel = 0.3 * b.pitch;
  struct Case {
    int i, j;
    double seed_s, seed_t;
  };
  for (const Case &c : {Case{0, 0, 241.55, 118.8}, Case{1, 1, 48.31, 23.76}, Case{-2, 0, -96.62, 118.8},
                        Case{0, 2, 241.55, 47.52}}) {
    SCOPED_TRACE(testing::Message() << c.i << " " << c.j);
    // The point at (mid, t_rel) of tile (i, j): s' = s + j R.
    const double s = c.i * b.width + mid - c.j * b.row_shift, t = c.j * b.pitch + t_rel;
    const double n = KiNoise2(c.seed_s + mid * b.grain_frequency_s, c.seed_t + t_rel * b.grain_frequency_t);
    // Far from the chamfers both weights are 1.
    EXPECT_NEAR(height(grained, s, t), height(flat, s, t) - n * b.grain_depth, 1e-7);
  }
}

TEST_F(RoofShingles, GrainStaysOffTheChamfersAndFadesTowardsThem) {
  KtShader *flat = shingles({kNoGrain});
  KtShader *grained = shingles({{"grain amplitude", 1}, {"grains threshold", 0}});
  const Shingles &b = block(grained);
  const double t_mid = 0.5 * b.pitch, C = b.chamfer_width;
  struct Case {
    const char *where;
    double s, t;
    bool grain;
  };
  const Case cases[] = {
      {"in the left chamfer", C / 2, t_mid, false},
      {"in the right chamfer", b.width - C / 3, t_mid, false},
      {"at the chamfer's end", C, t_mid, false},
      {"within the bottom chamfer", b.width / 2, b.pitch - b.bottom_reach / 2, false},
      {"within twice the bottom chamfer's reach", b.width / 2, b.pitch - 1.5 * b.bottom_reach, true},
      {"in the middle", b.width / 2, t_mid, true},
  };
  for (const Case &c : cases) {
    const KtFloat plain = height(flat, c.s, c.t), rough = height(grained, c.s, c.t);
    if (c.grain)
      EXPECT_LT(rough, plain) << c.where;
    else
      EXPECT_EQ(rough, plain) << c.where;
  }
  // Halfway across the fade the side weight is a half; at 1.5 reaches the bottom one is.
  const double t = 0.4 * b.pitch, s = b.width / 2;
  const double n = KiNoise2(241.55 + (C + C / 4) * b.grain_frequency_s, 118.8 + t * b.grain_frequency_t);
  EXPECT_NEAR(height(grained, C + C / 4, t), height(flat, C + C / 4, t) - 0.5 * n * b.grain_depth, 1e-7);
  const double e = 1.5 * b.bottom_reach, tb = b.pitch - e;
  const double nb = KiNoise2(241.55 + s * b.grain_frequency_s, 118.8 + tb * b.grain_frequency_t);
  EXPECT_NEAR(height(grained, s, tb), height(flat, s, tb) - 0.5 * nb * b.grain_depth, 1e-6);
}

TEST_F(RoofShingles, ANotchShowsTheTileBelowAndAPointOnNoTileHasHeightZero) {
  KtShader *rect = shingles({kNoGrain});
  KtShader *castle = shingles({{"pattern", 2}, kNoGrain});
  const Shingles &b = block(castle);
  const double notch = b.width / 4, t = b.pitch - 0.005;  // 5 thousandths above the edge, inside the notch
  // The tile below reaches up under this one: its surface 0.005 above its own top.
  EXPECT_NEAR(height(castle, notch, t), b.h_top + b.rise * (-0.005 / b.pitch), 1e-6);
  EXPECT_GT(height(rect, notch, t), b.h_top + b.rise * 0.9);
  EXPECT_EQ(height(castle, b.width / 2, t), height(rect, b.width / 2, t)) << "between the notches";
  // Rows a tenth of a thousandth apart cannot hold a slot's depth: at a slot's corner
  // the point is on neither tile.
  KtShader *slots = shingles({{"pattern", 4}, {"overlap area", 1}, kNoGrain});
  const Shingles &c = block(slots);
  ASSERT_FLOAT_EQ(c.pitch, 1e-4f);
  for (double t0 : {0.0, 0.5e-4, 0.9e-4}) EXPECT_EQ(height(slots, 0.001, 3 * c.pitch + t0), 0.0f) << t0;
}

/* ---- the profiles -------------------------------------------------------------------------------- */

TEST_F(RoofShingles, TheFourProfilesPlaceTheBottomEdgeAlongATile) {
  KtShader *s = shingles({});
  const Shingles &b = block(s);
  const double W = b.width, third = W / 3, E = b.pitch, V = W * std::cos(10 * 0.017453292519943295) / 3;
  struct Case {
    po::Classifier classify;
    const char *what;
    double s_rel;
    double edge;  // where the bottom edge lies
    bool bounded = true;  // a point under the edge is off the tile
  };
  const double r = b.slot_r, L1 = b.slot_l1;
  const Case cases[] = {
      {po::classify_point_rectangular, "rectangular", 0.3 * W, E, false},
      {po::classify_point_blocky, "castellated, before the first notch", W / 16, E, false},
      {po::classify_point_blocky, "castellated, at the first notch's start", W / 8, E, false},
      {po::classify_point_blocky, "castellated, in the first notch", W / 4, E - 0.01},
      {po::classify_point_blocky, "castellated, between the notches", W / 2, E, false},
      {po::classify_point_blocky, "castellated, in the second notch", 3 * W / 4, E - 0.01},
      {po::classify_point_saw, "saw, halfway up a rise", b.saw_rise / 2, E - b.saw_height / 2},
      {po::classify_point_saw, "saw, on a flat", third + b.saw_rise + b.saw_flat / 2, E},
      {po::classify_point_saw, "saw, halfway down a fall", 2 * third + b.saw_rise_flat + b.saw_fall / 2,
       E - b.saw_height / 2},
      {po::classify_point_soft_saw, "slot, at a segment's start", 0, E - 0.289 * V},
      {po::classify_point_soft_saw, "slot, halfway up the ramp", r + L1 / 2, E - 0.289 * V + 0.186 * V + 0.103 * V / 2},
      {po::classify_point_soft_saw, "slot, at the drop's top", third + r + L1, E},
      {po::classify_point_soft_saw, "slot, past the drop", 2 * third + b.slot_drop_end, E - 0.289 * V + r},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    double above = -1, below = -1;
    EXPECT_EQ(c.classify(c.s_rel, c.edge - 0.001, W, E, &above, b), Edge::inside);
    EXPECT_NEAR(above, 0.001, 2e-6);
    const Edge under = c.classify(c.s_rel, c.edge + 0.001, W, E, &below, b);
    // A straight edge keeps every point of its row.
    EXPECT_EQ(under, c.bounded ? Edge::outside : Edge::inside);
  }
}

// The last corner of a slot takes the root of r^2 - (W/3 - p)^2, which rounding takes
// below 0 at the segment's start for many widths: the edge stays a number.
TEST_F(RoofShingles, TheSlotCornerNeverTakesTheRootOfANegative) {
  for (double width = 0.05; width < 2; width += 0.0137) {
    KtShader *s = shingles({{"pattern", 4}, {"tile width", width}});
    const Shingles &b = block(s);
    for (double s_rel : {double(b.slot_drop_end), std::nextafter(double(b.slot_drop_end), 1.0)}) {
      double distance = NAN;
      ASSERT_EQ(b.classify(s_rel, -1, b.width, b.pitch, &distance, b), Edge::inside);
      ASSERT_TRUE(std::isfinite(distance)) << width;
    }
    KiShaderDestroy(s);
    made.pop_back();
  }
}

/* ---- shading ----------------------------------------------------------------------------------- */

TEST_F(RoofShingles, ShadingPerturbsTheNormalByTheHeightAndWithoutItsBlockLeavesIt) {
  KtShader *s = shingles({{"scale", 4}});
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtVector n{0, 0, 1};
  g->N = &n;
  // A shader's execution points the derivatives at the record's own storage.
  g->dPds_storage = KtVector{1, 0, 0};
  g->dPdt_storage = KtVector{0, 1, 0};
  g->Ng = KtVector{0, 0, 1};
  int tilted = 0;
  for (auto [x, y] : {std::pair{0.3f, 0.2f}, std::pair{1.1f, 0.45f}, std::pair{-0.7f, 2.3f}}) {
    g->s = x;
    g->t = y;
    n = KtVector{0, 0, 1};
    ASSERT_EQ(KiShaderExecute(s), 0u);
    KtVector want{0, 0, 1};
    const KtVector mine = n;
    n = KtVector{0, 0, 1};
    ASSERT_EQ(KiCalculateNormal2D(&want, x, y, po::kawara_st_func, &block(s)), 0u);
    EXPECT_EQ(std::make_tuple(mine.x, mine.y, mine.z), std::make_tuple(want.x, want.y, want.z));
    tilted += mine.z < 1;
  }
  EXPECT_GT(tilted, 0);

  // Allocations failing in turn at creation until one leaves the instance without
  // its block: it resets and shades leaving the normal alone.
  KtShader *bare = nullptr;
  for (std::uint64_t k = 1; k < 200 && !bare; ++k) {
    KtShader *candidate = nullptr;
    {
      ki::fault::Scope fail(ki::fault::Site::allocate, k);
      candidate = KiShaderCreate(kDisplacement, "wrapped roof shingles");
    }
    if (!candidate) continue;
    if (!data_of(candidate)->uniforms[uBlock].value.ptr)
      bare = candidate;
    else
      KiShaderDestroy(candidate);
  }
  ASSERT_NE(bare, nullptr) << "no failed allocation left the instance without its block";
  made.push_back(bare);
  EXPECT_EQ(KiShaderReset(bare), 0u);
  n = KtVector{0.6f, 0, 0.8f};
  EXPECT_EQ(KiShaderExecute(bare), 0u);
  EXPECT_EQ(std::make_tuple(n.x, n.y, n.z), std::make_tuple(0.6f, 0.0f, 0.8f));
  EXPECT_EQ(data_of(bare)->uniforms[uPattern].value.flt, 0.0f) << "nothing filled";
}

TEST_F(RoofShingles, TheGlslTextAndHelpersCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  KtShader *s = shingles({});
  const char *glsl = nullptr, *helpers = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_SOURCE_OPENGL2_LIBRARY, &helpers), 0u);
  ASSERT_NE(glsl, nullptr);
  ASSERT_NE(helpers, nullptr);
  const std::string declarations =
      std::string("uniform vec4 Param1, Param2, Param4, Param5, Param6, Param7, Param8, Param9, Param10, Param11;\n"
                  "uniform float GLPattern;\nvarying vec2 TexCoords;\nvarying vec3 dPds, dPdt;\n"
                  "float ksd_noise2(vec2 p) { return fract(sin(dot(p, vec2(12.9, 78.2)))); }\n"
                  "vec3 ksd_normal_from_heights(float h0, float hs, float ht, vec3 n, vec3 ds, vec3 dt, float d) {\n"
                  "  return normalize(n - ds * (hs - h0) / d - dt * (ht - h0) / d);\n}\n") +
      helpers;
  EXPECT_EQ(kitest::glsl_errors(declarations, "vec3 N = vec3(0.0, 0.0, 1.0);\n", glsl,
                                "gl_FragColor = vec4(N, 1.0);\n"),
            "");
}

}  // namespace
