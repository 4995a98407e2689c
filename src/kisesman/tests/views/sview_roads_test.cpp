// Session views rendered through the optional renderers: the real-time OpenGL
// renderer with its overlay passes and the controls it borrows, cached re-rendering
// with one cache object at a time and the memory hook's answers, and panoramic movies
// through a pinhole copy of the view.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "ki_image.h"
#include "ki_shader_frame.hpp"
#include "kidriver.h"
#include "kiview.h"
#include "views/sn_session_view_update.h"
#include "views/sn_sview_roads.h"
#include "view_test.h"

namespace {

using namespace viewtest;
using sntest::Recorder;

KtStatus plain_driver(KtNat32 query, _data *a) {
  if (query == KI_QUERY_NAME) return ki::answer(a, ki::data_string("kidrvpln"));
  return KI_STATUS_FAIL;
}

/* ---- a stand-in OpenGL renderer and driver ------------------------------------------------------------------ */

// One pass the renderer drew: the draw style (0 for the render style's own pass), the
// list, whether the frame was left unswapped (not the last pass) and the polygon offset.
struct Pass {
  KtNat32 mode;
  _pref *list;
  bool unswapped;
  KtInt32 offset;
  bool operator==(const Pass &) const = default;
};

struct Gl {
  std::vector<Pass> passes;
  KtInt32 offset = 0;
  _pref *invalidated = nullptr;
  KtBitfield invalidated_with = 0;
  int initialised = 0, devices = 0, destroyed = 0, devices_initialised = 0;
  KtStatus set_current = 0;
  std::vector<KtInt32> targets;  // the kinds of target the context was given
  KtStatus (*annotation)(void *) = nullptr;
  void *annotation_data = nullptr;
};
Gl g_gl;
int g_device_token = 0;

KtNat32 gl_control(KtNat32 id) {
  _data d = ki::data_none();
  return KiControlGet(id, &d) == 0 ? d.value.nat32 : 0xFFFFFFFFu;
}

KtStatus gl_initialise() { return ++g_gl.initialised, 0; }
int g_frame_begins = 0;
KtStatus gl_frame_begin() { return ++g_frame_begins, 0; }
KtStatus gl_frame_end() {
  // The renderer calls the annotations when it finishes a frame.
  if (g_gl.annotation) g_gl.annotation(g_gl.annotation_data);
  return 0;
}
KtStatus gl_list_render(_pref *list) {
  g_gl.passes.push_back(Pass{gl_control(0x6F0002u), list, gl_control(0x6F000Du) != 0, g_gl.offset});
  return 0;
}
KtStatus gl_set(void *) { return 0; }
std::vector<KtBitfield> g_invalidated;
KtStatus gl_primitive_invalidate(KtPrim *, KtBitfield flags) { return g_invalidated.push_back(flags), 0; }
KtStatus gl_offset_enable(KtInt32 kind, KtInt32) { return g_gl.offset = kind, 0; }
KtStatus gl_offset_disable(KtInt32) { return g_gl.offset = 0, 0; }
KtStatus gl_list_invalidate(_pref *list, KtBitfield flags) {
  g_gl.invalidated = list;
  g_gl.invalidated_with = flags;
  return 0;
}
KtStatus gl_set_annotation(KtStatus (*f)(void *), void *data, KtBoolean) {
  g_gl.annotation = f;
  g_gl.annotation_data = data;
  return 0;
}
_KtOGLDrvGLDevice *gl_device_create() { return ++g_gl.devices, reinterpret_cast<_KtOGLDrvGLDevice *>(&g_device_token); }
KtStatus gl_device_destroy(_KtOGLDrvGLDevice *) { return ++g_gl.destroyed, 0; }
KtStatus gl_device_set_arg(_KtOGLDrvGLDevice *, KtInt32 kind, const _data *) { return g_gl.targets.push_back(kind), 0; }
KtStatus gl_device_initialise(_KtOGLDrvGLDevice *) { return ++g_gl.devices_initialised, 0; }
KtStatus gl_device_set_current(_KtOGLDrvGLDevice *) { return g_gl.set_current; }
KtStatus gl_device_terminate(_KtOGLDrvGLDevice *) { return 0; }
// The render style's own pass (mode 0 in the record), and whether it was asked to
// guarantee its frame rate.
bool g_guaranteed = false;
KtStatus style_execute(_KtShader *style) {
  g_gl.passes.push_back(Pass{0, nullptr, gl_control(0x6F000Du) != 0, g_gl.offset});
  _data d = ki::data_none();
  g_guaranteed = KiShaderGetArg(style, "guarantee frame rate", &d) == 0 && d.value.boolean;
  return gl_frame_end();
}

class RoadsTest : public ViewTest {
 protected:
  explicit RoadsTest(bool real_objects = false) : ViewTest(real_objects) {}
  void SetUp() override {
    ViewTest::SetUp();
    driver = KiDriverCreate(plain_driver);
    ASSERT_NE(driver, nullptr);
    KiDriverSet(driver);
    e = view("view");
    v = ks_sn_session_view_data(e);
  }
  void TearDown() override {
    for (_KtEntity *x : views) EXPECT_EQ(KiEntityDestroy(x), 0u);
    KiDriverDestroy(driver);
    ViewTest::TearDown();
  }
  _KtEntity *view(const char *name) {
    _KtEntity *x = KiEntityCreateSessionView(name, session, nullptr, nullptr, nullptr);
    EXPECT_NE(x, nullptr);
    KtSessionViewData *d = ks_sn_session_view_data(x);
    d->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE;
    EXPECT_EQ(set(x, 0xB08017, ki::data_ptr(driver)), 0u);
    d->view_copy = KiViewCreate();
    d->width = 16;
    d->height = 8;
    views.push_back(x);
    return x;
  }
  // The OpenGL renderer's and driver's modules answer the session views' call-backs.
  void install_gl() {
    g_gl = Gl{};
    auto &gl = kernel.modules[111]->callbacks;
    gl[0x6F0001u] = ki::as_func(gl_initialise);
    gl[0x6F0004u] = ki::as_func(gl_frame_begin);
    gl[0x6F0005u] = ki::as_func(gl_frame_end);
    gl[0x6F0009u] = ki::as_func(gl_list_render);
    for (KtNat32 id : {0x6F0006u, 0x6F0007u, 0x6F0008u, 0x6F0011u}) gl[id] = ki::as_func(gl_set);
    gl[0x6F000Au] = ki::as_func(gl_list_invalidate);
    gl[0x6F000Du] = ki::as_func(gl_primitive_invalidate);
    gl[0x6F0013u] = ki::as_func(gl_offset_enable);
    gl[0x6F0014u] = ki::as_func(gl_offset_disable);
    gl[0x6F0028u] = ki::as_func(gl_set_annotation);
    auto &drv = kernel.modules[116]->callbacks;
    drv[0x740010u] = ki::as_func(gl_device_create);
    drv[0x740011u] = ki::as_func(gl_device_destroy);
    drv[0x740012u] = ki::as_func(gl_device_set_arg);
    drv[0x740014u] = ki::as_func(gl_device_initialise);
    drv[0x740015u] = ki::as_func(gl_device_terminate);
    drv[0x740017u] = ki::as_func(gl_device_set_current);
    kernel.interfaces->callbacks[0x8C0400u] = ki::as_func(style_execute);
    // The renderer's controls the render borrows, with values that must come back.
    for (auto [id, value] : {std::pair{0x6F000Du, 1u}, {0x6F0019u, 1u}, {0x6F0012u, 0u}})
      kernel.control(id, ki::data_bool(value));
    for (auto [id, value] : {std::pair{0x6F0002u, 1u}, {0x6F0013u, 0u}, {0x6F0016u, 1u}})
      kernel.control(id, ki::data_word(KI_TYPE_ENUM, value));
    kernel.control(0x6F000Eu, ki::data_bits(3));
    kernel.control(0x6F0400u, ki::data_int32(7));
    kernel.control(0x6F0401u, ki::data_int32(9));
    _data white = ki::data_none();
    white.type = KI_TYPE_COLOUR;
    white.value.colour = KtColour{1, 1, 1};
    kernel.control(0x6F0017u, white);
    kernel.control(0x6F000Au, white);
    kernel.control(0x740003u, ki::data_bool(1));  // the driver draws into images
    sn_sview_roads_bind();
  }
  _KtDriver *driver = nullptr;
  _KtEntity *e = nullptr;
  KtSessionViewData *v = nullptr;
  std::vector<_KtEntity *> views;
};

_pref *list_of(int &token) { return KiPrimitiveReferenceCreate(reinterpret_cast<KtPrim *>(&token)); }

// An image set inside a larger device has its border drawn first, by a frame of its
// own through a copy of the view: a copy that cannot be made fails the render, which
// is never answered as done without its border.
TEST_F(RoadsTest, ARealTimeRenderWhoseBorderCannotBeDrawnFails) {
  install_gl();
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x170004u), 0u);
  v->current_method = &v->std_method;
  v->rt_context = &g_device_token;
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  v->view = view;
  v->dev_width = 40, v->dev_height = 30, v->render_width = 20, v->render_height = 10;
  v->render_x_offset = 10, v->render_y_offset = 10;
  g_frame_begins = 0;
  ASSERT_EQ(ks_sn_session_view_execute_real_time(v), 0u);
  ASSERT_EQ(g_frame_begins, 1) << "the border's frame";
  std::uint64_t failed = 0;
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    g_frame_begins = 0;
    const KtStatus s = ks_sn_session_view_execute_real_time(v);
    if (KI_FAILED(s)) {
      ++failed;
    } else {
      EXPECT_EQ(g_frame_begins, 1) << "answered as done without its border, failing allocation " << n;
    }
  });
  EXPECT_GT(failed, 0u);
  v->dev_width = v->dev_height = 0;
  v->render_x_offset = v->render_y_offset = 0;
  v->rt_context = nullptr;
  v->view = nullptr;
  KiViewDestroy(view);
}

