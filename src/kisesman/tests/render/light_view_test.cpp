// A session view looking through a light and a light set from a session view: where
// the view stands, what it looks at, its angle and fit flags for point, spot and
// distant lights, the light placed back from the view, the refusals, and the
// arguments the actions write into the journal.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "ki_fault.hpp"
#include "ki_kernel.h"
#include "ki_sesman.h"
#include "scene_view_test.h"
#include "entities/sn_tree.h"

namespace {

using namespace rendertest;

constexpr KtNat32 kLookThrough = 0x700001u, kSetFromView = 0x700002u;
constexpr KtNat32 kFitBits = 0xCu;
constexpr KtNat32 kSetGeometry = 0xB08003u, kOwnGeometry = 0x4u;

class LightViewTest : public SceneViewTest {
 protected:
  void SetUp() override {
    SceneViewTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(ks_sn_vwcfg_initialise(), 0u);  // the session view keeps its camera in a child
    // What the placing view shows, its own geometry: a box around (2, 4, 6). Its bounds
    // are made from the geometry whenever they are read outside an update.
    const float lo[3] = {0, 2, 4}, hi[3] = {4, 6, 8};
    add_box(lo, hi, nullptr, box);
    _pref *list = nullptr;
    for (KtPrim *p : box) list = list ? KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p))
                                      : KiPrimitiveReferenceCreate(p);
    ASSERT_EQ(KiEntityAction(recorded.entity, kSetGeometry, KtEntityWord{kOwnGeometry}, KtEntityWord{0},
                             reinterpret_cast<KtEntityWord>(list)),
              0u);
  }
  void TearDown() override {
    SceneViewTest::TearDown();
    ks_sn_vwcfg_terminate();
    for (KtPrim *p : box) KiPrimitiveDestroy(p);
  }
  std::vector<KtPrim *> box;
  void release() override {
    for (_KtEntity *l : lights) KiEntityDestroy(l);
  }
  _KtEntity *light(const char *kind, KtPoint at, KtPoint to = {0, 0, 0}, float cone = 0) {
    _KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, kind);
    EXPECT_NE(s, nullptr) << kind;
    if (!s) return nullptr;
    for (auto [name, p] : {std::pair{"location", at}, std::pair{"to", to}}) {
      KtBoolean has = 0;
      if (KsShaderHasArg(s, name, &has) == 0 && has) set_point(s, name, p);
    }
    if (cone > 0) {
      _data c = ki::data_float(cone);
      EXPECT_EQ(KiShaderSetArg(s, "cone angle", &c), 0u);
    }
    _KtEntity *e = ks_sn_light_create(kind, s);
    EXPECT_NE(e, nullptr);
    if (e) lights.push_back(e);
    return e;
  }
  static void set_point(_KtShader *s, const char *name, KtPoint p) {
    _data v = ki::data_none();
    v.type = KI_TYPE_POINT;
    v.value.point = p;
    EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name;
  }
  static KtPoint point(_KtEntity *light, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(shader(light), name, &v), 0u) << name;
    return v.value.point;
  }
  static _KtShader *shader(_KtEntity *light) {
    return static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(sn_get_light_data(light)->descriptor));
  }
  KtStatus look(_KtEntity *light, KtNat32 flags = 0) {
    return KiEntityAction(light, kLookThrough | flags, recorded.entity, recorded.entity, KtNat32{0});
  }
  // The pinhole of the view configuration the session view now has.
  struct Pinhole {
    KtPoint from{}, to{};
    KtVector up{};
    KtEnum projection = 0;
    KtDouble dimension = 0;
  };
  Pinhole seen() const {
    Pinhole p;
    _data v = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_variable(recorded.entity, 0xB0800Du, &v), 0u);
    EXPECT_EQ(KiViewGetPinhole(static_cast<KtView>(v.value.ptr), &p.from, &p.to, &p.up, &p.projection, &p.dimension),
              0u);
    return p;
  }
  KtNat32 fit_bits() const { return recorded.data->view_flags & kFitBits; }
  std::vector<_KtEntity *> lights;
};

void expect_point(KtPoint p, float x, float y, float z, const char *what) {
  EXPECT_FLOAT_EQ(p.x, x) << what;
  EXPECT_FLOAT_EQ(p.y, y) << what;
  EXPECT_FLOAT_EQ(p.z, z) << what;
}

