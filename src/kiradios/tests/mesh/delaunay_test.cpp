// Diagonal swaps that improve element shapes: the swap test case by case, the swap's
// new rings, sides and planes, and whole meshes against an independent constrained
// Delaunay triangulation, also after bisections without a source.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "ki_fault.hpp"
#include "rp_scene.h"
#include "rp_solve.h"
#include "rp_test.h"

#if KI_HAVE_CGAL
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#endif

namespace {

using rpscene::P3;
using Triangle = std::array<const KtVert *, 3>;

// Each test drives the module's global model and state, so the fixture keeps one polygon, its list
// and one set of criteria at a time. The helpers read elements and vertices at the offsets in the
// model's layout, which mesh() brings up to date for the entity it gives.
class DelaunayTest : public ::testing::Test {
 protected:
  rpscene::Kernel kernel{false};
  std::vector<KtPrim *> prims;
  _pref *input = nullptr;
  KtRadiosityRefinement *fine = nullptr;

  rp::State &state() { return *rp::ks_ra_state(); }
  const rp::Layout &layout() { return rp::ks_ra_model().layout; }
  // The module is reset before the primitives go, because its entities still name them as their
  // sources. The list is taken away from the kernel before its references are destroyed, and the
  // references before the primitives.
  void TearDown() override {
    KiExecute(KI_PROCESS_RADIOS_RESET);
    KiPrimitiveListSet(nullptr);
    if (input) KiPrimitiveReferenceDestroy(input, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    if (fine) KiRadiosityRefinementDestroy(fine);
  }
  // Meshes the polygon (in the plane z = 0, counter-clockwise) with elements of at
  // most the area (a percentage of the scene) and gives the entity.
  rp::Entity *mesh(const std::vector<P3> &outline, KtFloat percent, bool midpoint = false) {
    // A test may call this several times. The reset drops the entities of the previous polygon
    // first, and only then are its references and primitives destroyed. The storage mode is set
    // after the reset on each call, so a mode left by an earlier case has no effect.
    KiExecute(KI_PROCESS_RADIOS_RESET);
    EXPECT_EQ(rptest::set(KI_CONTROL_RADIOS_MIDPOINTS, rptest::boolean(midpoint)), 0u);
    KiPrimitiveListSet(nullptr);
    if (input) KiPrimitiveReferenceDestroy(input, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    std::vector<KtNat32> ring;
    for (KtNat32 i = 0; i < outline.size(); ++i) ring.push_back(i);
    // One polygon with the corners 0 to n-1 in the order given. The outline must therefore run
    // counter-clockwise seen from +z, or check_mesh would find the elements turned over.
    prims = {rpscene::mesh_of(outline, {ring})};
    input = rpscene::ring_of(prims);
    EXPECT_EQ(KiPrimitiveListSet(input), 0u);
    if (!fine) fine = KiRadiosityRefinementCreate();
    // Patches and elements get the same limit. For the unit square, 5 percent asks for triangles
    // of at most 0.05 and 0.4 percent for at most 0.004.
    EXPECT_EQ(rptest::set_criterion(fine, KI_RP_CRIT_MAX_AREA, rptest::flt(percent)), 0u);
    EXPECT_EQ(rptest::set_criterion(fine, KI_RP_CRIT_MAX_ELT_AREA, rptest::flt(percent)), 0u);
    _data g = ki::data_ptr(fine);
    EXPECT_EQ(KiControlSet(KI_CONTROL_RADIOS_REFINEMENT, &g), 0u);
    // The scene has no light, so only the failure bits are tested here and not a status of zero.
    EXPECT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH) & KI_STATUS_FAIL, 0u);
    const auto es = rpscene::entities();
    EXPECT_EQ(es.size(), 1u);
    if (es.empty()) return nullptr;
    // Loads the offsets of this mesh's contents into the model's layout. The word and field reads
    // in the helpers below depend on it.
    rp::ks_ra_prim_get_offset(es[0]->mesh);
    return es[0];
  }
  // The next pointer is read before the call, so the call may change the element it is given. The
  // walk ends at a null pointer or on coming back to the first element.
  template <class F>
  static void each_element(rp::Entity *e, F f) {
    const rp::Layout &l = rp::ks_ra_model().layout;
    KtPolygon *first = e->first_element;
    for (KtPolygon *p = first; p;) {
      KtPolygon *next = rp::word<KtPolygon *>(p, l.p_next);
      f(p);
      p = next;
      if (p == first) break;
    }
  }
  // Every element in the entity's first patch.
  static void one_patch(rp::Entity *e) {
    // The swap test refuses an edge between two patches. With one patch for the whole entity no
    // patch border holds up the improvement, and the result can be compared with a plain
    // constrained triangulation.
    const rp::Layout &l = rp::ks_ra_model().layout;
    each_element(e, [&](KtPolygon *p) { rp::set_word(p, l.p_patch, e->patches); });
  }
  // A triangle is its three vertex addresses in sorted order, so two elements are equal whatever
  // corner their rings start at. No coordinates are compared, and so no tolerance is needed.
  static std::set<Triangle> triangles(rp::Entity *e) {
    std::set<Triangle> out;
    each_element(e, [&](KtPolygon *p) {
      KtVert *v[3];
      rp::poly_vertices(p, v);
      Triangle t{v[0], v[1], v[2]};
      std::sort(t.begin(), t.end());
      out.insert(t);
    });
    return out;
  }
  // Every side of every element is an edge record naming it, the element's rings run
  // counter-clockwise about +z, and the plane is +z.
  static double check_mesh(rp::Entity *e) {
    // Gives the sum of the element areas, which callers compare before and after a change: swaps
    // and bisections must cover the same region without gaps or overlaps.
    const rp::Layout &l = rp::ks_ra_model().layout;
    double area = 0;
    each_element(e, [&](KtPolygon *p) {
      KtVert *v[3];
      rp::poly_vertices(p, v);
      rp::Edge **slots = rp::poly_edges(p);
      for (int k = 0; k < 3; ++k) {
        // Strict about the order: slot k must hold the side from corner k to corner k + 1. An edge
        // may be stored in either direction, and the element is then its left or its right one.
        rp::Edge *x = slots[k];
        // This leaves only the function for one element. The walk goes on with the next, and the
        // failed element is missing from the area.
        ASSERT_NE(x, nullptr);
        const bool forward = x->start == v[k] && x->end == v[(k + 1) % 3];
        const bool backward = x->end == v[k] && x->start == v[(k + 1) % 3];
        EXPECT_TRUE(forward || backward) << "slot " << k << " names its side";
        EXPECT_EQ(forward ? x->left : x->right, p) << "the edge names the element on its side";
      }
      const KtFloat *a = rp::vert_point(v[0]), *b = rp::vert_point(v[1]), *c = rp::vert_point(v[2]);
      // Twice the signed area in the plane, worked in double from the float coordinates. It is
      // positive for a counter-clockwise ring, and half of it must agree with the stored area.
      const double z = (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0]);
      EXPECT_GT(z, 0.0) << "counter-clockwise";
      EXPECT_NEAR(rp::word<KtFloat>(p, l.p_area), 0.5 * z, 1e-6);
      EXPECT_NEAR(rp::field<KtFloat>(p, l.p_plane)[2], 1.0f, 1e-6f);
      area += 0.5 * z;
    });
    return area;
  }
  // Moves every vertex off the boundary by up to a fraction of the shortest element
  // side, in the plane, keeping every element counter-clockwise.
  static void jitter(rp::Entity *e, double fraction, unsigned seed) {
    // Outline vertices stay where they are, because moving them would change the region. The
    // others are moved one at a time, and a move that spoils any element is undone, so the mesh is
    // valid after each step.
    const rp::Layout &l = rp::ks_ra_model().layout;
    std::set<const KtVert *> boundary;
    double shortest = 1e30;
    for (rp::Edge *x = e->edges;;) {
      // An edge with an element on one hand only lies on the outline, so both its ends are kept
      // fixed.
      if (!x->left || !x->right) boundary.insert({x->start, x->end});
      shortest = std::min(shortest, rp::rp_edge_eval_length(x));
      x = x->next;
      if (x == e->edges) break;
    }
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> d(-fraction * shortest, fraction * shortest);
    // Asks for more than a positive area: twice the area must exceed 0.05 times the square of the
    // shortest side. With a shortest side of 0.1 that is 0.0005, which keeps slivers out of the
    // starting mesh.
    auto valid = [&] {
      bool ok = true;
      each_element(e, [&](KtPolygon *p) {
        KtVert *v[3];
        rp::poly_vertices(p, v);
        const KtFloat *a = rp::vert_point(v[0]), *b = rp::vert_point(v[1]), *c = rp::vert_point(v[2]);
        ok &= (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0]) >
              0.05 * shortest * shortest;
      });
      return ok;
    };
    KtVert *first = rp::word<KtVert *>(e->mesh->properties, l.verts);
    for (KtVert *v = first; v;) {
      if (!boundary.count(v)) {
        KtFloat *p = rp::field<KtFloat>(v, l.v_point);
        const KtFloat was[2] = {p[0], p[1]};
        // Both offsets are drawn before the move is judged, so a move that is undone uses up its
        // two random numbers just the same.
        p[0] = KtFloat(p[0] + d(random)), p[1] = KtFloat(p[1] + d(random));
        if (!valid()) p[0] = was[0], p[1] = was[1];
      }
      v = rp::word<KtVert *>(v, l.v_next);
      if (v == first) break;
    }
    // The moves changed only coordinates. The stored area and plane, the edge data and, where the
    // layout has one, the centre are worked out again, or check_mesh and the swap test would read
    // old values.
    each_element(e, [&](KtPolygon *p) {
      rp::rp_poly_geometry(p, true);
      rp::rp_poly_new_edges(p);
      if (l.p_centre >= 0) rp::rp_poly_centre(p);
    });
  }
  // How many elements each vertex belongs to.
  static std::map<const KtVert *, int> incidence(rp::Entity *e) {
    // Counts corners over the elements. In mid-point mode the stored inverse face count of a
    // vertex must be one over this number.
    std::map<const KtVert *, int> out;
    each_element(e, [&](KtPolygon *p) {
      KtVert *v[3];
      rp::poly_vertices(p, v);
      for (KtVert *x : v) ++out[x];
    });
    return out;
  }
};

