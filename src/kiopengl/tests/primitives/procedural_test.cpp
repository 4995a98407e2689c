// Procedural primitives on the drawing road: expanded once and drawn from what they
// expand into, through wrappers or (complex ones) directly, until invalidated.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "draw_fixture.h"
#include "gl_internal.h"
#include "gl_prim_objects.h"
#include "gl_shadow.h"
#include "gl_test.h"
#include "mesh_helpers.h"
#include "ki_geom_entities.h"
#include "ki_geom_expand.h"
#include "ki_geom_state.h"
#include "ki_support.hpp"
#include "kiopengl.h"

namespace {

using namespace kiopengl;

using gltest::install_mesh_modules;

// A quad made afresh by the expansion, as the geometry module makes its results: temporary.
KtPrim *made_quad(KtFloat x0) {
  KtPrim *p = gltest::quad_at(x0);
  if (p) p->flags |= KI_PRIM_FLAG_TEMPORARY;
  return p;
}

// What the test's class expands into: a quad on the left, then an empty entry.
int g_expansions = 0;
_pref *expand_to_left_quad(KtPrim *, void *, void *, KtNat32) {
  ++g_expansions;
  _pref *list = KiPrimitiveReferenceCreate(made_quad(-1));
  return KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(nullptr));
}

using Pixel = std::array<unsigned char, 4>;

class ProceduralDrawing : public gltest::DrawFixture {
 protected:
  ProceduralDrawing() : DrawFixture(install_mesh_modules) {}
  void SetUp() override {
    DrawFixture::SetUp();
    draw_to_whole_target();
    glDisable(GL_LIGHTING);
    g_expansions = 0;
    cls_ = KiProceduralClassCreate();
    KiProceduralClassSetCallBack(cls_, KI_PROC_CB_EXPAND, ki::as_func(expand_to_left_quad));
  }
  void TearDown() override {
    for (KtPrim *p : procedurals_) KiPrimitiveDestroy(p);
    KiProceduralClassDestroy(cls_);
    DrawFixture::TearDown();
  }
  KtPrim *procedural(bool complex) {
    KtPrim *p = KiPrimitiveCreateProcedural(cls_, nullptr);
    if (p && complex) p->flags |= KI_PRIM_FLAG_COMPLEX_PROCEDURAL;
    if (p) procedurals_.push_back(p);
    return p;
  }
  static unsigned char red_at(int x) {
    Pixel px{};
    glReadPixels(x, gltest::kSide / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px[0];
  }
  static void clear() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Draws the primitive twice, as two frames, and checks each drew the quad on the left.
  void draw_two_frames(KtPrim *p) {
    for (int frame = 0; frame < 2; ++frame) {
      SCOPED_TRACE(testing::Message() << "frame " << frame);
      clear();
      EXPECT_EQ(KiOpenGLPrimitiveRender(p), 0u);
      EXPECT_GT(red_at(1), 250);
      EXPECT_EQ(red_at(gltest::kSide - 2), 0);
    }
  }
  KtProceduralClass *cls_ = nullptr;
  std::vector<KtPrim *> procedurals_;
};

// Both kinds expand once and draw what they expand into; the next frame draws from
// the same expansion. A geometry change lets the expansion go and the next frame
// expands again. Destroying the procedural takes everything along (leak checked).
TEST_F(ProceduralDrawing, AProceduralExpandsOnceAndAgainAfterAGeometryChange) {
  ASSERT_EQ(kernel_.start_status, 0u);
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "wrapped");
    g_expansions = 0;
    KtPrim *p = procedural(complex);
    ASSERT_NE(p, nullptr);
    draw_two_frames(p);
    EXPECT_EQ(g_expansions, 1);
    PrimProps *r = props_of(p);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->expansion, nullptr);
    // The empty entry is gone from the wrappers; a complex one keeps it as it came.
    KtPrim *first = KiPrimitiveReferenceGetPrim(r->expansion->next);
    ASSERT_NE(first, nullptr);
    if (complex) {
      // The child the expansion made is kept from contraction while it is drawn.
      EXPECT_FALSE(first->flags & KI_PRIM_FLAG_TEMPORARY);
      ASSERT_NE(r->procedural_children, nullptr);
      EXPECT_EQ(KiPrimitiveReferenceGetPrim(r->procedural_children), first);
    } else {
      EXPECT_EQ(r->expansion->next, r->expansion) << "one wrapper";
      PrimProps *w = props_of(first);
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->expansion_state, kExpanded | kWrapper);
      KtPrim *child = KiPrimitiveReferenceGetPrim(w->expansion);
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(w->vertex_data, kCarriesNormals);
      EXPECT_EQ(KiPrimitiveGetFlags(first) & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_UNSPECIFIED);
    }
    ASSERT_EQ(KiOpenGLPrimitiveInvalidate(p, 0x1), 0u);
    EXPECT_EQ(r->expansion, nullptr);
    EXPECT_EQ(r->procedural_children, nullptr);
    draw_two_frames(p);
    EXPECT_EQ(g_expansions, 2);
  }
}