TEST_F(RoadsTest, ARealTimeRenderOverlaysItsListsAndOnlyTheLastPassEndsTheFrame) {
  install_gl();
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x170004u), 0u);
  v->current_method = &v->std_method;
  v->rt_context = &g_device_token;
  int scene = 0, selected = 0, light = 0, extra = 0;
  KtInt32 changed = 0;
  ASSERT_EQ(ks_sn_plist_replace_list(&v->prim_list, 0, list_of(scene), &changed), 0u);
  struct Case {
    const char *what;
    bool selection, lights, extra;
    std::vector<KtNat32> modes;  // 0 the style's own pass
  };
  const Case cases[] = {
      {"selection, light geometry and list 4", true, true, true, {0, 2, 2, 4}},
      {"nothing over the picture", false, false, false, {0}},
      {"list 4 alone", false, false, true, {0, 4}},
      {"a selection the view does not highlight", true, false, false, {0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_gl.passes.clear();
    _pref *lights = c.lights ? list_of(light) : nullptr, *more = c.extra ? list_of(extra) : nullptr;
    if (lights) {
      ASSERT_EQ(ks_sn_plist_replace_list(&v->prim_list, 2, lights, &changed), 0u);
    }
    if (more) {
      ASSERT_EQ(ks_sn_plist_replace_list(&v->prim_list, 4, more, &changed), 0u);
    }
    _pref *selection = c.selection ? list_of(selected) : nullptr;
    v->current_selection = selection;
    if (c.selection && !c.lights && !c.extra) v->view_flags |= KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT;
    EXPECT_EQ(ks_sn_session_view_execute_real_time(v), 0u);
    ASSERT_EQ(g_gl.passes.size(), c.modes.size());
    for (size_t i = 0; i < c.modes.size(); ++i) {
      EXPECT_EQ(g_gl.passes[i].mode, c.modes[i]) << i;
      EXPECT_EQ(g_gl.passes[i].unswapped, i + 1 < c.modes.size()) << i;  // the last pass shows the frame
      EXPECT_EQ(g_gl.passes[i].offset, c.modes[i] == 2 ? 2 : 0) << i;
    }
    size_t at = 1;
    if (c.selection && !(v->view_flags & KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT)) {
      EXPECT_EQ(g_gl.passes[at++].list, selection);
    }
    if (lights) {
      EXPECT_EQ(g_gl.passes[at++].list, lights);
    }
    if (more) {
      EXPECT_EQ(g_gl.passes[at].list, more);
      EXPECT_EQ(g_gl.invalidated, more);
      EXPECT_EQ(g_gl.invalidated_with, 0xEu);
    }
    // The borrowed controls are back, and the lists are the view's again.
    EXPECT_EQ(gl_control(0x6F000Du), 1u);
    EXPECT_EQ(gl_control(0x6F0019u), 1u);
    EXPECT_EQ(gl_control(0x6F0400u), 7u);
    EXPECT_EQ(gl_control(0x6F0401u), 9u);
    EXPECT_EQ(gl_control(0x6F0002u), 1u);
    EXPECT_EQ(gl_control(0x6F0016u), 1u);
    std::vector<void *> held;
    for (_pref *n = v->prim_list.combined; n;) {
      held.push_back(n->datum);
      n = n->next;
      if (n == v->prim_list.combined) break;
    }
    std::vector<void *> want{&scene};
    if (lights) want.push_back(&light);
    if (more) want.push_back(&extra);
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, want);
    v->current_selection = nullptr;
    if (selection) KiPrimitiveReferenceDestroy(selection, 0);
    v->view_flags &= ~KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT;
    ks_sn_plist_replace_list(&v->prim_list, 2, nullptr, &changed);
    ks_sn_plist_replace_list(&v->prim_list, 4, nullptr, &changed);
  }
  // A style that guarantees its frame rate draws the view's picture in full.
  const _data on = ki::data_bool(1);
  ASSERT_EQ(KiShaderSetArg(v->std_method.interface, "guarantee frame rate", &on), 0u);
  g_guaranteed = true;
  EXPECT_EQ(ks_sn_session_view_execute_real_time(v), 0u);
  EXPECT_FALSE(g_guaranteed);
  _data after = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(v->std_method.interface, "guarantee frame rate", &after), 0u);
  EXPECT_TRUE(after.value.boolean);
  KiPrimitiveListSet(nullptr);
  v->rt_context = nullptr;
}

