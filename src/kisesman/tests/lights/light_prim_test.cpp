// Light primitives: the glyphs of point, spot and distant lights (their sizes, where
// they point, their pieces' shadow and side flags), user geometry and its refusal on
// area lights, the aimed light without a glyph, and rebuilding on light updates.

#include <cmath>

#include <utility>
#include <vector>

#include "geom/sn_geom.h"
#include "ki_geom_expand.h"
#include "ki_scene.h"
#include "kipoly.h"
#include "kiradios.h"
#include "sn_descriptor.h"
#include "light_test.h"
#include "entities/sn_tree.h"
#include "lights/sn_light_prim.h"
#include "radiosity/sn_radiosity.h"
#include "views/sn_sview_roads.h"

namespace {

using namespace lighttest;

// The glyph unit: 0.05 of the scene without a session view, at the default size factor.
constexpr double kUnit = 0.05;

class LightPrimTest : public LightTest {
 protected:
  void SetUp() override {
    KiInstallModule(KiEntryPolygons);
    ASSERT_EQ(KiSystemStart(), 0u);
    LightTest::SetUp();
  }
  static KtPrim *prim_of(_KtEntity *light) {
    KtInt32 state = 0;
    ks_sn_entity_update_state(light, kSnUpdateForce, &state);
    return static_cast<KtPrim *>(sn_get_light_data(light)->light_prim);
  }
  // The glyph's pieces in the glyph's frame and the transform placing them.
  static std::vector<KtPrim *> pieces(KtPrim *glyph) {
    std::vector<KtPrim *> out;
    _data d = ki::data_none();
    if (KiPrimitiveGetProperty(glyph, KI_PRIM_PROPERTY_PREFS, &d) != 0 || !d.value.ptr) return out;
    _pref *list = *static_cast<_pref **>(d.value.ptr);
    for (_pref *n = list->next;; n = n->next) {
      out.push_back(static_cast<KtPrim *>(n->datum));
      if (n == list) break;
    }
    return out;
  }
  // A point of a piece moved into the world by the glyph's transform.
  static KtPoint world(KtPrim *glyph, KtPrim *piece, KtPoint p) {
    if (KtTransform own = KiPrimitiveGetTransform(piece)) KiTransformPoint(&p, &p, own);
    if (KtTransform t = KiPrimitiveGetTransform(glyph)) KiTransformPoint(&p, &p, t);
    return p;
  }
  // Makes the light one of another kind (the test table lacks area and aimed lights).
  static void as_index(_KtEntity *light, KtNat16 index) {
    KtLightData *r = sn_get_light_data(light);
    ASSERT_TRUE(r && r->descriptor);
    r->descriptor->index = index;
    ks_sn_light_prim_update(static_cast<KtPrim *>(r->light_prim));
  }
  static KtBounds &bounds_of(KtPrim *p, KtBounds &b) {
    EXPECT_EQ(KiPrimitiveGetBounds(p, b), 0u);
    return b;
  }
};

TEST_F(LightPrimTest, PointGlyphIsABallAtTheLocation) {
  _KtEntity *point = light("point", "p", 1, {1, 2, 3});
  KtPrim *p = prim_of(point);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(sn_light_prim_create_prim(sn_light_prim_get_data(p)), 0u);
  KtPrim *glyph = ks_sn_light_prim_get_prim(p, 0);
  ASSERT_NE(glyph, nullptr);
  EXPECT_EQ(ks_sn_light_prim_get_prim(p, 1), nullptr);  // not the user's
  auto parts = pieces(glyph);
  ASSERT_EQ(parts.size(), 1u);
  KtBounds b;
  bounds_of(parts[0], b);
  EXPECT_NEAR(b[5], 1.5 * kUnit, 1e-6);  // radius 1.5 s about the glyph's origin
  EXPECT_NEAR(b[4], -1.5 * kUnit, 1e-6);
  KtPoint centre = world(glyph, parts[0], {0, 0, 0});
  EXPECT_NEAR(centre.x, 1, 1e-6);
  EXPECT_NEAR(centre.z, 3, 1e-6);
  for (KtPrim *q : parts) {
    EXPECT_TRUE(KiPrimitiveGetSidedness(q));
    EXPECT_EQ(KiPrimitiveGetFlags(q) & (KI_PRIM_FLAG_NO_SHADOW_CAST | KI_PRIM_FLAG_NO_SHADOW_RECEIVE),
              KI_PRIM_FLAG_NO_SHADOW_CAST | KI_PRIM_FLAG_NO_SHADOW_RECEIVE);
  }
  // The expansion is one instance; the light's variable hands out its primitive.
  _pref *out = KiPrimitiveExpand(p, nullptr, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out->datum, nullptr);
  KiPrimitiveReferenceDestroy(out, 1);
  EXPECT_EQ(get(point, 0x708003).value.ptr, p);
}

TEST_F(LightPrimTest, SpotGlyphOpensAlongTheDirection) {
  _KtEntity *spot = light("spot", "s", 1, {0, 0, 1}, {0, 2, 1});
  KtPrim *p = prim_of(spot);
  ASSERT_EQ(sn_light_prim_create_prim(sn_light_prim_get_data(p)), 0u);
  KtPrim *glyph = ks_sn_light_prim_get_prim(p, 0);
  auto parts = pieces(glyph);
  ASSERT_EQ(parts.size(), 2u);
  // The cone's rim: radius 1.5 s at 4 s cos(atan 0.375) along the direction (+y).
  const double a = std::atan(0.375), along = 4 * kUnit * std::cos(a);
  KtBounds b;
  bounds_of(parts[1], b);
  EXPECT_NEAR(b[5], along, 1e-6);
  EXPECT_NEAR(b[1], 1.5 * kUnit, 1e-6);  // 4 s tan(atan 0.375)
  KtPoint rim = world(glyph, parts[1], {0, 0, static_cast<KtFloat>(along)});
  EXPECT_NEAR(rim.x, 0, 1e-6);
  EXPECT_NEAR(rim.y, along, 1e-6);
  EXPECT_NEAR(rim.z, 1, 1e-6);
  // The ball of radius s leaves its cap out where the cone meets it.
  bounds_of(parts[0], b);
  EXPECT_NEAR(b[4], -kUnit, 1e-6);
  EXPECT_LT(b[5], kUnit * 0.99);
}

TEST_F(LightPrimTest, DistantGlyphIsAnArrowTurnedOntoTheDirection) {
  struct Case {
    KtPoint to;
    KtPoint tip;  // the arrow's tip from the location, in units of s
  } cases[] = {{{0, 0, 5}, {0, 0, 56}}, {{0, 0, -5}, {0, 0, -56}}, {{3, 0, 0}, {56, 0, 0}}};
  for (const Case &c : cases) {
    _KtEntity *distant = light("distant", "d", 1, {0, 0, 0}, c.to);
    KtPrim *p = prim_of(distant);
    ASSERT_EQ(sn_light_prim_create_prim(sn_light_prim_get_data(p)), 0u);
    KtPrim *glyph = ks_sn_light_prim_get_prim(p, 0);
    auto parts = pieces(glyph);
    ASSERT_EQ(parts.size(), 4u);
    KtBounds shaft;
    bounds_of(parts[1], shaft);
    EXPECT_NEAR(shaft[5] - shaft[4], 40 * kUnit, 1e-5);  // length 10 g
    EXPECT_NEAR(shaft[1], 4 * kUnit, 1e-5);              // radius g
    // The head's apex sits at 10 g and, turned about (1, 0, 0) through 12 g, ends at 14 g.
    KtPoint tip = world(glyph, parts[3], {0, 0, static_cast<KtFloat>(40 * kUnit)});
    EXPECT_NEAR(tip.x, c.tip.x * kUnit, 1e-5);
    EXPECT_NEAR(tip.y, c.tip.y * kUnit, 1e-5);
    EXPECT_NEAR(tip.z, c.tip.z * kUnit, 1e-5);
  }
}

// A glyph that runs out of memory on the way is no glyph and leaves none of its
// pieces behind (the sanitizers find them otherwise); the next build makes it whole.
TEST_F(LightPrimTest, AGlyphBuildThatRunsShortLeavesNothingAndTheNextOneWorks) {
  _KtEntity *distant = light("distant", "d", 1, {0, 0, 5}, {0, 0, 0});
  KtLightPrimData *r = sn_light_prim_get_data(prim_of(distant));
  ASSERT_NE(r, nullptr);
  for (ki::fault::Site site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
    const std::uint64_t runs = ki::fault::each_failure(site, [&](std::uint64_t n) {
      const KtStatus s = sn_light_prim_create_prim(r);
      if (KI_FAILED(s)) {
        EXPECT_EQ(r->geometry, nullptr) << n;
      } else {
        ks_sn_light_prim_update(static_cast<KtPrim *>(sn_get_light_data(distant)->light_prim));
      }
    });
    EXPECT_GT(runs, 0u);
  }
  ASSERT_EQ(sn_light_prim_create_prim(r), 0u);
  EXPECT_EQ(pieces(r->geometry).size(), 4u);
}

TEST_F(LightPrimTest, UserGeometryIsKeptAndRefusedOnAreaLights) {
  _KtEntity *point = light("point", "p", 1, {0, 0, 0});
  KtPrim *p = prim_of(point);
  // Null user geometry: no glyph, and updates do not rebuild one.
  _data none = ki::data_ptr(nullptr);
  ASSERT_EQ(set(point, 0x708003, none), 0u);
  EXPECT_EQ(ks_sn_light_prim_get_prim(p, 0), nullptr);
  prim_of(point);
  EXPECT_EQ(sn_light_prim_create_prim(sn_light_prim_get_data(p)), 0u);
  EXPECT_EQ(ks_sn_light_prim_get_prim(p, 0), nullptr);
  // Geometry of the user's belongs to the light primitive from then on.
  KtPrim *mine = ks_sn_geometry_create(kSnGeomBox, 0, 1, 1, 1, 0, nullptr);
  ASSERT_EQ(set(point, 0x708003, ki::data_ptr(mine)), 0u);
  EXPECT_EQ(ks_sn_light_prim_get_prim(p, 1), mine);
  EXPECT_EQ(get(point, 0x708003).value.ptr, p);
  // An area light's shader holds its geometry: user geometry is refused.
  _KtEntity *area = light("point", "a", 1, {0, 0, 0});
  KtPrim *ap = prim_of(area);
  as_index(area, 573);
  EXPECT_EQ(ks_sn_light_prim_set_prim(ap, nullptr), kSnBad);
  EXPECT_EQ(ks_sn_light_prim_get_prim(ap, 1), nullptr);
}

TEST_F(LightPrimTest, AimedLightIsValidButShowsNothingAndUpdatesDropGlyphs) {
  _KtEntity *aimed = light("spot", "a", 1, {0, 0, 0}, {0, 0, -1});
  KtPrim *ap = prim_of(aimed);
  as_index(aimed, kSnLightAimed);
  EXPECT_TRUE(ks_sn_light_prim_is_valid(ap));
  _pref *out = KiPrimitiveExpand(ap, nullptr, 0);
  EXPECT_TRUE(!out || !out->datum);
  if (out) KiPrimitiveReferenceDestroy(out, 0);

  _KtEntity *point = light("point", "p", 1, {0, 0, 0});
  KtPrim *p = prim_of(point);
  ASSERT_EQ(sn_light_prim_create_prim(sn_light_prim_get_data(p)), 0u);
  ASSERT_NE(ks_sn_light_prim_get_prim(p, 0), nullptr);
  prim_of(point);  // the update drops the glyph; the next request builds it anew
  EXPECT_EQ(ks_sn_light_prim_get_prim(p, 0), nullptr);
  EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_NO_SHADOW_CAST);
}

