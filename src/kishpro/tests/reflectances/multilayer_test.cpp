// "multilayer paint" with its terms given by lighting oracles and its mirror rays by a
// ray-shading hook: the layers' mix for the defaults, no highlight, a reversed side,
// total internal reflection, the metallic layer's weight and the metal mirror's
// angle; the metallic shader refused when it is no reflectance or leads back to the
// paint; the scatter entries and their flags; a load without memory; registration.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "ki_fault.hpp"
#include "ki_kernel.h"
#include "ki_lighting.h"
#include "ki_pipeline.h"
#include "ki_reflectance.h"
#include "ki_shader_calls.h"
#include "ki_shader_checks.h"
#include "ki_shader_instance.h"
#include "ki_shading_util.h"
#include "ki_shpro.hpp"
#include "ki_shslte.hpp"
#include "ki_support.hpp"
#include "po_test_kernel.h"
#include "reflectance_checks.h"

namespace {

constexpr KtNat32 kReflectance = KI_SHADER_CLASS_REFLECTANCE;
constexpr const char *kName = "multilayer paint";

// The terms' light per class, and the normal the diffuse term with normal was given.
KtColour g_light[13] = {};
KtVector g_normal_given{0, 0, 0};
KtStatus oracle(struct _KtShadingModuleContext *, KtReflectanceClass *cls, KtColour *out) {
  const KtNat32 id = KiReflectanceClassGetId(cls);
  if (id == KI_REFLCLASS_DIFFUSE_WITH_NORMAL)
    g_normal_given = *static_cast<const KtVector *>(KiReflectanceClassGetData(cls));
  *out = g_light[id];
  return 0;
}
// What a mirror ray sees, and the weights rays were traced with.
constexpr KtColour kSeen{0.2f, 0.4f, 0.6f};
std::vector<double> g_ray_weights;
KtStatus ray_shade(KtColour *out, KtInt32, const KtPoint *, const KtVector *, KtDouble weight) {
  g_ray_weights.push_back(weight);
  *out = kSeen;
  return 0;
}

KtColour times(const KtColour &a, const KtColour &b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
KtColour times(const KtColour &a, double f) {
  return {static_cast<KtFloat>(a.r * f), static_cast<KtFloat>(a.g * f), static_cast<KtFloat>(a.b * f)};
}
KtColour plus(const KtColour &a, const KtColour &b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

class MultilayerPaint : public potest::ReflectanceTest {
 protected:
  void SetUp() override {
    ReflectanceTest::SetUp();
    g_light[0] = KtColour{0.5f, 0.25f, 1};
    g_light[1] = KtColour{0.3f, 0.3f, 0.3f};
    g_light[4] = KtColour{0.1f, 0.2f, 0.3f};
    g_light[7] = KtColour{0.6f, 0.6f, 0.2f};
    saved_ray = KiCallBackGet(KI_CB_SHADING_RAY_SHADE);
    ASSERT_EQ(KiCallBackSet(KI_CB_SHADING_RAY_SHADE, ki::as_func(ray_shade)) & KI_STATUS_FAIL, 0u);
    g->N = &normal;
    g->Pw = &pw;
    g->P = &pw;
    g->Ng = KtVector{0, 0, 1};
    g->unitI = KtVector{0, -0.6f, -0.8f};
    g->reverse = 0;
  }
  void TearDown() override {
    KiCallBackSet(KI_CB_SHADING_RAY_SHADE, saved_ray);
    ReflectanceTest::TearDown();
  }
  KtShader *make(const char *name = kName, KtNat32 class_id = kReflectance) {
    return ReflectanceTest::make(name, class_id);
  }
  KtColour shade(KtShader *s, KtColour co = {0.8f, 0.5f, 0.2f}) {
    KiShaderReset(s);
    normal = KtVector{0, 0, 1};
    g_ray_weights.clear();
    g->Co = co;
    potest::run_entry(s, KI_SHADER_ENTRY_FULL, g);
    return g->Co;
  }
  // The lacquer's Fresnel reflectance at the point, as the paint sees it.
  double fresnel(double index = 1.59144) {
    normal = KtVector{0, 0, 1};
    KiClampNormal(&normal, &g->unitI, &g->Ng);
    KtFloat F = 0;
    KtVector R;
    KiFresnelSolidReflect(&F, &R, nullptr, index);
    return F;
  }
  KtColour ambient() {
    KtColour a{0, 0, 0};
    KiAmbientTerm(&a);
    return a;
  }

  potest::Oracles terms{oracle,
                       {KI_REFLCLASS_DIFFUSE, KI_REFLCLASS_SPECULAR, KI_REFLCLASS_SPECULAR_FRESNEL,
                        KI_REFLCLASS_DIFFUSE_WITH_NORMAL}};
  KtFunc saved_ray = nullptr;
  KtVector normal{0, 0, 1};
  KtPoint pw{0.1f, 0.2f, 0.3f};
};

TEST_F(MultilayerPaint, RegistersAsTheLibraryDescribesIt) {
  potest::expect_registered({kName,
                             {3, 0, 4, 35, 16, 1, 0, 0, 0},
                             {2, 3, 4, 5, 6, 19, 20, 21, 23},
                             true,
                             {"Co", "Pw", "P", "Ng", "N", "unitI", "reverse"},
                             24,
                             6,
                             1});
  KtShader *s = make();
  // The uniforms mark the scatter lobes and hand the base coat's diffuse factor on.
  set(s, "base diffuse factor", 0.6f);
  ASSERT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(kitest::flags_of(s)[8] & 0x1, 0x1u);
  _data kd = ki::data_none();
  KiShaderGetArg(s, "reflectance kd", &kd);
  EXPECT_FLOAT_EQ(kd.value.flt, 0.6f);
}

bool accepts(const KtParamDef *d, KtNat32 key, const _data &v) {
  KtBoolean in = 0;
  EXPECT_EQ(KsParameterValueCheck(d, &v, key, &in), 0u);
  return in != 0;
}

// "metallic flakes" offers its three metals as both its values and its hint; the
// current "metallic amplitude" takes any value and hints at 0 to 1.
TEST_F(MultilayerPaint, TheMetalsAndTheAmplitudeAreBoundedAsTheyAreOffered) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(kReflectance, kName);
  ASSERT_NE(p, nullptr);
  KtCollection *params = kitest::collection(p, "KSD:parameters");
  const auto *flakes = static_cast<const KtParamDef *>(kitest::element(params, 7));
  const auto *amplitude = static_cast<const KtParamDef *>(kitest::element(params, 10));
  for (KtNat32 key : {KI_PARAM_QUERY_RANGE, KI_PARAM_QUERY_HINT}) {
    SCOPED_TRACE(key);
    _data c = ki::data_none();
    ASSERT_EQ(KiParameterEnquire(flakes, key, &c), 0u);
    EXPECT_NE(c.value.ptr, nullptr);
    for (KtNat32 metal : {0u, 1u, 2u}) EXPECT_TRUE(accepts(flakes, key, ki::data_word(KI_TYPE_ENUM, metal))) << metal;
    EXPECT_FALSE(accepts(flakes, key, ki::data_word(KI_TYPE_ENUM, 3)));
  }
  _data range = ki::data_none();
  ASSERT_EQ(KiParameterEnquire(amplitude, KI_PARAM_QUERY_RANGE, &range), 0u);
  EXPECT_NE(range.value.ptr, nullptr) << "a range, with both its bounds off";
  for (KtFloat v : {-5.0f, 0.5f, 5.0f}) {
    EXPECT_TRUE(accepts(amplitude, KI_PARAM_QUERY_RANGE, ki::data_float(v))) << v;
    EXPECT_EQ(accepts(amplitude, KI_PARAM_QUERY_HINT, ki::data_float(v)), v == 0.5f) << v;
  }
}

TEST(MultilayerPaintDescriptor, AnAllocationFailureRegistersNoPrototype) {
  potest::expect_descriptors_fail_cleanly({{kss_multilayer_paint_reflectanc, kName}});
}

TEST_F(MultilayerPaint, TheLacquerOverTheBaseCoat) {
  KtShader *s = make();
  const KtColour c0{0.8f, 0.5f, 0.2f}, A = ambient(), D = g_light[0], S = g_light[1];
  const double F = fresnel();
  ASSERT_GT(F, 0);
  const KtColour base = times(plus(times(A, 0.2), times(D, 0.7)), c0);
  struct Case {
    KtFloat specular;
    KtBoolean reverse;
    KtColour highlight;
  };
  const Case cases[] = {
      {0.3f, 0, times(S, 0.3)},             // the defaults
      {0, 0, {0, 0, 0}},                     // no highlight
      {0.3f, 1, times(times(S, 0.3), c0)},  // the back of a two-sided surface tints it
  };
  for (const Case &c : cases) {
    set(s, "lacquer specular factor", c.specular);
    g->reverse = c.reverse;
    const KtColour got = shade(s, c0);
    const KtColour want = plus(plus(c.highlight, times(base, (1 - F) * 0.9)), times(kSeen, F * 0.2));
    EXPECT_NEAR(got.r, want.r, 1e-5) << c.specular << " " << c.reverse;
    EXPECT_NEAR(got.b, want.b, 1e-5) << c.specular << " " << c.reverse;
    ASSERT_EQ(g_ray_weights.size(), 1u) << "one mirror ray";
    EXPECT_NEAR(g_ray_weights[0], F, 1e-6) << "weighted F";
  }
}

TEST_F(MultilayerPaint, TotalInternalReflectionKeepsOnlyHighlightAndMirror) {
  KtShader *s = make();
  // From below the lacquer, at a grazing angle: the index is 1/1.59 and nothing passes.
  g->unitI = KtVector{0.9f, 0, 0.43588989f};
  normal = KtVector{0, 0, 1};
  KtFloat F = 0;
  KtVector R;
  KiClampNormal(&normal, &g->unitI, &g->Ng);
  if (KiFresnelSolidReflect(&F, &R, nullptr, 1.59144) != 0) GTEST_SKIP() << "no total internal reflection here";
  const KtColour got = shade(s);
  const KtColour want = plus(times(g_light[1], 0.3), times(kSeen, 0.2));
  EXPECT_NEAR(got.r, want.r, 1e-5);
  EXPECT_NEAR(got.g, want.g, 1e-5);
  EXPECT_EQ(g_ray_weights, std::vector<double>{1.0});
}

TEST_F(MultilayerPaint, TheMetallicLayerTakesItsShareOfTheTransmittedLight) {
  KtShader *s = make();
  set(s, "lacquer specular factor", 0);
  set(s, "lacquer mirror factor", 0);
  const _data flat = ki::data_int32(0);  // a flat flake layer: the normal stays
  ASSERT_EQ(KiShaderSetArg(s, "metallic detail", &flat), 0u);
  const KtColour c0{0.8f, 0.5f, 0.2f}, A = ambient();
  const double F = fresnel();
  const KtColour base = times(plus(times(A, 0.2), times(g_light[0], 0.7)), c0);
  // The metal at N: its ambient, diffuse and specular Fresnel parts, and its mirror.
  normal = KtVector{0, 0, 1};
  KiClampNormal(&normal, &g->unitI, &g->Ng);
  const KtColour n{1.44955f, 1.06063f, 0.821856f}, k{5.584f, 3.55415f, 2.42014f};
  KtColour Fm;
  KtVector Rm;
  KiFresnelReflect(&Fm, &Rm, &n, &k);
  ASSERT_GT(Rm.z, 0.1f);
  const KtColour metal = plus(plus(times(plus(times(A, 0.1), times(g_light[7], 0.1)), c0), times(g_light[4], 0.8)),
                              times(times(Fm, 0.8), kSeen));
  const double w = (1 - F) * 0.9;
  struct Case {
    KtFloat m, metal_share;
  };
  const Case cases[] = {{0, 0}, {0.25f, 0.25f}, {1, 1}, {3, 1}, {-2, 0}};
  for (const Case &c : cases) {
    KiShaderReset(s);
    data_of(s)->args[5].value.flt = c.m;  // the stored value, unchecked: the uniforms clamp it
    KsShaderDataMarkInvalid(data_of(s));
    const KtColour got = shade(s, c0);
    const KtColour want = plus(times(metal, w * c.metal_share), times(base, w * (1 - c.metal_share)));
    EXPECT_NEAR(got.r, want.r, 1e-5) << c.m;
    EXPECT_NEAR(got.b, want.b, 1e-5) << c.m;
    if (c.metal_share > 0) {
      EXPECT_NEAR(g_normal_given.z, normal.z, 1e-6) << "detail 0 leaves N";
      ASSERT_EQ(g_ray_weights.size(), 2u) << "the metal's mirror ray, then the lacquer's";
      EXPECT_FLOAT_EQ(g_ray_weights[0], 0.8f * std::max({Fm.r, Fm.g, Fm.b}));
    }
  }
  // A mirror direction within 84 degrees of the surface is skipped.
  g->unitI = KtVector{0, -0.996f, -0.0894f};
  data_of(s)->args[5].value.flt = 1;
  KsShaderDataMarkInvalid(data_of(s));
  shade(s, c0);
  normal = KtVector{0, 0, 1};
  KiClampNormal(&normal, &g->unitI, &g->Ng);
  KiFresnelReflect(&Fm, &Rm, &n, &k);
  if (Rm.z <= 0.1f) {
    EXPECT_EQ(g_ray_weights.size(), 1u) << "the lacquer's mirror ray only";
  }
}

TEST_F(MultilayerPaint, AMetallicShaderMustBeAReflectanceThatDoesNotLeadBack) {
  KtShader *paint = make();
  set(paint, "lacquer specular factor", 0);
  set(paint, "lacquer mirror factor", 0);
  set(paint, "metallic layer factor", 1);
  KtShader *matte = make("matte");
  _data v = ki::data_none();
  v.type = KI_TYPE_SHADER;
  v.value.ptr = matte;
  ASSERT_EQ(KiShaderSetArg(paint, "metallic shader", &v), 0u);
  const KtColour with_matte = shade(paint);
  kernel.capture->clear();
  // Refused: a colour shader, the paint itself, and a paint whose metallic shader is
  // this one. Each raises 1148 and the matte stays in use.
  KtShader *colour = make("plain", KI_SHADER_CLASS_COLOUR);
  KtShader *other = make();
  std::vector<KtShader *> refused = {colour, paint, other};
  for (KtShader *r : refused) {
    SCOPED_TRACE(r == colour ? "colour" : r == paint ? "itself" : "a loop");
    if (r == other) {
      _data back = ki::data_none();
      back.type = KI_TYPE_SHADER;
      back.value.ptr = paint;
      ASSERT_EQ(KiShaderSetArg(other, "metallic shader", &back), 0u);
    }
    KiShaderReset(paint);
    data_of(paint)->args[8].value.ptr = r;  // as a stored scene would hold it
    KsShaderDataMarkInvalid(data_of(paint));
    const KtColour got = shade(paint);
    EXPECT_TRUE(kernel.capture->has(1148));
    EXPECT_FLOAT_EQ(got.r, with_matte.r);
    EXPECT_FLOAT_EQ(got.g, with_matte.g);
    kernel.capture->clear();
  }
}

TEST_F(MultilayerPaint, TheScatterEntries) {
  KtShader *s = make();
  ASSERT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
  _data e = ki::data_none(), ei = ki::data_none();
  KiShaderGetEntry(s, KI_SHADER_ENTRY_SCATTER, &e);
  KiShaderGetEntry(s, KI_SHADER_ENTRY_SCATTER_INTEGRAL, &ei);
  auto scatter = reinterpret_cast<KtShaderScatterMethod>(e.value.func);
  auto integral = reinterpret_cast<KtShaderScatterIntegralMethod>(ei.value.func);
  const KtVector in = g->unitI;
  struct Case {
    KtNat32 lobe, flags_in, flags_out;
    KtStatus status;
  };
  const Case cases[] = {{1, 0xB, 0x840000, 0}, {4, 0xB, 0x860000, 0}, {1, 0x3, 0, 0}, {4, 0x2, 0, 0},
                        {0, 0xB, 0xB, 0x20000102}, {12, 0xB, 0xB, 0x20000102}};
  for (const Case &c : cases) {
    normal = KtVector{0, 0, 1};
    KtVector out{0, 0, 0};
    KtNat32 flags = c.flags_in;
    KtColour weight{-1, -1, -1};
    EXPECT_EQ(scatter(g, s->data, nullptr, c.lobe, &in, &out, &flags, &weight), c.status) << c.lobe;
    EXPECT_EQ(flags, c.flags_out) << c.lobe << " " << c.flags_in;
    if (c.flags_out & 0x20000) {
      EXPECT_GE(weight.r, 0);
      EXPECT_LE(weight.r, 1);
    }
    if (c.flags_out & 0x40000) {
      EXPECT_GT(out.z, -1e-6f) << "reflected";
    }
  }
  // The metals of "metallic flakes" weight the metal lobe by their Fresnel factors.
  std::vector<KtFloat> reds;
  for (KtInt32 flakes : {0, 1, 2}) {
    _data f = ki::data_none();
    f.type = KI_TYPE_ENUM;
    f.value.enumeration = static_cast<KtEnum>(flakes);
    ASSERT_EQ(KiShaderSetArg(s, "metallic flakes", &f), 0u);
    ASSERT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
    normal = KtVector{0, 0, 1};
    KtVector out;
    KtNat32 flags = 0xB;
    KtColour weight{0, 0, 0};
    scatter(g, s->data, nullptr, 4, &in, &out, &flags, &weight);
    reds.push_back(weight.r);
  }
  EXPECT_NE(reds[0], reds[1]);
  EXPECT_NE(reds[1], reds[2]);
  KtFloat value = 0;
  normal = KtVector{0, 0, 1};
  EXPECT_EQ(integral(g, s->data, 4, &in, &value), 0u);
  EXPECT_FLOAT_EQ(value, static_cast<KtFloat>(2 * std::numbers::pi / 12)) << "the lacquer's lobe, exponent 10";
}

TEST_F(MultilayerPaint, WithoutItsBlockThePaintLeavesTheSurfaceColour) {
  // Each allocation of a creation failing in turn, until an instance comes without
  // its block.
  KtShader *s = nullptr;
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KtShader *made_now = KiShaderCreate(kReflectance, kName);
    if (!made_now) return;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!s && !data_of(made_now)->uniforms[0].value.ptr) {
      s = made_now;
      return;
    }
    KiShaderDestroy(made_now);
  });
  ASSERT_NE(s, nullptr);
  made.push_back(s);
  const KtColour got = shade(s, KtColour{0.8f, 0.5f, 0.2f});
  EXPECT_EQ(got.r, 0.8f);
  EXPECT_EQ(got.b, 0.2f);
  _data e = ki::data_none();
  KiShaderGetEntry(s, KI_SHADER_ENTRY_SCATTER, &e);
  KtNat32 flags = 0xB;
  KtVector out;
  KtColour weight;
  EXPECT_EQ(reinterpret_cast<KtShaderScatterMethod>(e.value.func)(g, s->data, nullptr, 1, &g->unitI, &out, &flags,
                                                                  &weight),
            0u);
  EXPECT_EQ(flags, 0u);
}

}  // namespace
