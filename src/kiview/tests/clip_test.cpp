// Projection with culling, clipping of polygons against the view volume, clip
// polygons, classification of screen points and clipping distances.

#include "ki_geom_entities.h"
#include "ki_geom_lists.h"
#include "vc_box.h"
#include "ki_new_fault.h"
#include "view_test.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace {

using namespace viewtest;
using kitest::DiagnosticCapture;

// A primitive of polygons over a vertex ring, with the properties clipping uses.
struct Mesh {
  // Owned by the mesh and destroyed with it, which is why the tests pass meshes by pointer or
  // reference and don't copy them.
  KtPrim *prim = nullptr;
  // Only the vertices made by the constructor, in the order of the given points, so face indices
  // apply directly. Vertices that clipping makes are not added.
  std::vector<KtVert *> verts;
  std::vector<KtPolygon *> polys;

  static constexpr KtNat32 kCodes[] = {KI_PRIM_PROPERTY_VERTS,     KI_PRIM_PROPERTY_POLYS, KI_POLY_PROPERTY_NEXT,
                                       KI_POLY_PROPERTY_VREFSCLIP, KI_POLY_PROPERTY_PLANE, KI_VERT_PROPERTY_SCREEN,
                                       KI_VERT_PROPERTY_COLOUR};

  // The contents are the properties above, or the given ones (which must hold colour).
  Mesh(const std::vector<std::array<float, 3>> &points, const std::vector<std::vector<int>> &faces,
       KtPrimFlag flags = KI_PRIM_TYPE_MESH,
       const std::vector<KtNat32> &codes = std::vector<KtNat32>(std::begin(kCodes), std::end(kCodes))) {
    // The contents decide which properties vertices and polygons have room for, so they must be
    // settled before either is created.
    prim = KiPrimitiveCreate(KiContentsMatch(static_cast<KtNat32>(codes.size()), codes.data()), flags);
    for (auto &p : points) {
      KtVert *v = KiVertexCreate(prim);
      set(KI_VERT_PROPERTY_WORLD, v, p.data());
      // The property's value is itself a pointer, so the setter is given the address of the
      // pointer. Each vertex is linked from its predecessor, and the ring is closed on the first
      // one after the loop.
      if (!verts.empty()) set(KI_VERT_PROPERTY_NEXT, verts.back(), &v);
      const float colour[3] = {p[0], p[1], p[2]};  // interpolated like the position
      set(KI_VERT_PROPERTY_COLOUR, v, colour);
      verts.push_back(v);
    }
    set(KI_VERT_PROPERTY_NEXT, verts.back(), &verts.front());
    set(KI_PRIM_PROPERTY_VERTS, nullptr, &verts.front());
    for (auto &f : faces) {
      KtPolygon *poly = KiPolygonCreate(prim);
      KtVertexReference *ring = nullptr;
      // Appending leaves the variable at the last reference, whose next is the first; that one
      // becomes the polygon's head, so the outline starts at the face's first index.
      for (int i : f) ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(verts[i]));
      KtVertexReference *head = ring->next;
      set(KI_POLY_PROPERTY_VREFS, poly, &head);
      // Every new polygon is closed onto the first one, and the next polygon overwrites that link,
      // so the list is a complete ring after each pass.
      if (polys.empty()) {
        set(KI_PRIM_PROPERTY_POLYS, nullptr, &poly);
      } else {
        set(KI_POLY_PROPERTY_NEXT, polys.back(), &poly);
      }
      polys.push_back(poly);
      set(KI_POLY_PROPERTY_NEXT, poly, &polys.front());
    }
    // Done last because a plane depends on the finished outline and its vertex positions. The null
    // polygon stands for all of them.
    KiPolygonResetProperty(prim, nullptr, KI_POLY_PROPERTY_PLANE);
  }
  ~Mesh() { KiPrimitiveDestroy(prim); }

  // The property code's kind chooses the setter. The primitive branch doesn't use the entity, so
  // callers pass null there.
  void set(KtNat32 code, void *entity, const void *value) {
    _data d = ki::data_ptr(value);
    switch (KI_PROPERTY_KIND(code)) {
      case KI_ENTITY_PRIMITIVE: KiPrimitiveSetProperty(prim, code, &d); break;
      case KI_ENTITY_POLYGON: KiPolygonSetProperty(prim, static_cast<KtPolygon *>(entity), code, &d); break;
      default: KiVertexSetProperty(prim, static_cast<KtVert *>(entity), code, &d); break;
    }
  }
  // Returns the address of the property, not its value; callers cast it to the property's type and
  // read or compare through it.
  void *vertex_property(KtVert *v, KtNat32 code) {
    _data d = ki::data_none();
    KiVertexGetProperty(prim, v, code, &d);
    return d.value.ptr;
  }
  KtFloat *screen(KtVert *v) { return static_cast<KtFloat *>(vertex_property(v, KI_VERT_PROPERTY_SCREEN)); }
  KtFloat *world(KtVert *v) { return static_cast<KtFloat *>(vertex_property(v, KI_VERT_PROPERTY_WORLD)); }
  // The primitive's own vertices form a closed ring, so their next is never null. A vertex made by
  // clipping has a null next unless a clip polygon protects it, which is how the tests tell the
  // two apart.
  bool in_ring(KtVert *v) { return *static_cast<void **>(vertex_property(v, KI_VERT_PROPERTY_NEXT)) != nullptr; }
  // Gives a reference to the polygon's own slot, so the tests can compare the heads of two
  // outlines for identity.
  KtVertexReference *&ring(KtPolygon *p, KtNat32 code) {
    _data d = ki::data_none();
    KiPolygonGetProperty(prim, p, code, &d);
    return *static_cast<KtVertexReference **>(d.value.ptr);
  }
  // Collects the vertices of a circular outline, by default the clipped one. A dropped polygon has
  // a null head and gives an empty vector.
  std::vector<KtVert *> outline(KtPolygon *p, KtNat32 code = KI_POLY_PROPERTY_VREFSCLIP) {
    std::vector<KtVert *> out;
    KtVertexReference *first = ring(p, code);
    for (KtVertexReference *n = first; n;) {
      out.push_back(static_cast<KtVert *>(n->datum));
      n = n->next;
      if (n == first) break;
    }
    return out;
  }
  // Counts round the primitive's ring, so a cut vertex wrongly left linked into it would show up
  // as an extra one.
  size_t vertex_count() {
    size_t n = 0;
    KtVert *v = verts.front();
    do {
      ++n;
      v = *static_cast<KtVert **>(vertex_property(v, KI_VERT_PROPERTY_NEXT));
    } while (v && v != verts.front());
    return n;
  }
};

