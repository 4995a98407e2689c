// What the working mesh's expansion changes for its length and puts back (the facet
// refinement on the expansion primitive), and polygons drawn whole when the
// triangulation is not installed.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "draw_fixture.h"
#include "gl_internal.h"
#include "gl_prim_objects.h"
#include "gl_test.h"
#include "mesh_helpers.h"
#include "ki_diag_capture.h"
#include "ki_support.hpp"
#include "kigeops.h"

namespace {

using namespace kiopengl;

using gltest::P3;
using gltest::quad_at;

// The faceter's refinement calls as a record of which primitive holds which
// refinement, each change noted.
struct Refinements {
  std::vector<std::pair<KtPrim *, void *>> held;
  std::vector<std::pair<KtPrim *, void *>> sets;
  void *of(KtPrim *p) const {
    for (const auto &h : held)
      if (h.first == p) return h.second;
    return nullptr;
  }
};
Refinements g_refinements;
_KtFacetRefinement *get_refinement(KtPrim *p) { return static_cast<_KtFacetRefinement *>(g_refinements.of(p)); }
KtStatus set_refinement(KtPrim *p, _KtFacetRefinement *r) {
  g_refinements.sets.emplace_back(p, r);
  for (auto &h : g_refinements.held)
    if (h.first == p) {
      h.second = r;
      return 0;
    }
  g_refinements.held.emplace_back(p, r);
  return 0;
}

class Expansion : public gltest::DrawFixture {
 protected:
  Expansion() : DrawFixture([] { KiInstallModule(KiEntryPolygons); }) {}
  void SetUp() override {
    DrawFixture::SetUp();
    saved_settings_ = vars()->settings;
    saved_faceter_ = vars()->faceter;
    saved_available_ = vars()->faceter_available;
  }
  void TearDown() override {
    vars()->settings = saved_settings_;
    vars()->faceter = saved_faceter_;
    vars()->faceter_available = saved_available_;
    DrawFixture::TearDown();
  }
  Settings saved_settings_{};
  FaceterCalls saved_faceter_{};
  bool saved_available_ = false;
};

// The primitive's refinement goes to the expansion primitive for the expansion (held
// there before it is taken off the primitive) and comes back after; a primitive
// without one is left alone.
TEST_F(Expansion, TheFacetRefinementMovesToTheExpansionPrimitiveAndBack) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtPrim *stand_in = vars()->expansion_primitive;
  ASSERT_NE(stand_in, nullptr);
  vars()->faceter_available = true;
  vars()->faceter.primitive_get = reinterpret_cast<KtFunc>(get_refinement);
  vars()->faceter.primitive_set = reinterpret_cast<KtFunc>(set_refinement);
  vars()->settings.primitive_options = 0;  // poly-lines are expanded
  const P3 points[2] = {{-1, 0, 0}, {1, 0, 0}};
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points);
  KtPrim *line = KiPrimitiveCreatePolyLine(2, 1, &code, &value);
  ASSERT_NE(line, nullptr);
  prims_.push_back(line);
  int refinement = 0;
  g_refinements = {};
  g_refinements.held.emplace_back(line, &refinement);
  {
    KcOpenGLPrim o(line);
    o.ExpandPrim(0x3);
  }
  const std::vector<std::pair<KtPrim *, void *>> expected = {
      {stand_in, &refinement}, {line, nullptr}, {line, &refinement}, {stand_in, nullptr}};
  EXPECT_EQ(g_refinements.sets, expected);
  EXPECT_EQ(g_refinements.of(line), &refinement);
  EXPECT_EQ(g_refinements.of(stand_in), nullptr);

  g_refinements = {};
  KcOpenGLPrim o(line);
  o.ExpandPrim(0x3);
  EXPECT_TRUE(g_refinements.sets.empty());
}

// Without the geometry operators a polygon is drawn whole, as a GL polygon, rather
// than not at all; the user is told once.
TEST_F(Expansion, WithoutTheGeometryOperatorsPolygonsAreDrawnWhole) {
  ASSERT_EQ(kernel_.start_status, 0u);
  ASSERT_TRUE(KiModuleIsInitialised(KI_MODULE_GEOPS, 0) & KI_STATUS_FAIL);
  draw_to_whole_target();
  glDisable(GL_LIGHTING);
  glColor3f(1, 1, 1);
  KtPrim *left = quad_at(-1), *right = quad_at(0);
  ASSERT_TRUE(left && right);
  prims_.push_back(left);
  prims_.push_back(right);
  kitest::DiagnosticCapture diags;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(KiOpenGLPrimitiveRender(left), 0u);
  EXPECT_TRUE(diags.has(1467));
  const auto *o = static_cast<KcOpenGLPrim *>(props_of(left)->converted);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->draw_kind, GLenum(GL_POLYGON));
  EXPECT_EQ(o->vertex_count, 4u);
  EXPECT_FALSE(o->invalid & kInvalidExpand) << "not expanded again next frame";
  std::array<unsigned char, 4> px{};
  glReadPixels(1, gltest::kSide / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  EXPECT_GT(px[0], 250);
  kitest::DiagnosticCapture again;
  EXPECT_EQ(KiOpenGLPrimitiveRender(right), 0u);
  EXPECT_FALSE(again.has(1467));
}

}  // namespace
