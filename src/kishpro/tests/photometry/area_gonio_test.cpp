// The area goniometric light: its emission modes, the normalisation of a distribution
// over the emitting polygons (dropping those it sends nothing from), the polygon frame
// and the angles of a direction, the sample weights of two lights sharing one
// distribution, the irradiance of a measured Lambertian distribution against the plain
// area light, the borrowed shadow map, bad arguments and running out of memory.

#include <cmath>
#include <cstring>

#include "area_test_support.h"
#include "ki_area_gonio.h"
#include "ki_fault.hpp"
#include "ki_shadow.h"
#include "photometry_support.h"
#include "po_gonio.h"

namespace {

using namespace areatest;

constexpr double kPi = 3.14159265358979323846;
constexpr KtStatus kBad = 0x40000012u;
constexpr float kInvPi = 0.31830987f;
const KtFloat kDown[3] = {0, 0, -1};

// Distributions over (phi, theta), their data a float intensity.
KtFloat constant(void *data, KtDouble, KtDouble) { return *static_cast<float *>(data); }
// Nothing into the upper hemisphere of the aim (and a margin at the equator).
KtFloat lower_only(void *data, KtDouble, KtDouble theta) { return theta < 1.5 ? *static_cast<float *>(data) : 0; }
// Twice the intensity toward phi = 0, nothing toward phi = 180 degrees.
KtFloat toward_h0(void *data, KtDouble phi, KtDouble) {
  return static_cast<KtFloat>(*static_cast<float *>(data) * (1 + std::cos(phi)));
}

KtVector unit(float x, float y, float z) {
  const float l = std::sqrt(x * x + y * y + z * z);
  return {x / l, y / l, z / l};
}

KtLightSample toward(KtVector L) {
  KtLightSample s{};
  s.direction = L;
  return s;
}

struct AreaGonio : testing::Test, System {
  // A goniometric light shader whose render data is the test's own record (aimed
  // straight down from above, H0 along +x, H90 along +y).
  KtShader *gonio_shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "goniometric");
  KtGenericLight *gonio_light = gonio_shader ? static_cast<KtGenericLight *>(KiShaderGetData(gonio_shader)) : nullptr;
  KtGonioLight *g = KiGonioLightCreate();
  float intensity = 1;
  AreaGonio() : System(true) {
    shape(constant);
    if (gonio_light) gonio_light->render_data = g;
  }
  ~AreaGonio() override {
    if (gonio_light) gonio_light->render_data = nullptr;
    KiShaderDestroy(gonio_shader);
    KiGonioLightFree(g);
  }
  void shape(KtGonioEmissionFunc f) {
    g->emission = f;
    g->emission_data = &intensity;
  }
};

// An area light's render data whose type data is a goniometric one of its own.
struct GonioArea : Light {
  KtAreaGonioTypeData *t = nullptr;
  explicit GonioArea(void *gonio_shader) {
    initialise = KiLightAreaGonioSamplesInitialise;
    t = KiLightAreaGonioTypeDataCreate(nullptr, gonio_shader);
  }
  ~GonioArea() {
    const _data none = ki::data_ptr(nullptr);
    KiLightAreaRenderDataSetArg(rd, KI_AREA_ARG_TYPE_DATA, &none);
    KiLightAreaGonioTypeDataDestroy(t);
  }
  // The area prerender, then the type data replaced and the goniometric prerender,
  // as the area goniometric light's prerender entry does.
  KtStatus prepare_gonio(KtPrim *prim) {
    if (const KtStatus s = attach(prim)) return s;
    return KiLightAreaGonioRenderDataPrerender(light);
  }
  KtStatus attach(KtPrim *prim) {
    if (const KtStatus s = prepare(prim)) return s;
    _data old = ki::data_none();
    KiLightAreaRenderDataGetArg(rd, KI_AREA_ARG_TYPE_DATA, &old);
    KiLightAreaTypeDataDestroy(static_cast<KtAreaTypeData *>(old.value.ptr));
    const _data td = ki::data_ptr(t);
    EXPECT_EQ(KiLightAreaRenderDataSetArg(rd, KI_AREA_ARG_TYPE_DATA, &td), 0u);
    return 0;
  }
  // The roots whose polygon faces up.
  KtNat32 facing_up() const {
    KtNat32 n = 0;
    for (KtNat32 i = 0; i < rd->root_count; ++i) n += po::area::element_of(rd->roots[i])->plane[2] > 0;
    return n;
  }
  KtFloat weight(KtVector L, const KtFloat *normal = kDown) const {
    const KtLightSample s = toward(L);
    return po::ks_po_gonio_scale(rd, nullptr, &s, normal);
  }
};