// Faces the default eye at (1, 0, 0) from the plane x = depth.
const std::vector<std::vector<int>> kOneFace = {{0, 1, 2}};
// With y0 < y1 and z0 < z1 the order 0, 1, 2 gives a normal along +x, towards the default eye; the
// order 0, 2, 1 turns the face away.
std::vector<std::array<float, 3>> facing_triangle(float depth, float y0, float y1, float z0, float z1) {
  return {{depth, y0, z0}, {depth, y1, z0}, {depth, (y0 + y1) / 2, z1}};
}

TEST_F(ViewTest, ATriangleInsideKeepsItsVertices) {
  Mesh m(facing_triangle(-1, -0.2f, 0.2f, -0.2f, 0.2f), kOneFace);
  EXPECT_NE(KiPrimitiveProject(m.prim), 0);
  // Projection alone makes no references: the clipped outline of a visible polygon is simply its
  // own ring. Clipping then replaces it with a new ring, even when nothing is cut.
  EXPECT_EQ(m.ring(m.polys[0], KI_POLY_PROPERTY_VREFSCLIP), m.ring(m.polys[0], KI_POLY_PROPERTY_VREFS));
  EXPECT_EQ(KiPolygonClip(m.prim, m.polys[0]), 1);
  EXPECT_NE(m.ring(m.polys[0], KI_POLY_PROPERTY_VREFSCLIP), m.ring(m.polys[0], KI_POLY_PROPERTY_VREFS))
      << "new references";
  const auto out = m.outline(m.polys[0]);
  ASSERT_EQ(out.size(), 3u);
  // The same vertices, in the same cyclic order.
  const auto start = std::find(out.begin(), out.end(), m.verts[0]) - out.begin();
  // Clipping may start the outline at another vertex, so the comparison begins where the first one
  // is found and wraps round modulo 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[(start + i) % 3], m.verts[i]);
  // The screen points are the projections, not yet divided.
  KtHPoint h{};
  const KtPoint p = {m.world(m.verts[1])[0], m.world(m.verts[1])[1], m.world(m.verts[1])[2]};
  KiViewProjectWorldToScreen(&p, &h);
  EXPECT_EQ(m.screen(m.verts[1])[0], h.x);
  EXPECT_EQ(m.screen(m.verts[1])[3], h.w);
}

