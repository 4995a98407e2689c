// "casting" and "rough": the uniforms and height records their arguments make (the
// limits on detail, threshold and scales, the frequency held down by the scene's
// extent, a reset after missing bounds), the normal tilted exactly as the height
// field of their definition tilts it, amplitudes that cancel or invert the bumps, a
// record that could not be allocated, and the GLSL texts.

#include <vector>

#include "bump_test.h"
#include "colour/pattern_shader.h"
#include "ki_geom_expand.h"
#include "ki_noise.h"

namespace {

using lttest::data_of;
using lttest::near;
using lttest::real;
using lttest::set;
using lttest::whole;

constexpr KtNat32 kDisplacement = KI_SHADER_CLASS_DISPLACEMENT;

// The height records, field by field as the shaders lay them out.
struct CastingRecord {
  KtInt32 octaves;
  KtFloat amplitude, dent_frequency, dent_threshold, dent_gain;
};
struct RoughRecord {
  KtInt32 octaves, sharpness;
  KtFloat amplitude;
};

// The height fields as defined, from the arguments: turbulence of `octaves` octaves
// (|0.5 - noise| at doubling frequencies and halving weights), the casting's dents
// where the dent noise at p / "dented scale" + (100, 200, 300) passes the threshold,
// the rough's power.
struct Field {
  int octaves;
  float amplitude;
  float dent_frequency = 0, threshold = 2, dent_amplitude = 0;
  int sharpness = 1;
};
float turbulence(KtPoint p, int octaves) {
  float t = 0, w = 1;
  for (int i = 0; i < octaves; ++i, w /= 2) {
    t += std::fabs(0.5f - KiNoise3(&p)) * w;
    p = KtPoint{p.x * 2, p.y * 2, p.z * 2};
  }
  return t;
}
KtFloat casting_field(const KtPoint *p, void *data) {
  const auto *f = static_cast<const Field *>(data);
  const KtPoint q{p->x * f->dent_frequency + 100, p->y * f->dent_frequency + 200, p->z * f->dent_frequency + 300};
  const float dent = KiNoise3(&q);
  const float dents = dent > f->threshold ? (dent - f->threshold) * (f->dent_amplitude / (1 - f->threshold)) : 0;
  return turbulence(*p, f->octaves) * f->amplitude + dents;
}
KtFloat rough_field(const KtPoint *p, void *data) {
  const auto *f = static_cast<const Field *>(data);
  const float t = turbulence(*p, f->octaves);
  return f->amplitude * std::pow(t, static_cast<float>(std::max(f->sharpness, 1)));
}

const std::vector<KtPoint> kPoints = {{0.31f, 0.77f, 0.05f}, {1.9f, -2.3f, 0.4f}, {-5.5f, 3.25f, 7.0f}};

class CastingRough : public lttest::Bump {
 protected:
  // Every point shaded as the field tilts N at the point scaled by `k`, and the tilt
  // not nothing.
  void expect_field(KtShader *s, KtHeightFunc3D field, Field f, float k) {
    ASSERT_EQ(KiShaderReset(s), 0u);
    int tilted = 0;
    for (const KtPoint &p : kPoints) {
      place(p);
      const KtVector n = shaded(s);
      EXPECT_TRUE(near(n, oracle3({k * p.x, k * p.y, k * p.z}, field, &f)));
      tilted += n.z < 1.0f;
      EXPECT_TRUE(near(shaded(s, KI_SHADER_ENTRY_FULL), n)) << "the full entry is the preview";
    }
    EXPECT_GT(tilted, 0);
  }
};

/* ---- casting ---------------------------------------------------------------------------------------------- */

TEST_F(CastingRough, CastingUniformsAndRecordFollowTheArguments) {
  enum : KtNat32 { uScale = 0, uRecord = 1, uParam0 = 2, uParam1 = 3 };
  const struct {
    const char *argument;
    _data value;
    KtFloat s0, frequency, threshold, gain;
    KtInt32 octaves;
    KtFloat detail;
  } cases[] = {
      {"detail", whole(2), 1, 1, 0.8f, 0.5f / (1 - 0.8f), 2, 2},
      {"detail", whole(12), 1, 1, 0.8f, 0.5f / (1 - 0.8f), 10, 12},  // ten octaves here, four in the texts
      {"dented threshold", real(1), 1, 1, 0.999999f, 0.5f / 0.0000010132789611816406f, 2, 2},
      {"dented threshold", real(0), 1, 1, 0, 0.5f, 2, 2},
      {"dented scale", real(0), 1, 10000, 0.8f, 0.5f / (1 - 0.8f), 2, 2},
      {"dented scale", real(4), 1, 0.25f, 0.8f, 0.5f / (1 - 0.8f), 2, 2},
      {"scale", real(0.00005f), 10000, 1, 0.8f, 0.5f / (1 - 0.8f), 2, 2},
      {"scale", real(2), 0.5f, 1, 0.8f, 0.5f / (1 - 0.8f), 2, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.argument) + " " + std::to_string(c.value.value.flt));
    KtShader *s = shader("casting");
    set(s, c.argument, c.value);
    ASSERT_EQ(KiShaderReset(s), 0u);
    const KtShaderData *d = data_of(s);
    const auto *r = static_cast<const CastingRecord *>(d->uniforms[uRecord].value.ptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->octaves, c.octaves);
    EXPECT_EQ(r->amplitude, 0.05f);
    EXPECT_EQ(r->dent_frequency, c.frequency);
    EXPECT_EQ(r->dent_threshold, c.threshold);
    EXPECT_FLOAT_EQ(r->dent_gain, c.gain);
    EXPECT_EQ(d->uniforms[uScale].value.flt, c.s0);
    const KtHPoint p0 = d->uniforms[uParam0].value.hpoint, p1 = d->uniforms[uParam1].value.hpoint;
    EXPECT_EQ(p0.x, c.frequency);
    EXPECT_EQ(p0.y, c.threshold);
    EXPECT_EQ(p0.z, r->dent_gain);
    EXPECT_EQ(p0.w, c.s0);
    EXPECT_EQ(p1.x, 0.05f);
    EXPECT_EQ(p1.y, c.detail);
    EXPECT_EQ(p1.z, 0.0f);
    EXPECT_EQ(p1.w, 0.0f);
  }
}