// Without a distribution that can shape the emission the light is a cosine emitter.
TEST_F(AreaGonio, WithoutAUsableDistributionTheAreaEmitsAsACosineEmitter) {
  struct Case {
    const char *what;
    void (*spoil)(KtGonioLight *);
    bool shader;
  };
  const Case cases[] = {
      {"no goniometric shader", [](KtGonioLight *) {}, false},
      {"load failed", [](KtGonioLight *l) { l->load_failed = 1; }, true},
      {"isotropic fallback", [](KtGonioLight *l) { l->uniform = 1; }, true},
      {"no emission function", [](KtGonioLight *l) { l->emission = nullptr; }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    shape(constant);
    g->load_failed = g->uniform = 0;
    c.spoil(g);
    Emitter e(KI_PRIM_TYPE_POLYGON);
    ceiling_quad(e, 0, 0, 1, 1, 1);
    GonioArea a(c.shader ? gonio_shader : nullptr);
    ASSERT_EQ(a.prepare_gonio(e.p), 0u);
    EXPECT_EQ(a.rd->gonio_mode, po::area::kGonioPlain);
    for (KtVector L : {unit(0, 0, 1), unit(1, 2, 3), unit(-3, 0, 1)}) {
      const float expected = -(L.x * kDown[0] + L.y * kDown[1] + L.z * kDown[2]) * kInvPi;
      EXPECT_EQ(a.weight(L), expected);
    }
    // It lights a receiver exactly as the plain area light of the same render data.
    Light plain;
    ASSERT_EQ(plain.prepare(e.p), 0u);
    EXPECT_NEAR(a.irradiance({0.3f, 0.6f, 0}, {0, 0, 1}), plain.irradiance({0.3f, 0.6f, 0}, {0, 0, 1}), 1e-6);
  }
}

// A constant intensity I integrates to 2 pi I over a hemisphere: every sample weighs
// 1 / (2 pi) whatever its direction.
TEST_F(AreaGonio, AConstantDistributionWeighsEverySampleOneOverTwoPi) {
  intensity = 3;
  Emitter e(KI_PRIM_TYPE_POLYGON);
  ceiling_quad(e, 0, 0, 1, 1, 1);
  GonioArea a(gonio_shader);
  ASSERT_EQ(a.prepare_gonio(e.p), 0u);
  EXPECT_EQ(a.rd->gonio_mode, po::area::kGonioShaped);
  const po::GonioAxes axes = a.t->axes;
  KtFloat hemisphere = 0;
  ASSERT_EQ(po::ks_po_gonio_hemisphere(g, &axes, kDown, &hemisphere), 0u);
  // Single precision over 2592 cells.
  constexpr double kFloatSum = 1e-5;
  EXPECT_NEAR(hemisphere, 2 * kPi * 3, 2 * kPi * 3 * kFloatSum);
  EXPECT_NEAR(a.t->factor, 1 / (2 * kPi * 3), kFloatSum / (2 * kPi * 3));
  for (KtVector L : {unit(0, 0, 1), unit(1, 2, 3), unit(-3, 0, 1), unit(0, -1, 0.01f)})
    EXPECT_NEAR(a.weight(L), 1 / (2 * kPi), kFloatSum / (2 * kPi));
}

// A light whose polygons face both ways, with a distribution sending nothing upward:
// the upward polygon goes with its tree and its area, the rest is normalised alone.
TEST_F(AreaGonio, PolygonsTheDistributionSendsNothingFromAreDropped) {
  shape(lower_only);
  Emitter e(KI_PRIM_TYPE_MESH);
  ceiling_quad(e, 0, 0, 1, 1, 1);  // facing down, area 1
  const size_t b = e.v.size();
  for (auto [x, y] : {std::pair{2.0f, 0.0f}, {4.0f, 0.0f}, {4.0f, 1.0f}, {2.0f, 1.0f}}) e.vertex(x, y, 1);
  e.face({b, b + 1, b + 2, b + 3});  // facing up, area 2
  GonioArea a(gonio_shader);
  ASSERT_EQ(a.attach(e.p), 0u);
  const KtNat32 all = a.rd->root_count, up = a.facing_up();
  ASSERT_GT(up, 0u);
  ASSERT_LT(up, all);
  ASSERT_NEAR(a.rd->total_area, 3, 1e-5);
  ASSERT_EQ(KiLightAreaGonioRenderDataPrerender(a.light), 0u);
  EXPECT_EQ(a.rd->gonio_mode, po::area::kGonioShaped);
  EXPECT_EQ(a.rd->root_count, all - up);
  EXPECT_EQ(a.facing_up(), 0u) << "the downward polygon is kept";
  EXPECT_NEAR(a.rd->total_area, 1, 1e-5);
  const po::GonioAxes axes = a.t->axes;
  KtFloat hemisphere = 0;
  ASSERT_EQ(po::ks_po_gonio_hemisphere(g, &axes, kDown, &hemisphere), 0u);
  EXPECT_NEAR(a.t->factor, 1 / hemisphere, 1e-6 / hemisphere) << "normalised over the reduced area";
  EXPECT_GT(hemisphere, 0.9 * 2 * kPi);
  EXPECT_GT(a.irradiance({0.5f, 0.5f, 0}, {0, 0, 1}), 0);
}

// A distribution that reaches every polygon drops none, and so needs no memory: the
// prerender succeeds while every allocation and every list record fails.
TEST_F(AreaGonio, APrerenderThatDropsNoPolygonTakesNoMemory) {
  Emitter e(KI_PRIM_TYPE_MESH);
  ceiling_quad(e, 0, 0, 1, 1, 1);
  ceiling_quad(e, 2, 0, 3, 1, 1);
  GonioArea a(gonio_shader);
  ASSERT_EQ(a.attach(e.p), 0u);
  const KtNat32 all = a.rd->root_count;
  ki::fault::Scope records(ki::fault::Site::free_list, 1, true);
  ki::fault::Scope blocks(ki::fault::Site::allocate, 1, true);
  ASSERT_EQ(KiLightAreaGonioRenderDataPrerender(a.light), 0u);
  EXPECT_EQ(a.rd->gonio_mode, po::area::kGonioShaped);
  EXPECT_EQ(a.rd->root_count, all);
  EXPECT_GT(a.t->factor, 0.0f);
}

// Nothing to emit: no polygon faces the distribution, or it is zero everywhere.
TEST_F(AreaGonio, ALightWithNothingToEmitGivesNoContext) {
  for (bool zero : {false, true}) {
    SCOPED_TRACE(zero ? "zero emission" : "all polygons face away");
    shape(zero ? constant : lower_only);
    intensity = zero ? 0 : 1;
    Emitter e(KI_PRIM_TYPE_POLYGON);
    if (zero) {
      ceiling_quad(e, 0, 0, 1, 1, 1);
    } else {
      for (auto [x, y] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}) e.vertex(x, y, 1);
      e.face({0, 1, 2, 3});
    }
    GonioArea a(gonio_shader);
    a.t->factor = 5;
    ASSERT_EQ(a.prepare_gonio(e.p), 0u);
    EXPECT_EQ(a.t->factor, 0.0f);
    EXPECT_EQ(a.rd->gonio_mode, po::area::kGonioDark);
    KtStatus s = 1;
    EXPECT_EQ(a.samples({0.5f, 0.5f, 0}, {0, 0, 1}, nullptr, &s), nullptr);
    EXPECT_EQ(s, 0u);
  }
}