// Primitives of different contents in turn: each is projected and clipped through the
// offsets of its own contents.
TEST_F(ViewTest, PrimitivesOfDifferentContentsInTurnUseTheirOwnOffsets) {
  const std::vector<KtNat32> plain(std::begin(Mesh::kCodes), std::end(Mesh::kCodes));
  std::vector<KtNat32> wider = plain;
  // Adding properties for both vertices and polygons gives the second mesh different contents,
  // which the assertion below makes sure of.
  wider.insert(wider.begin(), {KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS, KI_POLY_PROPERTY_NVERTS});
  Mesh a(facing_triangle(-1, -0.2f, 0.2f, -0.2f, 0.2f), kOneFace, KI_PRIM_TYPE_MESH, plain);
  Mesh b(facing_triangle(-1.5f, -0.1f, 0.3f, -0.3f, 0.1f), kOneFace, KI_PRIM_TYPE_MESH, wider);
  ASSERT_NE(KiPrimitiveGetContents(a.prim), KiPrimitiveGetContents(b.prim));
  // Alternating a, b, a, b switches contents in both directions, so offsets kept from the previous
  // primitive would be noticed.
  for (Mesh *m : {&a, &b, &a, &b}) {
    SCOPED_TRACE(m == &a ? "a" : "b");
    ASSERT_EQ(KiPrimitiveProjectAndClip(m->prim), 1);
    EXPECT_EQ(m->outline(m->polys[0]).size(), 3u);
    for (KtVert *v : m->verts) {
      const KtFloat *w = m->world(v);
      const KtPoint p{w[0], w[1], w[2]};
      KtHPoint h{};
      KiViewProjectWorldToScreen(&p, &h);
      const KtFloat *s = m->screen(v);
      ASSERT_NE(s, nullptr);
      // Compares the bits, as both sides must come from the same arithmetic and not merely agree
      // within a tolerance.
      EXPECT_EQ(std::memcmp(s, &h, sizeof h), 0);
    }
  }
}

// Dropping a polygon clears only its clipped outline; the vertex ring and the world positions must
// survive for the next projection.
TEST_F(ViewTest, ATriangleBeyondFarIsDroppedAndThePrimitiveKeepsItsVertices) {
  Mesh m(facing_triangle(-2000, -1, 1, -1, 1), kOneFace);
  EXPECT_EQ(KiPrimitiveProjectAndClip(m.prim), 0);
  EXPECT_EQ(m.ring(m.polys[0], KI_POLY_PROPERTY_VREFSCLIP), nullptr);
  EXPECT_EQ(m.vertex_count(), 3u);
  EXPECT_EQ(m.world(m.verts[2])[0], -2000.0f);
}

TEST_F(ViewTest, BackFacesAreCulledUnlessThePrimitiveIsDoubleSided) {
  auto points = facing_triangle(-1, -0.2f, 0.2f, -0.2f, 0.2f);
  // Reversed winding points the normal along -x, away from the eye.
  const std::vector<std::vector<int>> away = {{0, 2, 1}};
  {
    Mesh m(points, away);
    EXPECT_EQ(KiPrimitiveProject(m.prim), 0);
    EXPECT_EQ(m.ring(m.polys[0], KI_POLY_PROPERTY_VREFSCLIP), nullptr);
    // A null polygon clips them all; the one face was culled by the projection, so nothing is
    // left.
    EXPECT_EQ(KiPolygonClip(m.prim, nullptr), 0);
  }
  // The same reversed face again: with the sidedness flag set it is kept, and its clipped outline
  // is its own ring as for a front face.
  Mesh m(points, away, KI_PRIM_TYPE_MESH | KI_PRIM_FLAG_SIDEDNESS);
  EXPECT_NE(KiPrimitiveProject(m.prim), 0);
  EXPECT_EQ(m.ring(m.polys[0], KI_POLY_PROPERTY_VREFSCLIP), m.ring(m.polys[0], KI_POLY_PROPERTY_VREFS));
  EXPECT_EQ(KiPrimitiveProjectAndClip(m.prim), 1);
}

TEST_F(ViewTest, CutsInterpolateEveryVertexProperty) {
  // Wider than the view on the right (+y) and above (+z).
  Mesh m(facing_triangle(-1, -0.5f, 5.0f, -0.5f, 4.0f), kOneFace);
  ASSERT_EQ(KiPrimitiveProjectAndClip(m.prim), 1);
  const auto out = m.outline(m.polys[0]);
  EXPECT_GE(out.size(), 4u);
  int made = 0;
  for (KtVert *v : out) {
    const KtFloat *s = m.screen(v);
    // Screen points are not yet divided by w, so the right edge is x = w, not x = 1. The top edge
    // is y = 0.
    EXPECT_GE(s[3] - s[0], -1e-5f) << "inside the right edge";
    EXPECT_GE(s[1], -1e-5f) << "inside the top edge";
    // The primitive's own vertices were projected, not interpolated, so only those made by the
    // cuts go through the checks below.
    if (m.in_ring(v)) continue;
    ++made;
    // Position, screen point and colour are carried together.
    const KtFloat *w = m.world(v);
    KtHPoint h{};
    const KtPoint p = {w[0], w[1], w[2]};
    KiViewProjectWorldToScreen(&p, &h);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR((&h.x)[k], s[k], 1e-5);
    const auto *c = static_cast<const KtFloat *>(m.vertex_property(v, KI_VERT_PROPERTY_COLOUR));
    // The colour was set equal to the position at each corner, so a cut that interpolates both by
    // the same fraction must leave them equal.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], w[k], 1e-5);
  }
  EXPECT_GE(made, 2);
  // A second projection drops the outline and its vertices, keeping the primitive's.
  EXPECT_NE(KiPrimitiveProject(m.prim), 0);
  EXPECT_EQ(m.outline(m.polys[0]).size(), 3u);
}