// An interior edge of the mesh with its two elements, the four corners moved to the
// frame's points (in the plane z = 0 about the mesh's middle, the first element to
// the left of a->b), and the swap test asked.
struct Quad {
  const char *name;
  double P[3], Q[3];  // a = (-1, 0, 0), b = (1, 0, 0), in quarter units
  bool same_patch;
  // The answer expected of rp_swappable_edge.
  bool swaps;
};

TEST_F(DelaunayTest, TheSwapTestCaseByCase) {
  // Q lies 0.2 units from the diagonal, so raising it by 0.2 times the tangent of an angle turns
  // the second element's plane about the diagonal by that angle. One case lies above the limit the
  // swap test applies and one below it.
  const double tilt_big = 0.2 * std::tan(0.2 * M_PI / 180), tilt_small = 0.2 * std::tan(0.05 * M_PI / 180);
  // In the first case the smallest angle is atan(0.2), about 11 degrees, and the other diagonal
  // doubles it to about 23. With P and Q at (0, 1) and (0, -1) both diagonals give 45 degrees;
  // refusing a tie keeps an edge from turning back and forth. In the case near the new diagonal, a
  // is 2e-6 units beyond it, which place() scales to 5e-7, so the corner is convex by less than
  // 1e-6.
  const Quad cases[] = {
      {"a long thin diagonal", {0, 0.2, 0}, {0, -0.2, 0}, true, true},
      {"different patches", {0, 0.2, 0}, {0, -0.2, 0}, false, false},
      {"normals 0.2 degrees apart", {0, 0.2, 0}, {0, -0.2, tilt_big}, true, false},
      {"normals 0.05 degrees apart", {0, 0.2, 0}, {0, -0.2, tilt_small}, true, true},
      // The swap would raise the smallest angle, but a lies beyond the new diagonal.
      {"not convex", {-1.05, 0.3, 0}, {-1.05, -0.3, 0}, true, false},
      {"a within 1e-6 of the new diagonal", {-1 + 2e-6, 0.3, 0}, {-1 + 2e-6, -0.3, 0}, true, false},
      {"equal smallest angles", {0, 1, 0}, {0, -1, 0}, true, false},
  };
  for (const Quad &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh mesh, since the corners moved below distort the neighbours of the
    // chosen pair as well.
    rp::Entity *e = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 5.0f);
    ASSERT_NE(e, nullptr);
    const rp::Layout &l = layout();
    rp::Edge *edge = nullptr;
    for (rp::Edge *x = e->edges;;) {
      if (x->left && x->right && !edge) edge = x;
      x = x->next;
      if (x == e->edges) break;
    }
    ASSERT_NE(edge, nullptr);
    KtPolygon *p = edge->left, *q = edge->right;
    KtVert *a = edge->start, *b = edge->end, *vP = nullptr, *vQ = nullptr;
    KtVert *w[3];
    rp::poly_vertices(p, w);
    // The corner that is neither end of the edge is the one opposite it.
    for (KtVert *x : w) vP = x != a && x != b ? x : vP;
    rp::poly_vertices(q, w);
    for (KtVert *x : w) vQ = x != a && x != b ? x : vQ;
    // Maps the frame onto the mesh: a goes to (0.25, 0.5, 0), b to (0.75, 0.5, 0), and P at (0,
    // 0.2, 0) to (0.5, 0.55, 0).
    auto place = [&](KtVert *v, const double at[3]) {
      KtFloat *pt = rp::field<KtFloat>(v, l.v_point);
      for (int k = 0; k < 3; ++k) pt[k] = KtFloat((k < 2 ? 0.5 : 0.0) + 0.25 * at[k]);
    };
    const double A[3] = {-1, 0, 0}, B[3] = {1, 0, 0};
    place(a, A), place(b, B), place(vP, c.P), place(vQ, c.Q);
    // The element on the left of a->b is p: it runs P, a, b counter-clockwise.
    for (KtPolygon *x : {p, q}) {
      // The planes must be those of the moved corners, or the two tilted cases would be judged by
      // the old flat normals. Only the two elements at the edge are worked out again, as nothing
      // else is asked about.
      ASSERT_EQ(rp::rp_poly_geometry(x, true), 0u);
      rp::rp_poly_new_edges(x);
    }
    ASSERT_GT(rp::field<KtFloat>(p, l.p_plane)[2], 0.999f);
    rp::Patch *other = e->patches->next;
    ASSERT_NE(other, nullptr);
    // The patches are set by hand in both elements, because the edge found may lie on a patch
    // border of the mesh or inside one patch.
    rp::set_word(p, l.p_patch, e->patches);
    rp::set_word(q, l.p_patch, c.same_patch ? e->patches : other);
    EXPECT_EQ(rp::rp_swappable_edge(edge), c.swaps);
  }
}

