// Shade contexts: values computed by group on first read, cleared contexts, alpha of
// their own or of the globals, polygons of a primitive's vertices with their pixel
// offsets, the accessors of the thread's globals, and samples placed in polygons.

#include <algorithm>

#include "aa_test.h"

namespace {

using namespace aatest;
using shadetest::ShadingTest;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

std::vector<KtPoint> ring_of(KtNat32 n) {
  std::vector<KtPoint> out;
  for (KtNat32 i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    out.push_back(KtPoint{static_cast<KtFloat>(std::cos(a)), static_cast<KtFloat>(std::sin(a)), 0});
  }
  return out;
}

TEST_F(FootprintTest, ValuesComeFromTheVertexOnFirstReadAndAreZeroAfterAClear) {
  start();
  KtPrim *prim = polygon({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}}, {0.25f, 0.5f, 1, 0.5f, 1, 1});
  KtPolygon *poly = first_polygon(prim);
  const std::vector<KtVert *> v = loop(prim, poly);
  g()->prim = prim;
  ks_si_initialise_offsets(prim, g());
  g()->ds = 0.125f;
  g()->alpha = 0.3f;
  KtShadeContext *sc = KiShadeContextCreate();
  ASSERT_NE(sc, nullptr);
  ASSERT_EQ(KiShadeContextSetPrim(sc, prim), 0u);
  ASSERT_EQ(KiShadeContextSetVert(sc, v[1]), 0u);
  EXPECT_EQ(KiShadeContextGetVert(sc), v[1]);
  EXPECT_EQ(KiShadeContextGetPrim(sc), prim);
  KtVector n{};
  KtPoint pw{};
  KtFloat f = 0;
  ASSERT_EQ(KiShadeContextGetN(sc, &n), 0u);
  EXPECT_EQ(n, (KtVector{0, 0, 1})) << "the vertex normal";
  ASSERT_EQ(KiShadeContextGetPw(sc, &pw), 0u);
  EXPECT_EQ(pw, (KtPoint{2, 0, 0}));
  ASSERT_EQ(KiShadeContextGetS(sc, &f), 0u);
  EXPECT_EQ(f, 1.0f);
  ASSERT_EQ(KiShadeContextGetDs(sc, &f), 0u);
  EXPECT_EQ(f, 0.125f) << "the globals' ds with texture coordinates";
  // A value set after its group was computed is kept; P or Pw make s and t stale.
  ASSERT_EQ(KiShadeContextSetS(sc, 0.75f), 0u);
  ASSERT_EQ(KiShadeContextGetS(sc, &f), 0u);
  EXPECT_EQ(f, 0.75f);
  const KtPoint moved{2, 2, 0};
  ASSERT_EQ(KiShadeContextSetPw(sc, &moved), 0u);
  ASSERT_EQ(KiShadeContextGetS(sc, &f), 0u);
  EXPECT_EQ(f, 1.0f) << "computed again from the vertex";
  // Alpha: the globals' until the context has its own.
  ASSERT_EQ(KiShadeContextGetAlpha(sc, &f), 0u);
  EXPECT_EQ(f, 0.3f);
  ASSERT_EQ(KiShadeContextSetAlpha(sc, 0.9f), 0u);
  ASSERT_EQ(KiShadeContextGetAlpha(sc, &f), 0u);
  EXPECT_EQ(f, 0.9f);
  // Cleared: every value zero and nothing computed any more.
  ASSERT_EQ(KiShadeContextClear(sc), 0u);
  ASSERT_EQ(KiShadeContextGetN(sc, &n), 0u);
  EXPECT_EQ(n, (KtVector{0, 0, 0}));
  ASSERT_EQ(KiShadeContextGetAlpha(sc, &f), 0u);
  EXPECT_EQ(f, 0.0f);
  ASSERT_EQ(KiShadeContextGetS(sc, &f), 0u);
  EXPECT_EQ(f, 0.0f);
  // Without texture coordinates s and t follow P and ds is 1.
  KtPrim *plain = polygon({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}});
  ks_si_initialise_offsets(plain, g());
  KtShadeContext *other = KiShadeContextCreate();
  KiShadeContextSetPrim(other, plain);
  KiShadeContextSetVert(other, loop(plain, first_polygon(plain))[2]);
  ASSERT_EQ(KiShadeContextGetDs(other, &f), 0u);
  EXPECT_EQ(f, 1.0f);
  ASSERT_EQ(KiShadeContextGetT(other, &f), 0u);
  EXPECT_EQ(f, -2.0f);
  EXPECT_EQ(KiShadeContextGetN(nullptr, &n), kBad);
  KiShadeContextDestroy(other);
  KiShadeContextDestroy(sc);
  KiPrimitiveDestroy(plain);
  KiPrimitiveDestroy(prim);
}

