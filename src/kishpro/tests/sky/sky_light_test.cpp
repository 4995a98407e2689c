// The "sky" light shader: its defaults and what they make of the render data, the
// light flags from "lighting components", the frame of "north" and "up", the version
// adaptors, a failed prerender and the light methods it installs.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_fake_module.h"
#include "ki_light.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpro.h"
#include "kixform.h"
#include "sky/po_sky_tree.h"
#include "po_test_kernel.h"

namespace {

// Runs the sky light through the shader interface, from named arguments to the light's flags,
// render data and installed methods. The fixture creates and resets a shader, then a prerender
// builds the sky record that the power, appearance and illumination methods answer from. Scene
// bounds must be set before that prerender, and a postrender must release its data before the
// shader goes. The later tests call the argument helpers directly and make the prerender fail,
// once for want of bounds and then by failing allocations.
constexpr KtStatus kBad = 0x40000012u;

struct SkyShader : potest::Kernel {
  SkyShader() : potest::Kernel({.interfaces = true}) {
    shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sky");
    // The reset carries the arguments into the light's own data; the flags checked below change at
    // a reset, not when an argument is set.
    if (shader) KiShaderReset(shader);
    // Points at the shader's own data, so it must not be used after the shader is destroyed.
    light = shader ? static_cast<KtGenericLight *>(KiShaderGetData(shader)) : nullptr;
  }
  ~SkyShader() {
    // Render data is released while the shader and light still exist. The test guards against null
    // because a failed prerender leaves none.
    if (light && light->render_data) KiShaderAliasPostrender(shader, light);
    if (shader) KiShaderDestroy(shader);
  }
  KtStatus set_vector(const char *name, KtVector v) {
    _data d = ki::data_none();
    d.type = KI_TYPE_VECTOR;
    d.value.vector = v;
    return KiShaderSetArg(shader, name, &d);
  }
  KtVector vector(const char *name) {
    _data d = ki::data_none();
    KiShaderGetArg(shader, name, &d);
    return d.value.vector;
  }
  // Returns null when the sky could not be built. The record stays with the light, and a further
  // call replaces it, so copy what must outlive that.
  KtSkyRenderData *prerender() {
    const KtFloat box[6] = {-1, 1, -1, 1, 0, 2};
    KiBoundsSet(box);
    KiShaderAliasPrerender(shader, light);
    return static_cast<KtSkyRenderData *>(light->render_data);
  }