TEST_F(CastingRough, CastingTiltsNAsItsHeightFieldDoes) {
  const struct {
    const char *argument;
    _data value;
    Field field;
    KtFloat threshold = 0.8f;
  } cases[] = {
      {"detail", whole(2), {2, 0.05f, 1, 0.8f, 0.5f}},
      {"detail", whole(12), {10, 0.05f, 1, 0.8f, 0.5f}},
      {"dented threshold", real(0), {2, 0.05f, 1, 0, 0.5f}, 0},  // every point with dent noise above 0 dented
      {"dented scale", real(0.25f), {2, 0.05f, 4, 0.3f, 0.5f}, 0.3f},
      {"casting amplitude", real(0), {2, 0, 1, 0.2f, 0.5f}, 0.2f},  // only the dents
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argument);
    KtShader *s = shader("casting");
    set(s, "dented threshold", real(c.threshold));
    set(s, c.argument, c.value);
    set(s, "scale", real(0.5f));
    expect_field(s, casting_field, c.field, 2);
  }
}

// With no turbulence and no dents the height is flat: N stays up to rounding.
TEST_F(CastingRough, CastingWithBothAmplitudesZeroLeavesN) {
  KtShader *s = shader("casting");
  set(s, "casting amplitude", real(0));
  set(s, "dented amplitude", real(0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (const KtPoint &p : kPoints) {
    place(p, 0, 0, KtVector{0.6f, 0, 0.8f});
    EXPECT_TRUE(near(shaded(s), KtVector{0.6f, 0, 0.8f}, 1e-6));
  }
}

/* ---- rough ------------------------------------------------------------------------------------------------ */

enum : KtNat32 { uFrequency = 0, uRoughRecord = 1, uRoughParams = 2 };

// The scene's bounds for the uniforms to read; none (and no geometry to compute
// them from) when null.
void scene_bounds(const KtFloat *bounds) {
  KiBoundsReset();
  if (bounds) {
    ASSERT_EQ(KiBoundsSet(bounds), 0u);
  }
}

TEST_F(CastingRough, RoughFrequencyKeepsTheScenesExtremesInRange) {
  const struct {
    KtFloat bounds[6];
    KtFloat scale, k;
  } cases[] = {
      {{-1, 1, -2, 2, -3, 3}, 1, 10},
      {{-1, 1, -2, 2, -1e6f, 1e6f}, 1, 10},       // z takes no part
      {{0, 0, 0, 0, 0, 0}, 1, 10},                // an extent of at least 0.0001
      {{-10, 50000, 0, 1, 0, 1}, 0.0001f, 2},     // 100000 would give 5e9 at the edge
      {{0, 1, -50000, 2, 0, 1}, 0.0001f, 2},
      {{0, 1, 0, 1, 0, 1}, 0.00005f, 100000},     // a scale below 0.0001: 100000
      {{0, 20, 0, 1, 0, 1}, 0.00005f, 5000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bounds[1]);
    scene_bounds(c.bounds);
    KtShader *s = shader("rough");
    set(s, "scale", real(c.scale));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(data_of(s)->uniforms[uFrequency].value.flt, c.k);
    EXPECT_FLOAT_EQ(data_of(s)->uniforms[uRoughParams].value.colour.r, c.k);
  }
  scene_bounds(nullptr);
}

// Without bounds the frequency comes from "scale" alone (extent 1), and the instance
// is not taken as up to date: the next reset fills it again, and then sees bounds.
TEST_F(CastingRough, RoughWithoutBoundsIsFilledAgainAtTheNextReset) {
  scene_bounds(nullptr);
  KtFloat probe[6] = {};
  ASSERT_NE(KiBoundsGet(probe), 0u) << "the test kernel has no geometry";
  KtShader *s = shader("rough");
  set(s, "scale", real(0.00005f));
  EXPECT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(data_of(s)->uniforms[uFrequency].value.flt, 100000.0f);
  const KtFloat wide[6] = {-50000, 50000, 0, 1, 0, 1};
  scene_bounds(wide);
  EXPECT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(data_of(s)->uniforms[uFrequency].value.flt, 2.0f);
  scene_bounds(nullptr);
}

TEST_F(CastingRough, RoughRecordAndParamsFollowTheArguments) {
  const KtFloat bounds[6] = {-1, 1, -1, 1, -1, 1};
  scene_bounds(bounds);
  const struct {
    KtInt32 detail, sharpness;
    KtFloat amplitude;
    KtInt32 octaves;
    KtFloat exponent;
  } cases[] = {{3, 1, 0.1f, 3, 1}, {12, 3, -0.2f, 10, 3}, {1, 10, 2, 1, 10}};
  for (const auto &c : cases) {
    KtShader *s = shader("rough");
    set(s, "detail", whole(c.detail));
    set(s, "sharpness", whole(c.sharpness));
    set(s, "amplitude", real(c.amplitude));
    ASSERT_EQ(KiShaderReset(s), 0u);
    const auto *r = static_cast<const RoughRecord *>(data_of(s)->uniforms[uRoughRecord].value.ptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->octaves, c.octaves);
    EXPECT_EQ(r->sharpness, c.sharpness);
    EXPECT_EQ(r->amplitude, 5 * c.amplitude);
    const KtColour params = data_of(s)->uniforms[uRoughParams].value.colour;
    EXPECT_EQ(params.g, 5 * c.amplitude);
    EXPECT_EQ(params.b, c.exponent);
  }
  scene_bounds(nullptr);
}

// The height is 5 x "amplitude" x turbulence^"sharpness" at the point times 10 /
// "scale"; a negative amplitude mirrors the tilt.
TEST_F(CastingRough, RoughTiltsNAsItsHeightFieldDoes) {
  const KtFloat bounds[6] = {-10, 10, -10, 10, -10, 10};
  scene_bounds(bounds);
  const struct {
    KtInt32 sharpness;
    KtFloat amplitude;
  } cases[] = {{1, 0.1f}, {3, 0.1f}, {3, -0.1f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sharpness);
    KtShader *s = shader("rough");
    set(s, "sharpness", whole(c.sharpness));
    set(s, "amplitude", real(c.amplitude));
    set(s, "scale", real(20));
    expect_field(s, rough_field, Field{3, 5 * c.amplitude, 0, 2, 0, c.sharpness}, 0.5f);
  }
  KtShader *up = shader("rough"), *down = shader("rough");
  set(down, "amplitude", real(-0.1f));
  ASSERT_EQ(KiShaderReset(up), 0u);
  ASSERT_EQ(KiShaderReset(down), 0u);
  for (const KtPoint &p : kPoints) {
    place(p);
    const KtVector a = shaded(up), b = shaded(down);
    EXPECT_NEAR(a.x, -b.x, 1e-6);
    EXPECT_NEAR(a.y, -b.y, 1e-6);
    EXPECT_NEAR(a.z, b.z, 1e-6);
  }
  scene_bounds(nullptr);
}

/* ---- both --------------------------------------------------------------------------------------------------- */

// An instance whose height record could not be allocated resets and shades, leaving
// N as it was.
TEST_F(CastingRough, WithoutAHeightRecordNStays) {
  for (const char *name : {"casting", "rough"}) {
    SCOPED_TRACE(name);
    KtShader *s = lttest::without_pattern(made, name, 1, kDisplacement);
    ASSERT_NE(s, nullptr) << "no allocation left the instance without its record";
    EXPECT_EQ(KiShaderReset(s), 0u);
    place(kPoints[1], 0, 0, KtVector{0, 0.6f, 0.8f});
    for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL})
      EXPECT_TRUE(lttest::same(shaded(s, entry), KtVector{0, 0.6f, 0.8f}));
  }
}

TEST_F(CastingRough, TheGlslTextsAndHelpersCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  const std::string stand_in = "float ksd_noise3(vec3 p) { return fract(sin(dot(p, vec3(12.9, 78.2, 37.7)))); }\n";
  const std::string position = "varying vec3 P;\n";
  EXPECT_EQ(lttest::glsl_program_errors(shader("casting"), position + "uniform vec4 Param0, Param1;\n" + stand_in), "");
  EXPECT_EQ(lttest::glsl_program_errors(shader("rough"), position + "uniform vec3 Params;\n" + stand_in), "");
}

}  // namespace