TEST_F(ViewTest, AVertexOnAPlaneCountsAsOutside) {
  Mesh m(facing_triangle(-1, -0.2f, 0.2f, -0.2f, 0.2f), kOneFace);
  // Written by hand in place of a projection. Vertex 1 has x = w = 1 and so lies exactly on the
  // right edge; the other two are well inside.
  const float screens[3][4] = {{0.5f, 0.5f, 0.5f, 1}, {1.0f, 0.25f, 0.5f, 1}, {0.5f, 0.1f, 0.5f, 1}};
  for (int i = 0; i < 3; ++i) m.set(KI_VERT_PROPERTY_SCREEN, m.verts[i], screens[i]);
  KtVertexReference *own = m.ring(m.polys[0], KI_POLY_PROPERTY_VREFS);
  // Points the clipped outline at the polygon's own ring, the state a projection leaves for a
  // visible polygon and the one clipping starts from.
  m.set(KI_POLY_PROPERTY_VREFSCLIP, m.polys[0], &own);
  ASSERT_EQ(KiPolygonClip(m.prim, m.polys[0]), 1);
  const auto out = m.outline(m.polys[0]);
  EXPECT_EQ(std::count(out.begin(), out.end(), m.verts[1]), 0) << "the vertex on the right edge is gone";
  EXPECT_EQ(std::count(out.begin(), out.end(), m.verts[0]), 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), m.verts[2]), 1);
  int at_its_place = 0;
  for (KtVert *v : out)
    if (!m.in_ring(v) && m.screen(v)[0] == 1.0f && m.screen(v)[1] == 0.25f) ++at_its_place;
  // Vertex 1 is dropped, and the edges from 0 to 1 and from 1 to 2 are each cut at its position,
  // so two new vertices stand where it was.
  EXPECT_EQ(at_its_place, 2) << "each edge to it is cut where it lies";
}

