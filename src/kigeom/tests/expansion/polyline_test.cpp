// Poly-line expansion: one screen-space quadrilateral per drawn segment, of the
// line's width in pixels, through a fake views module (orthographic or
// perspective); without a view, or with a view of no size, nothing is widened.

#include <cmath>

#include "lists_test.h"

namespace {

using liststest::F3;
using liststest::ListsTest;
using meshtest::vert_get;

// The fake current view: an orthographic view of the square (-5, 5) x (-5, 5), or
// a perspective view from (0, 0, 10) looking down -z.
struct FakeView {
  // With 100 pixels across the 10-unit orthographic view, one pixel is 0.1 of the scene. Tests
  // write other sizes here.
  KtNat32 resolution[2] = {100, 100};
  KtFloat direction[3] = {0, 0, -1};
  KtFloat eye[3] = {0, 0, 10};
  bool perspective = false;
  // Counted up by view_evaluate. It lets a test see that an expansion evaluated the view, by
  // comparing the count before and after.
  int evaluations = 0;
} g_view;

KtStatus view_evaluate(void *) {
  ++g_view.evaluations;
  return 0;
}
// Answers with pointers into g_view, not copies, so a test that changes a field changes what later
// readers of the pointer find. An id outside the three leaves the value none and returns an error.
KtStatus view_param(KtNat32 id, _data *out) {
  *out = ki::data_none();
  switch (id) {
    case 12: out->type = KI_TYPE_NAT32_PTR; out->value.ptr = g_view.resolution; return 0;
    case 19: out->type = KI_TYPE_FLOAT_PTR; out->value.ptr = g_view.direction; return 0;
    case 4: out->type = KI_TYPE_FLOAT_PTR; out->value.ptr = g_view.eye; return 0;
    default: return KI_STATUS_BAD_ARG;
  }
}
// Screen positions are homogeneous and run from 0 to 1 across the view once divided by h[3]. The
// orthographic branch takes x = -5 to 0 and x = 5 to 1. In perspective h[3] is the depth below the
// eye, so (1, 0, 0) gives (6, 5, 0, 10), which is 0.6 across and 0.5 up.
KtStatus world_to_screen(const KtFloat *p, KtFloat *h) {
  if (g_view.perspective) {
    const KtFloat t = 10.0f - p[2];
    h[0] = 0.5f * t + p[0];
    h[1] = 0.5f * t + p[1];
    h[2] = p[2];
    h[3] = t;
  } else {
    h[0] = 0.5f + p[0] / 10;
    h[1] = 0.5f + p[1] / 10;
    h[2] = p[2];
    h[3] = 1;
  }
  return 0;
}
// The inverse of world_to_screen for any scale of h, which is why w has to be recovered first.
KtStatus screen_to_world(const KtFloat *h, KtFloat *p) {
  double x, y, z, w;
  if (g_view.perspective) {
    z = h[2];
    // h[2] and h[3] hold z and 10 - z times a common scale, so their sum over 10 is that scale.
    // For (6, 5, 0, 10) it is 1, and x = 6 + 0 - 5 = 1 comes back.
    w = (double(h[3]) + h[2]) / 10;
    x = h[0] + 0.5 * z - 5 * w;
    y = h[1] + 0.5 * z - 5 * w;
  } else {
    w = h[3];
    x = (h[0] - 0.5 * w) * 10;
    y = (h[1] - 0.5 * w) * 10;
    z = h[2];
  }
  // Keeps the divisions below finite when the scale is zero or nearly so.
  if (std::fabs(w) < 1e-5) w = 1;
  p[0] = static_cast<KtFloat>(x / w);
  p[1] = static_cast<KtFloat>(y / w);
  p[2] = static_cast<KtFloat>(z / w);
  return 0;
}

// The view is installed by a call from each test that wants one, not by the fixture's set-up, so
// that a test can also expand lines with no view at all.
class PolyLineTest : public ListsTest {
 protected:
  void install_view() {
    // Assigned in place: settings left by an earlier test are dropped, while the addresses that
    // view_param hands out stay the same.
    g_view = FakeView{};
    kitest::FakeModule &views = kitest::make_fake(9, "kiview");
    views.callbacks[0x90400] = ki::as_func(view_evaluate);
    views.callbacks[0x90401] = ki::as_func(view_param);
    views.callbacks[0x9040E] = ki::as_func(screen_to_world);
    views.callbacks[0x90411] = ki::as_func(world_to_screen);
    KiInstallModule(views.entry());
    ASSERT_EQ(KiSystemStart(), 0u);
    KiSystemUpdate();
    // The geometry module must hold this very array. Tests rely on it when they write a new
    // resolution and expand without another system update.
    ASSERT_EQ(g_pg->services.viewport, g_view.resolution);
  }
};

// A poly-line through the points, one polygon of them, of line width 2.
meshtest::Mesh poly_line(const std::vector<F3> &points, KtContents *c = nullptr, KtPrimFlag type = KI_PRIM_TYPE_POLY_LINE) {
  // Null contents stand for the default contents of the type. A caller that needs colours, normals
  // or edges passes a union that includes them.
  meshtest::Mesh m(c ? c : KiPrimTypeGetDefaultContents(type), type);
  std::vector<size_t> all;
  for (const F3 &q : points) {
    m.vertex(q[0], q[1], q[2]);
    // The argument is the size before the push, so the indices run 0, 1, 2 in the order of the
    // points.
    all.push_back(all.size());
  }
  m.face(all);
  EXPECT_EQ(geomtest::set(m.p, KI_PRIM_PROPERTY_LINE_WIDTH, KtNat32(2)), 0u);
  return m;
}

// The one mesh of an expansion.
KtPrim *mesh_of(_pref *r) {
  // A null reference gives null, and so does a node whose datum is null. Otherwise the list must
  // be a ring of one node, linked to itself.
  if (!r) return nullptr;
  EXPECT_EQ(r->next, r);
  return static_cast<KtPrim *>(r->datum);
}

// A quadrilateral's corners from its first corner C1 (the handle is C4).
std::vector<F3> quad(KtPrim *m, KtPolygon *f) {
  std::vector<F3> out;
  for (KtGenericReference n : meshtest::refs(m, f)) out.push_back(vert_get<F3>(m, static_cast<KtVert *>(n->datum), KI_VERT_PROPERTY_WORLD));
  EXPECT_EQ(out.size(), 4u);
  // The references start at the handle, so they come as C4, C1, C2, C3, and one step of rotation
  // gives C1 to C4. The size is tested again because a failed EXPECT does not stop the function,
  // and rotating an empty vector would step past its end.
  if (out.size() == 4) std::rotate(out.begin(), out.begin() + 1, out.end());
  return out;
}

double distance(const F3 &a, const F3 &b) {
  return std::sqrt(std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) + std::pow(a[2] - b[2], 2));
}

