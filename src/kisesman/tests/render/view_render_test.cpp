// A session view rendering for real: the kernel with the geometry, view, interfaces,
// shading and standard scan-line modules; a view of its own geometry (a box) whose
// method is "simple shaded" draws into a recording driver through the render action.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kipoly.h"
#include "kirenadv.h"
#include "kirenstd.h"
#include "kishaddb.h"
#include "kishader.h"
#include "ki_pipeline.h"
#include "kiview.h"
#include "kixform.h"
#include "render_test.h"
#include "renderer_test_support.h"
#include "shading_test.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"
#include "../sn_test.h"

namespace {

using namespace rendertest;

constexpr KtNat32 kSize = 16;

class ViewRenderTest : public ::testing::Test {
 protected:
  RenderKernel kernel;
  sntest::Units units;
  void SetUp() override {
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    shadetest::define_default_shaders();
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "white", white));
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_BACKGROUND, "stand-in backdrop"));
    ASSERT_EQ(ks_sn_view_initialise(), 0u);
    ASSERT_EQ(ks_sn_view_update(), 0u);
    ASSERT_EQ(ks_sn_sview_initialise(), 0u);
    ASSERT_EQ(ks_sn_sview_update(), 0u);
    recorded.make(kSize);
    if (HasFatalFailure()) return;
    session = recorded.session, e = recorded.entity, v = recorded.data, driver = recorded.driver;
    v->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE | KI_SESSION_VIEW_NO_DEFAULT_LIGHTS;
    material = KiMaterialCreate();
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "white"), 0u);
  }
  void TearDown() override {
    recorded.entity = e;  // a test may have destroyed the view itself
    recorded.destroy();
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    if (material) KiMaterialDestroy(material);
    recorded.destroy_rest();
  }
  // A box over image columns x0..x1 and rows y0..y1 (pixel edges), depth 1 to 3, as
  // the view's own geometry.
  void box(float x0, float x1, float y0, float y1) {
    const float lo[3] = {x0, kSize - y1, -3}, hi[3] = {x1, kSize - y0, -1};
    add_box(lo, hi, material, prims);
    v->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    ASSERT_NE(v->geometry, nullptr);
    v->geom_id = 256;
  }
  // Whether pixel x (counted from the image begin's first column) of row y is white.
  static bool lit(const Picture &p, KtInt32 x, KtInt32 y) {
    auto it = p.rows.find(y);
    return it != p.rows.end() && static_cast<size_t>(3 * x) < it->second.size() && it->second[3 * x] > 128;
  }
  RecordedView recorded;
  _KtEntity *session = nullptr, *e = nullptr;
  KtSessionViewData *v = nullptr;
  _KtDriver *driver = nullptr;
  KtMaterial *material = nullptr;
  std::vector<KtPrim *> prims;
};

TEST_F(ViewRenderTest, EachPhotorealMethodDrawsTheBoxIntoItsProjectedRectangleOnly) {
  box(4, 12, 8, 12);
  // The shaded styles of the scan-line renderer and the photoreal ones of the
  // advanced renderer, each run through its render style.
  for (KtNat32 execute : {0xC0001u, 0xC0002u, 0x200001u, 0x200004u, 0x170001u, 0x170002u, 0x170003u}) {
    SCOPED_TRACE(execute);
    ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, execute), 0u);
    g_picture = Picture{};
    ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
    EXPECT_EQ(g_picture.rows.size(), size_t{kSize});
    for (KtInt32 y = 0; y < static_cast<KtInt32>(kSize); ++y)
      for (KtInt32 x = 0; x < static_cast<KtInt32>(kSize); ++x)
        EXPECT_EQ(lit(g_picture, x, y), x >= 4 && x < 12 && y >= 8 && y < 12) << x << ", " << y;
  }
}

// A reflectance that installs a tone list of its own while it shades, and can stop
// the render.
KtShaderReference g_render_tones = nullptr;
bool g_stop_render = false;
KtStatus toning(KtShaderProto *proto, void *globals, void *data) {
  KiToneListSet(g_render_tones);
  if (g_stop_render) ks_sn_module()->notify.interrupted.store(1);
  return white(proto, globals, data);
}