TEST_F(ViewTest, ClipPolygonsCutASourceOutlineForTheirCaller) {
  // Both functions are fetched through the callback table, so their signatures here must match the
  // registered ones exactly.
  auto create = ki::callback<KtPolygon *(*)(KtPrim *, KtPolygon *, const KtInt32 *, const KtFloat *, KtInt32)>(
      KI_CB_VIEW_CLIP_POLY_CREATE);
  auto destroy = ki::callback<KtStatus (*)(KtPrim *, KtPolygon *, KtPolygon *)>(KI_CB_VIEW_CLIP_POLY_DESTROY);
  ASSERT_TRUE(create && destroy);
  Mesh m(facing_triangle(-1, -0.5f, 5.0f, -0.5f, 0.5f), kOneFace);
  ASSERT_EQ(KiPrimitiveProjectAndClip(m.prim), 1);
  // Kept to compare with the outline after the clip polygon is destroyed: the source must come
  // back with the same vertices in the same order.
  const auto source = m.outline(m.polys[0]);
  // Making a clip polygon borrows the view's screen window for the row's limits; this entry is
  // compared afterwards to see that it was restored.
  const float window_before = record_of(nullptr)->screen_data->screen_window[2];
  const KtInt32 planes[2] = {2, 3};  // top and bottom of a row
  const KtFloat rows[2] = {0.45f, 0.55f};
  KtPolygon *clip = create(m.prim, m.polys[0], planes, rows, 2);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(record_of(nullptr)->screen_data->screen_window[2], window_before) << "the window is put back";
  const auto part = m.outline(clip);
  ASSERT_FALSE(part.empty());
  // A clip polygon has a single outline, reachable through both properties.
  EXPECT_EQ(m.ring(clip, KI_POLY_PROPERTY_VREFS), m.ring(clip, KI_POLY_PROPERTY_VREFSCLIP));
  for (KtVert *v : part) {
    const KtFloat *s = m.screen(v);
    // The row's limits are in divided coordinates, so y is divided by w before it is compared with
    // 0.45 and 0.55.
    EXPECT_GE(s[1] / s[3], 0.45f - 1e-5f);
    EXPECT_LE(s[1] / s[3], 0.55f + 1e-5f);
  }
  // While the clip polygon lives, the source's cut vertices are protected.
  for (KtVert *v : source) {
    if (std::find(m.verts.begin(), m.verts.end(), v) == m.verts.end()) {
      // Protection shows as a non-null next. Without it the source's cut vertices would look like
      // ones that may be discarded, although the clip polygon may share them.
      EXPECT_TRUE(m.in_ring(v));
    }
  }
  EXPECT_EQ(destroy(m.prim, clip, m.polys[0]), 0u);
  EXPECT_EQ(m.outline(m.polys[0]), source);
  for (KtVert *v : source) {
    if (std::find(m.verts.begin(), m.verts.end(), v) == m.verts.end()) {
      // Destroying the clip polygon takes the marks off again, so the cut vertices can once more
      // be told from the primitive's own.
      EXPECT_FALSE(m.in_ring(v));
    }
  }
  // Every plane given is applied, however many repeat one another.
  const KtInt32 many[7] = {2, 2, 2, 2, 2, 2, 3};
  const KtFloat values[7] = {0.45f, 0.45f, 0.45f, 0.45f, 0.45f, 0.45f, 0.55f};
  clip = create(m.prim, m.polys[0], many, values, 7);
  ASSERT_NE(clip, nullptr);
  ASSERT_FALSE(m.outline(clip).empty());
  for (KtVert *v : m.outline(clip)) {
    const KtFloat *s = m.screen(v);
    EXPECT_LE(s[1] / s[3], 0.55f + 1e-5f) << "the seventh plane, the bottom, cuts too";
  }
  EXPECT_EQ(destroy(m.prim, clip, m.polys[0]), 0u);
}

// The answers are 0 when all points lie outside one plane, 1 when some point is outside, and 2
// when none is. Hence no points at all give 2.
TEST_F(ViewTest, ScreenPointsAreClassifiedAgainstTheSixPlanes) {
  const KtHPoint inside = {0.5f, 0.5f, 0.5f, 1}, behind = {0.5f, 0.5f, 0.5f, -1}, far = {0.5f, 0.5f, 2, 1};
  const KtHPoint mixed[] = {inside, behind, inside};
  // Both points have z = 2 with w = 1, so the same far plane excludes them together.
  const KtHPoint beyond[] = {far, far};
  const KtHPoint all_in[] = {inside, inside};
  EXPECT_EQ(KiViewClassifyScreenPoints(3, mixed), 1);
  EXPECT_EQ(KiViewClassifyScreenPoints(2, beyond), 0);
  EXPECT_EQ(KiViewClassifyScreenPoints(2, all_in), 2);
  EXPECT_EQ(KiViewClassifyScreenPoints(0, nullptr), 2);
}