TEST_F(PolyLineTest, EverySegmentBecomesAQuadrilateral) {
  install_view();
  struct Case {
    const char *name;
    KtPrimFlag type, flags;
    bool edges;
    // Three points make three segments when the line is closed, the last one running back to the
    // first point, and two when it is open.
    size_t quads;
  } const cases[] = {
      {"closed", KI_PRIM_TYPE_POLY_LINE, 0, false, 3},
      {"open", KI_PRIM_TYPE_POLY_LINE, KI_PRIM_FLAG_OPEN, false, 2},
      {"poly-line set", KI_PRIM_TYPE_POLY_LINE_SET, 0, false, 3},
      {"edges", KI_PRIM_TYPE_POLY_LINE, 0, true, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtContents *contents = KiPrimTypeGetDefaultContents(c.type);
    if (c.edges) {
      const KtNat32 edges = KI_PRIM_PROPERTY_EDGES;
      contents = KiContentsUnion(contents, 1, &edges);
    }
    meshtest::Mesh line = poly_line({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, contents, c.type);
    // The two extra flags are set on the line only to be looked for on the mesh made from it.
    line.p->flags |= c.flags | KI_PRIM_FLAG_NO_SHADOW_CAST | KI_PRIM_FLAG_BACKDROP;
    if (c.edges) {
      ASSERT_EQ(line.build_edges(), 0u);
      ASSERT_TRUE(line.p->flags & KI_PRIM_FLAG_EDGES);
    }
    const int evaluations = g_view.evaluations;
    _pref *r = KiPrimitiveExpand(line.p, nullptr, KI_EXPAND_RENDER | KI_EXPAND_PARENT);
    KtPrim *m = mesh_of(r);
    ASSERT_NE(m, nullptr);
    EXPECT_GT(g_view.evaluations, evaluations);
    EXPECT_EQ(pg_type(m), KI_PRIM_TYPE_MESH);
    EXPECT_TRUE(m->flags & KI_PRIM_FLAG_NO_SHADOW_CAST);
    EXPECT_TRUE(m->flags & KI_PRIM_FLAG_BACKDROP);
    EXPECT_FALSE(m->flags & KI_PRIM_FLAG_TRANSFORMED);
    EXPECT_EQ(geomtest::get<KtPrim *>(m, KI_PRIM_PROPERTY_PARENT), line.p);
    EXPECT_EQ(meshtest::polygons(m).size(), c.quads);
    EXPECT_EQ(geomtest::get<KtNat32>(m, KI_PRIM_PROPERTY_NPOLYS), c.quads);
    // Neighbouring quadrilaterals share no vertices: three segments give 12, not one pair for each
    // point.
    EXPECT_EQ(meshtest::vertices(m).size(), 4 * c.quads);
    for (KtPolygon *f : meshtest::polygons(m)) EXPECT_EQ(meshtest::refs(m, f).size(), 4u);
    KiPrimitiveReferenceContract(r);
    KiPrimitiveDestroy(line.p);
  }
}

TEST_F(PolyLineTest, TheHalfWidthFollowsTheSlopeOnTheScreen) {
  install_view();
  // The half width in pixels of a level (or upright) segment is 0.50005 W, plus
  // 0.207 at 45 degrees; a pixel is 10 / resolution of the scene here.
  const double level = 0.50005 * 2, diagonal = 0.50005 * 2 + 0.207;
  struct Case {
    const char *name;
    F3 a, b;
    KtNat32 rx, ry;
    // A level segment is widened up and down, so only the vertical resolution counts: 1.0001
    // pixels are 0.10001 of the scene at 100 rows and 0.20002 at 50. An upright one depends on the
    // horizontal resolution instead: 0.050005 at 200 columns.
    double offset;  // corner distance from its end, in the scene
  } const cases[] = {
      {"level", {-1, 0, 0}, {1, 0, 0}, 100, 100, level * 10 / 100},
      {"level, taller resolution", {-1, 0, 0}, {1, 0, 0}, 200, 50, level * 10 / 50},
      {"upright, wider resolution", {0, -1, 0}, {0, 1, 0}, 200, 100, level * 10 / 200},
      {"45 degrees", {0, 0, 0}, {1, 1, 0}, 100, 100, diagonal * 10 / 100},
  };
  const KtNat32 colour = KI_VERT_PROPERTY_COLOUR;
  KtContents *with_colour = KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLY_LINE), 1, &colour);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Takes effect through the shared array, without a system update.
    g_view.resolution[0] = c.rx;
    g_view.resolution[1] = c.ry;
    meshtest::Mesh line = poly_line({c.a, c.b}, with_colour);
    line.p->flags |= KI_PRIM_FLAG_OPEN;
    const F3 red{1, 0, 0}, blue{0, 0, 1};
    meshtest::vert_set(line.p, line.v[0], KI_VERT_PROPERTY_COLOUR, red);
    meshtest::vert_set(line.p, line.v[1], KI_VERT_PROPERTY_COLOUR, blue);
    _pref *r = KiPrimitiveExpand(line.p, meshtest::mesh_contents({KI_VERT_PROPERTY_COLOUR}), KI_EXPAND_RENDER);
    KtPrim *m = mesh_of(r);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(meshtest::polygons(m).size(), 1u);
    const std::vector<F3> q = quad(m, meshtest::polygons(m)[0]);
    // C1 and C4 at the lower end, C2 and C3 at the other, on either side.
    EXPECT_NEAR(distance(q[0], c.a), c.offset, 1e-5);
    EXPECT_NEAR(distance(q[1], c.b), c.offset, 1e-5);
    EXPECT_NEAR(distance(q[2], c.b), c.offset, 1e-5);
    EXPECT_NEAR(distance(q[3], c.a), c.offset, 1e-5);
    // Both corners are one offset from the end, so a distance of two offsets between them puts the
    // end midway, with the corners on opposite sides.
    EXPECT_NEAR(distance(q[0], q[3]), 2 * c.offset, 1e-5);
    // C1 is to the left of the segment seen from its lower end.
    const double side = (c.b[0] - c.a[0]) * (q[0][1] - c.a[1]) - (c.b[1] - c.a[1]) * (q[0][0] - c.a[0]);
    // The sign of a cross product. For the first level case it is 2 * 0.10001 - 0, positive, which
    // puts C1 above a segment that runs to the right.
    EXPECT_GT(side, 0.0);
    std::vector<KtGenericReference> refs = meshtest::refs(m, meshtest::polygons(m)[0]);
    // The same rotation as in quad, so that refs[k] is the corner q[k].
    std::rotate(refs.begin(), refs.begin() + 1, refs.end());
    const F3 expected[4] = {red, blue, blue, red};
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(vert_get<F3>(m, static_cast<KtVert *>(refs[k]->datum), KI_VERT_PROPERTY_COLOUR), expected[k]);
    KiPrimitiveReferenceContract(r);
    KiPrimitiveDestroy(line.p);
  }
}