// Whether the style drew with its own lighting.
bool g_lit = false;
KtStatus lit_style_execute(_KtShader *style) {
  _data d = ki::data_none();
  g_lit = KiShaderGetArg(style, "lighting", &d) == 0 && d.value.boolean;
  return 0;
}

TEST_F(RoadsTest, AStyleDrawsWithoutItsLightingOnlyOverASolutionThatHoldsLight) {
  install_gl();
  static const ki::shframe::Param kLighting[] = {{.name = "lighting", .type = KI_TYPE_BOOLEAN,
                                                  .flags = KI_PARAM_TYPE_LOCAL, .def = ki::shframe::num(1),
                                                  .version = 0x07000000u, .uid = 1}};
  constexpr KtNat32 kCaps[] = {16, 117, 212};
  ki::shframe::Shader lit{"lit style", 0x8C0001u, 0x07000000u};
  lit.params = kLighting;
  lit.capabilities = kCaps;
  ASSERT_EQ(ki::shframe::register_shader(lit), 0u);
  _KtShader *style = KiShaderCreate(0x8C0001u, "lit style");
  ASSERT_NE(style, nullptr);
  kernel.interfaces->callbacks[0x8C0400u] = ki::as_func(lit_style_execute);
  KtRadiosityData data{};
  struct Case {
    bool enabled;
    KtInt32 phase;
    KtNat32 solutions;  // the radiosity part's count of solutions the view has seen
    bool lit;
  };
  for (const Case &c : {Case{true, 2, 0, false}, Case{true, 1, 5, false}, Case{true, 0, 5, true},
                        Case{true, -1, 3, true}, Case{false, 5, 3, true}}) {
    SCOPED_TRACE(c.phase * 10 + c.enabled);
    data.phase = c.phase;
    v->radiosity.data = &data;
    v->radiosity.solution_count = c.solutions;
    v->radiosity.radio_flags = c.enabled ? KI_SESSION_VIEW_RADIOSITY_ENABLED : 0;
    g_lit = !c.lit;
    EXPECT_EQ(sn_sview_opengl_render_style_execute(v, style), 0u);
    EXPECT_EQ(g_lit, c.lit);
    EXPECT_TRUE(arg(style, "lighting").value.boolean) << "the style's own lighting again afterwards";
  }
  v->radiosity.data = nullptr;
  v->radiosity.radio_flags = 0;
  v->radiosity.solution_count = 0;
  KiShaderDestroy(style);
}