// The renderers' box projection gives the corners and the classification of the
// one-point calls, bit for bit, with the plain planes and with a sub-image's.
TEST_F(ViewTest, ABoxProjectsAndClassifiesAsItsCornersDo) {
  const KtBounds boxes[] = {
      {-1.3f, -0.7f, -0.21f, 0.33f, -0.17f, 0.29f},  // in front of the eye, inside
      {-1.3f, -0.7f, -0.9f, 0.9f, -0.8f, 0.8f},      // across the sides
      {-3000, -2500, -1, 1, -1, 1},                 // beyond far
      {-2, 4, -1, 1, -1, 1},                        // around the eye
      {0.5f, 3, -1, 1, -1, 1},                      // behind the eye
      {-5, -4, 7, 9, -1, 1},                        // off to one side
      {-5, -4, -9, -7, -1, 1},                      // off to the other
      {-5, -4, -1, 1, 7, 9},                        // above
      {-5, -4, -1, 1, -9, -7},                      // below
  };
  ASSERT_EQ(KiViewSetResolution(nullptr, 640, 480, 1), 0u);
  // Inclusive pixel limits, left to right and then top to bottom or the reverse, picking a 300 by
  // 300 part of the 640 by 480 image.
  const KtNat32 sub[4] = {100, 399, 50, 349};
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      ASSERT_EQ(KiViewSetSubImage(nullptr, sub), 0u);
    }
    // Gathers the answers of one pass, so that the test fails if the boxes stop covering all three
    // outcomes.
    std::set<KtInt32> answers;
    for (const KtBounds &b : boxes) {
      KtHPoint one[8], batch[8];
      for (int k = 0; k < 8; ++k) {
        // The bits of the corner number choose low or high bounds for x, y and z in turn: corner 5
        // is high x, low y, high z. The batch forms must number their corners the same way for the
        // byte comparison to hold.
        const KtPoint p{b[(k & 1) ? 1 : 0], b[(k & 2) ? 3 : 2], b[(k & 4) ? 5 : 4]};
        ASSERT_EQ(KiViewProjectWorldToScreen(&p, &one[k]), 0u);
      }
      const KtInt32 expected = KiViewClassifyScreenPoints(8, one);
      // The formula below holds only for the full image; a sub-image moves the side planes, so the
      // second pass relies on the one-point calls alone.
      if (pass == 0) {
        // The plain planes by their definition: x, y, z in (0, w].
        bool crossing = false, none = false;
        for (int plane = 0; plane < 6; ++plane) {
          int outside = 0;
          for (const KtHPoint &h : one) {
            const float d[6] = {h.w - h.x, h.x, h.y, h.w - h.y, h.z, h.w - h.z};
            // Written as a negated comparison so that a distance of exactly 0, and an undefined
            // one, count as outside.
            outside += !(d[plane] > 0.0f);
          }
          // All eight corners must be outside the same plane. Corners outside different planes
          // only make the box crossing, since it may still pass through the view.
          none |= outside == 8;
          crossing |= outside > 0;
        }
        EXPECT_EQ(expected, none ? 0 : crossing ? 1 : 2) << "box " << (&b - boxes);
      }
      EXPECT_EQ(ks_vc_project_box(b, batch), expected);
      EXPECT_EQ(std::memcmp(one, batch, sizeof one), 0) << "box " << (&b - boxes) << " pass " << pass;
      // The early-leaving form: the same answer, and the same corners when it is seen.
      KtHPoint seen[8];
      EXPECT_EQ(ks_vc_project_box_visible(b, seen), expected) << "box " << (&b - boxes) << " pass " << pass;
      // An unseen box may be given up before all its corners are worked out, so its corner array
      // isn't examined.
      if (expected != 0) {
        EXPECT_EQ(std::memcmp(one, seen, sizeof one), 0) << "box " << (&b - boxes) << " pass " << pass;
      }
      answers.insert(expected);
    }
    EXPECT_EQ(answers, (std::set<KtInt32>{0, 1, 2})) << "the boxes cover every answer";
  }
  // Null bounds are answered as not visible, and the null output is not needed.
  EXPECT_EQ(ks_vc_project_box(nullptr, nullptr), 0);
  EXPECT_EQ(ks_vc_project_box_visible(nullptr, nullptr), 0);
}

