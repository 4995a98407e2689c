// Drawing primitives from the scene: a list walked in order with the polygon offset
// around it, instances and groups drawing their members under the instance's
// transform, and an interruption ending the walk.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "draw_fixture.h"
#include "gl_internal.h"
#include "gl_prim_objects.h"
#include "gl_shadow.h"
#include "gl_test.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "ki_geom_entities.h"
#include "ki_shader_calls.h"
#include "kigeops.h"
#include "kiopengl.h"
#include "kipoly.h"

namespace {

using namespace kiopengl;

struct P3 {
  KtFloat x, y, z;
};

void install_mesh_modules() {
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryGeometryOperators);
}

using Pixel = std::array<unsigned char, 4>;

class PrimitiveDrawing : public gltest::DrawFixture {
 protected:
  PrimitiveDrawing() : DrawFixture(install_mesh_modules) {}
  void SetUp() override {
    DrawFixture::SetUp();
    glViewport(0, 0, gltest::kSide, gltest::kSide);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_LIGHTING);
    vars()->current_context_id = KiOGLDrvContextGetCurrentID();
    saved_ = vars()->settings;
  }
  void TearDown() override {
    vars()->settings = saved_;
    vars()->interrupt_flag = nullptr;
    vars()->interrupt_check = nullptr;
    for (_pref *l : lists_) KiPrimitiveReferenceDestroy(l, false);
    DrawFixture::TearDown();
  }
  // A quad over x in [x0, x0 + 1], the full height of the target. Without a material
  // it is drawn in GL's current colour, white.
  KtPrim *quad(KtFloat x0) {
    const std::vector<P3> points = {{x0, -1, 0}, {x0 + 1, -1, 0}, {x0 + 1, 1, 0}, {x0, 1, 0}};
    const std::vector<P3> up(4, P3{0, 0, 1}), colours(4, P3{1, 0, 0});
    const KtNat32 count = 4, indices[4] = {0, 1, 2, 3};
    KtNat32 codes[3] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_COLOUR};
    _data values[3] = {ki::data_ptr(points.data()), ki::data_ptr(up.data()), ki::data_ptr(colours.data())};
    KtPrim *p = KiPrimitiveCreateMesh(1, nullptr, &count, indices, 3, codes, values);
    if (p) prims_.push_back(p);
    return p;
  }
  // A ring of the primitives, kept until the test ends.
  _pref *ring(std::initializer_list<KtPrim *> prims) {
    _pref *list = nullptr;
    for (KtPrim *p : prims) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
    lists_.push_back(list);
    return list;
  }
  static Pixel at(int x, int y) {
    Pixel px{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
  static void clear() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  static void expect_colour(int x, int y, const Pixel &want) {
    const Pixel got = at(x, y);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 2) << "pixel " << x << ", " << y << " channel " << i;
  }
  Settings saved_{};
  std::vector<_pref *> lists_;
};

constexpr Pixel kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255};

// The walk draws every member of a list, and a group's and an instance's members
// through them; the instance's transform moves what it holds.
TEST_F(PrimitiveDrawing, ListsGroupsAndInstancesDrawTheirMembers) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtPrim *lhs = quad(-1);
  ASSERT_NE(lhs, nullptr);
  const int left = 1, right = gltest::kSide - 2, mid = gltest::kSide / 2;

  clear();
  EXPECT_EQ(KiOpenGLPrimitiveListRender(ring({lhs})), 0u);
  expect_colour(left, mid, kWhite);
  expect_colour(right, mid, kBlack);

  KtPrim *group = KiPrimitiveCreateGroup(ring({lhs}));
  ASSERT_NE(group, nullptr);
  prims_.insert(prims_.begin(), group);
  clear();
  EXPECT_EQ(KiOpenGLPrimitiveListRender(ring({group})), 0u);
  expect_colour(left, mid, kWhite);
  expect_colour(right, mid, kBlack);

  // Moved one to the right, the quad covers the right half only.
  KtPrim *instance = shifted(1);
  // The instance owns its references and is destroyed ahead of its member.
  prims_.pop_back();
  prims_.insert(prims_.begin(), instance);
  _data refs = ki::data_ptr(KiPrimitiveReferenceCreate(lhs));
  ASSERT_EQ(KiPrimitiveSetProperty(instance, KI_PRIM_PROPERTY_PREFS, &refs), 0u);
  clear();
  EXPECT_EQ(KiOpenGLPrimitiveRender(instance), 0u);
  expect_colour(left, mid, kBlack);
  expect_colour(right, mid, kWhite);
  // Nothing is left pushed after the primitive, and the next starts from no material.
  EXPECT_EQ(modelview(12), 0.0);
  int marker = 0;
  vars()->current_material_pass = &marker;
  draw_state()->processor_texcoords = true;
  glFrontFace(GL_CW);
  EXPECT_EQ(KiOpenGLPrimitiveRender(lhs), 0u);
  GLint front = 0;
  glGetIntegerv(GL_FRONT_FACE, &front);
  EXPECT_EQ(front, GL_CCW) << "clockwise front faces are not left behind";
  // The pass of the primitive's own material, not the one left from before.
  EXPECT_NE(vars()->current_material_pass, &marker);
  EXPECT_FALSE(draw_state()->processor_texcoords);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// While a depth map is drawn, an instance that casts no shadow stays out of it with its