// A wrapper stands in the scene where its child is: a child carrying a transform of
// its own is drawn moved by it.
_pref *expand_to_moved_quad(KtPrim *, void *, void *, KtNat32) {
  KtPrim *q = made_quad(-1);
  KtTransform t = KiTransformCreate();
  const KtDoubleVector by{1, 0, 0};
  KiTransformTranslate(t, &by);
  KiPrimitiveSetTransform(q, t);
  KiTransformDestroy(t);
  return KiPrimitiveReferenceCreate(q);
}

TEST_F(ProceduralDrawing, AWrappedChildIsDrawnWhereItsTransformPutsIt) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KiProceduralClassSetCallBack(cls_, KI_PROC_CB_EXPAND, ki::as_func(expand_to_moved_quad));
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "wrapped");
    KtPrim *p = procedural(complex);
    ASSERT_NE(p, nullptr);
    clear();
    EXPECT_EQ(KiOpenGLPrimitiveRender(p), 0u);
    EXPECT_EQ(red_at(1), 0);
    EXPECT_GT(red_at(gltest::kSide - 2), 250);
    EXPECT_EQ(modelview(12), 0.0) << "nothing left pushed";
  }
}

// A procedural may expand into primitives of the scene itself: letting its expansion
// go leaves them whole, to be drawn again (and destroyed by their owner).
KtPrim *g_scene_quad = nullptr;
_pref *expand_to_scene_quad(KtPrim *, void *, void *, KtNat32) {
  ++g_expansions;
  return KiPrimitiveReferenceCreate(g_scene_quad);
}

TEST_F(ProceduralDrawing, WhatTheExpansionOnlyRefersToOutlivesIt) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KiProceduralClassSetCallBack(cls_, KI_PROC_CB_EXPAND, ki::as_func(expand_to_scene_quad));
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "wrapped");
    g_scene_quad = made_quad(-1);
    ASSERT_NE(g_scene_quad, nullptr);
    g_scene_quad->flags &= ~KI_PRIM_FLAG_TEMPORARY;
    prims_.push_back(g_scene_quad);
    KtPrim *p = procedural(complex);
    ASSERT_NE(p, nullptr);
    draw_two_frames(p);
    ASSERT_EQ(KiOpenGLPrimitiveInvalidate(p, 0x1), 0u);
    EXPECT_FALSE(g_scene_quad->flags & KI_PRIM_FLAG_TEMPORARY);
    draw_two_frames(p);
    clear();
    EXPECT_EQ(KiOpenGLPrimitiveRender(g_scene_quad), 0u);
    EXPECT_GT(red_at(1), 250);
  }
}

