// "simple wood" and "chrome": the rings of exact cylinders and their profile, the
// axis of a zero direction, a zero scale, negative ring positions; the chrome grey
// of the reflected direction against a spline oracle, its fallback direction past
// the spline's end, the base colour's mix and the table textures of the real-time
// path, made at load and gone at unload.

#include <algorithm>
#include <cmath>

#include "ki_fault.hpp"
#include "ki_noise.h"
#include "ki_shading_util.h"
#include "ki_texture.h"
#include "lt_colour_test.h"

namespace {

using lttest::blend;
using lttest::near;

constexpr KtColour kLight{1.0f, 0.965f, 0.8f}, kDark{0.98f, 0.85f, 0.53f};
enum : KtNat32 { uReciprocal, uAxis, uAxisPoint, uActualAxis, uParam };

_data vec(float x, float y, float z) {
  _data d = lttest::colour(x, y, z);
  d.type = KI_TYPE_VECTOR;
  return d;
}

class Wood : public lttest::Colours {
 protected:
  KtShader *wood(float noise, float scale = 1, _data axis = vec(1, 0, 0)) {
    return shader("simple wood",
                  {{"noise", ki::data_float(noise)}, {"scale", ki::data_float(scale)}, {"axis direction", axis}});
  }
  KtColour both(KtShader *s, const KtPoint &p) {
    const KtColour preview = at_p(s, p);
    EXPECT_TRUE(near(at_p(s, p, kFull), preview));
    return preview;
  }
};

// Without noise the rings are cylinders of spacing "scale" about the axis: dark on
// the axis, light by 0.8 of the spacing, half way back at 0.865, dark at 0.9.
TEST_F(Wood, WithoutNoiseTheRingsAreCylindersOfSpacingScale) {
  const struct {
    float distance, share;
  } cases[] = {{0, 0}, {0.4f, float(KiSmoothStep(0, 0.8, 0.4))}, {0.8f, 1}, {0.82f, 1}, {0.865f, 0.5f},
               {0.9f, 0}, {0.95f, 0}, {1.4f, float(KiSmoothStep(0, 0.8, 0.4))}, {1.8f, 1}};
  for (float scale : {1.0f, 2.5f}) {
    KtShader *s = wood(0, scale);
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << ", distance " << c.distance);
      const float r = c.distance * scale;
      // Along the axis (x) the rings do not change; around it only the distance counts.
      EXPECT_TRUE(near(both(s, KtPoint{7.3f, r, 0}), blend(kDark, kLight, c.share), 1e-4f));
      EXPECT_TRUE(near(both(s, KtPoint{-2, r * 0.6f, r * 0.8f}), blend(kDark, kLight, c.share), 1e-4f));
    }
  }
}

// A zero axis direction uses z; the axis is made unit length; a zero scale gives the
// reciprocal 1000000; the program reads the noise and the reciprocal.
TEST_F(Wood, TheAxisAndTheReciprocalScale) {
  KtShader *zero = wood(0, 1, vec(0, 0, 0));
  const _data *u = lttest::data_of(zero)->uniforms;
  EXPECT_TRUE(near(KtColour{u[uAxis].value.vector.x, u[uAxis].value.vector.y, u[uAxis].value.vector.z}, {0, 0, 1}));
  EXPECT_TRUE(near(both(zero, KtPoint{0.8f, 0, 5}), kLight, 1e-4f)) << "0.8 from the z axis";
  EXPECT_TRUE(near(both(zero, KtPoint{0, 0, 5}), kDark)) << "on the z axis";

  KtShader *slanted = wood(0.3f, 1, vec(0, 3, 4));
  u = lttest::data_of(slanted)->uniforms;
  EXPECT_FLOAT_EQ(u[uAxis].value.vector.y, 0.6f);
  EXPECT_FLOAT_EQ(u[uAxis].value.vector.z, 0.8f);
  EXPECT_EQ(u[uActualAxis].value.point.y, u[uAxis].value.vector.y);
  EXPECT_FLOAT_EQ(u[uParam].value.point.x, 0.3f);
  EXPECT_FLOAT_EQ(u[uParam].value.point.y, 1);

  lttest::RangeRelaxed relaxed;
  KtShader *tiny = wood(0, 0);
  EXPECT_EQ(lttest::data_of(tiny)->uniforms[uReciprocal].value.flt, 1e6f);
}

