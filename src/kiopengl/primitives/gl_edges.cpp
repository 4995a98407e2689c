// Drawing a primitive as its edges: the mesh edges built on the primitive once, then
// drawn as lines, those the export mask leaves out skipped and silhouettes against
// the eye marked; without edges the outline of every polygon.

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "gl_internal.h"
#include "ki_geom_entities.h"
#include "kigeom.h"

namespace kiopengl {
namespace {

// Draws a primitive's edges by walking the linked blocks in its property memory through offsets
// looked up from its contents. build_edges adds the edge properties beforehand, and export_edges
// looks up the offsets and chooses draw_edges, or draw_outlines when the edge data is incomplete.
// Drawing is not read-only: silhouette marks are written back into the edges.
constexpr KtStatus kNoContents = 2;
constexpr KtBitfield kSilhouette = 0x4, kAlwaysMasked = KI_EDGE_FLAG_SELF;
// Ends a walk over a ring that never comes back to its first element.
constexpr KtNat32 kRingLimit = 1u << 30;

// A negative offset means the contents lack that property, and gives null just as a null block
// does. The bytes are copied because the offset need not be aligned for a pointer.
void *pointer_at(const void *block, KtInt32 at) {
  if (!block || at < 0) return nullptr;
  void *p = nullptr;
  std::memcpy(&p, static_cast<const char *>(block) + at, sizeof p);
  return p;
}

// Nothing is checked here: the block must exist and the offset must not be negative.
void floats_at(KtFloat *to, const void *block, KtInt32 at, int n) {
  std::memcpy(to, static_cast<const char *>(block) + at, n * sizeof(KtFloat));
}

// Refers to the flags inside the block, so an assignment changes the primitive itself.
KtBitfield &bits_at(void *block, KtInt32 at) {
  return *reinterpret_cast<KtBitfield *>(static_cast<char *>(block) + at);
}

struct Offsets {
  KtInt32 world, normal, edge_flags, edge_next, edge_vrefs, edge_polys, poly_vrefs, poly_plane, poly_next;
};

void send_vertex(const void *vertex, const Offsets &o) {
  KtFloat f[3];
  if (o.normal >= 0) {
    floats_at(f, vertex, o.normal, 3);
    // The normal goes first, since GL gives a vertex the normal current when glVertex is called.
    glNormal3fv(f);
  }
  floats_at(f, vertex, o.world, 3);
  glVertex3fv(f);
}

// Whether the eye sees the edge between two polygons as a silhouette: it lies in the
// plane of one of them (to the tolerance), or the polygons face it on opposite sides.
bool silhouette(const KtFloat d[3], const void *a, const void *b, KtInt32 plane) {
  KtFloat n1[4], n2[4];
  floats_at(n1, a, plane, 4);
  floats_at(n2, b, plane, 4);
  const KtFloat d1 = d[0] * n1[0] + d[1] * n1[1] + d[2] * n1[2];
  const KtFloat d2 = d[0] * n2[0] + d[1] * n2[1] + d[2] * n2[2];
  // The tolerance is about 0.0001 near zero: a product of 0.00005 is below 0.000100005 and grazes,
  // while 0.01 is not below 0.000101.
  const auto grazing = [](KtFloat dot) { return std::fabs(dot) < (std::fabs(dot) + 1) * 1e-4f; };
  return grazing(d1) || grazing(d2) || (d1 < 0) != (d2 < 0);
}

void draw_edges(void *first, const Offsets &o, const Vars &v) {
  const KtBitfield export_flags = v.settings.edge_export_flags, skipped = v.settings.edge_export_mask | kAlwaysMasked;
  // Marking needs both the edge's polygons and their planes; without either, the flags stay as
  // they are.
  const bool mark_silhouettes = (export_flags & kSilhouette) && o.edge_polys >= 0 && o.poly_plane >= 0;
  glBegin(GL_LINES);
  void *e = first;
  for (KtNat32 n = 0; e && n < kRingLimit; ++n) {
    auto *node = static_cast<KtVertexReference *>(pointer_at(e, o.edge_vrefs));
    const void *from = node ? node->datum : nullptr;
    const void *to = node && node->next ? node->next->datum : nullptr;
    KtBitfield &flags = bits_at(e, o.edge_flags);
    if (mark_silhouettes) {
      // The two polygon pointers lie side by side in the edge, the second one pointer's size after
      // the first.
      void *sides[2] = {pointer_at(e, o.edge_polys), pointer_at(e, o.edge_polys + KtInt32(sizeof(void *)))};
      bool on = false;
      // An edge with fewer than two different polygons is not tested, and its silhouette mark is
      // cleared.
      if (from && to && sides[0] && sides[1] && sides[0] != sides[1]) {
        KtFloat a[3], b[3];
        floats_at(a, from, o.world, 3);
        floats_at(b, to, o.world, 3);
        // Points from the middle of the edge to the eye: ends at x = 0 and 4 with the eye at x =
        // 10 give 8.
        const KtFloat d[3] = {v.eye[0] - (a[0] + b[0]) / 2, v.eye[1] - (a[1] + b[1]) / 2, v.eye[2] - (a[2] + b[2]) / 2};
        on = silhouette(d, sides[0], sides[1], o.poly_plane);
      }
      // Rewritten at each marked drawing, because a silhouette depends on where the eye is now.
      flags = on ? flags | kSilhouette : flags & ~kSilhouette;
    }
    // Export flags win over the mask: an edge whose flags are in both sets is still drawn.
    if (from && to && (!(flags & skipped) || (flags & export_flags))) {
      send_vertex(from, o);
      send_vertex(to, o);
    }
    e = pointer_at(e, o.edge_next);
    if (e == first) break;
  }
  glEnd();
}

void draw_outlines(KtPrim *prim, const Offsets &o) {
  void *first = pointer_at(prim->properties, KiContentsFindOffset(prim->contents, KI_PRIM_PROPERTY_POLYS));
  // One polygon is drawn when that is all the primitive holds, or when there is no link to follow
  // to the next.
  const bool single = (prim->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_POLYGON || o.poly_next < 0;
  void *q = first;
  for (KtNat32 n = 0; q && n < kRingLimit; ++n) {
    glBegin(GL_POLYGON);
    auto *ring = static_cast<KtVertexReference *>(pointer_at(q, o.poly_vrefs));
    KtVertexReference *r = ring;
    for (KtNat32 k = 0; r && k < kRingLimit; ++k) {
      if (r->datum) send_vertex(r->datum, o);
      r = r->next;
      if (r == ring) break;
    }
    glEnd();
    if (single) break;
    q = pointer_at(q, o.poly_next);
    if (q == first) break;
  }
}

}  // namespace

void build_edges(KtPrim *prim) {
  static const KtNat32 codes[] = {KI_PRIM_PROPERTY_EDGES, KI_POLY_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS,
                                  KI_EDGE_PROPERTY_EDGES, KI_EDGE_PROPERTY_NEXT,  KI_EDGE_PROPERTY_VREFS,
                                  KI_EDGE_PROPERTY_FLAGS};
  if (!prim || !prim->contents) return;
  KtContents *with = KiContentsUnion(prim->contents, KtNat32(sizeof codes / sizeof codes[0]), codes);
  if (!with) return;
  // The contents must hold the edge properties before the edge property is reset, so a failure
  // here ends the work.
  if (with != prim->contents && KiPrimitiveSetContents(prim, with) != 0) return;
  KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_EDGES);
}

KtStatus export_edges(KtPrim *prim, PrimProps *, struct _KtOpenGLProcRenContext *) {
  const Vars *v = vars();
  if (!v || !prim || !prim->contents) return kNoContents;
  KtContents *c = prim->contents;
  const Offsets o{KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD),  KiContentsFindOffset(c, KI_VERT_PROPERTY_NORMAL),
                  KiContentsFindOffset(c, KI_EDGE_PROPERTY_FLAGS),  KiContentsFindOffset(c, KI_EDGE_PROPERTY_NEXT),
                  KiContentsFindOffset(c, KI_EDGE_PROPERTY_VREFS),  KiContentsFindOffset(c, KI_EDGE_PROPERTY_POLYS),
                  KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS),  KiContentsFindOffset(c, KI_POLY_PROPERTY_PLANE),
                  KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT)};
  // World positions are the one property both ways of drawing depend on.
  if (o.world < 0) return kNoContents;
  void *edges = pointer_at(prim->properties, KiContentsFindOffset(c, KI_PRIM_PROPERTY_EDGES));
  if (edges && o.edge_flags >= 0 && o.edge_vrefs >= 0)
    draw_edges(edges, o, *v);
  else if (o.poly_vrefs >= 0)
    draw_outlines(prim, o);
  return 0;
}

}  // namespace kiopengl