TEST_F(PolyLineTest, SegmentsOfNoLengthOnTheScreenAreLeftOut) {
  install_view();
  // The first two points coincide, and the line is open, so just the segment from (0, 0, 0) to (2,
  // 0, 0) is drawn.
  meshtest::Mesh line = poly_line({{0, 0, 0}, {0, 0, 0}, {2, 0, 0}});
  line.p->flags |= KI_PRIM_FLAG_OPEN;
  _pref *r = KiPrimitiveExpand(line.p, nullptr, KI_EXPAND_RENDER);
  ASSERT_NE(mesh_of(r), nullptr);
  EXPECT_EQ(meshtest::polygons(mesh_of(r)).size(), 1u);
  KiPrimitiveReferenceContract(r);
  KiPrimitiveDestroy(line.p);
  // A line that draws nothing expands to nothing.
  meshtest::Mesh dot = poly_line({{1, 1, 0}, {1, 1, 0}});
  r = KiPrimitiveExpand(dot.p, nullptr, KI_EXPAND_RENDER);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->next, r);
  // A node without a primitive, as opposed to the null reference that the calls below return when
  // there is no expansion at all.
  EXPECT_EQ(r->datum, nullptr);
  KiPrimitiveReferenceDestroy(r, 0);
  // Only a render expansion makes quadrilaterals.
  EXPECT_EQ(KiPrimitiveExpand(dot.p, nullptr, 0), nullptr);
  EXPECT_EQ(KiPrimitiveExpand(dot.p, nullptr, KI_EXPAND_RENDER | KI_EXPAND_NO_POLY_LINES), nullptr);
  KiPrimitiveDestroy(dot.p);
  meshtest::Mesh empty(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLY_LINE), KI_PRIM_TYPE_POLY_LINE);
  // A line with no polygon gives a null reference, unlike the dot above, which has segments but
  // none with a length.
  EXPECT_EQ(KiPrimitiveExpand(empty.p, nullptr, KI_EXPAND_RENDER), nullptr);
  KiPrimitiveDestroy(empty.p);
}