// A swap: the rings, sides, element entries and planes of both elements change as
// the diagonal turns, and the four sides around wait for their own test.
TEST_F(DelaunayTest, ASwapTurnsTheDiagonalAndStacksTheSidesAround) {
  for (bool midpoint : {false, true}) {
    SCOPED_TRACE(midpoint ? "mid-point mode" : "vertex mode");
    rp::Entity *e = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 5.0f, midpoint);
    ASSERT_NE(e, nullptr);
    one_patch(e);
    const rp::Layout &l = layout();
    // An interior edge whose four corners are all inside: its sides are interior too.
    rp::Edge *edge = nullptr;
    std::set<const KtVert *> boundary;
    for (rp::Edge *x = e->edges;;) {
      if (!x->left || !x->right) boundary.insert({x->start, x->end});
      x = x->next;
      if (x == e->edges) break;
    }
    // Its two elements make a strictly convex quadrilateral.
    auto convex = [&](rp::Edge *x) {
      KtVert *u[3], *P = nullptr, *Q = nullptr;
      rp::poly_vertices(x->left, u);
      for (KtVert *y : u) P = y != x->start && y != x->end ? y : P;
      rp::poly_vertices(x->right, u);
      for (KtVert *y : u) Q = y != x->start && y != x->end ? y : Q;
      auto side = [&](const KtVert *v) {
        const KtFloat *p0 = rp::vert_point(P), *p1 = rp::vert_point(Q), *c = rp::vert_point(v);
        return (double(p1[0]) - p0[0]) * (double(c[1]) - p0[1]) - (double(p1[1]) - p0[1]) * (double(c[0]) - p0[0]);
      };
      return side(x->start) * side(x->end) < -1e-8;
    };
    for (rp::Edge *x = e->edges; !edge;) {
      if (x->left && x->right && !boundary.count(x->start) && !boundary.count(x->end) && convex(x)) edge = x;
      x = x->next;
      if (x == e->edges) break;
    }
    ASSERT_NE(edge, nullptr);
    KtPolygon *p = edge->left, *q = edge->right;
    KtVert *a = edge->start, *b = edge->end, *vP = nullptr, *vQ = nullptr, *w[3];
    rp::poly_vertices(p, w);
    for (KtVert *x : w) vP = x != a && x != b ? x : vP;
    rp::poly_vertices(q, w);
    for (KtVert *x : w) vQ = x != a && x != b ? x : vQ;
    const auto before = incidence(e);
    const double area = check_mesh(e);
    ASSERT_EQ(rp::rp_swap_edge(edge, midpoint), 0u);

    // The record of the old diagonal becomes the new one, running from Q to P. Its left and right
    // elements stay the same two: p keeps corner a and q keeps corner b, and each ring now starts
    // with the diagonal.
    EXPECT_EQ(edge->start, vQ);
    EXPECT_EQ(edge->end, vP);
    EXPECT_EQ(edge->left, p);
    EXPECT_EQ(edge->right, q);
    rp::poly_vertices(p, w);
    EXPECT_EQ(std::vector<KtVert *>(w, w + 3), (std::vector<KtVert *>{vQ, vP, a}));
    rp::poly_vertices(q, w);
    EXPECT_EQ(std::vector<KtVert *>(w, w + 3), (std::vector<KtVert *>{vP, vQ, b}));
    EXPECT_NEAR(check_mesh(e), area, 1e-6);
    rp::Edge **ps = rp::poly_edges(p), **qs = rp::poly_edges(q);
    // As both rings start with the diagonal, it sits in slot 0, and slots 1 and 2 hold the outer
    // sides.
    EXPECT_EQ(ps[0], edge);
    EXPECT_EQ(qs[0], edge);
    for (rp::Edge *x : {ps[1], ps[2], qs[1], qs[2]}) EXPECT_TRUE(rp::rp_dce_candidate_on_list(x));
    EXPECT_FALSE(rp::rp_dce_candidate_on_list(edge));
    if (midpoint) {
      // The old diagonal's ends lose an element and the new one's gain one. A vertex going from 6
      // elements to 5 must then store 0.2.
      const auto after = incidence(e);
      for (const KtVert *v : {a, b, vP, vQ}) {
        EXPECT_EQ(after.at(v), before.at(v) + (v == vP || v == vQ ? 1 : -1));
        EXPECT_FLOAT_EQ(rp::word<KtFloat>(const_cast<KtVert *>(v), l.v_ifc), 1.0f / after.at(v));
      }
    }
    // Running the stack empties it.
    ASSERT_EQ(rp::rp_process_DCedges(midpoint), 0u);
    // These pointers lead into the elements' own slots. Should the run have turned more diagonals,
    // the edges found here can be other ones than before, and they too must be off the stack.
    for (rp::Edge *x : {ps[1], ps[2], qs[1], qs[2]}) EXPECT_FALSE(rp::rp_dce_candidate_on_list(x));
    EXPECT_NEAR(check_mesh(e), area, 1e-6);
  }
}