TEST_F(LightViewTest, APointLightLooksAtTheMiddleOfTheViewAtSixtyDegreesAndFitsTheView) {
  _KtEntity *lamp = light("point", {10, 20, 30});
  ASSERT_NE(lamp, nullptr);
  recorded.data->view_flags &= ~kFitBits;
  ASSERT_EQ(look(lamp), 0u);
  const Pinhole p = seen();
  expect_point(p.from, 10, 20, 30, "eye");
  expect_point(p.to, 2, 4, 6, "aim: the middle of the bounds");
  EXPECT_EQ(p.projection, KtEnum{KI_VIEW_PROJECTION_PERSPECTIVE});
  EXPECT_DOUBLE_EQ(p.dimension, 60.0);
  EXPECT_EQ(fit_bits(), kFitBits);
}

TEST_F(LightViewTest, ASpotLightLooksAlongItsConeAndADistantLightOntoTheMiddleInParallel) {
  _KtEntity *spot = light("spot", {1, 2, 3}, {1, 2, -7}, 40);
  _KtEntity *sun = light("distant", {0, 0, 10}, {0, 0, 0});
  ASSERT_TRUE(spot && sun);
  recorded.data->view_flags |= kFitBits;
  ASSERT_EQ(look(spot), 0u);
  Pinhole p = seen();
  expect_point(p.from, 1, 2, 3, "spot eye");
  expect_point(p.to, 1, 2, -7, "spot aim");
  EXPECT_EQ(p.projection, KtEnum{KI_VIEW_PROJECTION_PERSPECTIVE});
  EXPECT_NEAR(p.dimension, 40.0, 1e-5);
  EXPECT_EQ(fit_bits(), 0u) << "the cone's own angle";

  ASSERT_EQ(look(sun), 0u);
  p = seen();
  // The sun's direction carried over to stand above the middle of the bounds.
  expect_point(p.from, 2, 4, 16, "sun eye");
  expect_point(p.to, 2, 4, 6, "sun aim");
  EXPECT_EQ(p.projection, KtEnum{KI_VIEW_PROJECTION_ORTHOGRAPHIC});
  EXPECT_EQ(fit_bits(), kFitBits);
}

// A look whose configuration the session view cannot take (no record for its entity)
// fails, and one answered as done gave the view that light's camera: none is lost.
TEST_F(LightViewTest, ALookTheSessionViewCannotTakeFails) {
  _KtEntity *lamps[2] = {light("point", {10, 20, 30}), light("point", {-5, 1, 2})};
  ASSERT_TRUE(lamps[0] && lamps[1]);
  std::uint64_t failed = 0;
  const auto runs = ki::fault::each_failure(ki::fault::Site::free_list, [&](std::uint64_t n) {
    const int k = static_cast<int>(n % 2);
    const KtStatus s = look(lamps[k]);
    if (KI_FAILED(s)) {
      EXPECT_GT(ki::fault::injected(ki::fault::Site::free_list), 0u) << n;
      ++failed;
      return;
    }
    EXPECT_EQ(s, 0u) << n;
    expect_point(seen().from, k ? -5 : 10, k ? 1 : 20, k ? 2 : 30, "the camera of the light looked through");
  });
  EXPECT_GT(runs, 0u);
  EXPECT_GT(failed, 0u);
}

TEST_F(LightViewTest, TheLightTakesThePlaceAimAndAngleOfAView) {
  _KtEntity *spot = light("spot", {0, 0, 5}, {0, 0, 0}, 30);
  _KtEntity *lamp = light("point", {0, 0, 0});
  _KtEntity *sun = light("distant", {0, 0, 1}, {0, 0, 0});
  ASSERT_TRUE(spot && lamp && sun);
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  const KtPoint from{3, 4, 5}, to{-1, -2, -3};
  const KtVector up{0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 25.0), 0u);
  _data v = ki::data_ptr(view);
  ASSERT_EQ(KiEntitySetVariable(recorded.entity, 0xB0800Du, &v), 0u);
  for (_KtEntity *l : {spot, lamp, sun})
    ASSERT_EQ(KiEntityAction(l, kSetFromView, recorded.entity, recorded.entity), 0u) << sn_type_of(l);
  expect_point(point(spot, "location"), 3, 4, 5, "spot location");
  expect_point(point(spot, "to"), -1, -2, -3, "spot target");
  _data cone = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(shader(spot), "cone angle", &cone), 0u);
  EXPECT_NEAR(cone.value.flt, 25.0f, 1e-5);
  expect_point(point(lamp, "location"), 3, 4, 5, "point location");
  expect_point(point(sun, "location"), 3, 4, 5, "sun location");
  expect_point(point(sun, "to"), -1, -2, -3, "sun target");
}