// While the renderer is bound, changed primitives reach it in its own change bits.
TEST_F(RoadsTest, ChangedPrimitivesReachTheRendererInItsOwnBits) {
  int prim = 0;
  auto *p = reinterpret_cast<KtPrim *>(&prim);
  EXPECT_EQ(ks_sn_primitive_invalidate(p, 0x1u), 0u);  // not bound: nobody listens
  install_gl();
  const struct {
    KtNat32 change;
    std::vector<KtBitfield> told;
  } cases[] = {{0x1u, {0x80u}},  {0x1000000u, {0x2u}}, {0x2u, {0x8u}}, {0x8u, {0x1u}},
               {0x4u, {0x4u}},   {0x1000003u, {0x8Au}}, {0x10u, {}}};
  for (const auto &c : cases) {
    g_invalidated.clear();
    EXPECT_EQ(ks_sn_primitive_invalidate(p, c.change), 0u);
    EXPECT_EQ(g_invalidated, c.told) << std::hex << c.change;
  }
  // The hook goes with the renderer's call-backs.
  sn_sview_roads_clear();
  EXPECT_EQ(ks_sn_primitive_set_invalidate_hook(nullptr), nullptr);
}

// The part starts and stops once; each of its updates binds the renderer that is
// there, and its stop lets the renderer go.
TEST_F(RoadsTest, ThePartBindsTheRendererOnItsUpdatesAndLetsItGoWhenItStops) {
  EXPECT_EQ(ks_sn_sview_initialise(), kSnBad);  // started by the fixture
  install_gl();
  ASSERT_NE(sn_sview_roads()->gl.initialise, nullptr);
  EXPECT_EQ(ks_sn_sview_purge(), 0u);
  ASSERT_EQ(ks_sn_sview_terminate(), 0u);
  EXPECT_EQ(sn_sview_roads()->gl.initialise, nullptr);
  EXPECT_EQ(ks_sn_primitive_set_invalidate_hook(nullptr), nullptr) << "the renderer no longer hears of changes";
  for (auto out_of_turn : {ks_sn_sview_update, ks_sn_sview_purge, ks_sn_sview_terminate})
    EXPECT_EQ(out_of_turn(), kSnBad);
  ASSERT_EQ(ks_sn_sview_initialise(), 0u);
  EXPECT_EQ(sn_sview_roads()->gl.initialise, nullptr);
  ASSERT_EQ(ks_sn_sview_update(), 0u);
  EXPECT_NE(sn_sview_roads()->gl.initialise, nullptr);
  EXPECT_NE(sn_sview_roads()->gl.frame_begin, nullptr);
  int prim = 0;
  g_invalidated.clear();
  EXPECT_EQ(ks_sn_primitive_invalidate(reinterpret_cast<KtPrim *>(&prim), 0x1u), 0u);
  EXPECT_EQ(g_invalidated, std::vector<KtBitfield>{0x80u});
}