TEST_F(PolyLineTest, WithoutAViewOfSomeSizeNothingIsWidened) {
  // The case without a view has to come first, since a view installed in one pass is still there
  // in the next.
  for (bool view : {false, true}) {
    SCOPED_TRACE(view ? "a view of no size" : "no view");
    if (view) {
      install_view();
      g_view.resolution[0] = g_view.resolution[1] = 0;
    }
    const std::vector<F3> points = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}};
    meshtest::Mesh line = poly_line(points);
    _pref *r = KiPrimitiveExpand(line.p, nullptr, KI_EXPAND_RENDER);
    KtPrim *m = mesh_of(r);
    ASSERT_NE(m, nullptr);
    // The quadrilaterals are still made, one for each segment of the closed line, but with no
    // width.
    ASSERT_EQ(meshtest::polygons(m).size(), 3u);
    // Each corner lies on its end of the segment.
    for (KtPolygon *f : meshtest::polygons(m)) {
      const std::vector<F3> q = quad(m, f);
      for (const F3 &corner : q) {
        bool at_an_end = false;
        for (const F3 &p : points) at_an_end = at_an_end || distance(corner, p) < 1e-5;
        EXPECT_TRUE(at_an_end) << corner[0] << " " << corner[1] << " " << corner[2];
      }
    }
    KiPrimitiveReferenceContract(r);
    KiPrimitiveDestroy(line.p);
  }
}

