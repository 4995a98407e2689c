// Drawing primitives as their edges: edges built on the primitive and drawn as lines,
// those the export mask leaves out skipped unless the export flags take them back,
// silhouettes marked against the eye; without edges the polygons themselves.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "draw_fixture.h"
#include "gl_internal.h"
#include "gl_test.h"
#include "mesh_helpers.h"
#include "ki_geom_entities.h"
#include "ki_support.hpp"
#include "kiopengl.h"

namespace {

using namespace kiopengl;

using gltest::install_mesh_modules;
using gltest::P3;

// Odd, so that x = 0 falls on the centre of a column.
constexpr KtInt32 kSide = 17;
// Columns of the left outline (x = -0.5), the left square's inside and the shared
// edge (x = 0); the row through the middle.
constexpr int kLeftEdge = 4, kInside = 6, kShared = 8, kRow = 8;

class EdgeDrawing : public gltest::DrawFixture {
 protected:
  EdgeDrawing() : DrawFixture(install_mesh_modules, kSide) {}
  void SetUp() override {
    DrawFixture::SetUp();
    draw_to_whole_target();
    glDisable(GL_LIGHTING);
    glColor3f(1, 1, 1);
    saved_ = vars()->settings;
    Settings &s = vars()->settings;
    s.draw_style = 4;
    s.outline_edge_connectivity = 1;
    s.edge_export_mask = s.edge_export_flags = 0;
  }
  void TearDown() override {
    vars()->settings = saved_;
    DrawFixture::TearDown();
  }
  // Two unit squares side by side in z = 0, sharing the edge x = 0.
  KtPrim *two_squares() {
    const std::vector<P3> points = {{-0.5f, -0.5f, 0}, {0, -0.5f, 0}, {0.5f, -0.5f, 0},
                                    {0.5f, 0.5f, 0},   {0, 0.5f, 0},  {-0.5f, 0.5f, 0}};
    const std::vector<P3> up(points.size(), P3{0, 0, 1});
    const KtNat32 counts[2] = {4, 4}, indices[8] = {0, 1, 4, 5, 1, 2, 3, 4};
    KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
    _data values[2] = {ki::data_ptr(points.data()), ki::data_ptr(up.data())};
    KtPrim *p = KiPrimitiveCreateMesh(2, nullptr, counts, indices, 2, codes, values);
    if (p) prims_.push_back(p);
    return p;
  }
  static bool lit(int x, int y = kRow) {
    std::array<unsigned char, 4> px{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px[0] > 128;
  }
  static void clear() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // The flags of the edge between the squares.
  static KtBitfield shared_edge_flags(KtPrim *p) {
    const KtInt32 flags = KiContentsFindOffset(p->contents, KI_EDGE_PROPERTY_FLAGS),
                  next = KiContentsFindOffset(p->contents, KI_EDGE_PROPERTY_NEXT);
    void *first = nullptr;
    std::memcpy(&first, static_cast<char *>(p->properties) + KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_EDGES),
                sizeof first);
    void *e = first;
    do {
      KtBitfield f = 0;
      std::memcpy(&f, static_cast<char *>(e) + flags, sizeof f);
      if (f & KI_EDGE_FLAG_SHARED) return f;
      std::memcpy(&e, static_cast<char *>(e) + next, sizeof e);
    } while (e && e != first);
    return 0;
  }
  Settings saved_{};
};

// The edges are built on the primitive and drawn as lines, the squares' insides left
// empty. An edge whose flags the mask holds is left out, unless the export flags
// name one of them too.
TEST_F(EdgeDrawing, EdgesAreDrawnAsTheMaskAndTheExportFlagsSay) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtPrim *p = two_squares();
  ASSERT_NE(p, nullptr);
  struct Case {
    const char *name;
    KtNat32 mask, flags;
    bool outline, shared;
  } const cases[] = {
      {"everything", 0, 0, true, true},
      {"outline masked", KI_EDGE_FLAG_BOUNDARY, 0, false, true},
      {"shared masked", KI_EDGE_FLAG_SHARED, 0, true, false},
      {"masked but exported", KI_EDGE_FLAG_SHARED, KI_EDGE_FLAG_SHARED, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vars()->settings.edge_export_mask = c.mask;
    vars()->settings.edge_export_flags = c.flags;
    clear();
    EXPECT_EQ(KiOpenGLPrimitiveRender(p), 0u);
    EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_EDGES);
    EXPECT_EQ(lit(kLeftEdge), c.outline);
    EXPECT_EQ(lit(kShared), c.shared);
    EXPECT_FALSE(lit(kInside));
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// With silhouettes asked for, the shared edge is one only while the eye lies in the
// squares' plane; only silhouettes among the masked shared edges are drawn.
TEST_F(EdgeDrawing, ASharedEdgeIsASilhouetteOnlyWhereTheEyeGrazesItsPolygons) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtPrim *p = two_squares();
  ASSERT_NE(p, nullptr);
  Settings &s = vars()->settings;
  s.edge_export_mask = KI_EDGE_FLAG_SHARED;
  s.edge_export_flags = 0x4;
  const KtFloat saved_eye[3] = {vars()->eye[0], vars()->eye[1], vars()->eye[2]};
  struct Case {
    const char *name;
    KtFloat eye[3];
    bool silhouette;
  } const cases[] = {
      {"eye in front", {0, 0, 5}, false},
      {"eye in the plane", {5, 0, 0}, true},
      {"eye in front again", {0.2f, 0, 3}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(vars()->eye, c.eye, sizeof c.eye);
    clear();
    EXPECT_EQ(KiOpenGLPrimitiveRender(p), 0u);
    EXPECT_EQ((shared_edge_flags(p) & 0x4) != 0, c.silhouette);
    EXPECT_EQ(lit(kShared), c.silhouette);
    EXPECT_TRUE(lit(kLeftEdge));
  }
  std::memcpy(vars()->eye, saved_eye, sizeof saved_eye);
}

// Without edge connectivity no edges are built: the polygons are drawn whole, as
// they are, and the primitive is left without edges.
TEST_F(EdgeDrawing, WithoutConnectivityThePolygonsAreDrawn) {
  ASSERT_EQ(kernel_.start_status, 0u);
  vars()->settings.outline_edge_connectivity = 0;
  KtPrim *p = two_squares();
  ASSERT_NE(p, nullptr);
  clear();
  EXPECT_EQ(KiOpenGLPrimitiveRender(p), 0u);
  EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_EDGES);
  EXPECT_TRUE(lit(kInside));
}

}  // namespace