#if KI_HAVE_CGAL

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<const KtVert *, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Triangulation_data_structure_2<Vb, Fb>,
                                                       CGAL::Exact_predicates_tag>;

// The constrained Delaunay triangulation of the entity's vertices with its boundary
// edges as constraints, its triangles inside the outline.
std::set<Triangle> reference(rp::Entity *e, const std::vector<P3> &outline) {
  CDT cdt;
  std::map<const KtVert *, CDT::Vertex_handle> handles;
  // Inserts a vertex on its first use and gives the same handle afterwards. The float coordinates
  // are exact as doubles, so the reference works on just the points of the mesh.
  auto handle = [&](const KtVert *v) {
    auto it = handles.find(v);
    if (it != handles.end()) return it->second;
    const KtFloat *p = rp::vert_point(v);
    CDT::Vertex_handle h = cdt.insert(K::Point_2(p[0], p[1]));
    h->info() = v;
    return handles[v] = h;
  };
  for (rp::Edge *x = e->edges;;) {
    handle(x->start), handle(x->end);
    x = x->next;
    if (x == e->edges) break;
  }
  for (rp::Edge *x = e->edges;;) {
    if (!x->left || !x->right) cdt.insert_constraint(handle(x->start), handle(x->end));
    x = x->next;
    if (x == e->edges) break;
  }
  // Counts the sides crossed by a ray towards +x. The comparison of the two y values leaves out
  // horizontal sides, so there is no division by zero, and counts a shared corner once. In the
  // L-shape, (0.2, 0.7) crosses one side and is inside, while (0.7, 0.7) crosses none and is in
  // the notch.
  auto inside = [&](double x, double y) {
    bool in = false;
    for (size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
      const double xi = outline[i][0], yi = outline[i][1], xj = outline[j][0], yj = outline[j][1];
      if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
  };
  std::set<Triangle> out;
  // The triangulation covers the convex hull, so for the L-shape it also fills the notch. The
  // outline's sides are constraints that no triangle crosses, which makes the centroid enough to
  // decide for the whole triangle.
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    double cx = 0, cy = 0;
    Triangle t{};
    for (int k = 0; k < 3; ++k) {
      cx += f->vertex(k)->point().x() / 3, cy += f->vertex(k)->point().y() / 3;
      t[k] = f->vertex(k)->info();
    }
    if (!inside(cx, cy)) continue;
    std::sort(t.begin(), t.end());
    out.insert(t);
  }
  return out;
}

