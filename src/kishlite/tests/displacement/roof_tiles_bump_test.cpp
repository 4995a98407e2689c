// "wrapped roof tiles" as a bump: the height record its uniforms work out (default
// Flat values, a tile width of 0 for Diamond, the flat-edged hexagon), the height
// field across and along a row, the staggered rows, the Classic wave, the relief in
// software against the shading core's normal of the same field, a missing height
// record, and the real-time text.

#include <cmath>
#include <string>

#include "colour/pattern_shader.h"
#include "helper_bump_test.h"
#include "lt_roof_tiles.h"

namespace {

using lttest::real;
using lttest::set;

enum Shape : KtNat32 { kFlat, kScalloped, kDiamond, kHexagonal, kClassic, kEspana, kSpanish, kRoma };
constexpr KtFloat T = 0.03f;  // the default tile thickness

bool finite(const KtHPoint &p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w);
}

class RoofTilesBump : public lttest::HelperBumps {
 protected:
  // An instance of the shape with the arguments stored as given (in range or not).
  KtShader *roof(KtNat32 shape, const std::vector<lttest::Level> &args = {}) {
    KtShader *s = shader("wrapped roof tiles");
    if (!s) return nullptr;
    set(s, "pattern", lttest::typed(KI_TYPE_ENUM, shape));
    {
      const lttest::StoresOutOfRange relaxed;
      for (const lttest::Level &l : args) set(s, l.arg, real(l.value));
    }
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  static lt::RoofHeights *record(KtShader *s) {
    return static_cast<lt::RoofHeights *>(lttest::data_of(s)->uniforms[0].value.ptr);
  }
  // The height at the column and row coordinates (u, v) of the record.
  static KtFloat height(lt::RoofHeights *r, KtDouble u, KtDouble v) {
    return lt::roof_tiles_st_func(u / r->cf, v / r->rf, r);
  }
  static KtHPoint params(KtShader *s, KtNat32 i) { return lttest::data_of(s)->uniforms[1 + i].value.hpoint; }
};

// Flat with the defaults (L 1, W 0.7, T 0.03, S 1): pitches 1.03 and 0.73 and the
// shape values as worked out by hand; every shape's number reaches "GLReplType"; the
// instance stays up to date.
TEST_F(RoofTilesBump, TheDefaultFlatRecordIsAsWorkedOut) {
  KtShader *s = roof(kFlat);
  ASSERT_NE(s, nullptr);
  const lt::RoofHeights *r = record(s);
  ASSERT_NE(r, nullptr);
  EXPECT_NEAR(1 / r->rf, 1.03f, 1e-6);
  EXPECT_NEAR(1 / r->cf, 0.73f, 1e-6);
  EXPECT_NEAR(r->rf, 0.97087f, 1e-5);
  EXPECT_NEAR(r->cf, 1.36986f, 1e-5);
  const KtHPoint p0 = params(s, 0), p1 = params(s, 1), p2 = params(s, 2), p3 = params(s, 3), p4 = params(s, 4);
  EXPECT_EQ(p0.x, 0);
  EXPECT_NEAR(p0.y, 0.020548f, 1e-6);
  EXPECT_NEAR(p0.z, 0.979452f, 1e-6);
  EXPECT_EQ(p0.w, 1);
  EXPECT_NEAR(p1.z, 0.970874f, 1e-6);
  EXPECT_EQ(p1.w, 1);
  EXPECT_NEAR(p2.x, 0.029126f, 1e-6);
  EXPECT_FLOAT_EQ(p3.x, T);
  EXPECT_FLOAT_EQ(p3.y, T);
  EXPECT_EQ(p3.z, 0) << "no height variation";
  EXPECT_FLOAT_EQ(p3.w, 50);
  EXPECT_FLOAT_EQ(p4.x, 0.02f);
  EXPECT_EQ(p4.z, r->rf);
  EXPECT_EQ(p4.w, r->cf);
  const KtShaderData *d = lttest::data_of(s);
  EXPECT_EQ(d->uniforms[6].value.flt, 0);
  EXPECT_GE(d->last_reset, d->last_change);
  for (KtNat32 shape = kScalloped; shape <= kRoma; ++shape)
    EXPECT_EQ(lttest::data_of(roof(shape))->uniforms[6].value.flt, static_cast<KtFloat>(shape));
}

// Diamond tiles without width take the steepest diamond instead of dividing by zero;
// a hexagon whose slanted edges are flat (W = 2 sqrt(3) L) has a finite record, close
// to its neighbours'.
TEST_F(RoofTilesBump, TheDegenerateDiamondAndHexagonStayFinite) {
  KtShader *diamond = roof(kDiamond, {{"tile width", 0}});
  ASSERT_NE(diamond, nullptr);
  const lt::RoofHeights *r = record(diamond);
  EXPECT_TRUE(std::isfinite(r->rf) && std::isfinite(r->cf) && r->rf > 0);
  for (KtNat32 i = 0; i < 5; ++i) EXPECT_TRUE(finite(params(diamond, i))) << "Params" << i;
  EXPECT_NEAR(1 / r->cf, 2 * T, 1e-6) << "J = 2T for the steepest diamond";

  const float flat_edges = 2 * std::sqrt(3.0f);
  KtShader *hexagon = roof(kHexagonal, {{"tile width", flat_edges}});
  KtShader *near = roof(kHexagonal, {{"tile width", flat_edges * 1.001f}});
  ASSERT_TRUE(hexagon && near);
  for (KtNat32 i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const KtHPoint a = params(hexagon, i), b = params(near, i);
    EXPECT_TRUE(finite(a));
    EXPECT_NEAR(a.x, b.x, 1e-3);
    EXPECT_NEAR(a.y, b.y, 1e-3);
    EXPECT_NEAR(a.z, b.z, 1e-2);
    EXPECT_NEAR(a.w, b.w, 1e-2);
  }
  EXPECT_NEAR(1 / record(hexagon)->rf, 1 + 2 * T, 1e-5) << "G = 2T where the edges are flat";
  for (KtDouble v = 0.05; v < 2; v += 0.1)
    EXPECT_TRUE(std::isfinite(height(record(hexagon), 0.3, v))) << v;
}

// Without grain a Flat row climbs from T to 2T across the row and, over its exposed
// end (the last T / (T + L)), falls back smoothly to T, where the next row starts;
// across s the sides are soft over T / (2 (T + W)) at each edge.
TEST_F(RoofTilesBump, AFlatRowClimbsByOneThicknessAndFallsBackAtItsEnd) {
  KtShader *s = roof(kFlat);
  ASSERT_NE(s, nullptr);
  lt::RoofHeights *r = record(s);
  const KtFloat end = params(s, 1).z, side = params(s, 0).y;
  const double u = 0.25;  // inside a tile of both rows
  for (double v : {0.0, 0.25, 0.5, 0.75, 0.95})
    EXPECT_NEAR(height(r, u, v), T + v * T, 1e-6) << v;
  KtFloat last = height(r, u, end);
  for (int i = 1; i <= 10; ++i) {
    const double v = end + (1 - end) * i / 10.0 - 1e-6;
    const KtFloat h = height(r, u, v);
    EXPECT_LT(h, last) << v;
    last = h;
  }
  EXPECT_NEAR(last, T, 1e-4) << "down to where the next row starts";
  EXPECT_NEAR(height(r, u, 1.0), T, 1e-6);
  const KtFloat middle = height(r, 0.5, 0.5);
  EXPECT_LT(height(r, 0.25 * side, 0.5), middle);
  EXPECT_LT(height(r, 1 - 0.25 * side, 0.5), middle);
  EXPECT_FLOAT_EQ(height(r, 2 * side, 0.5), middle);
}

// Every second row of the staggered shapes is shifted by half a tile along s, and the
// rows repeat every two.
TEST_F(RoofTilesBump, EverySecondRowOfTheStaggeredShapesIsShiftedByHalfATile) {
  for (KtNat32 shape : {kFlat, kScalloped, kDiamond, kHexagonal}) {
    SCOPED_TRACE(shape);
    KtShader *s = roof(shape);
    ASSERT_NE(s, nullptr);
    lt::RoofHeights *r = record(s);
    for (double u : {0.1, 0.3, 0.45, 0.7})
      for (double v : {0.2, 0.55, 0.9}) {
        EXPECT_NEAR(height(r, u + 0.5, v + 1), height(r, u, v), 1e-6) << u << ", " << v;
        EXPECT_NEAR(height(r, u, v + 2), height(r, u, v), 1e-6) << u << ", " << v;
      }
  }
}

// Classic: the wave across the tile lifts the row by 0.05 y and adds 0.075 y, with a
// weight y that is 1 at K = 0.1 and K = 0.4, 0 on the band [0.2, 0.3] and continuous.
TEST_F(RoofTilesBump, TheClassicWaveWeightIsContinuousAndFlatInTheMiddle) {
  KtShader *s = roof(kClassic);
  ASSERT_NE(s, nullptr);
  lt::RoofHeights *r = record(s);
  const double v = 1.5;  // a row left unshifted
  auto want = [](double y) { return (T + (0.5 + 0.05 * y) * T) + 0.075 * y; };
  for (double K : {0.2, 0.22, 0.25, 0.29}) EXPECT_NEAR(height(r, K, v), want(0), 1e-6) << K;
  for (double K : {0.05, 0.1, 0.4, 0.45}) EXPECT_NEAR(height(r, K, v), want(1), 1e-6) << K;
  EXPECT_NEAR(height(r, 0.15, v), want(0.5), 1e-6);
  EXPECT_NEAR(height(r, 0.35, v), want(0.5), 1e-6);
  KtFloat last = height(r, 0.0, v);
  for (double K = 0.001; K < 0.5; K += 0.001) {
    const KtFloat h = height(r, K, v);
    EXPECT_LT(std::fabs(h - last), 0.002) << K;
    last = h;
  }
}

// N is the core's normal of the record's height field: tilted across each row (the
// roof climbs everywhere), the same in both entries, and the field of an unknown shape
// is flat at -T.
TEST_F(RoofTilesBump, TiltsNAsTheCoreDoesAcrossEveryRow) {
  for (KtNat32 shape = kFlat; shape <= kRoma; ++shape) {
    SCOPED_TRACE(shape);
    KtShader *s = roof(shape);
    ASSERT_NE(s, nullptr);
    lt::RoofHeights *r = record(s);
    int tilted = 0;
    for (int i = 0; i < 20; ++i) {
      const KtFloat t = 0.05f * static_cast<KtFloat>(i) + 0.013f, u = 0.37f;
      place({u, t, 0}, u, t);
      const KtVector n = shaded(s, KI_SHADER_ENTRY_PREVIEW);
      EXPECT_TRUE(lttest::same(n, oracle2(u, t, lt::roof_tiles_st_func, r)));
      EXPECT_TRUE(lttest::same(n, shaded(s, KI_SHADER_ENTRY_FULL)));
      if (!lttest::near(n, KtVector{0, 0, 1}, 1e-4)) ++tilted;
    }
    EXPECT_GE(tilted, 15);
  }
  KtShader *s = roof(kFlat);
  lt::RoofHeights unknown = *record(s);
  unknown.pattern = 8;
  for (double v : {0.1, 0.7, 1.3}) EXPECT_FLOAT_EQ(lt::roof_tiles_st_func(0.3, v, &unknown), -T);
}

// "height variation" adds grain inside the tiles; none of it near the edges.
TEST_F(RoofTilesBump, TheGrainStaysInsideTheTiles) {
  KtShader *plain = roof(kFlat);
  KtShader *grained = roof(kFlat, {{"height variation", 1}});
  ASSERT_TRUE(plain && grained);
  lt::RoofHeights *a = record(plain), *b = record(grained);
  EXPECT_FLOAT_EQ(params(grained, 3).z, 0.1f);
  int differ = 0;
  for (double u = 0.1; u < 0.9; u += 0.05) differ += height(a, u, 0.5) != height(b, u, 0.5);
  EXPECT_GT(differ, 0);
  EXPECT_FLOAT_EQ(height(a, 0.5, 0.0), height(b, 0.5, 0.0)) << "at the row's lower edge";
  EXPECT_FLOAT_EQ(height(a, 0.0, 0.5), height(b, 0.0, 0.5)) << "at the tile's side";
}

// Without its height record (no memory at load) the shader leaves N, and its reset
// and unload still work.
TEST_F(RoofTilesBump, WithoutItsHeightRecordNStays) {
  KtShader *s = lttest::without_pattern(made, "wrapped roof tiles", 0, lttest::kDisplacement);
  ASSERT_NE(s, nullptr) << "no allocation left the instance without its record";
  ASSERT_EQ(KiShaderReset(s), 0u);
  place({0.3f, 0.4f, 0}, 0.3f, 0.4f, KtVector{0, 0.6f, 0.8f});
  EXPECT_TRUE(lttest::same(shaded(s), KtVector{0, 0.6f, 0.8f}));
}

constexpr char kStubs[] =
    "varying vec2 TexCoords;\n"
    "varying vec3 dPds, dPdt;\n"
    "uniform vec4 Params0, Params1, Params2, Params3, Params4;\n"
    "uniform float GLReplType;\n"
    "float ksd_snoise2(vec2 st) {\n"
    "  return fract(sin(dot(st, vec2(12.9898, 78.233))) * 43758.5453);\n"
    "}\n";

TEST_F(RoofTilesBump, TheGlslTextCompiles) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  EXPECT_EQ(lttest::glsl_program_errors(roof(kFlat), kStubs), "");
}

}  // namespace