// A wrapper casts as its child does: in a depth map a child that casts no shadow is
// not drawn, one that does is.
_pref *expand_to_shadowless_quad(KtPrim *, void *, void *, KtNat32) {
  KtPrim *q = made_quad(-1);
  KiPrimitiveSetShadowCast(q, 0);
  return KiPrimitiveReferenceCreate(q);
}

TEST_F(ProceduralDrawing, AWrapperCastsAsItsChildDoes) {
  ASSERT_EQ(kernel_.start_status, 0u);
  struct Case {
    const char *name;
    KtFunc expand;
    bool drawn;
  } const cases[] = {
      {"casting", ki::as_func(expand_to_left_quad), true},
      {"not casting", ki::as_func(expand_to_shadowless_quad), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KiProceduralClassSetCallBack(cls_, KI_PROC_CB_EXPAND, c.expand);
    KtPrim *p = procedural(false);
    ASSERT_NE(p, nullptr);
    shadow_state().map_render = true;
    clear();
    EXPECT_EQ(KiOpenGLPrimitiveRender(p), 0u);
    shadow_state().map_render = false;
    EXPECT_EQ(red_at(1) > 250, c.drawn);
  }
}

// A child the application draws itself lends its class and data to its wrapper; the
// data is the child's and is destroyed once, with the child.
int g_data_destroyed = 0;
KtStatus count_destroyed(KtPrim *, void *) {
  ++g_data_destroyed;
  return 0;
}
_KtOpenGLProceduralClass *g_gl_class = nullptr;
int g_data = 0;
_pref *expand_to_self_drawn_quad(KtPrim *, void *, void *, KtNat32) {
  KtPrim *q = made_quad(-1);
  KiOpenGLPrimitiveSetProceduralClass(q, g_gl_class, &g_data);
  return KiPrimitiveReferenceCreate(q);
}

TEST_F(ProceduralDrawing, AWrapperBorrowsItsChildsClassAndData) {
  ASSERT_EQ(kernel_.start_status, 0u);
  g_gl_class = KiOpenGLProceduralClassCreate();
  ASSERT_NE(g_gl_class, nullptr);
  KiOpenGLProceduralClassSetCallback(g_gl_class, 2, reinterpret_cast<KtFunc>(count_destroyed));
  KiProceduralClassSetCallBack(cls_, KI_PROC_CB_EXPAND, ki::as_func(expand_to_self_drawn_quad));
  g_data_destroyed = 0;
  KtPrim *p = procedural(false);
  ASSERT_NE(p, nullptr);
  KiOpenGLPrimitiveRender(p);
  PrimProps *r = props_of(p);
  ASSERT_TRUE(r && r->expansion);
  PrimProps *w = props_of(KiPrimitiveReferenceGetPrim(r->expansion->next));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->procedural_data, &g_data);
  EXPECT_NE(w->procedural_class, nullptr);
  EXPECT_EQ(KiOpenGLPrimitiveInvalidate(p, 0x1), 0u);
  EXPECT_EQ(g_data_destroyed, 1);
  KiOpenGLProceduralClassDestroy(g_gl_class);
}

KtStatus always_interrupted() { return 1; }

// An interruption during the expansion lets it go: nothing is kept, and the next
// frame expands again and draws.
TEST_F(ProceduralDrawing, AnInterruptedExpansionIsNotKept) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtPrim *p = procedural(false);
  ASSERT_NE(p, nullptr);
  KtStatus word = 0;
  vars()->interrupt_flag = &word;
  vars()->interrupt_check = reinterpret_cast<KtFunc>(always_interrupted);
  clear();
  EXPECT_EQ(KiOpenGLPrimitiveRender(p) & kInterrupted, kInterrupted);
  vars()->interrupt_flag = nullptr;
  vars()->interrupt_check = nullptr;
  PrimProps *r = props_of(p);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->expansion, nullptr);
  EXPECT_FALSE(r->expansion_state & kExpanded);
  EXPECT_EQ(red_at(1), 0);
  draw_two_frames(p);
  EXPECT_EQ(g_expansions, 2);
}

}  // namespace