// Through the update: the context is made once and given the view's target, the
// start and end notifications come from the annotation the renderer calls, and a
// renderer that is missing or cannot take the context refuses the render.
TEST_F(RoadsTest, ARealTimeUpdateMakesTheContextOnceOrRefusesTheRender) {
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x170004u), 0u);
  {
    Recorder r;
    EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), kSnBad);  // no OpenGL at all
    EXPECT_EQ(r.numbered(506).size(), 0u);
    bool told = false;
    for (const sntest::Note &n : r.notes)
      told |= n.text == "Session view update failed: \"Execute -> OpenGL\"\n";
    EXPECT_TRUE(told);
  }
  install_gl();
  {
    Recorder r;
    EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
    EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
    EXPECT_EQ(g_gl.initialised, 1);
    EXPECT_NE(ks_sn_module()->state_word & 0x4u, 0u) << "the renderer started";
    EXPECT_EQ(g_gl.devices, 1);
    EXPECT_EQ(g_gl.devices_initialised, 1);  // the context is made on its target before its first use only
    EXPECT_EQ(v->rt_context, &g_device_token);
    EXPECT_EQ(g_gl.targets, (std::vector<KtInt32>{2, 2}));  // the view's device, drawn as an image
    EXPECT_EQ(g_gl.passes, (std::vector<Pass>{{0, nullptr, false, 0}, {0, nullptr, false, 0}}));
    EXPECT_EQ(r.numbered(506).size(), 2u);
    EXPECT_EQ(r.numbered(507).size(), 2u);
    EXPECT_EQ(v->view_int_flags & 0x1000u, 0u);
    // A new device: the context made for the old one goes with it.
    int device = 0;
    ASSERT_EQ(set(e, 0xB08018u, ki::data_ptr(&device)), 0u);
    EXPECT_EQ(g_gl.destroyed, 1);
    EXPECT_EQ(v->rt_context, nullptr);
    EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
    EXPECT_EQ(g_gl.devices, 2);
    ASSERT_EQ(set(e, 0xB08018u, ki::data_ptr(nullptr)), 0u);
  }
  // A context that cannot be made current.
  g_gl.set_current = kSnBad;
  Recorder r;
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), kSnBad);
  bool told = false;
  for (const sntest::Note &n : r.notes)
    told |= n.text.find("Session view update failed: \"Init driver error\"") != std::string::npos;
  EXPECT_TRUE(told);
  EXPECT_EQ(v->view_int_flags & kSnViewRtContext, 0u);
  EXPECT_EQ(sn_session_view_updating(), nullptr);
}

/* ---- cached re-rendering ------------------------------------------------------------------------------------ */

struct Iir {
  std::vector<std::string> log;
  int objects[8] = {};
  int made = 0;
  void *current = nullptr;
};
Iir g_iir;

std::string name_of(void *object) {
  for (int i = 0; i < 8; ++i)
    if (object == &g_iir.objects[i]) return std::to_string(i);
  return "?";
}
void *iir_create() {
  void *o = &g_iir.objects[g_iir.made++];
  g_iir.log.push_back("create " + name_of(o));
  return o;
}
KtStatus iir_destroy(void *o) {
  g_iir.log.push_back("destroy " + name_of(o));
  if (g_iir.current == o) g_iir.current = nullptr;
  return 0;
}
KtStatus iir_set(void *o) { return g_iir.current = o, 0; }
void *iir_get() { return g_iir.current; }

class CachedTest : public RoadsTest {
 protected:
  explicit CachedTest(bool real_objects = false) : RoadsTest(real_objects) {}
  void SetUp() override {
    RoadsTest::SetUp();
    g_iir = Iir{};
    auto &cb = kernel.modules[114]->callbacks;
    cb[0x720002u] = ki::as_func(iir_create);
    cb[0x720003u] = ki::as_func(iir_destroy);
    cb[0x720007u] = ki::as_func(iir_set);
    cb[0x720008u] = ki::as_func(iir_get);
    kernel.modules[114]->executes = {1};
    sn_sview_roads_bind();
  }
  static KtStatus render(_KtEntity *x) { return KiEntityAction(x, 0xB00001u, KtEntityWord{0}); }
};

