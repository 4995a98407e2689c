// The edge loops of interpenetration: every polygon of a primitive being cut keeps,
// in a property of its own, a ring of loops, each a ring of nodes naming an edge and
// the way the loop runs along it. This file prepares a primitive for them (its
// contents, the offsets tables every walk reads through) and builds them from the
// winged edges: slits and zero-length boundary edges are cleaned up first, bridges
// left by an earlier teardown separate the holes again, loops that touch exclude the
// primitive, and each loop is classified as an outer boundary, an island or a hole.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "go_internal.h"
#include "go_loops.hpp"
#include "kixform.h"

using namespace go;

namespace {

constexpr KtNat32 kLoopNodesList = 0x160004u;
constexpr KtNat32 kLoopRecordsList = 0x160005u;
// This is the code asked for first. The code in use is v->d0_code, which may differ after a
// declaration, so lookups in a contents go through that variable and not through this constant.
constexpr KtNat32 kLoopsProperty = KI_PROPERTY_CODE(KI_ENTITY_POLYGON, 19);  // 531
constexpr KtNat32 kDiagNoMemory = 102;
constexpr double kCoincident = 1e-8;

// Loop-building marks of a loop's code.
constexpr KtNat32 kMarkEmpty = 0x10u, kMarkShort = 0x20u, kMarkLong = 0x40u, kMarks = 0x70u;

// The tolerance grows with the size of the operands: the allowed gap is (|a| + |b| + 1) * 1e-8.
// For 100 and 100.000001 the gap is 1e-6 against about 2.01e-6, so they coincide; near zero the 1
// keeps the allowance at about 1e-8 instead of letting it shrink to nothing.
bool coincident(double a, double b) { return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1) * kCoincident; }

bool same_point(const KtFloat *p, const KtFloat *q) {
  return coincident(p[0], q[0]) && coincident(p[1], q[1]) && coincident(p[2], q[2]);
}

}  // namespace

/* ---- the d0 property and the free lists ------------------------------------------------------------- */

KtStatus ks_go_init_d0_prop(void) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  // A nonzero answer ends the call with success and leaves d0_code as it stands.
  // ks_go_init_contents refuses to run while d0_code is zero.
  if (KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) != 0) return 0;
  const char *declared = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  // A property already known under this code is reused as it is; the name, type and sizes read
  // back are not compared with what would be declared below.
  if (KiPropertyEnquire(kLoopsProperty, &declared, &type, &count, &size) == 0) {
    v->d0_code = kLoopsProperty;
    return 0;
  }
  char name[64];
  // With the code 531 the name becomes "kigeops:d0_data:531". The declaration returns the code to
  // use, and that is what has to be kept.
  std::snprintf(name, sizeof name, "kigeops:%s:%d", "d0_data", static_cast<int>(kLoopsProperty));
  v->d0_code = KiPolygonDeclareProperty(name, KI_TYPE_POINTER, 1);
  return 0;
}

// Both lists exist or neither does, so the other functions can test loop_records alone. A second
// call without a termination between them answers kBad and leaves the lists as they are.
KtStatus ks_go_loops_free_list_init(void) {
  if (g_go_lists.loop_records) return kBad;
  g_go_lists.eloop_records = KiFreeListCreate(kLoopNodesList, sizeof(Eloop));
  // The second list is tried only after the first was had, so the single test below covers a
  // failure of either one.
  g_go_lists.loop_records = g_go_lists.eloop_records ? KiFreeListCreate(kLoopRecordsList, sizeof(Loop)) : nullptr;
  if (!g_go_lists.loop_records) {
    if (g_go_lists.eloop_records) KiFreeListDestroy(g_go_lists.eloop_records);
    g_go_lists.eloop_records = nullptr;
    return ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
  }
  return 0;
}

KtStatus ks_go_loops_free_list_term(void) {
  if (!g_go_lists.loop_records) return kBad;
  // The bitwise or evaluates both sides, so the second list is destroyed even when the first
  // reports an error.
  const KtStatus s = KiFreeListDestroy(g_go_lists.eloop_records) | KiFreeListDestroy(g_go_lists.loop_records);
  g_go_lists.eloop_records = g_go_lists.loop_records = nullptr;
  return s;
}

/* ---- offsets and contents ---------------------------------------------------------------------------- */

void ks_go_reset_offsets(void) {
  // Only the count goes back to zero; the entries stay in the container and are overwritten by
  // later calls. A GoOffsets pointer obtained before the reset must therefore not be used after
  // it.
  if (GoVars *v = ks_go_vars()) v->offsets_used = 0;
}