TEST(AreaGonioFrame, PolygonFrameAndAnglesOfDirections) {
  // The normal's x and y tie at 0: the auxiliary axis is Y.
  const KtFloat up[3] = {0, 0, 1};
  KtVector u{}, v{};
  po::ks_po_gonio_polygon_frame(up, &u, &v);
  EXPECT_EQ((std::array<float, 3>{u.x, u.y, u.z}), (std::array<float, 3>{-1, 0, 0}));
  EXPECT_EQ((std::array<float, 3>{v.x, v.y, v.z}), (std::array<float, 3>{0, -1, 0}));
  KtVector E{};
  po::pos_from_angles(u, v, {0, 0, 1}, 0.3, 0, &E);
  EXPECT_NEAR(E.z, -1, 1e-7) << "theta 0 emits along the normal, so the light lies against it";
  po::pos_from_angles(u, v, {0, 0, 1}, kPi / 2, kPi / 2, &E);
  EXPECT_NEAR(E.y, 1, 1e-7);

  // A record aimed down with H0 along +x, mirrored as the prerender does.
  po::GonioAxes axes{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  ASSERT_EQ(po::ks_po_extgon_mirror_orientation(&axes), &axes);
  EXPECT_EQ(axes.H0.x, -1.0f);
  EXPECT_EQ(axes.H90.y, -1.0f);
  EXPECT_EQ(po::ks_po_extgon_mirror_orientation(nullptr), nullptr);
  struct Case {
    KtVector L;  // toward the light
    double phi, theta;
  };
  const Case cases[] = {
      {{0, 0, 1}, 0, 0},                       // along V
      {{0, 0, -1}, 0, kPi},                    // opposite V
      {unit(-1, 0, 1), 0, kPi / 4},            // emitted toward +x: phi 0
      {unit(0, -1, 1), kPi / 2, kPi / 4},      // emitted toward +y: phi 90
      {unit(1, 0, 0), kPi, kPi / 2},           // emitted toward -x, horizontally
      {unit(0, 1, -1), 3 * kPi / 2, 3 * kPi / 4},
  };
  for (const Case &c : cases) {
    KtDouble phi = -1, theta = -1;
    ASSERT_EQ(po::ks_po_extgon_angles_from_direction(&axes, &c.L, &phi, &theta), 0u);
    EXPECT_NEAR(phi, c.phi, 1e-6) << c.L.x << " " << c.L.y << " " << c.L.z;
    EXPECT_NEAR(theta, c.theta, 1e-6) << c.L.x << " " << c.L.y << " " << c.L.z;
  }
  KtDouble phi = 0, theta = 0;
  const KtVector tiny{1e-7f, 0, 0}, nan{NAN, 0, 0};
  EXPECT_EQ(po::ks_po_extgon_angles_from_direction(&axes, &tiny, &phi, &theta), 0x40000002u);
  EXPECT_EQ(po::ks_po_extgon_angles_from_direction(&axes, &nan, &phi, &theta), 0x40000002u);
  EXPECT_EQ(po::ks_po_extgon_angles_from_direction(nullptr, &tiny, &phi, &theta), kBad);
}

// Two area goniometric lights built on one goniometric light each aim its
// distribution as a single one does; the shared record is never changed.
TEST_F(AreaGonio, TwoLightsOnOneDistributionBothAimIt) {
  shape(toward_h0);
  const po::GonioAxes before = po::gonio_axes(g);
  Emitter e(KI_PRIM_TYPE_POLYGON);
  ceiling_quad(e, 0, 0, 1, 1, 1);
  GonioArea first(gonio_shader), second(gonio_shader);
  ASSERT_EQ(first.prepare_gonio(e.p), 0u);
  ASSERT_EQ(second.prepare_gonio(e.p), 0u);
  const po::GonioAxes after = po::gonio_axes(g);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the shared record is kept";
  // A receiver on the +x side gets the doubled intensity, one on the -x side none.
  const KtVector from_plus_x = unit(-1, 0, 1), from_minus_x = unit(1, 0, 1);
  for (const GonioArea *a : {&first, &second}) {
    EXPECT_NEAR(a->weight(from_plus_x), 2 * a->t->factor, 1e-6);
    EXPECT_NEAR(a->weight(from_minus_x), 0, 1e-6);
  }
  // Receivers placed symmetrically about the light: almost nothing reaches the -x side.
  const double plus = second.irradiance({3, 0.5f, 0}, {0, 0, 1}), minus = second.irradiance({-2, 0.5f, 0}, {0, 0, 1});
  EXPECT_GT(plus, 0);
  EXPECT_LT(minus, 0.01 * plus);
  EXPECT_NEAR(first.irradiance({3, 0.5f, 0}, {0, 0, 1}), plus, 1e-9);
}

// A measured Lambertian distribution I0 cos(theta) on a unit square lights receivers
// below it as the plain area light of the same power does.
TEST_F(AreaGonio, AMeasuredLambertianDistributionLightsAsThePlainAreaLight) {
  std::string ies = "IESNA:LM-63-1995\n[TEST] lambertian\nTILT=NONE\n1 1000 1 19 1 1 2 0 0 0\n1 1 50\n";
  for (int i = 0; i <= 90; i += 5) ies += std::to_string(i) + " ";
  ies += "\n0\n";
  for (int i = 0; i <= 90; i += 5) ies += std::to_string(800 * std::cos(i * kPi / 180)) + " ";
  ies += "\n";
  phototest::Folder folder;
  const std::string file = folder.write("lambertian.ies", ies);
  const KtColour white{1, 1, 1};
  const KtFloat scale = 1;
  KtFloat reported = 0;
  ASSERT_EQ(KiGonioLightLoad(g, &white, nullptr, nullptr, nullptr, file.c_str(), KI_GONIO_UNITS_CANDELA, &scale,
                             nullptr, &reported),
            0u);
  ASSERT_TRUE(po::gonio_usable(g));
  Emitter e(KI_PRIM_TYPE_POLYGON);
  ceiling_quad(e, 0, 0, 1, 1, 1);
  GonioArea a(gonio_shader);
  ASSERT_EQ(a.prepare_gonio(e.p), 0u);
  ASSERT_EQ(a.rd->gonio_mode, po::area::kGonioShaped);
  Light plain;
  ASSERT_EQ(plain.prepare(e.p), 0u);
  for (KtPoint P : {KtPoint{0.5f, 0.5f, 0}, KtPoint{0.1f, 0.8f, 0.5f}, KtPoint{2, -1, 0}, KtPoint{0.5f, 3, 0.2f}}) {
    const double expected = plain.irradiance(P, {0, 0, 1});
    ASSERT_GT(expected, 0);
    EXPECT_NEAR(a.irradiance(P, {0, 0, 1}), expected, 0.01 * expected) << P.x << " " << P.y << " " << P.z;
  }
}

// The prerender ends with the status of a direction the frame cannot place, and with
// 0x20000006 when memory runs out; a light or render data missing is refused.
TEST_F(AreaGonio, PrerenderFailuresAndBadArguments) {
  Emitter e(KI_PRIM_TYPE_POLYGON);
  ceiling_quad(e, 0, 0, 1, 1, 1);
  {
    GonioArea a(gonio_shader);
    ASSERT_EQ(a.prepare(e.p), 0u);
    std::memset(po::area::element_of(a.rd->roots[0])->plane, 0, 3 * sizeof(KtFloat));
    const _data td = ki::data_ptr(a.t);
    ASSERT_EQ(KiLightAreaRenderDataSetArg(a.rd, KI_AREA_ARG_TYPE_DATA, &td), 0u);
    EXPECT_EQ(KiLightAreaGonioRenderDataPrerender(a.light), 0x40000002u) << "a polygon without a normal";
  }
  // Out of memory for the reference that collects the upward polygon, and for the
  // shortened polygon array: the prerender stops with every polygon still there.
  shape(lower_only);
  Emitter both(KI_PRIM_TYPE_MESH);
  ceiling_quad(both, 0, 0, 1, 1, 1);
  for (auto [x, y] : {std::pair{2.0f, 0.0f}, {3.0f, 0.0f}, {3.0f, 1.0f}, {2.0f, 1.0f}}) both.vertex(x, y, 1);
  both.face({4, 5, 6, 7});
  for (ki::fault::Site site : {ki::fault::Site::free_list, ki::fault::Site::allocate}) {
    SCOPED_TRACE(site == ki::fault::Site::free_list ? "reference" : "array");
    GonioArea a(gonio_shader);
    ASSERT_EQ(a.attach(both.p), 0u);
    const KtNat32 all = a.rd->root_count;
    ki::fault::Scope fail(site, 1, true);
    EXPECT_EQ(KiLightAreaGonioRenderDataPrerender(a.light), 0x20000006u);
    EXPECT_EQ(a.rd->root_count, all);
  }
  KtGenericLight *bare = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_AREA);
  EXPECT_EQ(KiLightAreaGonioRenderDataPrerender(nullptr), kBad);
  EXPECT_EQ(KiLightAreaGonioRenderDataPrerender(bare), kBad) << "no render data";
  KtLightContext *out = &bare->context;
  EXPECT_EQ(KiLightAreaGonioSamplesInitialise(&bare->context, &out, nullptr), kBad);
  EXPECT_EQ(KiLightAreaGonioGetPrimitive(nullptr), nullptr);
  EXPECT_EQ(KiLightAreaGonioGetPrimitive(bare), nullptr);
  KiLightGenericLightDestroy(bare);
  KiLightAreaGonioTypeDataDestroy(nullptr);
  GonioArea a(gonio_shader);
  ASSERT_EQ(a.prepare_gonio(e.p), 0u);
  _data prim = ki::data_none();
  KiLightAreaRenderDataGetArg(a.rd, KI_AREA_ARG_PRIMITIVE, &prim);
  EXPECT_EQ(KiLightAreaGonioGetPrimitive(a.light), prim.value.ptr);
  EXPECT_EQ(a.t->gonio, g);
}