TEST_F(CachedTest, TwoViewsTakeTurnsWithOneCacheObject) {
  _KtEntity *other = view("other");
  for (_KtEntity *x : {e, other})
    ASSERT_EQ(ks_sn_render_method_assign_execute(&ks_sn_session_view_data(x)->std_method, 0x720001u), 0u);
  EXPECT_EQ(render(e), 0u);
  EXPECT_EQ(render(e), 0u);  // the view's object is used again
  EXPECT_EQ(render(other), 0u);
  EXPECT_EQ(render(e), 0u);
  EXPECT_EQ(g_iir.log, (std::vector<std::string>{"create 0", "destroy 0", "create 1", "destroy 1", "create 2"}));
  EXPECT_EQ(v->iir_cache, &g_iir.objects[2]);
  EXPECT_EQ(ks_sn_session_view_data(other)->iir_cache, nullptr);
  EXPECT_EQ(g_iir.current, v->iir_cache);
  // A view that goes takes its object with it.
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  views.erase(views.begin());
  EXPECT_EQ(g_iir.log.back(), "destroy 2");
  EXPECT_EQ(g_iir.current, nullptr);
}

// A memory limit the style cannot take (the application replied a text) does not keep
// the cached render from running.
TEST_F(CachedTest, ALimitTheStyleRefusesLeavesTheRenderToRun) {
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x720001u), 0u);
  Recorder r(KI_ANSWER_REPLIED);
  r.reply = ki::data_string("much");
  EXPECT_EQ(render(e), 0u);
  EXPECT_EQ(r.numbered(503).size(), 1u);
  EXPECT_EQ(g_iir.log, (std::vector<std::string>{"create 0"}));
  EXPECT_EQ(v->iir_cache, &g_iir.objects[0]);
}

// The cache holds the picture of a view, a list and a scenery: after any of them
// changed it is no longer of use.
TEST_F(CachedTest, AViewThatChangedLetsItsCacheGoBeforeItRenders) {
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x720001u), 0u);
  EXPECT_EQ(render(e), 0u);
  EXPECT_EQ(render(e), 0u);
  EXPECT_EQ(g_iir.log, (std::vector<std::string>{"create 0"})) << "nothing changed: the cache is used again";
  v->width = 20;  // a new resolution: the view changed
  EXPECT_EQ(render(e), 0u);
  EXPECT_EQ(g_iir.log, (std::vector<std::string>{"create 0", "destroy 0", "create 1"}));
  EXPECT_EQ(v->iir_cache, &g_iir.objects[1]);
  EXPECT_EQ(g_iir.current, v->iir_cache);
  EXPECT_EQ(render(e), 0u);
  EXPECT_EQ(g_iir.log.size(), 3u);
}

// The view's object stays the view's when the module holds it no longer as current:
// a change still lets it go rather than forgetting it.
TEST_F(CachedTest, AChangedViewLetsItsCacheGoAlsoWhenTheModuleNoLongerHoldsIt) {
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x720001u), 0u);
  EXPECT_EQ(render(e), 0u);
  ASSERT_EQ(v->iir_cache, &g_iir.objects[0]);
  g_iir.current = nullptr;  // the module was given no object since
  v->width = 20;
  EXPECT_EQ(render(e), 0u);
  EXPECT_EQ(g_iir.log, (std::vector<std::string>{"create 0", "destroy 0", "create 1"}));
  EXPECT_EQ(v->iir_cache, &g_iir.objects[1]);
}

TEST_F(CachedTest, APurgeLetsTheCacheGoAndAnswersForTraversablesThereAreNone) {
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x720001u), 0u);
  EXPECT_EQ(render(e), 0u);
  ASSERT_NE(v->iir_cache, nullptr);
  // Asked only, nothing goes.
  EXPECT_EQ(KiEntityPurge(e, 0x10000u | KI_ENTITY_PURGE_RAW_ANSWER), 0u);
  EXPECT_EQ(g_iir.log, (std::vector<std::string>{"create 0"}));
  EXPECT_EQ(KiEntityPurge(e, 0x10000u), 0u);
  EXPECT_EQ(g_iir.log, (std::vector<std::string>{"create 0", "destroy 0"}));
  EXPECT_EQ(v->iir_cache, nullptr);
  EXPECT_EQ(g_iir.current, nullptr);
  EXPECT_EQ(render(e), 0u);
  EXPECT_EQ(g_iir.log.back(), "create 1") << "the next render makes a new one";
  // A real-time context is no traversable: asked, the view has none to release.
  v->rt_context = &g_device_token;
  EXPECT_EQ(KiEntityPurge(e, 0x20000u | KI_ENTITY_PURGE_RAW_ANSWER), 2u);
  v->rt_context = nullptr;
  // A radiosity purge that cannot be asked about (no session) answers 2 when asked.
  KtSnSession *held = v->session;
  v->session = nullptr;
  EXPECT_EQ(KiEntityPurge(e, 0x80000u | KI_ENTITY_PURGE_RAW_ANSWER), 2u);
  v->session = held;
}