// The incident direction of a shade context: from the eye for an image sample, from the
// start of the unfolded path behind a secondary hit, and along the view's own direction
// when every ray of the view is parallel.
TEST_F(FootprintTest, TheIncidentDirectionRunsFromTheOriginOfTheRayBeingShaded) {
  start();
  SiContext *c = shadetest::context();
  KtShaderGlobals *x = g();
  x->Pw = &x->Pw_storage;
  x->Pw_storage = KtPoint{0, 0, 0};
  x->E = KtPoint{0, 0, 10};
  x->unitI = KtVector{0, 0, -1};
  x->I = KtVector{0, 0, -7};
  x->modI = 2;             // the last segment
  x->ray_path_length = 5;  // the whole path from the eye
  struct Case {
    const char *what;
    KtBoolean per_pixel;
    KtInt32 sample_type;
    KtVector unitI;
    KtFloat modI;
  };
  const Case cases[] = {
      {"an image sample", 1, KI_SAMPLE_PIXEL, {3 / std::sqrt(109.0f), 0, -10 / std::sqrt(109.0f)}, std::sqrt(109.0f)},
      {"a reflected hit", 1, 1, {3 / std::sqrt(34.0f), 0, -5 / std::sqrt(34.0f)}, std::sqrt(34.0f)},
      {"a parallel view", 0, 1, {0, 0, -1}, 7},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    c->per_pixel_direction = k.per_pixel;
    x->sample_type = k.sample_type;
    KtShadeContext *sc = KiShadeContextCreate();
    ASSERT_NE(sc, nullptr);
    const KtPoint pw{3, 0, 0};
    ASSERT_EQ(KiShadeContextSetPw(sc, &pw), 0u);
    KtVector unit{};
    KtFloat mod = 0;
    ASSERT_EQ(KiShadeContextGetUnitI(sc, &unit), 0u);
    ASSERT_EQ(KiShadeContextGetModI(sc, &mod), 0u);
    EXPECT_NEAR(unit.x, k.unitI.x, 1e-6);
    EXPECT_NEAR(unit.z, k.unitI.z, 1e-6);
    EXPECT_NEAR(mod, k.modI, 1e-5);
    KiShadeContextDestroy(sc);
  }
  x->sample_type = KI_SAMPLE_PIXEL;
}