// What the OpenGL renderer heard, while a test holds its invalidation call-back.
std::vector<std::pair<KtPrim *, KtBitfield>> g_told;
KtStatus record_invalidation(KtPrim *prim, KtBitfield what) {
  g_told.emplace_back(prim, what);
  return 0;
}
struct HeldOpenGL {
  KtStatus (*before)(KtPrim *, KtBitfield) = sn_sview_roads()->gl.primitive_invalidate;
  HeldOpenGL() {
    g_told.clear();
    sn_sview_roads()->gl.primitive_invalidate = record_invalidation;
  }
  ~HeldOpenGL() { sn_sview_roads()->gl.primitive_invalidate = before; }
};

// An update tells the OpenGL renderer that everything of the light primitive changed;
// a validity check tells it of a new transform only while the glyph is held at its size
// on screen. Without the renderer's call-backs nobody is told.
TEST_F(LightPrimTest, TheOpenGLRendererHearsOfUpdatesAndOfViewDependentGlyphs) {
  _KtEntity *point = light("point", "p", 1, {0, 0, 0});
  KtPrim *p = prim_of(point);
  ASSERT_NE(p, nullptr);
  {
    HeldOpenGL held;
    ASSERT_EQ(ks_sn_light_prim_update(p), 0u);
    EXPECT_EQ(g_told, (std::vector<std::pair<KtPrim *, KtBitfield>>{{p, 255}}));
    g_told.clear();
    ASSERT_EQ(sn_light_prim_create_prim(sn_light_prim_get_data(p)), 0u);
    EXPECT_TRUE(ks_sn_light_prim_is_valid(p));
    EXPECT_TRUE(g_told.empty()) << "a glyph of a fixed size";
    sn_light_prim_get_data(p)->flags |= kSnLightPrimViewDependent;
    EXPECT_TRUE(ks_sn_light_prim_is_valid(p));
    EXPECT_EQ(g_told, (std::vector<std::pair<KtPrim *, KtBitfield>>{{p, 1}}));
    g_told.clear();
    ASSERT_EQ(ks_sn_light_prim_set_prim(p, nullptr), 0u);  // the user's now, and nothing
    ASSERT_EQ(ks_sn_light_prim_update(p), 0u);
    EXPECT_EQ(g_told, (std::vector<std::pair<KtPrim *, KtBitfield>>{{p, 255}})) << "user geometry too";
  }
  g_told.clear();
  sn_sview_roads()->gl.primitive_invalidate = nullptr;
  ASSERT_EQ(ks_sn_light_prim_update(p), 0u);
  EXPECT_TRUE(g_told.empty());
}