// What the render installs stays the render's: the tone list current before an
// update is current after it, also after one the render did not finish.
TEST_F(ViewRenderTest, TheToneListBeforeAnUpdateIsCurrentAfterIt) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "toning", toning));
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "toning"), 0u);
  box(4, 12, 8, 12);
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_TONE, "level tone"));
  _KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "level tone");
  ASSERT_NE(tone, nullptr);
  KtShaderReference before = KiShaderReferenceCreate(tone);
  g_render_tones = KiShaderReferenceCreate(tone);
  ASSERT_TRUE(before && g_render_tones);
  ASSERT_EQ(KiToneListSet(before), 0u);
  for (bool stop : {false, true}) {
    g_stop_render = stop;
    const KtStatus s = KiEntityAction(e, 0xB00001u, KtEntityWord{0});
    EXPECT_EQ((s & kSnViewInterrupted) != 0, stop) << std::hex << s;
    EXPECT_EQ(KiToneListGet(), before) << (stop ? "stopped" : "finished");
  }
  g_stop_render = false;
  ks_sn_module()->notify.interrupted.store(0);
  KiToneListSet(nullptr);
  KiShaderReferenceDestroy(before, 0);
  KiShaderReferenceDestroy(g_render_tones, 0);
  g_render_tones = nullptr;
  KiShaderDestroy(tone);
}

TEST_F(ViewRenderTest, AViewWithoutAnySceneRendersWithTheDefaultLights) {
  box(4, 12, 8, 12);
  v->view_flags &= ~(KI_SESSION_VIEW_DISABLE_SCENE | KI_SESSION_VIEW_NO_DEFAULT_LIGHTS);
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_EQ(g_picture.rows.size(), size_t{kSize});
  EXPECT_TRUE(lit(g_picture, 8, 10));
  EXPECT_FALSE(lit(g_picture, 1, 1));
  EXPECT_EQ(v->last_scene, ks_sn_scene_default());
}

// The recording driver drawing into a window: it takes the window's device, which
// the session manager makes.
void *g_window_device = nullptr;
int g_device_token = 0;
KtStatus window_control_set(KtNat32 key, _data *value) {
  if (key != 0x1A0012u || !value) return KI_STATUS_FAIL;
  g_window_device = value->value.ptr;
  return 0;
}
KtStatus window_control_get(KtNat32 key, _data *value) {
  if (key != 0x1A0012u || !value) return KI_STATUS_FAIL;
  *value = ki::data_ptr(g_window_device);
  return 0;
}
KtStatus recording_window_driver(KtNat32 query, _data *a) {
  switch (query) {
    case KI_QUERY_CONTROL_SET: return ki::answer(a, ki::data_func(window_control_set));
    case KI_QUERY_CONTROL_GET: return ki::answer(a, ki::data_func(window_control_get));
    default: return recording_driver(query, a);
  }
}
void *make_device(_KtEntity *, void *, void *, void *, void *) { return &g_device_token; }

TEST_F(ViewRenderTest, AWindowViewShowsLowResolutionPassesOfTheWholeImageFirst) {
  box(4, 12, 8, 12);
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x200004u), 0u);
  v->view_flags |= KI_SESSION_VIEW_PROGRESSIVE_UPDATE;
  _KtDriver *window = KiDriverCreate(recording_window_driver);
  ASSERT_NE(window, nullptr);
  _data d = ki::data_ptr(window);
  ASSERT_EQ(KiEntitySetVariable(e, 0xB08017, &d), 0u);
  ASSERT_EQ(v->view_int_flags & kSnViewWindowDriver, kSnViewWindowDriver);
  ks_sn_module()->controls.create_device = ki::as_func(make_device);
  v->def_update = KI_SESSION_VIEW_UPDATE_STANDARD;  // renders without the repaint of its kept image
  recorded.driver = window;  // the fixture's driver goes at once, this one at the end
  KiDriverDestroy(driver);
  driver = window;
  KiDriverSet(driver);
  const KtFunc begin_before = KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_BEGIN);
  const KtFunc index_before = KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_INDEX);
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  ks_sn_module()->controls.create_device = nullptr;
  EXPECT_EQ(g_window_device, &g_device_token);
  // Every pass begins the whole image; the last one is the full render.
  std::vector<std::string> begins;
  for (const std::string &c : g_picture.calls)
    if (c.rfind("begin", 0) == 0) begins.push_back(c);
  EXPECT_EQ(begins, (std::vector<std::string>(3, "begin 0 15 0 15")));
  for (KtInt32 y = 0; y < static_cast<KtInt32>(kSize); ++y)
    for (KtInt32 x = 0; x < static_cast<KtInt32>(kSize); ++x)
      EXPECT_EQ(lit(g_picture, x, y), x >= 4 && x < 12 && y >= 8 && y < 12) << x << ", " << y;
  // The driver's own call-backs are back.
  EXPECT_EQ(KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_BEGIN), begin_before);
  EXPECT_EQ(KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_INDEX), index_before);
  EXPECT_EQ(KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), ki::as_func(scan_nat8));
}