// Boxes of every size scattered round both kinds of view, many of them grazing a plane,
// and boxes with infinite or undefined bounds: the early-leaving form, and the same
// through a kept view that the views change under (another projection, then a
// sub-image), give the full form's answer and, when the box is seen, its corners, each
// as the projection of one point makes it.
TEST_F(ViewTest, ABoxLeavesEarlyOnlyWhenItsCornersSayItIsOutside) {
  // A fixed seed makes the same boxes on every run, so a reported box number can be found again.
  std::uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // Drops the low 8 bits, leaving 24, which a float holds exactly. Dividing by 2 to the 24th
    // therefore never rounds up to 1.
    return static_cast<float>(seed >> 8) / 16777216.0f;  // [0, 1)
  };
  std::vector<std::array<float, 6>> boxes;
  for (int i = 0; i < 20000; ++i) {
    // Centres spread over x from -22 to 2 and y and z from -12 to 12, so they fall in front of the
    // eye at x = 1, behind it and off to each side.
    const float c[3] = {24 * next() - 22, 24 * next() - 12, 24 * next() - 12};
    // Every fourth box is a single point; the others draw a size between 0.001 and 10, evenly over
    // the powers of ten.
    const float size = i % 4 == 0 ? 0.0f : std::pow(10.0f, 4 * next() - 3);
    std::array<float, 6> b;
    for (int a = 0; a < 3; ++a) {
      // The low bound goes down from the centre and the high bound up, so low never exceeds high
      // in the scattered boxes.
      b[2 * a] = c[a] - size * next();
      b[2 * a + 1] = c[a] + size * next();
    }
    boxes.push_back(b);
  }
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // The cases from here on make infinite or undefined distances, for which a careless early exit
  // could differ from the full classification.
  boxes.push_back({-inf, -5, -1, 1, -1, 1});
  boxes.push_back({-5, -4, -inf, inf, -1, 1});
  boxes.push_back({-5, -4, 7, inf, -1, 1});
  boxes.push_back({nan, -4, 7, 9, -1, 1});
  boxes.push_back({-5, -4, -1, 1, nan, nan});
  boxes.push_back({-5, -4, -inf, -7, nan, 1});
  const KtPoint from{1, 0, 0}, to{0, 0, 0};
  const KtVector up{0, 0, 1};
  const KtNat32 sub[4] = {100, 399, 50, 349};
  ASSERT_EQ(KiViewSetResolution(nullptr, 640, 480, 1), 0u);
  // Declared outside the loop on purpose: the same kept view lives through the change of
  // projection and the sub-image, so it must notice each change and refresh itself.
  KtVcBoxView kept;
  for (int view = 0; view < 3; ++view) {
    const KtEnum projection = view == 1 ? KI_VIEW_PROJECTION_ORTHOGRAPHIC : KI_VIEW_PROJECTION_PERSPECTIVE;
    SCOPED_TRACE(view == 0 ? "perspective" : view == 1 ? "orthographic" : "sub-image");
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, projection,
                               projection == KI_VIEW_PROJECTION_PERSPECTIVE ? 60.0 : 8.0),
              0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 0.5, 15.0), 0u);
    if (view == 2) {
      ASSERT_EQ(KiViewSetSubImage(nullptr, sub), 0u);
    }
    std::set<KtInt32> answers;
    for (const auto &b : boxes) {
      KtHPoint all[8], seen[8], through[8];
      const KtInt32 expected = ks_vc_project_box(b.data(), all);
      ASSERT_EQ(ks_vc_project_box_visible(b.data(), seen), expected) << "box " << (&b - boxes.data());
      ASSERT_EQ(ks_vc_project_box_in(&kept, b.data(), through), expected) << "box " << (&b - boxes.data());
      if (expected != 0) {
        // Comparing bytes lets undefined values match themselves, which an ordinary float
        // comparison would refuse.
        ASSERT_EQ(std::memcmp(all, seen, sizeof all), 0) << "box " << (&b - boxes.data());
        ASSERT_EQ(std::memcmp(all, through, sizeof all), 0) << "box " << (&b - boxes.data());
        // Ties the batch result to the one-point call as well, so the box forms can't agree with
        // each other and all be wrong.
        for (int k = 0; k < 8; ++k) {
          const KtPoint p{b[(k & 1) ? 1 : 0], b[(k & 2) ? 3 : 2], b[(k & 4) ? 5 : 4]};
          KtHPoint one;
          ASSERT_EQ(KiViewProjectWorldToScreen(&p, &one), 0u);
          ASSERT_EQ(std::memcmp(&one, &all[k], sizeof one), 0) << "box " << (&b - boxes.data()) << " corner " << k;
        }
      }
      answers.insert(expected);
    }
    EXPECT_EQ(answers, (std::set<KtInt32>{0, 1, 2})) << "the boxes cover every answer";
  }
}

TEST_F(ViewTest, ClippingDistancesEncloseABoxWithAMargin) {
  // The default eye looks along -x from x = 1.
  struct Case {
    KtBounds box;
    double n, f;
  };
  const Case cases[] = {
      {{-9, -9, 0, 0, 0, 0}, 9.99, 10.01},         // a point 10 in front of the eye
      {{-11, -1, -3, 3, -2, 2}, 1.99, 12.01},      // from 2 to 12
      {{0, 5, 0, 1, 0, 1}, -4.005, 1.005},         // around and behind the eye: not clamped
  };
  // In these rows the margin is a thousandth of the box's depth: 10 deep gives 0.01 and 5 deep
  // gives 0.005. The point has no depth, and its margin is a thousandth of its distance 10. The
  // last box spans depths from -4 to 1, and its negative near distance is kept.
  for (const Case &c : cases) {
    KtDouble n = 0, f = 0;
    ASSERT_EQ(KiViewGetBoundsClipping(nullptr, c.box, &n, &f), 0u);
    EXPECT_NEAR(n, c.n, 1e-9);
    EXPECT_NEAR(f, c.f, 1e-9);
  }
  EXPECT_EQ(KiViewSetGeneralClipping(nullptr, nullptr), 0u);
  EXPECT_EQ(KiViewGetGeneralClipping(nullptr, nullptr), 0u);
}

