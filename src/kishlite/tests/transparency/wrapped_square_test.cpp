// "wrapped square": the default unit square with its soft edges, swapped and
// scaled bounds, inverted coverages, hard edges, the box coverage of wide
// footprints, no repetition, an instance left without its sample table, and the
// real-time text.

#include <cmath>

#include "ki_fault.hpp"
#include "lt_footprint_test.h"
#include "lt_test.h"

namespace {

using lttest::data_of;
using lttest::Footprint;
using lttest::set;

constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
constexpr KtNat32 kClass = KI_SHADER_CLASS_TRANSPARENCY;
constexpr KtNat32 uDifference = 8, uTable = 9;

class WrappedSquare : public lttest::Lite {
 protected:
  KtShader *square(std::initializer_list<std::pair<const char *, float>> args = {}) {
    KtShader *s = make(kClass, "wrapped square");
    if (!s) return nullptr;
    for (const auto &[name, value] : args) set(s, name, ki::data_float(value));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  KtFloat alpha(KtShader *s, KtFloat st_s, KtFloat st_t, KtNat32 entry = kPreview) {
    g->s = st_s, g->t = st_t;
    g->alpha = -1;
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    return g->alpha;
  }
};

TEST_F(WrappedSquare, TheDefaultsAreTheUnitSquareWithSoftEdges) {
  KtShader *s = square();
  const struct {
    float s, t, alpha;
  } cases[] = {{-0.06f, 0.5f, 0}, {0.5f, 1.06f, 0}, {1.2f, -0.3f, 0}, {0.06f, 0.5f, 1}, {0.5f, 0.94f, 1},
               {0.5f, 0.5f, 1},   {0, 0.5f, 0.5f},  {0.5f, 1, 0.5f},  {1, 0.3f, 0.5f}, {0.5f, 0.025f, 0.875f}, {0.5f, -0.025f, 0.125f}};
  for (const auto &c : cases) EXPECT_NEAR(alpha(s, c.s, c.t), c.alpha, 1e-5) << c.s << ", " << c.t;
  // No repetition: far away is always outside.
  for (float far : {3.0f, -7.5f, 1000.0f}) EXPECT_EQ(alpha(s, far, 0.5f), 0.0f) << far;
}

TEST_F(WrappedSquare, BoundsMaySwapAndScale) {
  KtShader *swapped = square({{"s min", 0.8f}, {"s max", 0.2f}}), *plain = square({{"s min", 0.2f}, {"s max", 0.8f}});
  for (float x = -0.1f; x < 1.1f; x += 0.0137f) EXPECT_EQ(alpha(swapped, x, 0.5f), alpha(plain, x, 0.5f)) << x;
  // Scale 2: [0, 2] with edges 0.2 wide.
  KtShader *scaled = square({{"scale", 2}});
  const struct {
    float s, alpha;
  } cases[] = {{-0.11f, 0}, {0, 0.5f}, {0.11f, 1}, {1.89f, 1}, {2, 0.5f}, {2.11f, 0}};
  for (const auto &c : cases) EXPECT_NEAR(alpha(scaled, c.s, 1), c.alpha, 1e-5) << c.s;
}

TEST_F(WrappedSquare, CoveragesMayBeInvertedAndEdgesHard) {
  KtShader *inverted = square({{"inside coverage", 0.2f}, {"outside coverage", 0.7f}});
  EXPECT_FLOAT_EQ(data_of(inverted)->uniforms[uDifference].value.flt, -0.5f);
  EXPECT_FLOAT_EQ(alpha(inverted, 0.5f, 0.5f), 0.2f);
  EXPECT_FLOAT_EQ(alpha(inverted, 1.5f, 0.5f), 0.7f);
  // Fuzz 0: the low edge itself is outside, the high edge inside.
  KtShader *hard = square({{"s fuzz", 0}, {"t fuzz", 0}, {"outside coverage", 0.3f}});
  EXPECT_FLOAT_EQ(alpha(hard, 0, 0.5f), 0.3f);
  EXPECT_FLOAT_EQ(alpha(hard, 1, 0.5f), 1.0f);
  EXPECT_FLOAT_EQ(alpha(hard, 0.5f, 0), 0.3f);
  EXPECT_FLOAT_EQ(alpha(hard, 0.5f, 1), 1.0f);
  EXPECT_FLOAT_EQ(alpha(hard, 1e-4f, 0.5f), 1.0f);
}

// A footprint at least 0.8 of a soft edge's width (2 es = 0.1) along s takes the box
// coverage along s alone; below 0.5 of it the edge profile at the sample's own s;
// between, a blend. A point footprint along t keeps t's profile.
TEST_F(WrappedSquare, WideFootprintsTakeTheBoxCoverage) {
  KtShader *s = square();
  Footprint f;
  const struct {
    float centre, width, expected;
  } cases[] = {
      {0, 0.1f, 0.5f},          // half inside
      {0, 0.08f, 0.5f},         // exactly 0.8 x 2 es
      {0.02f, 0.2f, 0.6f},      // [-0.08, 0.12]: 0.12 of 0.2 inside
      {0.02f, 0.04f, 0.82f},    // narrow: the profile at 0.02
      {-3, 0.5f, 0},            // far away: outside
  };
  for (const auto &c : cases) {
    f.around(c.centre, 0.5f, c.width, 0);
    EXPECT_NEAR(alpha(s, c.centre, 0.5f, kFull), c.expected, 1e-5) << c.centre << " over " << c.width;
  }
  // Between the thresholds (0.05 and 0.08) the value moves linearly in the width.
  const auto at = [&](float w) {
    f.around(0.02f, 0.5f, w, 0);
    return alpha(s, 0.02f, 0.5f, kFull);
  };
  const KtFloat box = 0.02f / 0.065f + 0.5f;  // [0.02 - 0.0325, 0.02 + 0.0325] from 0
  EXPECT_NEAR(at(0.065f), 0.82f + 0.5f * (std::min(box, 1.0f) - 0.82f), 1e-4);
}

// A footprint wide against the soft edges takes, along that axis, the share of it
// that lies between the rectangle's own ends min("s min", "s max") x "scale" and
// max(...) x "scale" (not ends worked back from the soft edges' bounds); along t the
// footprint lies inside, where the profile is 1.
TEST_F(WrappedSquare, TheBoxShareIsTakenOfTheRectanglesOwnEnds) {
  Footprint f;
  int cases = 0;  // where the worked-back ends differ
  for (const float lo : {0.05f, 0.0673f, 0.13f, 0.77f})
    for (const float fuzz : {0.03f, 0.1744f, 0.2018f, 0.3799f}) {
      KtShader *s = square({{"s min", lo}, {"s max", 1.9f}, {"s fuzz", fuzz}, {"scale", 1.3f}});
      ASSERT_NE(s, nullptr);
      const KtFloat slo = lo * 1.3f, shi = 1.9f * 1.3f;
      for (const float ds : {1.6f, 2.1f, 2.6f}) {
        SCOPED_TRACE(testing::Message() << "s min " << lo << ", fuzz " << fuzz << ", ds " << ds);
        const KtFloat s0 = slo - 0.3f * ds, s1 = s0 + ds;
        f.box(s0, s1, 1.2f, 1.2f);
        const KtFloat w = s1 - s0;
        EXPECT_EQ(alpha(s, 0, 1.2f, kFull), (std::min(shi, s1) - std::max(slo, s0)) / w);
      }
      // Ends worked back from the edges' bounds may round off the arguments' own.
      const KtFloat es = std::fabs((1.9f - lo) * fuzz) * (1.3f / 2);
      cases += 0.5f * ((slo - es) + (slo + es)) != slo;
    }
  EXPECT_GT(cases, 0) << "the cases tell the two ends apart";
}

TEST_F(WrappedSquare, WithoutAFootprintTheFullEntryIsThePreview) {
  KtShader *s = square({{"s fuzz", 0.3f}});
  for (float x = -0.3f; x < 1.3f; x += 0.051f) EXPECT_EQ(alpha(s, x, 0.9f * x, kFull), alpha(s, x, 0.9f * x)) << x;
}

// The load's sample table failing to be made leaves an instance that changes
// nothing: its uniforms entry fills nothing and both evaluations leave `alpha`.
TEST_F(WrappedSquare, AnInstanceWithoutItsTableLeavesAlpha) {
  KtShader *bare = nullptr;
  for (std::uint64_t n = 1; n < 200 && !bare; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtShader *s = KiShaderCreate(kClass, "wrapped square");
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (s && !data_of(s)->uniforms[uTable].value.ptr) {
      bare = s;
    } else if (s) {
      EXPECT_EQ(KiShaderDestroy(s), 0u);
    }
    if (!injected) break;
  }
  ASSERT_NE(bare, nullptr) << "no allocation left the instance without its table";
  made.push_back(bare);
  set(bare, "outside coverage", ki::data_float(0.6f));
  ASSERT_EQ(KiShaderReset(bare), 0u);
  EXPECT_EQ(data_of(bare)->uniforms[uDifference].value.flt, 0.0f);
  for (KtNat32 entry : {kPreview, kFull}) {
    g->alpha = 0.37f;
    EXPECT_EQ(alpha(bare, 2, 2, entry), -1.0f) << entry;
    Footprint f;
    f.around(0.5f, 0.5f, 0.2f, 0.2f);
    EXPECT_EQ(alpha(bare, 0.5f, 0.5f, entry), -1.0f) << entry;
  }
}

TEST_F(WrappedSquare, TheGlslTextCompilesAlsoWithLiteralEdges) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  KtShader *s = make(kClass, "wrapped square");
  for (const char *params : {"uniform vec4 SData;\nuniform vec4 TData;\nuniform vec4 AlphaData;\n",
                             "const vec4 SData = vec4(0.0, 1.0, 0.0, 1.0);\n"
                             "const vec4 TData = vec4(0.0, 1.0, 0.0, 1.0);\n"
                             "const vec4 AlphaData = vec4(0.0, 1.0, 0.0, 0.0);\n"}) {
    EXPECT_EQ(lttest::glsl_report(s, std::string(params) + "varying vec2 TexCoords;\n", "float Alpha = 1.0;\n",
                                  "gl_FragColor = vec4(vec3(1.0), Alpha);\n"),
              "")
        << params;
  }
}

}  // namespace