// A negative ring position wraps to the end of the ring: -0.25 acts as 0.75. On the
// axis at a lattice point of the noise (0.51 there) a noise weight of -0.25 / 0.51
// puts the position at -0.25.
TEST_F(Wood, ANegativeRingPositionWrapsToTheEndOfTheRing) {
  const KtPoint on_axis{1, 0, 0}, noise_point{10, 0, 0};
  const float n = KiNoise3(&noise_point);
  ASSERT_NEAR(n, 0.51f, 1e-6f);
  lttest::RangeRelaxed relaxed;
  KtShader *negative = wood(-0.25f / n), *ring = wood(0);
  const KtColour at_three_quarters = blend(kDark, kLight, KiSmoothStep(0, 0.8, 0.75));
  EXPECT_TRUE(near(both(ring, KtPoint{0, 0.75f, 0}), at_three_quarters, 1e-5f));
  EXPECT_TRUE(near(both(negative, on_axis), at_three_quarters, 1e-5f));
}

// With noise the ring position is the noise at the point 10 x d x s (d the point
// less "point on axis", s the reciprocal scale, in that order) times "noise", plus the
// distance from the axis times s; the colour dark + (1 - h) g (light - dark) of the
// two smooth steps g and h of its fraction.
TEST_F(Wood, TheNoiseIsTakenAtTenTimesTheOffsetTimesTheReciprocalScale) {
  KtShader *s = wood(0.7f, 0.37f, vec(0.3f, 0.8f, 0.1f));
  ASSERT_NE(s, nullptr);
  const KtFloat k = lttest::data_of(s)->uniforms[uReciprocal].value.flt;
  const KtVector A = lttest::data_of(s)->uniforms[uAxis].value.vector;
  int cases = 0;
  for (float x = -1.3f; x < 1.4f; x += 0.173f)
    for (float z = -0.9f; z < 1.0f; z += 0.231f) {
      const KtPoint P{x, 0.41f - x, z};
      const KtVector d{P.x, P.y, P.z};  // "point on axis" is the origin
      const KtFloat a = d.x * A.x + d.y * A.y + d.z * A.z, q = d.x * d.x + d.y * d.y + d.z * d.z - a * a;
      const KtFloat r = q > 0 ? std::sqrt(q) : 0;
      const KtPoint n{10 * d.x * k, 10 * d.y * k, 10 * d.z * k};
      const KtDouble v = KiNoise3(&n) * 0.7f + r * k;
      const KtFloat f = static_cast<KtFloat>(v >= 0 ? std::fmod(v, 1.0) : 1 + std::fmod(v, 1.0));
      const KtFloat g = KiSmoothStep(0, 0.8, f), h = KiSmoothStep(0.83, 0.9, f);
      const KtColour want{kDark.r + (1 - h) * g * (kLight.r - kDark.r), kDark.g + (1 - h) * g * (kLight.g - kDark.g),
                          kDark.b + (1 - h) * g * (kLight.b - kDark.b)};
      const KtColour got = at_p(s, P);
      EXPECT_EQ(got.r, want.r) << x << ", " << z;
      EXPECT_EQ(got.g, want.g) << x << ", " << z;
      EXPECT_EQ(got.b, want.b) << x << ", " << z;
      const KtPoint other{10 * k * d.x, 10 * k * d.y, 10 * k * d.z};
      cases += KiNoise3(&other) != KiNoise3(&n);
    }
  EXPECT_GT(cases, 0) << "the points tell the two orders apart";
}

/* ---- chrome ---- */

constexpr KtColour kControls[13] = {{0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f}, {0.9f, 0.9f, 0.9f},
                                    {0.3f, 0.3f, 0.3f},    {0.4f, 0.4f, 0.4f},    {0.25f, 0.25f, 0.25f},
                                    {0.85f, 0.85f, 0.85f}, {0.15f, 0.15f, 0.26f}, {1, 1, 1},
                                    {0.1f, 0.1f, 0.2f},    {0.1f, 0.1f, 0.2f},    {0.6f, 0.6f, 0.65f},
                                    {0.1f, 0.1f, 0.1f}};