// Tables are cached by the address of the contents, so primitives that share a contents share an
// entry. Once a primitive is given another contents its old table no longer describes it, and the
// table has to be fetched again. Null comes back without variables, primitive or memory.
GoOffsets *ks_go_get_offsets(KtPrim *prim) {
  GoVars *v = ks_go_vars();
  if (!v || !prim) return nullptr;
  KtContents *c = KiPrimitiveGetContents(prim);
  for (size_t i = 0; i < v->offsets_used; ++i)
    if (v->offsets[i].contents == c) return &v->offsets[i];
  if (v->offsets_used == v->offsets.size()) {
    try {
      v->offsets.emplace_back();
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
  }
  // The slot may still hold the offsets of an earlier contents, since a reset does not clear it;
  // the assignments below replace them. A negative offset stands for a property that the contents
  // lacks, which is what the users of the table test for.
  GoOffsets &o = v->offsets[v->offsets_used++];
  auto at = [c](KtNat32 code) { return KiContentsFindOffset(c, code); };
  o.contents = c;
  o.prim_bounds = at(KI_PRIM_PROPERTY_BOUNDS);
  o.prim_edges = at(KI_PRIM_PROPERTY_EDGES);
  o.prim_polys = at(KI_PRIM_PROPERTY_POLYS);
  o.prim_verts = at(KI_PRIM_PROPERTY_VERTS);
  o.poly_edges = at(KI_POLY_PROPERTY_EDGES);
  o.poly_vrefs = at(KI_POLY_PROPERTY_VREFS);
  o.poly_plane = at(KI_POLY_PROPERTY_PLANE);
  o.poly_area = at(KI_POLY_PROPERTY_AREA);
  o.poly_flags = at(KI_POLY_PROPERTY_FLAGS);
  o.poly_next = at(KI_POLY_PROPERTY_NEXT);
  o.poly_loops = v->d0_code ? at(v->d0_code) : -1;
  o.edge_next = at(KI_EDGE_PROPERTY_NEXT);
  o.edge_flags = at(KI_EDGE_PROPERTY_FLAGS);
  o.edge_vrefs = at(KI_EDGE_PROPERTY_VREFS);
  o.edge_polys = at(KI_EDGE_PROPERTY_POLYS);
  o.edge_wings = at(KI_EDGE_PROPERTY_EDGES);
  o.vert_world = at(KI_VERT_PROPERTY_WORLD);
  o.vert_next = at(KI_VERT_PROPERTY_NEXT);
  o.vert_covert = at(KI_VERT_PROPERTY_COVERT);
  return &o;
}

namespace {

KtStatus set_contents_with(KtPrim *prim, const std::vector<KtNat32> &missing) {
  KtContents *grown = KiContentsUnion(KiPrimitiveGetContents(prim), KtNat32(missing.size()), missing.data());
  if (!grown) return KI_STATUS_FAIL;
  return KiPrimitiveSetContents(prim, grown);
}

// The words are set to null without freeing anything, so no polygon may still own a ring of loops
// here. The clearing matters because ks_go_prim_create_loops leaves the word alone for a polygon
// that gets no loops and later reads it on every polygon.
void clear_polygon_loops(KtPrim *prim, const GoOffsets *o) {
  if (o->poly_loops < 0) return;
  for_each_polygon(prim, o, [o](KtPolygon *p) { set_loops(p, o, nullptr); });
}

}  // namespace

// Bounds already present are kept and not computed again. Otherwise the contents must be enlarged
// first, because the reset needs a place in the primitive to write to.
KtStatus ks_go_init_bounds_contents(KtPrim *prim) {
  if (!prim) return kBad;
  if (KiContentsFindOffset(KiPrimitiveGetContents(prim), KI_PRIM_PROPERTY_BOUNDS) >= 0) return 0;
  if (const KtStatus s = set_contents_with(prim, {KI_PRIM_PROPERTY_BOUNDS})) return s;
  return KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_BOUNDS);
}

// The needed properties that are absent are collected and added in one union, so the contents is
// changed at most once. Must run after ks_go_init_d0_prop has left a nonzero d0_code, and before
// the loops are built.
KtStatus ks_go_init_contents(KtPrim *prim) {
  GoVars *v = ks_go_vars();
  if (!prim || !v || !v->d0_code) return kBad;
  prim->flags = (prim->flags & ~KI_PRIM_TYPE_MASK) | KI_PRIM_TYPE_MESH;
  static constexpr KtNat32 kNeeded[] = {KI_PRIM_PROPERTY_BOUNDS, KI_PRIM_PROPERTY_EDGES, KI_POLY_PROPERTY_EDGES,
                                        kLoopsProperty,          KI_POLY_PROPERTY_PLANE, KI_POLY_PROPERTY_AREA,
                                        KI_POLY_PROPERTY_FLAGS,  KI_POLY_PROPERTY_NEXT,  KI_EDGE_PROPERTY_NEXT,
                                        KI_EDGE_PROPERTY_FLAGS,  KI_EDGE_PROPERTY_VREFS, KI_EDGE_PROPERTY_POLYS,
                                        KI_EDGE_PROPERTY_EDGES,  KI_VERT_PROPERTY_SCREEN};
  std::vector<KtNat32> missing;
  KtContents *c = KiPrimitiveGetContents(prim);
  for (KtNat32 code : kNeeded) {
    const KtNat32 wanted = code == kLoopsProperty ? v->d0_code : code;
    if (KiContentsFindOffset(c, wanted) < 0) missing.push_back(wanted);
  }
  // With nothing to add, the contents and its offsets stay valid, and the edges and bounds the
  // primitive already has are taken as they are; only the loop words are cleared.
  if (missing.empty()) {
    const GoOffsets *o = ks_go_get_offsets(prim);
    if (!o) return ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
    clear_polygon_loops(prim, o);
    return 0;
  }
  if (const KtStatus s = set_contents_with(prim, missing)) return s;
  // The table is fetched after the new contents is in place, since a table fetched earlier would
  // carry the offsets of the old layout.
  const GoOffsets *o = ks_go_get_offsets(prim);
  if (!o) return ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
  clear_polygon_loops(prim, o);
  KtStatus s = KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_EDGES);
  // Both resets run whatever the first returns; the status of the edges takes precedence over that
  // of the bounds.
  const KtStatus b = KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_BOUNDS);
  return s ? s : b;
}