// An update hands the light primitive its radiosity criteria through the radiosity
// module: none, for glyphs and for lights without one alike, so criteria given before
// are taken away.
TEST_F(LightPrimTest, AnUpdateHandsTheRadiosityCriteriaOn) {
  KiInstallModule(KiEntryRadiosity);
  KiSystemStart();
  ASSERT_EQ(KiModuleIsInitialised(KI_MODULE_RADIOSITY, 0), 0u);
  ASSERT_EQ(ks_sn_radrc_initialise(), 0u);
  // The update binds the module's call-backs; the fast refinement it makes after that
  // needs an interface shader this kernel lacks.
  ks_sn_radrc_update();
  for (const char *kind : {"point", "spot"}) {
    SCOPED_TRACE(kind);
    KtPrim *p = prim_of(light(kind, kind, 1, {0, 0, 0}));
    ASSERT_NE(p, nullptr);
    KtRadiosityRefinement *given = KiRadiosityRefinementCreate();
    ASSERT_NE(given, nullptr);
    ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(p, given), 0u);
    ASSERT_EQ(KiPrimitiveGetRadiosityRefinement(p), given);
    KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) & ~KI_PRIM_FLAG_NO_SHADOW_CAST);
    ASSERT_EQ(ks_sn_light_prim_update(p), 0u);
    EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(p), nullptr);
    EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_NO_SHADOW_CAST) << "set through the flags";
    KiRadiosityRefinementDestroy(given);
  }
  EXPECT_EQ(ks_sn_radrc_terminate(), 0u);
}

// A light primitive answers its light as the entity it stands for.
TEST_F(LightPrimTest, ALightPrimitiveAnswersItsLight) {
  _KtEntity *lamp = light("point", "lamp");
  KtPrim *p = prim_of(lamp);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ks_sn_primitive_get_entity(p, 0), lamp);
  EXPECT_EQ(KiPrimitiveGetEntity(p, KI_ENTITY_TYPE_LIGHT), lamp);
  EXPECT_EQ(KiPrimitiveGetEntity(p, KI_ENTITY_TYPE_MATERIAL), nullptr);
}

}  // namespace