// What the cache's memory hook tells the cache for each answer of the application.
KtNat32 g_limit = 0, g_state = 0;
TEST_F(CachedTest, TheMemoryHookMapsTheApplicationsAnswers) {
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x720001u), 0u);
  struct Case {
    KtInt32 answer;
    bool replied;
    KtNat32 state, limit;
    bool keeps_cache;
  };
  const Case cases[] = {
      {KI_ANSWER_STOP, false, 2, 500, false},  {KI_ANSWER_CANCEL, false, 3, 500, false},
      {KI_ANSWER_REPLIED, true, 1, 900, true}, {KI_ANSWER_REPLIED, false, 1, 500, true},
      {KI_ANSWER_NO, false, 1, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    Recorder r(KI_ANSWER_NONE);
    static Recorder *recorder;
    static const Case *now;
    recorder = &r;
    now = &c;
    kernel.modules[114]->on_execute = [](KtNat32) {
      // Memory runs out half way: the hook in place asks the application.
      auto hook = reinterpret_cast<KtStatus (*)(void *, KtNat32 *, KtNat32 *, _data *)>(KiCallBackGet(0x72000Eu));
      if (!hook) return kSnBad;
      recorder->answer = now->answer;
      recorder->reply = now->replied ? ki::data_nat32(900) : ki::data_none();
      g_limit = 500;
      g_state = 0;
      const KtStatus s = hook(g_iir.current, &g_limit, &g_state, nullptr);
      recorder->answer = KI_ANSWER_NONE;
      return s;
    };
    EXPECT_EQ(render(e), 0u);
    EXPECT_EQ(g_state, c.state);
    EXPECT_EQ(g_limit, c.limit);
    EXPECT_EQ(r.numbered(504).size(), 1u);
    EXPECT_EQ(v->iir_cache != nullptr, c.keeps_cache);
    if (!c.keeps_cache) {
      EXPECT_EQ(g_iir.log.back(), "destroy " + std::to_string(g_iir.made - 1));
    }
    // The hook is the cache module's own again after the run.
    EXPECT_EQ(KiCallBackGet(0x72000Eu), nullptr);
  }
}

// With the geometry module, so that the selection holds a real primitive.
class PostProcessedCacheTest : public CachedTest {
 protected:
  PostProcessedCacheTest() : CachedTest(true) {}
};

// A highlight leaves its copy of the selection with the view.
TEST_F(PostProcessedCacheTest, ACachedPictureWithAPostProcessIsNeitherAnnotatedNorHighlighted) {
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x720001u), 0u);
  static int token = 0;
  static _pref *selection;
  static KtSessionViewData *view;
  static bool post_process;
  KtPrim *prim = KiPrimitiveCreateInstance(nullptr);
  ASSERT_NE(prim, nullptr);
  selection = KiPrimitiveReferenceCreate(prim);
  view = v;
  kernel.modules[114]->on_execute = [](KtNat32) {
    // The application selects while the picture renders; a post-process phase holds
    // its list and buffer.
    view->current_selection = selection;
    view->execution->postprocess_list = post_process ? &token : nullptr;
    view->execution->postprocess_buffer = post_process ? &token : nullptr;
    return KtStatus{0};
  };
  for (bool post : {true, false}) {
    SCOPED_TRACE(post);
    post_process = post;
    const KtStatus s = render(e);
    v->execution->postprocess_list = v->execution->postprocess_buffer = nullptr;
    if (post) {
      EXPECT_EQ(s, 0u);
      EXPECT_EQ(v->highlight_list, nullptr);
    } else {
      EXPECT_NE(v->highlight_list, nullptr);
    }
  }
  v->current_selection = nullptr;
  KiPrimitiveReferenceDestroy(selection, 0);
  KiPrimitiveDestroy(prim);
}

/* ---- panoramic movies --------------------------------------------------------------------------------------- */

// What the movie writer saw of the view it rendered.
struct Movie {
  KtPoint from, to;
  KtVector up;
  KtEnum projection;
  KtDouble angle, near_distance, far_distance;
  KtNat32 width, height;
  KtDouble aspect;
  int runs;
  bool closed;
};
Movie g_movie;

KtStatus record_movie(KtNat32) {
  KtView view = KiViewGet();
  KiViewGetPinhole(view, &g_movie.from, &g_movie.to, &g_movie.up, &g_movie.projection, &g_movie.angle);
  KiViewGetClipping(view, &g_movie.near_distance, &g_movie.far_distance);
  KiViewGetResolution(view, &g_movie.width, &g_movie.height, &g_movie.aspect);
  ++g_movie.runs;
  // The writer closes the file it was handed.
  _data file = ki::data_none();
  if (KiControlGet(0x500011u, &file) == 0 && file.value.ptr)
    g_movie.closed = std::fclose(static_cast<FILE *>(file.value.ptr)) == 0;
  return 0;
}