// The spline of the controls at x in [0, 1]: the Hermite segment from control k + 1
// to k + 2 with tangents p2 - p0 and p3 - p1, control k + 1 at x = k / 10.
KtColour spline_oracle(double x) {
  const double u = x * 10;
  const int k = std::min(static_cast<int>(u), 10);
  const double t = u - k;
  const double h00 = 2 * t * t * t - 3 * t * t + 1, h10 = t * t * t - 2 * t * t + t, h01 = -2 * t * t * t + 3 * t * t,
               h11 = t * t * t - t * t;
  auto one = [&](auto part) {
    const double p0 = part(kControls[k]), p1 = part(kControls[k + 1]);
    if (k == 10) return static_cast<float>(p1);
    const double p2 = part(kControls[k + 2]), p3 = part(kControls[k + 3]);
    return static_cast<float>(h00 * p1 + h10 * (p2 - p0) + h01 * p2 + h11 * (p3 - p1));
  };
  return {one([](const KtColour &c) { return double(c.r); }), one([](const KtColour &c) { return double(c.g); }),
          one([](const KtColour &c) { return double(c.b); })};
}

class Chrome : public lttest::Colours {
 protected:
  KtShader *chrome(_data vector, float mix = 0, KtColour base = {1, 1, 1}) {
    return shader("chrome", {{"vector", vector},
                             {"mix", ki::data_float(mix)},
                             {"base colour", lttest::colour(base.r, base.g, base.b)}});
  }
  // The colour for a view along `incident` at the normal n.
  KtColour seen(KtShader *s, const KtVector &incident, const KtVector &n) {
    g->unitI = incident;
    *g->N = n;
    const KtColour preview = shade(s, kPreview);
    EXPECT_TRUE(near(shade(s, kFull), preview));
    return preview;
  }
};

// x = |R . V| picks the grey: 0 (R across V) control 1, 1 (R along V) control 11,
// and between them the spline.
TEST_F(Chrome, TheAlignmentOfTheReflectionPicksTheGrey) {
  KtShader *s = chrome(vec(0, 2, 0));  // V = (0, 1, 0)
  const KtVector n{0, 1, 0};
  EXPECT_TRUE(near(seen(s, {1, 0, 0}, n), kControls[1])) << "R perpendicular to V";
  EXPECT_TRUE(near(seen(s, {0, -1, 0}, n), kControls[11])) << "R parallel to V";
  EXPECT_TRUE(near(seen(s, {0, 1, 0}, n), kControls[11])) << "R against V";
  for (int i = 1; i < 40; ++i) {
    const double angle = i * 0.0392;
    const KtVector incident{static_cast<KtFloat>(std::sin(angle)), static_cast<KtFloat>(-std::cos(angle)), 0};
    KtVector r{};
    KiReflect(&r, &incident, &n);
    EXPECT_TRUE(near(seen(s, incident, n), spline_oracle(std::fabs(r.y)), 2e-6f)) << "x " << std::fabs(r.y);
  }
}

// A vector shorter than 0.001 is replaced by (0, 1, 0.5) as it stands, long enough for
// x to pass 1 and give control 11; "mix" 1 is the base colour everywhere, between the
// two a blend.
TEST_F(Chrome, TheFallbackDirectionAndTheMix) {
  KtShader *s = chrome(vec(0, 0.0005f, 0));
  const KtVector v = lttest::data_of(s)->uniforms[0].value.vector;
  EXPECT_TRUE(near(KtColour{v.x, v.y, v.z}, {0, 1, 0.5f}));
  // R = (0, 0.894, 0.447) against V = (0, 1, 0.5): x = 1.118.
  const KtVector n{0, 1, 0}, incident{0, -0.894427f, 0.447214f};
  EXPECT_TRUE(near(seen(s, incident, n), kControls[11])) << "x above 1";

  const KtColour base{0.2f, 0.5f, 0.7f};
  KtShader *full = chrome(vec(0, 1, 0), 1, base), *half = chrome(vec(0, 1, 0), 0.5f, base);
  for (int i = 0; i < 20; ++i) {
    const KtVector incident{0.05f * i, -1, 0.02f * i};
    EXPECT_TRUE(near(seen(full, incident, n), base));
    const KtColour grey = seen(chrome(vec(0, 1, 0)), incident, n);
    EXPECT_TRUE(near(seen(half, incident, n), blend(grey, base, 0.5f), 1e-6f));
  }
}

// An x that is not a number has no spline value: the sample is red.
TEST_F(Chrome, AReflectionThatIsNotANumberIsRed) {
  KtShader *s = chrome(vec(0, 1, 0), 0.5f);
  EXPECT_TRUE(near(seen(s, {0, -1, 0}, {NAN, 1, 0}), {1, 0, 0}));
}