TEST_F(PolyLineTest, CornersLieOnTheSegmentsPlaneSeenFromTheEye) {
  install_view();
  g_view.perspective = true;
  KiSystemUpdate();
  const KtNat32 normal = KI_VERT_PROPERTY_NORMAL;
  KtContents *with_normals = KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLY_LINE), 1, &normal);
  const float r2 = static_cast<float>(1 / std::sqrt(2.0));
  struct Case {
    const char *name;
    F3 normal;
    // The last case points the same way as the first but is only about 1.4e-9 long, and is
    // expected to behave like a zero normal.
    bool on_plane;  // the corners are put on the plane z = y
  } const cases[] = {
      {"tilted normals", {0, -r2, r2}, true},
      // A normal along the segment gives no plane: the corners are lifted from
      // the screen as they are (they keep the ends' depth).
      {"normals along the segment", {1, 0, 0}, false},
      {"zero normals", {0, 0, 0}, false},
      {"normals of almost no length", {0, -1e-9f, 1e-9f}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    meshtest::Mesh line = poly_line({{-1, 0, 0}, {1, 0, 0}}, with_normals);
    line.p->flags |= KI_PRIM_FLAG_OPEN;
    line.set_normal(0, c.normal);
    line.set_normal(1, c.normal);
    _pref *r = KiPrimitiveExpand(line.p, nullptr, KI_EXPAND_RENDER);
    KtPrim *m = mesh_of(r);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(meshtest::polygons(m).size(), 1u);
    // Half the width as a fraction of the screen: 1.0001 pixels of 100, or 0.010001.
    const double hy = 0.50005 * 2 / 100;
    const std::vector<F3> q = quad(m, meshtest::polygons(m)[0]);
    const double expected_y[4] = {0.5 + hy, 0.5 + hy, 0.5 - hy, 0.5 - hy};
    // The ends at x = -1 and 1 are 10 below the eye, so they appear at 0.5 - 0.1 and 0.5 + 0.1.
    const double expected_x[4] = {0.4, 0.6, 0.6, 0.4};
    for (int k = 0; k < 4; ++k) {
      for (float v : q[k]) ASSERT_TRUE(std::isfinite(v));
      // On the plane z = y, C1 solves y = 0.010001 * (10 - y), so y and z are both about 0.0990
      // and x is about -0.990. Without a plane it stays at z = 0, with y = 0.10001 and x = -1.
      if (c.on_plane) EXPECT_NEAR(q[k][2], q[k][1], 1e-5);
      else EXPECT_NEAR(q[k][2], 0.0, 1e-5);
      // Wherever it is put, a corner stays where it was drawn on the screen.
      KtFloat h[4];
      world_to_screen(q[k].data(), h);
      EXPECT_NEAR(h[0] / h[3], expected_x[k], 1e-5);
      EXPECT_NEAR(h[1] / h[3], expected_y[k], 1e-5);
    }
    KiPrimitiveReferenceContract(r);
    KiPrimitiveDestroy(line.p);
  }
}

}  // namespace