TEST_F(ViewTest, AutomaticClippingEnclosesTheScene) {
  KtDouble n = 0, f = 0;
  // Null bounds mean those of the scene, which has no primitives yet.
  EXPECT_TRUE(KI_FAILED(KiViewGetBoundsClipping(nullptr, nullptr, &n, &f))) << "no scene: its bounds fail";
  // A flat triangle at x = -9 lies 10 in front of the eye and has no depth, so the expected
  // distances are those of a single point there.
  Mesh m(facing_triangle(-9, -1, 1, -1, 1), kOneFace);
  KtPrim *prims[1] = {m.prim};
  _pref *list = KiPrimitiveListCreate(1, prims);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  ASSERT_EQ(KiViewAutoClipping(nullptr), 0u);
  EXPECT_EQ(KiViewGetClipping(nullptr, &n, &f), 0u);
  EXPECT_NEAR(n, 9.99, 1e-6);
  EXPECT_NEAR(f, 10.01, 1e-6);
  EXPECT_TRUE(flags_of(nullptr) & KI_VIEW_FLAG_CLIPPING_SET);
  // The scene must let go of the list before its references are destroyed, and both happen while
  // the mesh still exists.
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
}

TEST_F(ViewTest, SettingTheSameClippingAgainChangesNothing) {
  ASSERT_EQ(KiViewSetClipping(nullptr, 2, 30), 0u);
  // Evaluating clears the modified flag, so the check below sees only what the repeated setting
  // does.
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  ASSERT_EQ(KiViewSetClipping(nullptr, 2, 30), 0u);
  EXPECT_FALSE(flags_of(nullptr) & KI_VIEW_FLAG_MODIFIED);
  // The same two numbers in the other order are a different clipping, so this must mark the view
  // modified.
  ASSERT_EQ(KiViewSetClipping(nullptr, 30, 2), 0u);
  EXPECT_TRUE(flags_of(nullptr) & KI_VIEW_FLAG_MODIFIED);
}

TEST_F(ViewTest, ClippingThatRunsOutOfMemoryLeavesThePolygonInvisible) {
  // Faces one and three have the same winding and face the eye; the second faces away and is
  // culled. With two polygons needing cuts, a failure can hit one after the other is done.
  Mesh m(facing_triangle(-1, -0.5f, 5.0f, -0.5f, 4.0f), {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}});
  const auto failed = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    const KtInt32 left = KiPrimitiveProjectAndClip(m.prim);
    for (KtPolygon *p : m.polys) {
      const auto out = m.outline(p);
      // A polygon whose clipping failed must show no outline at all; a fragment of one or two
      // vertices would mean a half-built ring was left behind.
      EXPECT_TRUE(out.empty() || out.size() >= 3);
      if (!out.empty()) {
        EXPECT_EQ(left, 1);
      }
    }
  });
  (void)failed;
  // With allocation working again the same primitive clips normally, and its ring still holds just
  // its own three vertices.
  EXPECT_EQ(KiPrimitiveProjectAndClip(m.prim), 1);
  EXPECT_EQ(m.vertex_count(), 3u);
}

// A copy for another thread's pass whose scratch cannot grow answers that it cannot be
// made, with nothing of it held, at whichever allocation fails; no exception leaves it
// (on a helper thread one would end the process).
TEST_F(ViewTest, ACopyThatRunsOutOfMemoryIsNotMadeAndHoldsNothing) {
  Mesh m(facing_triangle(-1, -0.5f, 5.0f, -0.5f, 4.0f), {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}});
  KtViewScreenData screen{};
  bool plain = false;
  // Takes the calling thread's screen data once, so every attempt below projects with the same
  // values.
  ASSERT_TRUE(ks_vc_current_screen(&screen, &plain));
  std::uint64_t failed = 0;
  for (std::uint64_t nth = 1;; ++nth) {
    // A new arena and copy for each attempt, so memory obtained by an earlier one can't spare the
    // allocation meant to fail.
    KtVcArena arena;
    KtVcCopy copy;
    kitest::fail_new_at(nth);
    KtInt32 left = 0;
    EXPECT_NO_THROW(left = ks_vc_project_copy(m.prim, screen, arena, &copy)) << "allocation " << nth;
    // Must be read before the failure is switched off; it tells whether the attempt got as far as
    // the allocation due to fail.
    const bool reached = kitest::new_calls() >= nth;
    kitest::fail_new_at(0);
    // The first attempt that needs fewer allocations than the chosen number has run undisturbed:
    // it must succeed, its copy is released, and the search ends.
    if (!reached) {
      EXPECT_EQ(left, 1);
      ks_vc_release_copy(arena, &copy);
      break;
    }
    ++failed;
    // -1 sets a copy that couldn't be made apart from 0, which would say that nothing of the
    // primitive is visible.
    EXPECT_EQ(left, -1) << "allocation " << nth;
    EXPECT_EQ(copy.polygons, nullptr);
    EXPECT_EQ(copy.chunk, nullptr);
    EXPECT_EQ(copy.extra, nullptr);
  }
  // Without this the test would pass without having tried a single failure.
  EXPECT_GT(failed, 0u) << "the copy made no allocation to fail";
}

}  // namespace