// Triangles found in one set only. A single diagonal turned the other way counts as 4, two
// triangles from each side.
size_t differences(const std::set<Triangle> &a, const std::set<Triangle> &b) {
  std::vector<Triangle> d;
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(d));
  return d.size();
}

// A whole planar one-patch mesh, square or L-shaped, in both storage modes: after the
// improvement its triangles are the constrained Delaunay triangulation's, and they
// stay so through bisections without a source, which improve as they go.
TEST_F(DelaunayTest, AWholeMeshBecomesTheConstrainedDelaunayTriangulation) {
  const std::vector<P3> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<P3> ell{{0, 0, 0}, {1, 0, 0}, {1, 0.4f, 0}, {0.4f, 0.4f, 0}, {0.4f, 1, 0}, {0, 1, 0}};
  unsigned seed = 7;
  for (const auto *outline : {&square, &ell})
    for (bool midpoint : {false, true}) {
      SCOPED_TRACE(testing::Message() << (outline == &square ? "square" : "L-shape") << ", "
                                      << (midpoint ? "mid-point mode" : "vertex mode"));
      rp::Entity *e = mesh(*outline, 0.4f, midpoint);
      ASSERT_NE(e, nullptr);
      one_patch(e);
      // Moving the inner vertices spoils the element shapes, so that there is something to
      // improve. It also breaks up regular groups of four corners on one circle, for which either
      // diagonal would be right and the comparison could fail without cause.
      jitter(e, 0.3, seed++);
      const double area = check_mesh(e);
      ASSERT_GT(e->element_count, 100u);
      // Without this the test would pass on a mesh that needed no swap at all.
      ASSERT_GT(differences(triangles(e), reference(e, *outline)), 0u) << "the jittered mesh is not Delaunay yet";

      ASSERT_EQ(rp::ks_rp_enti_CDT(e, midpoint), 0u);
      EXPECT_NEAR(check_mesh(e), area, 1e-5);
      EXPECT_EQ(differences(triangles(e), reference(e, *outline)), 0u);
      if (midpoint) {
        for (const auto &[v, n] : incidence(e))
          EXPECT_FLOAT_EQ(rp::word<KtFloat>(const_cast<KtVert *>(v), layout().v_ifc), 1.0f / n);
      }

      // Bisections of the largest elements keep the mesh constrained Delaunay.
      rp::State &s = state();
      // A copy of the default criteria with no minimum area and no maximum element side, so that
      // neither limit stands in the way of a bisection.
      KtRadiosityRefinement c = *s.default_criteria;
      c.min_area_eps = 0.0f;
      c.max_elt_edge_len = 0.0f;
      KtRadiosityRefinement *was = s.effective;
      s.effective = &c;
      for (int i = 0; i < 5; ++i) {
        KtPolygon *largest = nullptr;
        // The largest element is looked up again each round, since a bisection and the swaps after
        // it change which element that is.
        each_element(e, [&](KtPolygon *p) {
          if (!largest || rp::word<KtFloat>(p, layout().p_area) > rp::word<KtFloat>(largest, layout().p_area))
            largest = p;
        });
        KtNat32 count = 0;
        ASSERT_EQ(rp::ks_rp_rivara97_dpi(s, e, largest, &count, midpoint), 0u);
        EXPECT_GE(count, 1u);
      }
      // The copy ends with this block, so the state must stop pointing at it first.
      s.effective = was;
      EXPECT_NEAR(check_mesh(e), area, 1e-5);
      EXPECT_EQ(differences(triangles(e), reference(e, *outline)), 0u);
    }
}