// The load makes the two table textures of the programs: 13 float texels in a
// rectangle for Cg, 16 bytes in one dimension for GLSL, both nearest and clamped; the
// GLSL bytes are the floats times 255, truncated. The unload takes the records away.
TEST_F(Chrome, TheProgramsTablesComeWithTheLoadAndGoWithTheUnload) {
  KtShader *s = chrome(vec(0, 1, 0));
  const _data *u = lttest::data_of(s)->uniforms;
  auto *cg = static_cast<KtTextureInfo *>(u[4].value.ptr), *glsl = static_cast<KtTextureInfo *>(u[5].value.ptr);
  ASSERT_NE(cg, nullptr);
  ASSERT_NE(glsl, nullptr);
  auto key = [](KtTextureInfo *info, KtNat32 k) {
    _data v = ki::data_none();
    EXPECT_EQ(KiTextureInfoGet(info, k, &v), 0u);
    return v;
  };
  KtTextureInfo *fresh = KiTextureInfoCreate();
  ASSERT_NE(fresh, nullptr);
  const KtNat32 default_height = key(fresh, 2).value.nat32;
  KiTextureInfoDestroy(fresh, 0);
  const struct {
    KtNat32 key, cg, glsl;
  } words[] = {{1, 13, 16}, {2, 1, default_height}, {5, 1, 0}, {6, 4, 0},
               {7, 0, 0},   {8, 0, 0},  {9, 1, 1}, {10, 1, 1}, {12, 0, 0}};
  for (const auto &w : words) {
    EXPECT_EQ(key(cg, w.key).value.nat32, w.cg) << "key " << w.key;
    EXPECT_EQ(key(glsl, w.key).value.nat32, w.glsl) << "key " << w.key;
  }
  EXPECT_EQ(key(cg, 14).value.nat32 & 1u, 1u);
  EXPECT_EQ(key(glsl, 14).value.nat32 & 1u, 1u);
  const auto *floats = static_cast<const KtFloat *>(key(cg, 0).value.ptr);
  const auto *bytes = static_cast<const unsigned char *>(key(glsl, 0).value.ptr);
  ASSERT_TRUE(floats && bytes);
  const unsigned char expected[] = {63, 63, 63, 63, 63, 63, 229, 229, 229, 76, 76, 76, 102, 102, 102, 63, 63, 63,
                                    216, 216, 216, 38, 38, 66, 255, 255, 255, 25, 25, 51, 25, 25, 51, 153, 153, 165,
                                    25, 25, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 48; ++i) {
    EXPECT_EQ(bytes[i], expected[i]) << i;
    const KtColour &c = kControls[std::min(i / 3, 12)];
    const float want = i >= 39 ? 0.0f : i % 3 == 0 ? c.r : i % 3 == 1 ? c.g : c.b;
    EXPECT_FLOAT_EQ(floats[i], want) << i;
  }

  _data unload[2] = {ki::data_none(), ki::data_none()};
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_UNLOAD, unload), 0u);
  ASSERT_NE(unload[0].value.func, nullptr);
  ASSERT_EQ(reinterpret_cast<KtStatus (*)(void *)>(unload[0].value.func)(lttest::data_of(s)), 0u);
  EXPECT_EQ(u[4].value.ptr, nullptr);
  EXPECT_EQ(u[5].value.ptr, nullptr);
}

// A table whose record cannot be made leaves its uniform null: the instance is made
// all the same and shades as ever, the other table is there, and the unload of a
// null table does nothing.
TEST_F(Chrome, ATableWithoutMemoryLeavesItsUniformNull) {
  int cg_missing = 0, glsl_missing = 0;
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "chrome");
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!s) return;
    const _data *u = lttest::data_of(s)->uniforms;
    const bool cg = u[4].value.ptr != nullptr, glsl = u[5].value.ptr != nullptr;
    cg_missing += !cg;
    glsl_missing += !glsl;
    if (!cg || !glsl) {
      EXPECT_TRUE(cg || glsl) << "allocation " << n << ": one record fails at a time";
      EXPECT_EQ(KiShaderReset(s), 0u);
      EXPECT_TRUE(near(seen(s, {1, 0, 0}, {0, 1, 0}), blend(kControls[1], {1, 1, 1}, 0.5f))) << "allocation " << n;
    }
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  });
  EXPECT_EQ(cg_missing, 1);
  EXPECT_EQ(glsl_missing, 1);
}

}  // namespace