TEST_F(RoadsTest, APanoramaIsRenderedThroughAPinholeCopyOfTheView) {
  // A method that renders in real time and makes panoramas goes to the panorama.
  constexpr KtNat32 kCaps[] = {16, 117, 212, 219};
  ASSERT_EQ(ki::shframe::register_shader({.name = "panorama method", .class_id = 0x8C0001u, .version = 0x07000000u,
                                     .capabilities = kCaps}),
            0u);
  ks_sn_render_method_terminate(&v->std_method, 0);
  v->std_method.interface = KiShaderCreate(0x8C0001u, "panorama method");
  ASSERT_NE(v->std_method.interface, nullptr);
  v->std_method.qtvr_execute = 0x500001u;
  const std::string path = "/tmp/sview_roads_" + std::to_string(getpid()) + ".mov";
  ASSERT_EQ(set(e, 0xB08028u, ki::data_ptr(path.c_str())), 0u);
  // The view: from (1, 2, 3) along +y with z up, clipped at w = 2 and e = 50. o and m
  // are both +y, so D = 2, E = 50, the eye stays where it is, the centre is
  // (1, 2 + 26, 3), and the movie's field of view is the view's own angle, which
  // spans the shorter side of the picture.
  struct Case {
    KtDouble angle;
    KtNat32 width, height;
  } const cases[] = {{90, 16, 16}, {60, 24, 16}, {45, 16, 32}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.angle);
    KtView view = static_cast<KtView>(v->view_copy);
    const KtPoint from{1, 2, 3}, to{1, 12, 3};
    const KtVector up{0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, c.angle), 0u);
    ASSERT_EQ(KiViewSetClipping(view, 2.0, 50.0), 0u);
    v->width = c.width;
    v->height = c.height;
    _data no_style = ki::data_ptr(nullptr);
    no_style.type = KI_TYPE_SHADER;
    kernel.control(0x500017u, no_style);
    kernel.control(0x500011u, ki::data_ptr(nullptr));
    kernel.control(0x50000Du, ki::data_nat32(0));
    kernel.control(0x50000Eu, ki::data_nat32(0));
    g_movie = Movie{};
    kernel.modules[80]->on_execute = record_movie;
    EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
    ASSERT_EQ(g_movie.runs, 1);
    EXPECT_EQ(g_movie.projection, KI_VIEW_PROJECTION_PERSPECTIVE);
    EXPECT_NEAR(g_movie.angle, c.angle, 1e-3);
    EXPECT_NEAR(g_movie.from.x, 1, 1e-5);
    EXPECT_NEAR(g_movie.from.y, 2, 1e-5);
    EXPECT_NEAR(g_movie.from.z, 3, 1e-5);
    EXPECT_NEAR(g_movie.to.y, 28, 1e-4);
    EXPECT_NEAR(g_movie.near_distance, 2, 1e-5);
    EXPECT_NEAR(g_movie.far_distance, 50, 1e-4);
    EXPECT_EQ(g_movie.width, c.width);
    EXPECT_EQ(g_movie.height, c.height);
    EXPECT_EQ(g_movie.aspect, 1.0);
    // The writer was told the picture size and handed the opened file.
    EXPECT_TRUE(g_movie.closed);
    EXPECT_EQ(kernel.modules[80]->controls.at(0x50000Du).value.nat32, c.width);
    EXPECT_EQ(kernel.modules[80]->controls.at(0x50000Eu).value.nat32, c.height);
    EXPECT_EQ(kernel.modules[80]->controls.at(0x500017u).value.ptr, v->std_method.interface);
    EXPECT_EQ(std::remove(path.c_str()), 0);
    // The view's own configuration is in force again.
    EXPECT_EQ(KiViewGet(), v->view);
  }
}

TEST_F(RoadsTest, APanoramaNeedsAFileAndAViewConfiguration) {
  v->current_method = &v->std_method;
  struct Case {
    const char *file;
    bool config;
    const char *text;
  };
  const Case cases[] = {{nullptr, true, "Missing QTVR output file"},
                        {"/tmp/unused.mov", false, "QTVR The view cannot be set up for the panorama"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    if (c.file) {
      ASSERT_EQ(set(e, 0xB08028u, ki::data_ptr(c.file)), 0u);
    }
    void *config = v->view;
    if (!c.config) v->view = nullptr;
    Recorder r;
    EXPECT_EQ(ks_sn_session_view_execute_qtvr(v), kSnBad);
    v->view = config;
    bool told = false;
    for (const sntest::Note &n : r.notes)
      told |= n.text == std::string("Session view update failed: \"") + c.text + "\"\n";
    EXPECT_TRUE(told);
  }
}

}  // namespace