/* ---- loop rings ---------------------------------------------------------------------------------------- */

KtStatus go_add_to_edge_loop(Eloop **ring, KtEdge *edge, bool forward) {
  GoVars *v = ks_go_vars();
  auto *node = v ? static_cast<Eloop *>(KiFreeListAllocate(g_go_lists.eloop_records)) : nullptr;
  if (!node) return ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
  node->edge = edge;
  node->flags = forward ? kNodeForward : kNodeBackward;
  Eloop *holder = *ring;
  if (!holder) {
    node->next = node;
  } else {
    Eloop *n = holder;
    // An edge that is already in the ring is run along twice by the loop. Both nodes are marked so
    // that go_loop_classify leaves the pair out of its area sum.
    do {
      if (n->edge == edge) {
        n->flags |= kNodeRepeated;
        node->flags |= kNodeRepeated;
        break;
      }
      n = n->next;
    } while (n != holder);
    node->next = holder->next;
    holder->next = node;
  }
  *ring = node;
  return 0;
}

// The ring is opened by nulling the successor of the given node, which makes that node the last
// one reached, and the walk ends at null without comparing against freed memory. The edges must
// still exist, because the mark for the direction walked is cleared on each; so loops go before
// their edges do.
void go_wipe_eloop(Eloop *ring, const GoOffsets *o) {
  GoVars *v = ks_go_vars();
  if (!ring || !v) return;
  Eloop *n = ring->next;
  ring->next = nullptr;
  while (n) {
    Eloop *next = n->next;
    clear_edge_flags(n->edge, o, (n->flags & kNodeForward) ? kEdgeWalkedForward : kEdgeWalkedBackward);
    KiFreeListDeallocate(g_go_lists.eloop_records, n);
    n = next;
  }
}

// Opens the ring of loops in the same way, so `holder` may be any member of it. The polygon word
// that named the ring is not touched; whoever calls this has to see that nothing keeps pointing at
// the freed loops.
void go_free_loops(Loop *holder, const GoOffsets *o) {
  GoVars *v = ks_go_vars();
  if (!holder || !v) return;
  Loop *l = holder->next;
  holder->next = nullptr;
  while (l) {
    Loop *next = l->next;
    go_wipe_eloop(l->ring, o);
    KiFreeListDeallocate(g_go_lists.loop_records, l);
    l = next;
  }
}

Loop *go_new_loop(KtNat32 code) {
  GoVars *v = ks_go_vars();
  auto *l = v ? static_cast<Loop *>(KiFreeListAllocate(g_go_lists.loop_records)) : nullptr;
  if (!l) return nullptr;
  l->code = code;
  l->ring = nullptr;
  l->next = l;
  return l;
}

/* ---- geometric tests ------------------------------------------------------------------------------------ */