// The area light makes a map for the area goniometric light with its own settings and
// keeps the map it has.
TEST_F(AreaGonio, TheShadowMapIsASecondMapOfTheAreaLight) {
  KtShader *area = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "area");
  ASSERT_NE(area, nullptr);
  KtGenericLight *a = KiLightAliasGetLight(area);
  KtGenericLight *l = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_AREA);
  ASSERT_TRUE(a && l);
  using ShadowMethod = KtStatus (*)(KtGenericLight *);
  ShadowMethod blank = [](KtGenericLight *light) -> KtStatus {
    auto *map = static_cast<KtShadowMap *>(KiAllocate(sizeof(KtShadowMap)));
    if (!map) return 0x20000006u;
    std::memset(static_cast<void *>(map), 0, sizeof *map);
    light->shadow_map = map;
    return 0;
  };
  KiLightSetMethod(a, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, ki::as_func(blank));
  a->shadows = 1;
  ASSERT_EQ(blank(a), 0u);
  void *own = a->shadow_map;
  ASSERT_EQ(KiLightAreaGonioCreateShadow(l, area), 0u);
  EXPECT_EQ(a->shadow_map, own) << "the area light keeps its own";
  ASSERT_NE(l->shadow_map, nullptr);
  EXPECT_NE(l->shadow_map, own);
  // Made again: the earlier one is destroyed (the leak check sees it otherwise).
  ASSERT_EQ(KiLightAreaGonioCreateShadow(l, area), 0u);
  EXPECT_EQ(a->shadow_map, own);
  // A failure keeps both maps as they were.
  void *second = l->shadow_map;
  ShadowMethod failing = [](KtGenericLight *) -> KtStatus { return 0x20000006u; };
  KiLightSetMethod(a, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, ki::as_func(failing));
  EXPECT_TRUE(KI_FAILED(KiLightAreaGonioCreateShadow(l, area)));
  EXPECT_EQ(l->shadow_map, second);
  EXPECT_EQ(a->shadow_map, own);
  EXPECT_EQ(KiLightAreaGonioDestroyShadow(l, area), 0u);
  EXPECT_EQ(l->shadow_map, nullptr);
  EXPECT_EQ(KiLightAreaGonioDestroyShadow(l, area), 0u) << "none left";
  EXPECT_EQ(KiLightAreaGonioCreateShadow(nullptr, area), kBad);
  EXPECT_EQ(KiLightAreaGonioCreateShadow(l, nullptr), kBad);
  EXPECT_EQ(KiLightAreaGonioDestroyShadow(nullptr, area), kBad);
  EXPECT_EQ(KiLightAreaGonioDestroyShadow(l, nullptr), kBad);
  KiLightGenericLightDestroy(l);
  a->shadow_map = nullptr;
  KiLightShadowMapDestroy(static_cast<KtShadowMap *>(own));
  KiShaderDestroy(area);
}

}  // namespace