#else

TEST_F(DelaunayTest, AWholeMeshBecomesTheConstrainedDelaunayTriangulation) {
  GTEST_SKIP() << "CGAL is not installed";
}

#endif

TEST_F(DelaunayTest, BisectionWithoutASourceRefusesMissingArguments) {
  rp::Entity *e = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 5.0f);
  ASSERT_NE(e, nullptr);
  // The count starts at 7 to show that a refused call leaves it alone.
  KtNat32 count = 7;
  EXPECT_EQ(rp::ks_rp_rivara97_dpi(state(), nullptr, e->first_element, &count, false), 0x12u);
  EXPECT_EQ(rp::ks_rp_rivara97_dpi(state(), e, nullptr, &count, false), 0x12u);
  EXPECT_EQ(rp::ks_rp_rivara97_dpi(state(), e, e->first_element, nullptr, false), 0x12u);
  EXPECT_EQ(count, 7u);
}

// A candidate stack that cannot grow ends the improvement with the memory status; the
// edges already stacked stay there, and the next run finishes the work.
TEST_F(DelaunayTest, AStackThatCannotGrowEndsTheRunAndTheNextRunFinishes) {
  rp::Entity *e = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0.4f);
  ASSERT_NE(e, nullptr);
  one_patch(e);
  jitter(e, 0.3, 3);
  const double area = check_mesh(e);
  {
    // The first allocation of the run fails. Ten edges are on the stack by then, so that many fit
    // before the stack has to grow.
    ki::fault::Scope failing(ki::fault::Site::allocate, 1);
    EXPECT_EQ(rp::ks_rp_enti_CDT(e, false), 0x40000006u);
  }
  KtNat32 stacked = 0;
  for (rp::Edge *x = e->edges;;) {
    stacked += rp::rp_dce_candidate_on_list(x) ? 1 : 0;
    x = x->next;
    if (x == e->edges) break;
  }
  EXPECT_EQ(stacked, 10u) << "the first ten interior edges wait";
  ASSERT_EQ(rp::ks_rp_enti_CDT(e, false), 0u);
  EXPECT_NEAR(check_mesh(e), area, 1e-5);
  for (rp::Edge *x = e->edges;;) {
    EXPECT_FALSE(rp::rp_dce_candidate_on_list(x));
    // This is asked of outline edges too. They lack an element on one hand and so must answer no.
    EXPECT_FALSE(rp::rp_swappable_edge(x)) << "no swap helps any more";
    x = x->next;
    if (x == e->edges) break;
  }
}

}  // namespace