TEST_F(FootprintTest, PolygonsHoldAContextPerVertexWithItsPixelOffset) {
  start();
  // Screen positions (x, y, z, w) of the three vertices; w = 2 halves x and y.
  KtPrim *prim = polygon({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}}, {}, true,
                         {0.5f, 0.25f, 0, 1, 0.5f, 0.25f, 0, 2, 0.8f, 0.4f, 0, 0});
  g()->xp = 10;
  g()->yp = 20;
  g()->prim = prim;
  ks_si_initialise_offsets(prim, g());
  KtSCref *ring = KiShadeContextPolygonCreate(prim, first_polygon(prim));
  ASSERT_NE(ring, nullptr);
  struct Offset {
    KtFloat xo, yo;
  } want[] = {{50 - 10, 25 - 20}, {25 - 10, 12.5f - 20}, {80 - 10, 40 - 20}};
  KtSCref *at = ring;
  for (const Offset &o : want) {
    KtFloat xo = 0, yo = 0;
    KtVector ng{};
    KiShadeContextGetXo(at->context, &xo);
    KiShadeContextGetYo(at->context, &yo);
    KiShadeContextGetNg(at->context, &ng);
    EXPECT_FLOAT_EQ(xo, o.xo);
    EXPECT_FLOAT_EQ(yo, o.yo);
    EXPECT_NEAR(ng.z, 1.0f, 1e-6) << "the polygon's normal";
    at = at->next;
  }
  EXPECT_EQ(at, ring);
  EXPECT_EQ(KiShadeContextPolygonDestroy(ring), 0u);
  // Twenty vertices make a polygon, twenty-one none.
  for (KtNat32 n : {20u, 21u}) {
    KtPrim *big = polygon(ring_of(n));
    KtSCref *r = KiShadeContextPolygonCreate(big, first_polygon(big));
    EXPECT_EQ(r != nullptr, n == 20) << n;
    KiShadeContextPolygonDestroy(r);
    KiPrimitiveDestroy(big);
  }
  EXPECT_EQ(KiShadeContextPolygonCreate(prim, nullptr), nullptr);
  KiPrimitiveDestroy(prim);
}