// members, though they cast. (A group passes the flag down to its members itself.)
TEST_F(PrimitiveDrawing, AnInstanceThatCastsNoShadowKeepsItsMembersOutOfADepthMap) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtPrim *lhs = quad(-1);
  ASSERT_NE(lhs, nullptr);
  KtPrim *instance = shifted(0);
  prims_.pop_back();
  prims_.insert(prims_.begin(), instance);
  _data refs = ki::data_ptr(KiPrimitiveReferenceCreate(lhs));
  ASSERT_EQ(KiPrimitiveSetProperty(instance, KI_PRIM_PROPERTY_PREFS, &refs), 0u);
  for (const bool casts : {true, false, true}) {
    SCOPED_TRACE(casts ? "casting" : "casting none");
    KiPrimitiveSetShadowCast(instance, casts);
    ASSERT_TRUE(KiPrimitiveGetShadowCast(lhs));
    shadow_state().map_render = true;
    clear();
    EXPECT_EQ(KiOpenGLPrimitiveRender(instance), 0u);
    shadow_state().map_render = false;
    expect_colour(1, gltest::kSide / 2, casts ? kWhite : kBlack);
  }
}

// A mirroring instance turns GL's front faces clockwise while it draws, every time:
// the primitive's end puts GL back to counter-clockwise, and the next mirror must not
// take GL for clockwise still. With back faces culled, a wrong front face hides it.
TEST_F(PrimitiveDrawing, AMirroredInstanceFacesTheViewerInEveryFrame) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtPrim *lhs = quad(-1);
  ASSERT_NE(lhs, nullptr);
  KtPrim *instance = mirror();
  prims_.pop_back();
  prims_.insert(prims_.begin(), instance);
  _data refs = ki::data_ptr(KiPrimitiveReferenceCreate(lhs));
  ASSERT_EQ(KiPrimitiveSetProperty(instance, KI_PRIM_PROPERTY_PREFS, &refs), 0u);
  _data orientation = ki::data_none();
  ASSERT_EQ(KiControlGet(0x20008u, &orientation), 0u);
  _data on = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(0x20008u, &on), 0u);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    clear();
    EXPECT_EQ(KiOpenGLPrimitiveRender(instance), 0u);
    expect_colour(1, gltest::kSide / 2, kBlack);
    expect_colour(gltest::kSide - 2, gltest::kSide / 2, kWhite);
    GLint front = 0;
    glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(front, GL_CCW);
  }
  glDisable(GL_CULL_FACE);
  KiControlSet(0x20008u, &orientation);
}

KtStatus always_interrupted() { return 1; }

// An interruption after the first primitive stops the walk: the second is not drawn
// and the list answers the interruption. The first is drawn once before, so that its
// expansion is not what the interruption stops.
TEST_F(PrimitiveDrawing, AnInterruptionEndsTheWalk) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtPrim *lhs = quad(-1);
  KtPrim *rhs = quad(0);
  ASSERT_TRUE(lhs && rhs);
  ASSERT_EQ(KiOpenGLPrimitiveRender(lhs), 0u);
  KtStatus word = 0;
  vars()->interrupt_flag = &word;
  vars()->interrupt_check = reinterpret_cast<KtFunc>(always_interrupted);
  clear();
  EXPECT_EQ(KiOpenGLPrimitiveListRender(ring({lhs, rhs})) & kInterrupted, kInterrupted);
  expect_colour(1, gltest::kSide / 2, kWhite);
  expect_colour(gltest::kSide - 2, gltest::kSide / 2, kBlack);
  vars()->interrupt_flag = nullptr;
  vars()->interrupt_check = nullptr;
  clear();
  EXPECT_EQ(KiOpenGLPrimitiveListRender(ring({lhs, rhs})), 0u);
  expect_colour(gltest::kSide - 2, gltest::kSide / 2, kWhite);
}

GLint g_offset_enabled = -1;
GLfloat g_factor = 0, g_units = 0;
GLenum g_offset_kind = 0;
KtStatus look_at_offset(_pref *) {
  g_offset_enabled = 0;
  for (GLenum kind : {GL_POLYGON_OFFSET_FILL, GL_POLYGON_OFFSET_LINE})
    if (glIsEnabled(kind)) {
      g_offset_enabled = 1;
      g_offset_kind = kind;
    }
  glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &g_factor);
  glGetFloatv(GL_POLYGON_OFFSET_UNITS, &g_units);
  return 0;
}