TEST_F(ViewRenderTest, TheStandardStyleDrawsTheBoxIntoItsProjectedRectangleOnly) {
  box(4, 12, 8, 12);
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  _pref *list_before = KiPrimitiveListGet();
  _KtDriver *driver_before = KiDriverGet();
  _KtShader *backdrop = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "stand-in backdrop");
  ASSERT_NE(backdrop, nullptr);
  ASSERT_EQ(KiBackgroundSet(backdrop), 0u);
  _data format = ki::data_none();
  format.type = KI_TYPE_ENUM;
  format.value.enumeration = 0xC0001u;
  ASSERT_EQ(KiControlSet(0xC000Fu, &format), 0u);
  sntest::Recorder r;
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  ASSERT_FALSE(g_picture.calls.empty());
  EXPECT_EQ(g_picture.calls.front(), "begin 0 15 0 15");
  EXPECT_EQ(g_picture.rows.size(), size_t{kSize});
  for (KtInt32 y = 0; y < static_cast<KtInt32>(kSize); ++y)
    for (KtInt32 x = 0; x < static_cast<KtInt32>(kSize); ++x)
      EXPECT_EQ(lit(g_picture, x, y), x >= 4 && x < 12 && y >= 8 && y < 12) << x << ", " << y;
  // The view's bounds are its geometry's.
  KtBounds b;
  ASSERT_EQ(ks_sn_sview_get_bounds(e, b), 0u);
  const KtFloat expected[6] = {4, 12, 4, 8, -3, -1};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(b[i], expected[i]) << i;
  // The start and end notifications, and the method the update used is remembered.
  EXPECT_EQ(r.numbered(506).size(), 1u);
  ASSERT_EQ(r.numbered(507).size(), 1u);
  EXPECT_EQ(v->last_method.execute, 0xC0003u);
  // The module-wide state is as before.
  EXPECT_EQ(KiPrimitiveListGet(), list_before);
  EXPECT_EQ(KiDriverGet(), driver_before);
  EXPECT_EQ(KiBackgroundGet(), backdrop);
  format = ki::data_none();
  ASSERT_EQ(KiControlGet(0xC000Fu, &format), 0u);
  EXPECT_EQ(format.value.enumeration, 0xC0001u);
  EXPECT_EQ(sn_session_view_updating(), nullptr);
  KiBackgroundSet(nullptr);
  KiShaderDestroy(backdrop);
}

TEST_F(ViewRenderTest, AFixedSubImageIsAllThatIsRenderedAgain) {
  box(4, 12, 8, 12);
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_EQ(g_picture.rows.size(), size_t{kSize});  // the first render is whole
  // The same view again with a sub-image over the box's lower half: only its rows
  // come, reaching past the image's edge is clamped.
  v->view_int_flags |= 0x20u;
  v->sub_image[0] = 2, v->sub_image[1] = 13, v->sub_image[2] = 10, v->sub_image[3] = 40;
  g_picture = Picture{};
  sntest::Recorder r;
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  std::vector<KtInt32> rows;
  for (const auto &[y, row] : g_picture.rows) rows.push_back(y);
  EXPECT_EQ(rows.front(), 10);
  EXPECT_EQ(rows.back(), static_cast<KtInt32>(kSize) - 1);
  EXPECT_TRUE(lit(g_picture, 4, 11));
  bool using_sub_image = false;
  for (const sntest::Note &n : r.notes) using_sub_image |= n.text.find("Using sub-image") != std::string::npos;
  EXPECT_TRUE(using_sub_image);
}

TEST_F(ViewRenderTest, AnAutomaticSubImageWithNothingChangedRendersTheWholeImage) {
  box(4, 12, 8, 12);
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  v->view_flags |= KI_SESSION_VIEW_AUTO_SUB_IMAGE_RENDER;
  for (int update = 0; update < 2; ++update) {
    SCOPED_TRACE(update);
    g_picture = Picture{};
    ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
    EXPECT_EQ(g_picture.rows.size(), size_t{kSize});
    EXPECT_EQ(v->view_int_flags & 0x10u, 0u);  // no sub-image in use
  }
}