TEST_F(FootprintTest, SamplesArePlacedInPolygonsByOffsetWorldPositionOrTexture) {
  start();
  KtPrim *prim = polygon({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {0, 0, 1, 0, 1, 1, 0, 1});
  g()->prim = prim;
  g()->Ng = KtVector{0, 0, 1};
  ks_si_initialise_offsets(prim, g());
  KtSCref *ring = KiShadeContextPolygonCreate(prim, first_polygon(prim));
  ASSERT_NE(ring, nullptr);
  // Pixel offsets of a unit square of pixels.
  const KtFloat offsets[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  KtSCref *at = ring;
  for (const auto &o : offsets) {
    KiShadeContextSetXo(at->context, o[0]);
    KiShadeContextSetYo(at->context, o[1]);
    at = at->next;
  }
  // The sample's own vertex, which the placing interpolates into.
  const KtNat32 size = KiContentsGetEntitySize(prim->contents, KI_CONTENTS_VERTEX);
  std::vector<char> block(size, 0);
  KtShadeContext *sample = KiShadeContextCreate();
  KiShadeContextSetPrim(sample, prim);
  KiShadeContextSetVert(sample, block.data());
  const KtInt32 world = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_WORLD);
  auto position = [&] { return *reinterpret_cast<const KtPoint *>(block.data() + world); };
  struct Case {
    KtBoolean (*test)(KtShadeContext *, KtSCref *);
    KtFloat xo, yo;
    bool inside;
    KtPoint at;
  } cases[] = {
      {KiShadeContextPointInOffsetPolygon, 0.25f, 0.5f, true, {1, 2, 0}},
      {KiShadeContextPointInOffsetPolygon, 1.5f, 0.5f, false, {}},
      {KiShadeContextPointInWorldPolygon, 0.75f, 0.25f, true, {3, 1, 0}},
      {KiShadeContextPointInTexturePolygon, 0.5f, 0.75f, true, {2, 3, 0}},
  };
  for (const Case &k : cases) {
    std::fill(block.begin(), block.end(), 0);
    KiShadeContextSetXo(sample, k.xo);
    KiShadeContextSetYo(sample, k.yo);
    EXPECT_EQ(k.test(sample, ring), k.inside ? 1 : 0) << k.xo << ", " << k.yo;
    const KtPoint p = position();
    if (k.inside) {
      EXPECT_NEAR(p.x, k.at.x, 1e-5) << k.xo << ", " << k.yo;
      EXPECT_NEAR(p.y, k.at.y, 1e-5) << k.xo << ", " << k.yo;
    } else {
      EXPECT_EQ(p, (KtPoint{0, 0, 0})) << "outside the vertex is left alone";
    }
  }
  KiShadeContextDestroy(sample);
  KiShadeContextPolygonDestroy(ring);
  KiPrimitiveDestroy(prim);
}

// The inner queries the public ones are built on: the slots are the ring's contexts or
// their vertices, and the weights place the point among them.
TEST_F(FootprintTest, TheRingQueriesGiveTheSlotsAndWeightsThatPlaceThePoint) {
  start();
  KtPrim *prim = polygon({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {0, 0, 1, 0, 1, 1, 0, 1});
  g()->prim = prim;
  g()->Ng = KtVector{0, 0, 1};
  ks_si_initialise_offsets(prim, g());
  KtSCref *ring = KiShadeContextPolygonCreate(prim, first_polygon(prim));
  ASSERT_NE(ring, nullptr);
  const KtFloat offsets[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<KtShadeContext *> contexts;
  KtSCref *at = ring;
  for (const auto &o : offsets) {
    KiShadeContextSetXo(at->context, o[0]);
    KiShadeContextSetYo(at->context, o[1]);
    contexts.push_back(at->context);
    at = at->next;
  }
  auto is_ring_context = [&](KtShadeContext *sc) {
    return std::find(contexts.begin(), contexts.end(), sc) != contexts.end();
  };
  KtShadeContext *sample = KiShadeContextCreate();
  KiShadeContextSetXo(sample, 0.25f);
  KiShadeContextSetYo(sample, 0.5f);
  KtFloat w[4];
  KtShadeContext *slots[4];
  ASSERT_EQ(ks_si_visible_sample(sample, ring, w, slots), 1);
  KtDouble xo = 0, yo = 0, sum = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(is_ring_context(slots[i])) << i;
    xo += w[i] * slots[i]->xo;
    yo += w[i] * slots[i]->yo;
    sum += w[i];
  }
  EXPECT_NEAR(sum, 1.0, 1e-6);
  EXPECT_NEAR(xo, 0.25, 1e-6);
  EXPECT_NEAR(yo, 0.5, 1e-6);
  KiShadeContextSetXo(sample, 1.5f);
  EXPECT_EQ(ks_si_visible_sample(sample, ring, w, slots), 0);
  EXPECT_EQ(ks_si_visible_sample(nullptr, ring, w, slots), 0);
  EXPECT_EQ(slots[0], nullptr) << "no sample, no slots";

  // World and texture readers: the vertices are the ring contexts' own.
  const KtInt32 world = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_WORLD);
  struct Case {
    SiPointReader read;
    const KtVector *normal;
    KtPoint point;
    bool inside;
    KtPoint world;  // where the weights place the point in the world
  };
  const KtVector up{0, 0, 1};
  const Case cases[] = {
      {get_world_point, &up, {1, 2, 0}, true, {1, 2, 0}},
      {get_world_point, &up, {5, 2, 0}, false, {}},
      {get_texture_point, nullptr, {0.75f, 0.25f, 0}, true, {3, 1, 0}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.point.x << ", " << k.point.y);
    KtVert *v[4];
    ASSERT_EQ(ks_si_point_in_shade_poly(&k.point, ring, k.normal, k.read, w, v), k.inside ? 1 : 0);
    if (!k.inside) continue;
    KtPoint placed{0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      ASSERT_NE(v[i], nullptr);
      bool own = false;
      for (KtShadeContext *sc : contexts) own = own || sc->vert == v[i];
      EXPECT_TRUE(own) << i;
      const KtPoint &p = *reinterpret_cast<const KtPoint *>(reinterpret_cast<const char *>(v[i]) + world);
      placed.x += w[i] * p.x;
      placed.y += w[i] * p.y;
    }
    EXPECT_NEAR(placed.x, k.world.x, 1e-5);
    EXPECT_NEAR(placed.y, k.world.y, 1e-5);
  }
  KiShadeContextDestroy(sample);
  KiShadeContextPolygonDestroy(ring);
  KiPrimitiveDestroy(prim);
}

// A world polygon whose normal leans as much to x as to z is dominated by z, as every
// projection of a normal takes it: the sample's Xo and Yo run along x and y.
TEST_F(FootprintTest, AWorldPolygonLeaningEquallyToTwoAxesIsMappedAlongTheThird) {
  start();
  KtPrim *prim = polygon({{0, 0, 0}, {4, 0, -4}, {4, 4, -4}, {0, 4, 0}}, {0, 0, 1, 0, 1, 1, 0, 1});
  KtSCref *ring = KiShadeContextPolygonCreate(prim, first_polygon(prim));
  ASSERT_NE(ring, nullptr);
  KtVector ng{};
  KiShadeContextGetNg(ring->context, &ng);
  ASSERT_EQ(ng.x, ng.z) << "a tie of x and z";
  g()->prim = prim;
  g()->Ng = ng;
  ks_si_initialise_offsets(prim, g());
  const KtNat32 size = KiContentsGetEntitySize(prim->contents, KI_CONTENTS_VERTEX);
  std::vector<char> block(size, 0);
  KtShadeContext *sample = KiShadeContextCreate();
  KiShadeContextSetPrim(sample, prim);
  KiShadeContextSetVert(sample, block.data());
  KiShadeContextSetXo(sample, 0.75f);
  KiShadeContextSetYo(sample, 0.25f);
  EXPECT_EQ(KiShadeContextPointInWorldPolygon(sample, ring), 1);
  const KtPoint p = *reinterpret_cast<const KtPoint *>(block.data() +
                                                       KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_WORLD));
  EXPECT_NEAR(p.x, 3, 1e-5);
  EXPECT_NEAR(p.y, 1, 1e-5);
  EXPECT_NEAR(p.z, -3, 1e-5) << "on the polygon's plane";
  KiShadeContextDestroy(sample);
  KiShadeContextPolygonDestroy(ring);
  KiPrimitiveDestroy(prim);
}