TEST_F(LightViewTest, QueriesAnswerAndOtherKindsAndReadersAreRefused) {
  _KtEntity *lamp = light("point", {1, 1, 1});
  _KtEntity *glow = light("ambient", {1, 1, 1});
  ASSERT_TRUE(lamp && glow);
  KtLightData *r = sn_get_light_data(lamp);
  ASSERT_NE(r, nullptr);
  auto action = [&](_KtEntity *l, KtNat32 id) {
    KtEntityWord args[3] = {reinterpret_cast<KtEntityWord>(recorded.entity),
                            reinterpret_cast<KtEntityWord>(recorded.entity), 0};
    return sn_slot<KtEntityActionFunc>(sn_class_of(l), KI_ENTITY_CB_ACTION)(l, l->item->data, id, args);
  };
  const struct {
    _KtEntity *light;
    KtNat32 id;
    KtStatus answer;
  } cases[] = {
      {lamp, kLookThrough | KI_ENTITY_VAR_QUERY, 0},
      {lamp, kSetFromView | KI_ENTITY_VAR_QUERY, 0},
      {lamp, kSetFromView | KI_ENTITY_VAR_OWNER_ACCESS, 2},
      {glow, kLookThrough, kSnBad},
      {glow, kSetFromView, kSnBad},
  };
  _data before = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(recorded.entity, 0xB0800Du, &before), kSnBad) << "no configuration yet";
  for (const auto &c : cases) EXPECT_EQ(action(c.light, c.id), c.answer) << std::hex << c.id;
  // A view to look through that is no session view cannot take the camera.
  EXPECT_EQ(KiEntityAction(lamp, kLookThrough, recorded.entity, glow, KtNat32{0}), kSnBad);
  _data after = ki::data_none();
  EXPECT_EQ(ks_sn_entity_get_variable(recorded.entity, 0xB0800Du, &after), kSnBad) << "the view is left alone";
  // Other actions are those of every shader-carrying entity: a capability query.
  KtBoolean has = 1;
  EXPECT_EQ(KiEntityAction(lamp, 0x0012u, KtNat32{0x7FFF}, &has), 0u);
  EXPECT_EQ(has, 0);
}

// Read outside a session view's reading, a spot light's cone controls are seen from
// the current view.
TEST_F(LightViewTest, ConeControlsOutsideASessionViewAreSeenFromTheCurrentView) {
  _KtEntity *spot = light("spot", {0, 0, 0}, {0, 0, -10}, 60);
  ASSERT_NE(spot, nullptr);
  ASSERT_EQ(ks_sn_light_view_current(), nullptr);
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  const KtPoint from{10, 0, -5}, to{0, 0, -10};
  const KtVector up{0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
  ASSERT_EQ(KiViewEvaluate(view), 0u);
  KtView before = KiViewGet();
  ASSERT_EQ(KiViewSet(view), 0u);
  _data p = ki::data_none();
  const KtStatus s = ks_sn_entity_get_variable(spot, 0x8082u, &p);
  KiViewSet(before);
  KiViewDestroy(view);
  ASSERT_EQ(s, 0u);
  // Straight across the view from the target: the rim at the target's distance.
  const double rho = 10 * std::tan(30 / 57.29577951308232);
  EXPECT_NEAR(p.value.dpoint.z, -10, 1e-4);
  EXPECT_NEAR(std::fabs(p.value.dpoint.y), rho, 1e-4);
  EXPECT_NEAR(p.value.dpoint.x, 0, 1e-4);
}

// The look-through's arguments reach the journal when the caller asks for them.
TEST_F(LightViewTest, JournalledActionsWriteTheirArguments) {
  _KtEntity *lamp = light("point", {1, 1, 1});
  ASSERT_NE(lamp, nullptr);
  auto act = sn_slot<KtEntityActionFunc>(sn_class_of(lamp), KI_ENTITY_CB_ACTION);
  KtEntityWord args[3] = {reinterpret_cast<KtEntityWord>(recorded.entity),
                          reinterpret_cast<KtEntityWord>(recorded.entity), 0x5A};
  std::string journal;
  {
    sntest::JournalCapture capture;
    // The update flags go on to the view's update, whose answer is not what is checked.
    journal = capture.record("KiEntityAction",
                     [&] { act(lamp, lamp->item->data, kLookThrough | KI_ENTITY_VAR_JOURNAL, args); });
  }
  EXPECT_NE(journal.find("KiEntityAction"), std::string::npos) << journal;
  EXPECT_NE(journal.find("0x0000005a"), std::string::npos) << "the update flags: " << journal;
  char name[64];
  std::snprintf(name, sizeof name, "%p", static_cast<void *>(recorded.entity));
  std::string reversed(name + 2);
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_NE(journal.find(reversed), std::string::npos) << "the session view: " << journal;
}

}  // namespace