void go_projection_axes(const KtFloat n[3], int *a, int *b, bool *positive) {
  // Ties go to the later axis: x against y, then the winner against z.
  int dominant = std::fabs(n[0]) > std::fabs(n[1]) ? 0 : 1;
  // The test is negated so that a tie with z selects z. For the normal (0.6, 0.6, 0.5) x does not
  // beat y, so y is chosen, and y beats z: the axes are a = 2 and b = 0.
  if (!(std::fabs(n[dominant]) > std::fabs(n[2]))) dominant = 2;
  // The pairs follow the cyclic order x, y, z, so a loop that is counterclockwise about the normal
  // stays counterclockwise in the projection when the dominant component is positive and turns
  // clockwise when it is negative. go_loop_classify relies on that through `positive`.
  static constexpr int kAcross[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  *a = kAcross[dominant][0];
  *b = kAcross[dominant][1];
  *positive = n[dominant] > 0;
}

// True when each edge of the ring has the same polygon on both sides, so that the loop separates
// the polygon from itself. The ring must not be null.
bool go_bdry_loop_inner(Eloop *ring, const GoOffsets *o) {
  Eloop *n = ring;
  do {
    KtPolygon **sides = edge_polys(n->edge, o);
    if (sides[0] != sides[1]) return false;
    n = n->next;
  } while (n != ring);
  return true;
}

// The kind follows from the sign of the projected area compared with the sign of the normal.
// Turning with the normal gives an outer boundary, or an island when go_bdry_loop_inner holds.
// Turning against it gives a hole, and so do an empty ring, a zero area and a ring of nothing but
// repeated edges.
KtNat32 go_loop_classify(Eloop *ring, const GoOffsets *o, int a, int b, bool normal_positive, bool boundary_test) {
  if (!ring) return kLoopHole;
  // With the boundary test a single boundary edge settles the answer before any geometry is looked
  // at.
  if (boundary_test) {
    Eloop *n = ring;
    do {
      if (edge_flags(n->edge, o) & kEdgeBoundary) return kLoopOuter;
      n = n->next;
    } while (n != ring);
  }
  double sum = 0;
  bool counted = false;
  Eloop *n = ring;
  do {
    if (!(n->flags & kNodeRepeated)) {
      const KtFloat *s = world(node_start(n, o), o), *e = world(node_end(n, o), o);
      // The terms add up to twice the signed area. For the unit square (0,0), (1,0), (1,1), (0,1)
      // they are 0, 0, 2 and 0: the sum is 2, positive for counterclockwise.
      sum += (double(s[a]) - e[a]) * (double(s[b]) + e[b]);
      counted = true;
    }
    n = n->next;
  } while (n != ring);
  if (!counted) return kLoopHole;
  if ((sum > 0 && normal_positive) || (sum < 0 && !normal_positive))
    return go_bdry_loop_inner(ring, o) ? kLoopIsland : kLoopOuter;
  return kLoopHole;
}

// Gives each polygon beside `edge` that names it as its "edges" edge another edge to name, the
// first in the ring without a bit of `mask`. The flags of `edge` itself must meet the mask, or the
// search can find it again. When nothing is found the polygon's word is left null and an error
// returned; clean_up_edges depends on that null to put the edge back.
KtStatus go_check_poly_edge(KtPrim *prim, KtEdge *edge, KtNat32 mask, const GoOffsets *o) {
  KtPolygon **sides = edge_polys(edge, o);
  // An edge with one polygon on both sides yields that polygon once, so it is not searched for
  // twice.
  KtPolygon *polys[2] = {sides[0], sides[1] != sides[0] ? sides[1] : nullptr};
  for (KtPolygon *p : polys) {
    if (!p || block_word(p, o->poly_edges) != edge) continue;
    KtEdge *found = nullptr;
    for_each_edge(prim, o, [&](KtEdge *e) {
      // for_each_edge cannot be stopped, so once an edge is found the remaining visits return at
      // once and the first match stands.
      if (found || (edge_flags(e, o) & mask)) return;
      KtPolygon **s = edge_polys(e, o);
      if (s[0] == p || s[1] == p) found = e;
    });
    set_block_word(p, o->poly_edges, found);
    if (!found) return KI_STATUS_ERROR;
  }
  return 0;
}

/* ---- building the loops ----------------------------------------------------------------------------------- */

namespace {

// Replaces vertex `from` by `to` in every reference of the list.
struct VertexMove {
  KtVert *from[2];
  KtVert *to[2];
  // At most one replacement is made per reference. Without the return a datum just set to to[0]
  // could match from[1] and be moved a second time.
  void apply(KtVertexReference *r) const {
    for (int k = 0; k < 2; ++k)
      if (r->datum == from[k]) {
        r->datum = to[k];
        return;
      }
  }
};

// A slit: two boundary edges of one polygon running between the same points in
// opposite directions become one interior edge of that polygon.
void merge_slit(KtPrim *prim, const GoOffsets *o, KtEdge *e, KtEdge *f) {
  KtPolygon **es = edge_polys(e, o);
  KtPolygon **fs = edge_polys(f, o);
  // Both edges must be boundary edges, with a polygon on one side only. The empty side of e takes
  // over the polygon and the wing of f, so the face cycle that ran through f now runs through e
  // against its direction.
  const int e_empty = es[0] ? 1 : 0;
  const int f_side = fs[0] ? 0 : 1;
  es[e_empty] = fs[f_side];
  edge_wings(e, o)[e_empty] = edge_wings(f, o)[f_side];
  // The edges run in opposite directions, so the start of f stands where e ends and the end of f
  // where e starts. The pointers are copied here, before references are rewritten, because the
  // loops below change what edge_start and edge_end would return.
  const VertexMove move{{edge_start(f, o), edge_end(f, o)}, {edge_end(e, o), edge_start(e, o)}};
  for_each_edge(prim, o, [&](KtEdge *g) {
    KtEdge **w = edge_wings(g, o);
    // Wings are redirected on doomed edges and on f too; the vertex references of those are
    // skipped just below, and f's own are moved once at the end.
    for (int k = 0; k < 2; ++k)
      if (w[k] == f) w[k] = e;
    if (g == f || (edge_flags(g, o) & kEdgeDoomed)) return;
    if (auto *r = edge_ref(g, o)) {
      move.apply(r);
      if (r->next) move.apply(r->next);
    }
  });
  for_each_polygon(prim, o, [&](KtPolygon *p) {
    auto *ring = static_cast<KtVertexReference *>(block_word(p, o->poly_vrefs));
    // The reference list may be a closed ring or end in null; the loop stops in both cases.
    for (KtVertexReference *r = ring; r;) {
      move.apply(r);
      r = r->next;
      if (r == ring) break;
    }
  });
  if (auto *r = edge_ref(f, o)) {
    move.apply(r);
    if (r->next) move.apply(r->next);
  }
  // The flags are replaced and not added to, so the boundary mark is gone and both edges now count
  // as bridges. The walk then meets e twice, once each way, and splits the loops there; no wing
  // leads to f any more.
  set_edge_flags(e, o, kEdgeMade);
  set_edge_flags(f, o, kEdgeMade);
}

// A boundary edge of no length leaves the face cycle: its predecessor goes on with
// its successor, from the vertex the two share.
void drop_zero_edge(KtPrim *prim, const GoOffsets *o, KtEdge *e) {
  KtEdge **w = edge_wings(e, o);
  // The successor comes from whichever wing is set and does not lead back to e itself.
  KtEdge *s = w[0] && w[0] != e ? w[0] : w[1];
  KtVert *a = edge_start(e, o), *b = edge_end(e, o);
  // If the successor touches the end b, the predecessor is moved to b, otherwise to a. With g
  // running p to a, e from a to b and s from b to c, g ends up running p to b and continuing with
  // s.
  KtVert *shared = s && (edge_start(s, o) == b || edge_end(s, o) == b) ? b : a;
  KtEdge *g = nullptr;
  for (KtEdge *x = edge_next(e, o); x && x != e; x = edge_next(x, o)) {
    KtEdge **xw = edge_wings(x, o);
    if (xw[0] == e || xw[1] == e) {
      g = x;
      break;
    }
  }
  if (g) {
    KtEdge **gw = edge_wings(g, o);
    gw[gw[0] == e ? 0 : 1] = s;
    if (auto *r = edge_ref(g, o)) {
      // Only the first reference that stands at a or b is moved; the other end of the predecessor
      // keeps its vertex.
      for (KtVertexReference *q : {r, r->next})
        if (q && (q->datum == a || q->datum == b)) {
          q->datum = shared;
          break;
        }
    }
  }
  (void)prim;
  KtPolygon **sides = edge_polys(e, o);
  // A polygon that named the dropped edge has to be given a live one, since walk_polygon starts
  // from that word and the dropped edge is no longer on the cycle.
  for (KtPolygon *p : {sides[0], sides[1]})
    if (p && g && block_word(p, o->poly_edges) == e) set_block_word(p, o->poly_edges, g);
  // The edge is only marked here and stays in the ring, so the walk over the edges that called
  // this can go on; clean_up_edges destroys it later.
  set_edge_flags(e, o, kEdgeDoomed);
}

// Slits are merged only while the primitive has no bridge, and one merge creates a bridge, so a
// call merges at most one slit. Zero-length boundary edges are dropped regardless of bridges. The
// edge ring is not changed here, only flags, wings and references.
void clean_slits_and_zero_edges(KtPrim *prim, const GoOffsets *o) {
  bool bridge_pending = false;
  for_each_edge(prim, o, [&](KtEdge *e) { bridge_pending = bridge_pending || is_bridge(edge_flags(e, o)); });
  KtEdge *head = first_edge(prim, o);
  if (!head) return;
  KtEdge *e = head;
  do {
    KtEdge *following = edge_next(e, o);
    const KtNat32 flags = edge_flags(e, o);
    if (!(flags & kEdgeBoundary) || (flags & kEdgeDoomed)) {
      e = following;
      continue;
    }
    bool merged = false;
    if (!bridge_pending) {
      KtPolygon **es = edge_polys(e, o);
      KtPolygon *poly = es[0] ? es[0] : es[1];
      const KtFloat *es_start = world(edge_start(e, o), o), *es_end = world(edge_end(e, o), o);
      // The search begins behind e and stops at the head, so each pair is compared once. A merged
      // f is not taken up again when its turn comes, because it has lost its boundary mark.
      for (KtEdge *f = following; f && f != head; f = edge_next(f, o)) {
        if (!(edge_flags(f, o) & kEdgeBoundary)) continue;
        KtPolygon **fs = edge_polys(f, o);
        if ((fs[0] ? fs[0] : fs[1]) != poly) continue;
        if (!same_point(world(edge_start(f, o), o), es_end) || !same_point(world(edge_end(f, o), o), es_start))
          continue;
        // The merged edge is a bridge still to be taken apart: the primitive's further
        // slits wait for a later build, whose walk follows this one out to its hole.
        merge_slit(prim, o, e, f);
        merged = bridge_pending = true;
        break;
      }
    }
    if (!merged) {
      auto *r = edge_ref(e, o);
      if (r && r->next && r->next->next != r && same_point(world(edge_start(e, o), o), world(edge_end(e, o), o)))
        drop_zero_edge(prim, o, e);
    }
    e = following;
  } while (e && e != head);
}

// Walks the face cycle of a polygon from its "edges" edge and hands each edge to
// `visit` with its direction. False when the cycle does not close.
template <typename Visit>
bool walk_polygon(KtPolygon *poly, const GoOffsets *o, size_t limit, Visit visit) {
  auto *first = static_cast<KtEdge *>(block_word(poly, o->poly_edges));
  if (!first) return false;
  KtEdge *e = first;
  KtVert *at = nullptr;  // where the walk stands
  for (size_t steps = 0; steps < limit; ++steps) {
    KtPolygon **s = edge_polys(e, o);
    bool forward;
    // When the polygon lies on both sides the sides cannot tell the direction, so the vertex
    // reached last does: entering at the edge's start means forward. The first step has no such
    // vertex and is taken as forward.
    if (s[0] == s[1]) forward = steps == 0 || at == edge_start(e, o);
    else forward = s[0] == poly;
    if (e == first && steps > 0) {
      // Meeting the first edge again closes the cycle unless that edge has the polygon on both
      // sides and is entered from its end. In that case this is its second passage, backward, and
      // the walk has to go on.
      if (s[0] != s[1] || at == edge_start(e, o)) return true;
    }
    visit(e, forward);
    at = forward ? edge_end(e, o) : edge_start(e, o);
    // Wing 0 leads on from an edge run forward, wing 1 from one run backward. A missing wing ends
    // the walk as not closed, after `visit` has already seen the edges up to there, so the caller
    // has to discard what it gathered.
    e = edge_wings(e, o)[forward ? 0 : 1];
    if (!e) return false;
  }
  return false;
}

KtNat32 node_count(Eloop *ring) {
  if (!ring) return 0;
  KtNat32 n = 0;
  Eloop *x = ring;
  do {
    ++n;
    x = x->next;
  } while (x != ring);
  return n;
}

// The loops of one polygon from its face cycle; the ring's holder in *holder (none
// when the polygon is degenerate).
KtStatus build_polygon_loops(KtPolygon *poly, const GoOffsets *o, size_t limit, Loop **holder) {
  *holder = nullptr;
  // The two vectors work as one stack: a bridge that has been crossed, and the loop that was being
  // filled when it was.
  std::vector<KtEdge *> bridges;
  std::vector<Loop *> saved;
  Loop *current = go_new_loop(kLoopOuter);
  if (!current) return ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
  Loop *last = current;
  KtStatus s = 0;
  bool any_bridge = false;
  const bool closed = walk_polygon(poly, o, limit, [&](KtEdge *e, bool forward) {
    // The walk has no way to stop early, so after a failure the remaining visits do nothing.
    if (s) return;
    if (is_bridge(edge_flags(e, o))) {
      any_bridge = true;
      // A bridge is crossed outward and later back. The first crossing starts a new loop; meeting
      // the bridge on top of the stack again returns to the loop that was left. A cycle A, B,
      // bridge, h1, h2, h3, bridge, C gives one loop A, B, C and another h1, h2, h3, and the
      // bridge is in neither. Holes behind further bridges nest in the same way.
      if (bridges.empty() || bridges.back() != e) {
        try {
          bridges.push_back(e);
          saved.push_back(current);
        } catch (const std::bad_alloc &) {
          s = ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
          return;
        }
        Loop *hole = go_new_loop(kLoopOuter);
        if (!hole) {
          s = ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
          return;
        }
        // The new loop is spliced in behind `last` and becomes the last, so the ring keeps the
        // order of creation and last->next stays the loop the walk began with.
        hole->next = last->next;
        last->next = hole;
        last = current = hole;
      } else {
        bridges.pop_back();
        current = saved.back();
        saved.pop_back();
      }
      return;
    }
    s = go_add_to_edge_loop(&current->ring, e, forward);
  });
  (void)any_bridge;
  // A cycle that does not close is not an error: the loops are freed, s is still 0 and *holder
  // stays null, so the polygon simply gets no loops.
  if (s || !closed) {
    go_free_loops(last, o);
    return s;
  }
  // Only loops of three or more edges count; a ring of short loops is discarded.
  KtNat32 marks = 0;
  Loop *remembered = nullptr;
  Loop *l = last;
  do {
    const KtNat32 n = node_count(l->ring);
    // No edges is empty, one or two is short, three or more is long. `remembered` ends as the long
    // loop met last in a round that starts at the newest loop.
    const KtNat32 m = n == 0 ? kMarkEmpty : n <= 2 ? kMarkShort : kMarkLong;
    if (m == kMarkLong) remembered = l;
    l->code |= m;
    marks |= m;
    l = l->next;
  } while (l != last);
  // Without a long loop the whole ring goes. With one, the short loops stay beside it and only the
  // empty ones are taken out below.
  if (!(marks & kMarkLong)) {
    go_free_loops(last, o);
    return 0;
  }
  Loop *ring_holder = last;
  if (marks & kMarkEmpty) {
    // The empty loops go; the ring is held by the last loop of three or more edges.
    Loop *prev = remembered;
    for (Loop *x = remembered->next; x != remembered;) {
      Loop *next = x->next;
      if (!x->ring) {
        prev->next = next;
        KiFreeListDeallocate(g_go_lists.loop_records, x);
      } else {
        prev = x;
      }
      x = next;
    }
    ring_holder = remembered;
  }
  l = ring_holder;
  do {
    l->code &= ~kMarks;
    l = l->next;
  } while (l != ring_holder);
  *holder = ring_holder;
  return 0;
}

// A null ring is allowed. The successor is read after the visit, so a visitor may not free the
// node it is handed.
template <typename Each>
void each_node(Eloop *ring, Each each) {
  if (!ring) return;
  Eloop *n = ring;
  do {
    each(n);
    n = n->next;
  } while (n != ring);
}

// Compares each pair of loops once: y runs from the loop behind x up to the start of the ring, so
// for x == holder nothing is left to compare. Every edge of one loop is tested against every edge
// of the other until a touch is found.
bool loops_touch(Loop *holder, const GoOffsets *o) {
  auto point = [o](KtVert *v) {
    const KtFloat *w = world(v, o);
    return KtPoint{w[0], w[1], w[2]};
  };
  for (Loop *x = holder->next;; x = x->next) {
    for (Loop *y = x->next; y != holder->next; y = y->next) {
      bool touch = false;
      each_node(x->ring, [&](Eloop *m) {
        if (touch) return;
        const KtPoint a = point(edge_start(m->edge, o)), b = point(edge_end(m->edge, o));
        each_node(y->ring, [&](Eloop *n) {
          if (touch) return;
          const KtPoint c = point(edge_start(n->edge, o)), d = point(edge_end(n->edge, o));
          // Both ends of the second edge must pass the line test and at least one must also be
          // near the edge a-b. Edges that merely cross, or that meet with only one end on the
          // line, do not count as touching.
          touch = go_pt_near_line(c, a, b) && go_pt_near_line(d, a, b) &&
                  (go_point_near_edge(c, a, b) || go_point_near_edge(d, a, b));
        });
      });
      if (touch) return true;
    }
    if (x == holder) break;
  }
  return false;
}

// The wings along each loop name the loop's next edge; each loop gets its code.
void classify_loops(KtPolygon *poly, Loop *holder, const GoOffsets *o) {
  int a, b;
  bool positive;
  go_projection_axes(plane_of(poly, o), &a, &b, &positive);
  Loop *l = holder;
  do {
    // A loop skips the bridges, so linking each edge to the next one in its own loop takes the
    // bridges out of the face cycles. This has to happen before clean_up_edges destroys them.
    each_node(l->ring, [o](Eloop *n) { edge_wings(n->edge, o)[(n->flags & kNodeForward) ? 0 : 1] = n->next->edge; });
    l->code = go_loop_classify(l->ring, o, a, b, positive, false);
    // With the boundary mark left on, a later go_loop_classify with its boundary test would answer
    // kLoopOuter for this hole.
    if (l->code == kLoopHole) each_node(l->ring, [o](Eloop *n) { clear_edge_flags(n->edge, o, kEdgeBoundary); });
    l = l->next;
  } while (l != holder);
}

// Destroys the edges that cleaning doomed and the bridges of an earlier teardown. An
// edge that is the last of its polygon stays: the polygon has no loops (a loop's
// edges are never doomed), and a polygon must keep an edge to be rebuilt from.
KtStatus clean_up_edges(KtPrim *prim, const GoOffsets *o) {
  // While the primitive is marked, which touching loops cause, its bridges are left in place and
  // only doomed edges go.
  const bool marked = prim->flags & KI_PRIM_FLAG_MARKED;
  auto doomed = [&](KtEdge *e) {
    const KtNat32 f = edge_flags(e, o);
    return (f & kEdgeDoomed) || (!marked && is_bridge(f));
  };
  std::vector<KtEdge *> all, gone;
  for_each_edge(prim, o, [&](KtEdge *e) { all.push_back(e); });
  std::vector<char> going(all.size(), 0);
  // The decision is recorded per edge before anything changes, because the loop below may still
  // take it back for single edges.
  for (size_t i = 0; i < all.size(); ++i) going[i] = doomed(all[i]);
  for (size_t i = 0; i < all.size(); ++i) {
    if (!going[i]) continue;
    KtEdge *e = all[i];
    KtPolygon **sides = edge_polys(e, o);
    // The polygons that name e are noted beforehand, since a failing go_check_poly_edge has
    // already nulled the word by which they could be recognised.
    KtPolygon *named[2] = {sides[0] && block_word(sides[0], o->poly_edges) == e ? sides[0] : nullptr,
                           sides[1] && block_word(sides[1], o->poly_edges) == e ? sides[1] : nullptr};
    // The mask covers both reasons for going, so the replacement is never itself a doomed edge or
    // one made by the operators, and never e.
    if (go_check_poly_edge(prim, e, kEdgeDoomed | kEdgeMade, o) == 0) continue;
    // No replacement was found: a polygon left without an edge gets e back, and e is taken off the
    // list of those that go.
    for (KtPolygon *p : named)
      if (p && !block_word(p, o->poly_edges)) set_block_word(p, o->poly_edges, e);
    going[i] = 0;
  }
  std::vector<KtEdge *> kept;
  for (size_t i = 0; i < all.size(); ++i) (going[i] ? gone : kept).push_back(all[i]);
  if (gone.empty()) return 0;
  // The ring is closed over the edges that stay before any goes.
  for (size_t i = 0; i < kept.size(); ++i) set_block_word(kept[i], o->edge_next, kept[(i + 1) % kept.size()]);
  set_block_word(prim->properties, o->prim_edges, kept.empty() ? nullptr : kept.front());
  for (KtEdge *e : gone)
    if (const KtStatus s = KiEdgeDestroy(prim, e)) return s;
  return 0;
}

}  // namespace

// Does nothing without the flag or without a transform. The flag is not cleared here, so two calls
// in the same direction transform the primitive twice. An error part of the way leaves the
// vertices already visited in the new space.
KtStatus go_transform_prim(KtPrim *prim, const GoOffsets *o, bool inverse) {
  if (!(prim->flags & KI_PRIM_FLAG_TRANSFORMED)) return 0;
  KtTransform t = KiPrimitiveGetTransform(prim);
  if (!t) return 0;
  // Points go back through the inverse point transform; planes and bounds through an
  // inverted copy.
  KtTransform planes = t;
  if (inverse) {
    planes = KiTransformCopy(t);
    if (!planes) return ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
    if (const KtStatus s = KiTransformInvert(planes)) {
      KiTransformDestroy(planes);
      return s;
    }
  }
  KtStatus s = 0;
  auto *head = o->prim_verts >= 0 ? static_cast<KtVert *>(block_word(prim->properties, o->prim_verts)) : nullptr;
  for (KtVert *v = head; v && !s;) {
    auto *w = reinterpret_cast<KtFloat *>(reinterpret_cast<char *>(v) + o->vert_world);
    // The position is copied first, so the transform never writes into the values it is reading,
    // and the vertex changes only when the call succeeds.
    const KtPoint at{w[0], w[1], w[2]};
    KtPoint to;
    s = inverse ? KiTransformInversePoint(&to, &at, t) : KiTransformPoint(&to, &at, t);
    if (!s) {
      w[0] = to.x;
      w[1] = to.y;
      w[2] = to.z;
    }
    // The vertex list may be a ring or end in null; without the property for the next vertex only
    // the head is transformed.
    v = o->vert_next >= 0 ? static_cast<KtVert *>(block_word(v, o->vert_next)) : nullptr;
    if (v == head) break;
  }
  if (!s && o->poly_plane >= 0) {
    for_each_polygon(prim, o, [&](KtPolygon *p) {
      if (s) return;
      auto *eq = reinterpret_cast<KtFloat *>(reinterpret_cast<char *>(p) + o->poly_plane);
      KtFloat out[4];
      if (!(s = KiTransformPlaneEquation(out, eq, planes))) std::memcpy(eq, out, sizeof out);
    });
  }
  if (!s && o->prim_bounds >= 0) {
    auto *b = reinterpret_cast<KtFloat *>(reinterpret_cast<char *>(prim->properties) + o->prim_bounds);
    KtBounds out;
    if (!(s = KiTransformBounds(out, b, planes))) std::memcpy(b, out, sizeof out);
  }
  // Only the inverted copy belongs to this function; in the other direction `planes` is the
  // primitive's own transform.
  if (inverse) KiTransformDestroy(planes);
  return s;
}

// The order is fixed: transform into place, clean the edges, build and classify the loops polygon
// by polygon, then destroy the spent edges. ks_go_init_contents must have run before, since a
// missing loops property is refused with kBad. A primitive without polygons is a success.
KtStatus ks_go_prim_create_loops(KtPrim *prim) {
  GoVars *v = ks_go_vars();
  if (!prim || !v) return kBad;
  const GoOffsets *o = ks_go_get_offsets(prim);
  if (!o) return ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
  if (!first_polygon(prim, o)) return 0;
  if (o->poly_loops < 0 || o->poly_edges < 0 || o->edge_wings < 0 || o->edge_polys < 0 || o->prim_edges < 0)
    return kBad;
  if (const KtStatus s = go_transform_prim(prim, o, false)) return s;
  const bool merge = v->merge.load(std::memory_order_relaxed);
  if (merge) clean_slits_and_zero_edges(prim, o);
  // A face cycle never passes an edge more than twice.
  size_t edges = 0;
  for_each_edge(prim, o, [&](KtEdge *) { ++edges; });
  // The count is taken after cleaning and bounds walk_polygon on a cycle that never returns to its
  // start. Three edges give a limit of 8 steps.
  const size_t limit = 2 * edges + 2;
  KtStatus status = 0;
  for_each_polygon(prim, o, [&](KtPolygon *poly) {
    if (status) return;
    Loop *holder = nullptr;
    status = build_polygon_loops(poly, o, limit, &holder);
    // No holder means a degenerate or open polygon; its loop word keeps the null from
    // ks_go_init_contents.
    if (status || !holder) return;
    if (merge && holder->next != holder && loops_touch(holder, o)) {
      // The mark reaches beyond this polygon: clean_up_edges reads it and then keeps the bridges
      // of the whole primitive.
      prim->flags |= KI_PRIM_FLAG_MARKED;
      go_free_loops(holder, o);
      return;
    }
    // The polygon's loops are named by the loop after the holder: its outer boundary.
    set_loops(poly, o, holder->next);
    classify_loops(poly, holder->next, o);
  });
  if (status) return status;
  // Edges may go only now, when every polygon has been walked, because the walks still pass
  // through the bridges.
  if (const KtStatus s = clean_up_edges(prim, o)) return s;
  for_each_polygon(prim, o, [o](KtPolygon *poly) {
    Loop *first = loops_of(poly, o);
    if (!first) return;
    Loop *l = first;
    do {
      // The loops stay attached to their polygons; just the marks for both walking directions are
      // cleared, so that a later walk finds the edges unmarked.
      each_node(l->ring,
                [o](Eloop *n) { clear_edge_flags(n->edge, o, kEdgeWalkedForward | kEdgeWalkedBackward); });
      l = l->next;
    } while (l != first);
  });
  return 0;
}