TEST_F(ShadingTest, TheGlobalsAccessorsReadAndWriteTheThreadsRecord) {
  KtShaderGlobals *g = shadetest::context()->globals;
  KtShadeContext *sc = KiShadeContextCreate();
  const KtColour red{1, 0, 0};
  ASSERT_EQ(KiShadeContextSetTo(sc, &red), 0u);
  EXPECT_EQ(g->To, red);
  KtColour out{};
  ASSERT_EQ(KiShadeContextGetTo(nullptr, &out), 0u) << "the context is not used";
  EXPECT_EQ(out, red);
  ASSERT_EQ(KiShadeContextSetXi(sc, 0.375f), 0u);
  EXPECT_EQ(KiShadeContextGetXi(sc), 0.375f);
  EXPECT_EQ(g->xi, 0.375f);
  int marker = 0;
  ASSERT_EQ(KiShadeContextSetBi(sc, &marker), 0u);
  EXPECT_EQ(KiShadeContextGetBi(sc), &marker);
  ASSERT_EQ(KiShadeContextSetKGauss(sc, 0.5f), 0u);
  KtFloat f = 0;
  ASSERT_EQ(KiShadeContextGetKGauss(sc, &f), 0u);
  EXPECT_EQ(f, 0.5f);
  // Ci is written to the record's own colour; the module's shared black stays black.
  SiContext *c = shadetest::context();
  g->Ci = &c->black;
  g->Ti = &c->black;
  ASSERT_EQ(KiShadeContextSetCi(sc, &red), 0u);
  EXPECT_EQ(g->Ci, &g->Ci_storage);
  ASSERT_EQ(KiShadeContextGetCi(sc, &out), 0u);
  EXPECT_EQ(out, red);
  ASSERT_EQ(KiShadeContextSetTi(sc, &red), 0u);
  EXPECT_EQ(c->black, (KtColour{0, 0, 0}));
  KiShadeContextDestroy(sc);
}

}  // namespace