// The offset mode and the draw style decide the offset the list is drawn with; it is
// switched off again after the list.
TEST_F(PrimitiveDrawing, ThePolygonOffsetHoldsForTheListOnly) {
  ASSERT_EQ(kernel_.start_status, 0u);
  struct Case {
    KtNat32 mode, draw_style;
    bool enabled;
    GLenum kind;
    GLfloat offset;
  } cases[] = {
      {0, 1, false, 0, 0},
      {1, 1, true, GL_POLYGON_OFFSET_FILL, 1},
      {2, 2, true, GL_POLYGON_OFFSET_LINE, -1},
      {2, 4, true, GL_POLYGON_OFFSET_LINE, -1},
      {7, 1, true, GL_POLYGON_OFFSET_FILL, 0},
  };
  KtFunc &hook = vars()->hooks.plist_render;
  const KtFunc saved = hook;
  hook = reinterpret_cast<KtFunc>(look_at_offset);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", style " << c.draw_style);
    vars()->settings.polygon_offset_mode = c.mode;
    vars()->settings.draw_style = c.draw_style;
    glPolygonOffset(5, 5);
    EXPECT_EQ(KiOpenGLPrimitiveListRender(nullptr), 0u);
    EXPECT_EQ(g_offset_enabled, c.enabled ? 1 : 0);
    if (c.enabled) {
      EXPECT_EQ(g_offset_kind, c.kind);
      EXPECT_EQ(g_factor, c.offset);
      EXPECT_EQ(g_units, c.offset);
    }
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL) || glIsEnabled(GL_POLYGON_OFFSET_LINE));
  }
  hook = saved;
}

// Without a list of its own the walk takes the render list, which an empty scene
// does not have: nothing is drawn and that is no fault. A null primitive is refused.
TEST_F(PrimitiveDrawing, AnEmptySceneDrawsNothingAndANullPrimitiveIsRefused) {
  ASSERT_EQ(kernel_.start_status, 0u);
  ASSERT_EQ(KiPrimitiveListGet(), nullptr);
  clear();
  EXPECT_EQ(default_plist_render(nullptr), 0u);
  EXPECT_EQ(KiOpenGLPrimitiveRender(nullptr), 2u);
  expect_colour(1, 1, kBlack);
}

// A tone list whose set-up fails (a tone that cannot be reset, here none at all) is
// answered, but the list is drawn all the same.
TEST_F(PrimitiveDrawing, AToneListThatCannotBeSetUpStillLetsTheListBeDrawn) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtShaderReference tones = KiShaderReferenceCreate(nullptr);
  ASSERT_NE(tones, nullptr);
  vars()->tone_list = tones;
  vars()->tone_list_ready = false;
  KtPrim *lhs = quad(-1);
  ASSERT_NE(lhs, nullptr);
  clear();
  EXPECT_NE(default_plist_render(ring({lhs})) & KI_STATUS_FAIL, 0u);
  EXPECT_TRUE(vars()->tone_list_ready);
  vars()->tone_list = nullptr;
  KiShaderReferenceDestroy(tones, 0);
  expect_colour(1, gltest::kSide / 2, kWhite);
}

// A record that cannot be made answers out of memory and draws nothing; the next
// frame, with memory, draws the primitive.
TEST_F(PrimitiveDrawing, ARecordThatCannotBeMadeIsOutOfMemory) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtPrim *lhs = quad(-1);
  ASSERT_NE(lhs, nullptr);
  clear();
  ki::fault::arm(ki::fault::Site::free_list, 1);
  EXPECT_EQ(KiOpenGLPrimitiveRender(lhs), 6u);
  ki::fault::disarm(ki::fault::Site::free_list);
  EXPECT_EQ(props_of(lhs), nullptr);
  expect_colour(1, gltest::kSide / 2, kBlack);
  EXPECT_EQ(KiOpenGLPrimitiveRender(lhs), 0u);
  expect_colour(1, gltest::kSide / 2, kWhite);
}

// A copy starts out pointing at its original's record; drawing it gives the copy a
// record of its own and leaves the original's whole.
TEST_F(PrimitiveDrawing, ACopyIsDrawnWithARecordOfItsOwn) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtPrim *lhs = quad(-1);
  ASSERT_NE(lhs, nullptr);
  ASSERT_EQ(KiOpenGLPrimitiveRender(lhs), 0u);
  PrimProps *original = props_of(lhs);
  ASSERT_NE(original, nullptr);
  KtPrim *copy = KiPrimitiveCopy(lhs, nullptr);
  ASSERT_NE(copy, nullptr);
  prims_.push_back(copy);
  clear();
  EXPECT_EQ(KiOpenGLPrimitiveRender(copy), 0u);
  expect_colour(1, gltest::kSide / 2, kWhite);
  PrimProps *own = props_of(copy);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, original);
  EXPECT_EQ(own->owner, copy);
  EXPECT_EQ(props_of(lhs), original);
  EXPECT_EQ(original->owner, lhs);
  EXPECT_NE(original->converted, nullptr);
}

}  // namespace
