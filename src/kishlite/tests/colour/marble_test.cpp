// "marble" and "blue marble": the colour picked by turbulence along the controls
// against an independent Hermite oracle, the grain and its clamp, the frequencies
// and octave weights, the controls a ground and a vein colour make, the lookup
// tables and their descriptions (one table per marble), an instance without its
// control block, loads on many threads and the real-time texts.

#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "ki_fault.hpp"
#include "ki_glsl_check.h"
#include "ki_noise.h"
#include "kimemman.h"
#include "lt_lookup.h"
#include "lt_test.h"

// Colours compared and printed whole (in the global namespace, where lookup finds
// them for KtColour).
static bool operator==(const KtColour &a, const KtColour &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
static std::ostream &operator<<(std::ostream &o, const KtColour &c) {
  return o << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

namespace {

using lttest::data_of;
using lttest::set;

constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
enum : KtNat32 { uParam0, uWeights, uCgSpline, uGlslSpline, uGrainAmount, uFrequency, uGrainFrequency, uBlock };
enum : KtNat32 { uBlueFrequency, uBlueWeights, uBlueParams, uBlueSpline };
enum : KtNat32 { aScale = 0, aPrivate = 7 };
constexpr KtNat32 kControls = 13;

// The curve through control i + 1 at u = 0 and control i + 2 at u = 1, its tangents
// p2 - p0 and p3 - p1, over the 10 segments of 13 controls.
KtFloat hermite(KtDouble x, const KtFloat *v, int stride) {
  const KtDouble scaled = static_cast<KtFloat>(x * 10.0);
  const int i = static_cast<int>(scaled);
  const KtDouble u = static_cast<KtFloat>(scaled - i);
  if (u <= 1e-6) return v[(i + 1) * stride];
  const KtDouble p0 = v[i * stride], p1 = v[(i + 1) * stride], p2 = v[(i + 2) * stride], p3 = v[(i + 3) * stride];
  const KtDouble h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u, h01 = -2 * u * u * u + 3 * u * u,
                 h11 = u * u * u - u * u;
  return static_cast<KtFloat>(h00 * p1 + h10 * (p2 - p0) + h01 * p2 + h11 * (p3 - p1));
}
KtColour oracle_spline(KtDouble x, const KtColour *c) {
  const auto *f = &c[0].r;
  return {hermite(x, f, 3), hermite(x, f + 1, 3), hermite(x, f + 2, 3)};
}
KtColour oracle_pick(KtFloat t, const KtColour *c) {
  if (t < 0) return c[0];
  if (4 * t > 1) return c[11];
  return oracle_spline(4 * t, c);
}

void expect_near(const KtColour &a, const KtColour &b, float tolerance = 2e-5f) {
  EXPECT_NEAR(a.r, b.r, tolerance);
  EXPECT_NEAR(a.g, b.g, tolerance);
  EXPECT_NEAR(a.b, b.b, tolerance);
}

KtNat32 info_word(const KtTextureInfo *info, KtNat32 key) {
  _data d = ki::data_none();
  EXPECT_EQ(KiTextureInfoGet(const_cast<KtTextureInfo *>(info), key, &d), 0u);
  return d.value.nat32;
}
const void *info_pixels(const KtTextureInfo *info) {
  _data d = ki::data_none();
  KiTextureInfoGet(const_cast<KtTextureInfo *>(info), 0, &d);
  return d.value.ptr;
}

class Marble : public lttest::Lite {
 protected:
  KtShader *marble(KtInt32 detail = 4, KtFloat grain = 1, KtFloat contrast = 1) {
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, "marble");
    if (!s) return nullptr;
    set(s, "detail", ki::data_int32(detail));
    set(s, "grain", ki::data_float(grain));
    set(s, "vein contrast", ki::data_float(contrast));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  KtShader *blue(KtInt32 detail = 3) {
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, "blue marble");
    if (!s) return nullptr;
    set(s, "detail", ki::data_int32(detail));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  KtColour colour_at(KtShader *s, const KtPoint &p, KtNat32 entry = kPreview) {
    *g->P = p;
    g->Co = KtColour{-7, -7, -7};
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    return g->Co;
  }
  static const KtColour *controls_of(KtShader *s) {
    return static_cast<const KtColour *>(data_of(s)->uniforms[uBlock].value.ptr);
  }
  // Points spread over several turbulence cells, inside, below and above the window.
  static std::vector<KtPoint> points() {
    std::vector<KtPoint> out;
    for (int i = 0; i < 300; ++i) out.push_back(KtPoint{0.173f * i, 0.071f * i - 3, std::sin(0.37f * i) * 2});
    return out;
  }
};

// Every sample is the oracle's pick at the turbulence of the scaled point, less 0.4,
// times the grain factor of the noise there; the preview and full entries agree, and
// the samples reach all three parts of the window.
TEST_F(Marble, ASampleIsTheSplinesPickTimesTheGrain) {
  KtShader *s = marble(4, 1.4f);
  set(s, "scale", ki::data_float(0.5f));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtColour *c = controls_of(s);
  ASSERT_NE(c, nullptr);
  int below = 0, inside = 0, above = 0;
  for (const KtPoint &p0 : points()) {
    const KtPoint p{2 * p0.x, 2 * p0.y, 2 * p0.z};
    const KtFloat t = KiTurbulence3(&p, 4) - 0.4f;
    (t < 0 ? below : 4 * t > 1 ? above : inside) += 1;
    const KtFloat gf = data_of(s)->uniforms[uGrainFrequency].value.flt;
    EXPECT_FLOAT_EQ(gf, 1 / 0.03f);
    const KtPoint q{gf * p.x, gf * p.y, gf * p.z};
    const KtFloat k = (0.5f - KiNoise3(&q)) * 0.7f + 1;
    const KtColour pick = oracle_pick(t, c);
    const KtColour want{std::max(0.0f, k * pick.r), std::max(0.0f, k * pick.g), std::max(0.0f, k * pick.b)};
    SCOPED_TRACE(t);
    expect_near(colour_at(s, p0), want);
    EXPECT_EQ(colour_at(s, p0, kFull), colour_at(s, p0, kPreview));
  }
  EXPECT_GT(below, 5);
  EXPECT_GT(inside, 5);
  EXPECT_GT(above, 5);
}

// The blue marble's window starts at 0.375, over its fixed blue-greys, without grain.
TEST_F(Marble, TheBlueMarblePicksItsFixedSplineWithoutGrain) {
  KtShader *s = blue(2);
  const KtColour light{0.5f, 0.5f, 0.7f}, mid{0.4f, 0.4f, 0.6f}, dim{0.3f, 0.3f, 0.52f}, dark{0.2f, 0.2f, 0.4f};
  const KtColour c[kControls] = {light, light, mid, mid, mid, light, light, dim, dim, dark, dark, light, dark};
  for (const KtPoint &p : points()) {
    const KtFloat t = KiTurbulence3(&p, 2) - 0.375f;
    expect_near(colour_at(s, p), oracle_pick(t, c));
  }
}

// The window's ends: t = 0 is control 1, 4t = 1 control 11, and just outside the
// window the colours are controls 0 and 11, so the colour does not jump where the
// two neighbours agree.
TEST_F(Marble, TheWindowsEndsAreControlsOneAndElevenAndContinuous) {
  KtColour c[kControls];
  for (KtNat32 i = 0; i < kControls; ++i) c[i] = KtColour{0.1f * i, 1 - 0.05f * i, 0.5f};
  EXPECT_EQ(lt::window_colour(0, c), c[1]);
  EXPECT_EQ(lt::window_colour(0.25f, c), c[11]);
  EXPECT_EQ(lt::window_colour(-1e-7f, c), c[0]);
  EXPECT_EQ(lt::window_colour(std::nextafter(0.25f, 1.0f), c), c[11]);
  EXPECT_EQ(lt::window_colour(1e6f, c), c[11]);
  expect_near(lt::window_colour(0.125f, c), oracle_spline(0.5, c));
  // Controls 0 and 1 equal: no step at the lower end; near the upper end the
  // spline comes close to control 11.
  c[0] = c[1];
  expect_near(lt::window_colour(1e-6f, c), lt::window_colour(-1e-6f, c), 1e-4f);
  expect_near(lt::window_colour(std::nextafter(0.25f, 0.0f), c), c[11], 1e-4f);
}

// The reciprocal scale, floored at 1e-6 (1000000), and the grain's reciprocal of
// 0.03 x "grain scale", floored at 1e-4 (10000), reach the software and the programs.
TEST_F(Marble, SmallScalesGiveTheLargestFrequencies) {
  const struct {
    float scale, grain_scale, frequency, grain_frequency;
  } cases[] = {{2, 1, 0.5f, 1 / 0.03f}, {0, 0, 1e6f, 1e4f}, {0.9e-6f, 0.003f, 1e6f, 1e4f},
               {1e-5f, 5, 1e5f, 1 / 0.15f}, {-0.5f, 0.5f, -2, 1 / 0.015f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scale);
    KtShader *s = marble();
    KtShaderData *d = data_of(s);
    d->args[aScale].value.flt = c.scale;  // below the Range: as an older file may hold it
    set(s, "grain scale", ki::data_float(c.grain_scale));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(d->uniforms[uFrequency].value.flt, c.frequency);
    EXPECT_FLOAT_EQ(d->uniforms[uGrainFrequency].value.flt, c.grain_frequency);
    EXPECT_EQ(d->uniforms[uParam0].value.hpoint.z, d->uniforms[uFrequency].value.flt);
    EXPECT_EQ(d->uniforms[uParam0].value.hpoint.w, d->uniforms[uGrainFrequency].value.flt);
    KtShader *b = blue();
    set(b, "detail", ki::data_int32(2));  // a change, so that the reset runs the uniforms entry
    data_of(b)->args[aScale].value.flt = c.scale;
    ASSERT_EQ(KiShaderReset(b), 0u);
    EXPECT_FLOAT_EQ(data_of(b)->uniforms[uBlueFrequency].value.flt, c.frequency);
    EXPECT_EQ(data_of(b)->uniforms[uBlueParams].value.hpoint.x, c.frequency == 1e6f ? 1e6f : 1 / c.scale);
  }
}

TEST_F(Marble, TheDetailChoosesTheProgramsFourOctaveWeights) {
  const struct {
    KtInt32 detail;
    KtHPoint weights;
  } cases[] = {{0, {0, 0, 0, 0}},
               {1, {1, 0, 0, 0}},
               {2, {0.66f, 0.33f, 0, 0}},
               {3, {0.571f, 0.286f, 0.143f, 0}},
               {4, {0.533f, 0.267f, 0.133f, 0.067f}},
               {16, {0.533f, 0.267f, 0.133f, 0.067f}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.detail);
    const KtHPoint w = data_of(marble(c.detail))->uniforms[uWeights].value.hpoint;
    EXPECT_EQ(w.x, c.weights.x);
    EXPECT_EQ(w.y, c.weights.y);
    EXPECT_EQ(w.z, c.weights.z);
    EXPECT_EQ(w.w, c.weights.w);
    if (c.detail == 0) continue;  // the blue marble has at least one octave
    const KtHPoint b = data_of(blue(c.detail))->uniforms[uBlueWeights].value.hpoint;
    EXPECT_EQ(b.x, c.weights.x);
    EXPECT_EQ(b.w, c.weights.w);
  }
}

// No octaves: the turbulence is 0, every sample below the window, the ground colour
// exactly once the grain is 0 (k = 1).
TEST_F(Marble, NoDetailAndNoGrainGiveTheGroundColourEverywhere) {
  KtShader *s = marble(0, 0);
  set(s, "ground colour", lttest::colour(0.3f, 0.6f, 0.9f));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(data_of(s)->uniforms[uGrainAmount].value.flt, 0.0f);
  for (const KtPoint &p : points()) EXPECT_EQ(colour_at(s, p), (KtColour{0.3f, 0.6f, 0.9f}));
}

// The controls are the ground colour at 0, 1 and 11 and the vein colour offset by
// multiples of 0.8 x "vein contrast" elsewhere: a contrast of 0 leaves the vein
// colour itself. "shader private data" holds the instance's block.
TEST_F(Marble, TheControlsComeFromTheGroundAndVeinColours) {
  const KtColour ground{1.0f, 0.75f, 0.85f}, vein{0.775f, 0.63f, 0.875f};
  KtShader *s = marble(4, 1, 0);
  const KtColour *c = controls_of(s);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(data_of(s)->args[aPrivate].value.ptr, c);
  for (KtNat32 i : {0u, 1u, 11u}) EXPECT_EQ(c[i], ground) << i;
  for (KtNat32 i : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 12u}) EXPECT_EQ(c[i], vein) << i;
  set(s, "vein contrast", ki::data_float(0.5f));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtFloat k = 0.4f;  // 0.8 x 0.5
  expect_near(c[2], {vein.r + 0.5f * k, vein.g + 0.5f * k, vein.b + 0.6f * k}, 1e-6f);
  expect_near(c[4], {vein.r + 0.2f * k, vein.g + 0.2f * k, vein.b + 0.225f * k}, 1e-6f);
  expect_near(c[9], {vein.r - 0.5f * k, vein.g - 0.4f * k, vein.b - 0.5f * k}, 1e-6f);
  expect_near(c[12], {vein.r - 0.1f * k, vein.g - 0.1f * k, vein.b - 0.1f * k}, 1e-6f);
  EXPECT_FLOAT_EQ(data_of(s)->uniforms[uParam0].value.hpoint.x, k);
}

// A black vein makes the dark controls negative: in software those channels are 0.
TEST_F(Marble, ANegativeChannelIsZero) {
  KtShader *s = marble(4, 0);
  set(s, "vein colour", lttest::colour(0, 0, 0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtColour *c = controls_of(s);
  int clamped = 0;
  for (const KtPoint &p : points()) {
    const KtFloat t = KiTurbulence3(&p, 4) - 0.4f;
    const KtColour want = oracle_pick(t, c), got = colour_at(s, p);
    for (int k = 0; k < 3; ++k) {
      const KtFloat w = (&want.r)[k], v = (&got.r)[k];
      if (w < -1e-4f) {
        EXPECT_EQ(v, 0.0f);
        ++clamped;
      } else if (w > 1e-4f) {
        EXPECT_NEAR(v, w, 2e-5f);
      }
    }
  }
  EXPECT_GT(clamped, 5);
}

// The marble's table holds the spline at i / 256 with its ends forced to controls 0
// and 11, as floats read through a rectangle texture (Cg) and a 1D one (GLSL); each
// instance reads its own table, so two marbles keep their own colours.
TEST_F(Marble, EachMarbleReadsItsOwnLookupTable) {
  KtShader *a = marble(), *b = marble();
  set(b, "ground colour", lttest::colour(0.1f, 0.2f, 0.3f));
  ASSERT_EQ(KiShaderReset(b), 0u);
  ASSERT_EQ(KiShaderReset(a), 0u);  // the last reset must not repaint the other's table
  for (KtShader *s : {a, b}) {
    const _data *u = data_of(s)->uniforms;
    const auto *cg = static_cast<const KtTextureInfo *>(u[uCgSpline].value.ptr);
    const auto *glsl = static_cast<const KtTextureInfo *>(u[uGlslSpline].value.ptr);
    ASSERT_NE(cg, nullptr);
    ASSERT_NE(glsl, nullptr);
    const auto *table = static_cast<const KtColour *>(info_pixels(cg));
    ASSERT_EQ(info_pixels(glsl), table);
    const KtColour *c = controls_of(s);
    EXPECT_EQ(table[0], c[0]);
    EXPECT_EQ(table[255], c[11]);
    for (int i = 1; i < 255; ++i) expect_near(table[i], oracle_spline(i / 256.0, c));
    const struct {
      KtNat32 key, cg, glsl;
    } keys[] = {{1, 256, 256}, {4, 0, 0}, {5, 1, 1}, {6, 4, 0}, {7, 0, 0}, {8, 0, 0}, {9, 1, 1}, {10, 1, 1}, {12, 0, 0}};
    for (const auto &k : keys) {
      EXPECT_EQ(info_word(cg, k.key), k.cg) << "key " << k.key;
      EXPECT_EQ(info_word(glsl, k.key), k.glsl) << "key " << k.key;
    }
    EXPECT_EQ(info_word(cg, 2), 1u);
    EXPECT_EQ(info_word(cg, 14) & 1u, 1u);
    EXPECT_EQ(info_word(glsl, 14) & 1u, 1u);
  }
  const auto *ta = static_cast<const KtColour *>(info_pixels(
      static_cast<const KtTextureInfo *>(data_of(a)->uniforms[uCgSpline].value.ptr)));
  const auto *tb = static_cast<const KtColour *>(info_pixels(
      static_cast<const KtTextureInfo *>(data_of(b)->uniforms[uCgSpline].value.ptr)));
  EXPECT_EQ(ta[0], (KtColour{1.0f, 0.75f, 0.85f}));
  EXPECT_EQ(tb[0], (KtColour{0.1f, 0.2f, 0.3f}));
}

// The blue marble's bytes truncate 255 x the spline; both ends are control 0 and 11,
// (0.5, 0.5, 0.7): (127, 127, 178). Eight instances loading at once share one table
// with these contents.
TEST_F(Marble, TheBlueMarblesByteTableIsBuiltOnceAndShared) {
  std::vector<KtShader *> shaders(8, nullptr);
  {
    std::vector<std::thread> loaders;
    for (KtShader *&s : shaders) loaders.emplace_back([&s] { s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "blue marble"); });
    for (std::thread &t : loaders) t.join();
  }
  for (KtShader *s : shaders) {
    ASSERT_NE(s, nullptr);
    made.push_back(s);
  }
  const auto *info = static_cast<const KtTextureInfo *>(data_of(shaders[0])->uniforms[uBlueSpline].value.ptr);
  ASSERT_NE(info, nullptr);
  const auto *table = static_cast<const KtNat8 *>(info_pixels(info));
  for (KtShader *s : shaders)
    EXPECT_EQ(info_pixels(static_cast<const KtTextureInfo *>(data_of(s)->uniforms[uBlueSpline].value.ptr)), table);
  for (int i : {0, 255}) {
    EXPECT_EQ(table[3 * i], 127);
    EXPECT_EQ(table[3 * i + 1], 127);
    EXPECT_EQ(table[3 * i + 2], 178);
  }
  const KtColour light{0.5f, 0.5f, 0.7f}, mid{0.4f, 0.4f, 0.6f}, dim{0.3f, 0.3f, 0.52f}, dark{0.2f, 0.2f, 0.4f};
  const KtColour c[kControls] = {light, light, mid, mid, mid, light, light, dim, dim, dark, dark, light, dark};
  for (int i = 1; i < 255; ++i) {
    const KtColour v = oracle_spline(i / 256.0, c);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(table[3 * i + k], static_cast<int>((&v.r)[k] * 255.0), 1) << i;
    }
  }
  const struct {
    KtNat32 key, value;
  } keys[] = {{1, 256}, {4, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 1}, {10, 1}, {12, 0}};
  for (const auto &k : keys) EXPECT_EQ(info_word(info, k.key), k.value) << "key " << k.key;
  EXPECT_EQ(info_word(info, 14) & 1u, 1u);
}

// A marble whose block could be made neither at load nor at reset shades (1, 0, 0)
// and keeps its uniforms; the next reset with memory makes the block.
TEST_F(Marble, WithoutItsControlBlockAMarbleShadesRed) {
  KtShader *s = marble(4, 1);
  KtShaderData *d = data_of(s);
  KiDeallocate(d->uniforms[uBlock].value.ptr);
  d->uniforms[uBlock].value.ptr = nullptr;
  const KtHPoint before = d->uniforms[uParam0].value.hpoint;
  set(s, "vein contrast", ki::data_float(0.25f));
  ki::fault::arm(ki::fault::Site::allocate, 1, true);
  KiShaderReset(s);
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_EQ(d->uniforms[uBlock].value.ptr, nullptr);
  EXPECT_EQ(d->uniforms[uParam0].value.hpoint.x, before.x);
  EXPECT_EQ(colour_at(s, KtPoint{0.3f, 0.2f, 0.1f}), (KtColour{1, 0, 0}));
  EXPECT_EQ(colour_at(s, KtPoint{0.3f, 0.2f, 0.1f}, kFull), (KtColour{1, 0, 0}));
  set(s, "grain", ki::data_float(0.5f));
  ASSERT_EQ(KiShaderReset(s), 0u);
  ASSERT_NE(d->uniforms[uBlock].value.ptr, nullptr);
  EXPECT_FLOAT_EQ(d->uniforms[uParam0].value.hpoint.x, 0.2f);
  EXPECT_NE(colour_at(s, KtPoint{0.3f, 0.2f, 0.1f}), (KtColour{1, 0, 0}));
}

TEST_F(Marble, TheGlslTextsCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  const char *library =
      "float ksd_noise3(vec3 p) { return fract(sin(dot(p, vec3(12.9, 78.2, 37.7)))); }\n"
      "float ksd_turbulence3(vec3 p, vec4 w) { return w.x * ksd_noise3(p) + w.y * ksd_noise3(2.0 * p); }\n";
  const struct {
    const char *name, *uniforms;
  } shaders[] = {{"marble", "uniform vec4 Param0;\nuniform vec4 Param1;\nuniform sampler1D glsl_marble_SPLINE;\n"},
                 {"blue marble", "uniform vec4 Param0;\nuniform vec4 Param1;\nuniform sampler1D marble_SPLINE;\n"}};
  for (const auto &c : shaders) {
    SCOPED_TRACE(c.name);
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, c.name);
    const char *glsl = nullptr;
    ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
    ASSERT_NE(glsl, nullptr);
    EXPECT_EQ(kitest::glsl_errors(std::string(c.uniforms) + "varying vec3 P;\n" + library, "vec3 Co = vec3(0.0);\n",
                                  glsl, "gl_FragColor = vec4(Co, 1.0);\n"),
              "");
  }
}

}  // namespace