TEST_F(ViewRenderTest, AnAutomaticSubImageRendersOnlyWhereAPrimitiveMoved) {
  ASSERT_EQ(ks_sn_prim_initialise(), 0u);
  // Two quads held by primitive entities, one near the top left, one lower right.
  box(2, 4, 2, 4);
  box(10, 12, 10, 12);
  std::vector<KtPrim *> quads = {prims[5], prims[11]};  // the faces nearest the eye
  for (KtPrim *p : prims)
    if (p != quads[0] && p != quads[1]) KiPrimitiveDestroy(p);
  prims.clear();
  KiPrimitiveReferenceDestroy(static_cast<_pref *>(v->geometry), 0);
  _KtEntity *held[2] = {ks_sn_primitive_create("a", kSnPrimSingle, quads[0]),
                        ks_sn_primitive_create("b", kSnPrimSingle, quads[1])};
  KtPrim *geometry[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(held[i], nullptr);
    _data g = ki::data_none();
    ASSERT_EQ(ks_sn_entity_get_variable(held[i], kSnPrimVarGeometry, &g), 0u);
    geometry[i] = static_cast<KtPrim *>(g.value.ptr);
  }
  v->geometry = KiPrimitiveListCreate(2, geometry);
  v->geom_id = 300;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  v->view_flags |= KI_SESSION_VIEW_AUTO_SUB_IMAGE_RENDER;
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  // The lower quad moves two pixels left: only its bounds, old place and new, are
  // what the renderer sees changed.
  const KtDoubleVector left{-2, 0, 0};
  KtTransform t = KsTranslateTransformation(&left);
  ASSERT_NE(t, nullptr);
  _data moved = ki::data_ptr(t);
  moved.type = KI_TYPE_POINTER;
  ASSERT_EQ(ks_sn_entity_set_variable(held[1], kSnPrimVarTransform, &moved), 0u);
  g_picture = Picture{};
  sntest::Recorder r;
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  bool noted = false;
  for (const sntest::Note &n : r.notes) noted |= n.text.find("Prim (0x") != std::string::npos;
  EXPECT_TRUE(noted);
  ASSERT_FALSE(g_picture.rows.empty());
  EXPECT_GE(g_picture.rows.begin()->first, 9);
  EXPECT_LE(g_picture.rows.rbegin()->first, 12);
  // Only the quad's new bounds: columns 8 to 10, rows 10 to 12, the quad covering
  // its first two columns and rows.
  ASSERT_FALSE(g_picture.calls.empty());
  EXPECT_EQ(g_picture.calls.front(), "begin 8 10 10 12");
  for (KtInt32 y = 10; y <= 12; ++y)
    for (KtInt32 x = 0; x < 3; ++x) EXPECT_EQ(lit(g_picture, x, y), x < 2 && y < 12) << x << ", " << y;
  KiEntityDestroy(e);
  e = nullptr;
  KiTransformDestroy(t);
  for (_KtEntity *h : held) ks_sn_entity_destroy(h, 0);
  EXPECT_EQ(ks_sn_prim_terminate(), 0u);
}

TEST_F(ViewRenderTest, AViewWithoutGeometryOfItsOwnShowsTheSessions) {
  box(2, 6, 0, 4);
  KtSnSession *s = ks_sn_session_from_entity(session);
  ASSERT_NE(s, nullptr);
  s->prim_list = reinterpret_cast<_KtGenericReference *>(v->geometry);
  s->prim_list_id = 7;
  v->geometry = nullptr;
  v->geom_id = 0;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  const KtStatus status = KiEntityAction(e, 0xB00001u, KtEntityWord{0});
  v->geometry = reinterpret_cast<_pref *>(s->prim_list);  // the fixture's to release
  s->prim_list = nullptr;
  ASSERT_EQ(status, 0u);
  EXPECT_NE(v->view_int_flags & 0x8000u, 0u);  // the session's geometry
  for (KtInt32 y = 0; y < static_cast<KtInt32>(kSize); ++y)
    for (KtInt32 x = 0; x < static_cast<KtInt32>(kSize); ++x)
      EXPECT_EQ(lit(g_picture, x, y), x >= 2 && x < 6 && y < 4) << x << ", " << y;
}

TEST_F(ViewRenderTest, TheShadedStyleComesFromTheInterfacesModule) {
  KtRenderMethod m{};
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0xC0002), 0u);
  ASSERT_NE(m.interface, nullptr);
  for (KtNat32 capability : {16u, 117u, 217u}) EXPECT_TRUE(ks_sn_render_method_has_capability(&m, capability));
  _data d = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(m.interface, "use smoothing", &d), 0u);
  EXPECT_TRUE(d.value.boolean);
  ASSERT_EQ(KiShaderGetArg(m.interface, "smoothing effect", &d), 0u);
  EXPECT_EQ(d.value.enumeration, 0u);
  ks_sn_render_method_terminate(&m, 0);
}

}  // namespace