  KtShader *shader = nullptr;
  KtGenericLight *light = nullptr;
};

void expect_vector(KtVector v, KtVector want, const char *what) {
  EXPECT_NEAR(v.x, want.x, 1e-6) << what;
  EXPECT_NEAR(v.y, want.y, 1e-6) << what;
  EXPECT_NEAR(v.z, want.z, 1e-6) << what;
}

TEST(SkyLight, TheDefaultsGiveAnOvercastSkyWithTheSunAtTheZenith) {
  SkyShader s;
  ASSERT_EQ(s.start_status & KI_STATUS_FAIL, 0u);
  ASSERT_NE(s.shader, nullptr);
  ASSERT_NE(s.light, nullptr);
  EXPECT_EQ(s.light->kind, KI_LIGHT_KIND_EXTENDED);
  EXPECT_EQ(s.light->transfer_mode, KI_LIGHT_TRANSFER_OWN);
  EXPECT_EQ(s.light->shadows, 0);
  EXPECT_EQ(s.light->shadow_kind, KI_LIGHT_SHADOW_RAY_TRACED);
  EXPECT_EQ(s.light->fall_off, KI_LIGHT_FALL_OFF_NONE);
  // The mask picks out the flag bits that "lighting components" governs, so the light's other
  // flags do not disturb the comparison.
  EXPECT_EQ(s.light->flags & 0xF81u, 0x800u) << "0x10000 sets flag 0x800 only";
  for (KtNat32 m : {KI_LIGHT_METHOD_POWER, KI_LIGHT_METHOD_CREATE_CONTEXT, KI_LIGHT_METHOD_REFINE, KI_LIGHT_METHOD_APPEARANCE})
    EXPECT_NE(KiLightGetMethod(s.light, m), nullptr) << m;

  KtSkyRenderData *rd = s.prerender();
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(rd->sky_type, KI_SKY_CIE_OVERCAST);
  EXPECT_DOUBLE_EQ(rd->sun_altitude, 90 * 0.017453292519943295);
  EXPECT_DOUBLE_EQ(rd->zenith_luminance, static_cast<KtFloat>(po::po_sky_CIE_overcastZenithLum(rd->sun_altitude)));
  EXPECT_EQ(rd->min_level, 1u);
  EXPECT_EQ(rd->max_level, 3u);
  EXPECT_FLOAT_EQ(rd->error_bound, 0.5f);
  EXPECT_EQ(rd->shadows, 0);
  EXPECT_GT(KiPhotoConvertToPhoto(&rd->power), 0.0f);

  // The light methods answer through the render data.
  using Power = KtStatus (*)(KtGenericLight *, KtColour *, KtBoolean *);
  using Appearance = KtStatus (*)(KtGenericLight *, const KtVector *, KtColour *);
  // Methods are kept without their signature, so the cast has to match the installed function
  // exactly.
  auto power = reinterpret_cast<Power>(KiLightGetMethod(s.light, KI_LIGHT_METHOD_POWER));
  KtColour p{};
  KtBoolean per_area = 0;
  EXPECT_EQ(power(s.light, &p, &per_area), 0u);
  EXPECT_EQ(per_area, 1);
  EXPECT_EQ(p.g, rd->power.g);
  // A null light gives a status other than kBad, and the power is still cleared to black.
  EXPECT_EQ(power(nullptr, &p, &per_area), 0x10u);
  EXPECT_EQ(p.r + p.g + p.b, 0.0f);
  auto appearance = reinterpret_cast<Appearance>(KiLightGetMethod(s.light, KI_LIGHT_METHOD_APPEARANCE));
  const KtVector up{0, 0, 1};
  KtColour c{};
  EXPECT_EQ(appearance(s.light, &up, &c), 0u);
  // Straight up, the overcast factor is (1 + 2) / 3, so the photometric value is the zenith
  // luminance itself.
  EXPECT_NEAR(KiPhotoConvertToPhoto(&c), rd->zenith_luminance, 1e-3 * rd->zenith_luminance);
  EXPECT_EQ(appearance(s.light, &up, nullptr), kBad);
  EXPECT_EQ(appearance(s.light, nullptr, &c), kBad);

  // Through the lighting core's driver: an upward point gets the overcast irradiance.
  KtPoint at{0, 0, 0};
  KtVector n{0, 0, 1};
  KtLightSample *list = nullptr;
  using Illuminate = KtStatus (*)(KtGenericLight *, KtBoolean, void *, void *, KtPoint *, KtVector *, KtFloat, KtFloat,
                                  KtFloat, KtLightSample **);
  // Comes before the lookup below because the point illumination method belongs to the lighting
  // core and not to the sky shader.
  KiLightGenericLightInitialise(s.light);
  auto illuminate = reinterpret_cast<Illuminate>(KiLightGetMethod(s.light, KI_LIGHT_METHOD_ILLUMINATE_POINT));
  ASSERT_NE(illuminate, nullptr);
  EXPECT_EQ(illuminate(s.light, 1, nullptr, nullptr, &at, &n, 0, 1, 0.1f, &list), 0u);
  ASSERT_NE(list, nullptr);
  double e = 0;
  // The list is a ring and the returned pointer is one of its members: stepping first and stopping
  // at that pointer counts it once, as the last.
  KtLightSample *x = list;
  do {
    x = x->next;
    // The sample's colour does not include the cosine at the surface, so it is applied here.
    e += KiPhotoConvertToPhoto(&x->colour) * x->cosine;
  } while (x != list);
  // Integrating (1 + 2 sin theta) / 3 times the cosine over the hemisphere gives 7 pi / 9, about
  // 2.44 times the zenith luminance. The 4% leaves room for a sum over finitely many samples.
  EXPECT_NEAR(e / (7 * 3.14159265358979 / 9 * rd->zenith_luminance), 1, 0.04);
}

TEST(SkyLight, LightingComponentsSetTheLightFlags) {
  SkyShader s;
  ASSERT_NE(s.shader, nullptr);
  _data v = ki::data_bits(0x2);
  EXPECT_EQ(KiShaderSetArg(s.shader, "lighting components", &v), 0u);
  _data got = ki::data_none();
  KiShaderGetArg(s.shader, "lighting components", &got);
  EXPECT_EQ(got.value.bits, 0x70u) << "the old bit is split";
  // Flags are set by hand to show that a reset rebuilds them from the mask: 0x400 must go, since
  // the mask 0x70 lacks the bit 0x8 that stands for it.
  s.light->flags |= KI_LIGHT_FLAG_ILLUMINATE_RAYS | 0x400u;
  KiShaderReset(s.shader);
  EXPECT_EQ(s.light->flags & 0xF81u, 0x380u);
  v = ki::data_bits(0x10008);
  KiShaderSetArg(s.shader, "lighting components", &v);
  KiShaderReset(s.shader);
  // Bit 0x8 gives flag 0x400 and bit 0x10000 gives 0x800, together 0xC00.
  EXPECT_EQ(s.light->flags & 0xF81u, 0xC00u) << "0x80 and 0x1 go when 0x10 is clear";
}

TEST(SkyLight, NorthAndUpAreMadeAFrame) {
  SkyShader s;
  ASSERT_NE(s.shader, nullptr);
  EXPECT_NE(s.set_vector("north", KtVector{0, 0, 2}), 0u) << "parallel to up";
  expect_vector(s.vector("north"), KtVector{0, 1, 0}, "north");
  expect_vector(s.vector("up"), KtVector{0, 0, 1}, "up");
  EXPECT_EQ(s.set_vector("north", KtVector{1, 1, 0}), 0u);
  expect_vector(s.vector("north"), KtVector{0.70710678f, 0.70710678f, 0}, "only normalised");
  expect_vector(s.vector("up"), KtVector{0, 0, 1}, "up kept");

  // In this function up wins and north is bent, the reverse of the render data's own frame: (0, 1,
  // 1) loses its part along up and becomes (0, 1, 0). A refusal replaces both vectors by the
  // defaults. An up of length 0.001 is still long enough to be normalised.
  struct Case {
    KtVector north, up;
    KtStatus status;
    KtVector want_north, want_up;
  } cases[] = {
      {{0, 0, 2}, {0, 0, 1}, kBad, {0, 1, 0}, {0, 0, 1}},
      {{1, 1, 0}, {0, 0, 1}, 0, {0.70710678f, 0.70710678f, 0}, {0, 0, 1}},
      {{0, 1, 1}, {0, 0, 1}, 0, {0, 1, 0}, {0, 0, 1}},          // made perpendicular, up kept
      {{0, 0, 0}, {0, 0, 1}, kBad, {0, 1, 0}, {0, 0, 1}},       // a null north
      {{0, 1, 0}, {0, 0, 0}, kBad, {0, 1, 0}, {0, 0, 1}},       // a null up
      {{0, 3, 0}, {0, 0, 1e-3f}, 0, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case &c : cases) {
    // The function writes its results in place, so it works on copies of the row.
    KtVector n = c.north, u = c.up;
    EXPECT_EQ(po::normalise_and_perpendicular(&n, &u), c.status);
    expect_vector(n, c.want_north, "north");
    expect_vector(u, c.want_up, "up");
  }
}

TEST(SkyLight, TheVersionAdaptorsBringEarlierArgumentsForward) {
  SkyShader s;
  ASSERT_NE(s.shader, nullptr);
  auto *d = static_cast<KtShaderData *>(s.light->shader_data);
  // The adaptors and this test address arguments by position, so a change in the argument list
  // moves the indices used below.
  ASSERT_EQ(d->arg_count, 23u);
  _data *a = d->args;
  // The match on the name is exact, including case: "cie clear" is unknown, becomes type 1 and
  // gives a status that is not 0.
  struct Case {
    const char *type;
    KtNat32 code;
    KtStatus status;
  } cases[] = {{"CIE clear", 3, 0},         {"CIE overcast", 1, 0},         {"IESNA intermediate", 5, 0},
               {"IESNA clear", 6, 0},       {"clear", 1, 0x20000012u},      {"cie clear", 1, 0x20000012u}};
  const _data stored = a[21];  // the instance's own copy of the text, put back after
  EXPECT_EQ(stored.type, KtType{KI_TYPE_STRING});
  for (const Case &c : cases) {
    // One earlier value feeds two arguments: slot 20 is copied to slots 4 and 5.
    a[20].value.flt = 0.4f;
    a[21] = ki::data_string(c.type);
    // 99 is no type code, so a slot the adaptor left untouched would be noticed.
    a[12].value.enumeration = 99;
    EXPECT_EQ(po::ki_adaptor_function_sky_light_60r(s.light), c.status) << c.type;
    EXPECT_EQ(a[12].value.enumeration, c.code) << c.type;
    EXPECT_FLOAT_EQ(a[4].value.flt, 0.4f);
    EXPECT_FLOAT_EQ(a[5].value.flt, 0.4f);
  }
  a[21] = stored;
  a[17].value.vector = KtVector{0, 2, 0};
  a[18].value.vector = KtVector{0, 0, 1};
  // Reads north and up from slots 17 and 18 and writes them, made into a frame, to 13 and 14: (0,
  // 2, 0) arrives as (0, 1, 0).
  EXPECT_EQ(po::ki_adaptor_function_sky_light_76r(s.light), 0u);
  expect_vector(a[13].value.vector, KtVector{0, 1, 0}, "north from 6.0.3");
  expect_vector(a[14].value.vector, KtVector{0, 0, 1}, "up from 6.0.3");
  a[17].value.vector = KtVector{0, 0, 1};
  // Slot 18 still holds (0, 0, 1), so north is now parallel to up and no frame exists.
  EXPECT_EQ(po::ki_adaptor_function_sky_light_76r(s.light), kBad);
}

TEST(SkyLight, AFailedPrerenderRaisesItsWarningAndGivesNoLight) {
  SkyShader s;
  ASSERT_NE(s.shader, nullptr);
  // Without scene bounds the sky has no radius: the render data is not built.
  s.capture->clear();
  // Called directly because the fixture's prerender() would set the bounds.
  KiShaderAliasPrerender(s.shader, s.light);
  EXPECT_EQ(s.light->render_data, nullptr);
  const auto d = s.capture->numbered(1063);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, 0x20000000u);
  EXPECT_EQ(d[0].module, 76u);
  using Create = KtStatus (*)(KtGenericLight *, KtLightContext **);
  auto create = reinterpret_cast<Create>(KiLightGetMethod(s.light, KI_LIGHT_METHOD_CREATE_CONTEXT));
  // Starts non-null, so the null checked below must have been written by the failing call.
  KtLightContext *ctx = &s.light->context;
  EXPECT_EQ(create(s.light, &ctx), kBad);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(KiShaderAliasPostrender(s.shader, s.light), 0u) << "nothing to free";
}

// Each allocation of the sky's prerender failing in turn: the prerender tells the
// want of memory in the system status word, with its warning and no render data, or
// builds the sky as without the failure (its power, the sum over the tree, the same).
TEST(SkyLight, APrerenderShortOfMemoryTellsItOrBuildsTheWholeSky) {
  SkyShader s;
  ASSERT_NE(s.shader, nullptr);
  KtSkyRenderData *whole = s.prerender();
  ASSERT_NE(whole, nullptr);
  // Taken by value, because the runs below replace the record it comes from.
  const KtColour power = whole->power;
  _data at = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_STATUS_WORD, &at), 0u);
  // The control hands out the address of the status word, so the test can both read it and clear
  // it between runs.
  auto *word = static_cast<KtStatus *>(at.value.ptr);
  ASSERT_NE(word, nullptr);
  *word = 0;
  std::uint64_t short_of_memory = 0;
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    s.capture->clear();
    const KtSkyRenderData *rd = s.prerender();
    // Disarmed before the checks, whose own allocations must go through.
    ki::fault::disarm(ki::fault::Site::allocate);
    const KtStatus told = *word;
    *word = 0;
    // Compared with the whole mask, since a single shared bit would not prove this condition.
    if ((told & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY) {
      ++short_of_memory;
      EXPECT_EQ(rd, nullptr) << n;
      EXPECT_EQ(s.capture->numbered(1063).size(), 1u) << n;
      return;
    }
    ASSERT_NE(rd, nullptr) << "allocation " << n << ": no sky and nothing told";
    // Compared exactly: the same tree summed in the same order gives the same bits, so a branch
    // lost without notice would show here.
    EXPECT_EQ(rd->power.r, power.r) << n;
    EXPECT_EQ(rd->power.g, power.g) << n;
    EXPECT_EQ(rd->power.b, power.b) << n;
  });
  // Guards against a hollow pass: several allocations must have been failed, and at least one of
  // them must have been reported as a shortage.
  EXPECT_GT(runs, 2u);
  EXPECT_GT(short_of_memory, 0u);
}

}  // namespace
