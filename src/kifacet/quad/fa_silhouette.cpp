// Silhouette refinement: quads split where a split side crosses the silhouette, the
// point on the silhouette found between two vertices by false position (midpoints
// where the step would land on an end), and leaves triangulated through it.

#include <cmath>

#include "fa_facet.h"
#include "fa_internal.h"
#include "fa_trim.h"

namespace {

using namespace fa;

// Null when no context is current, so callers test it before touching the shared work area.
FaSilhouetteWork *area() {
  FaContext *c = KsFacetGetContext();
  return c ? &c->silhouette : nullptr;
}
// A set counts as installed only when its visibility callback is there. Clearing the set through
// KsSilhouetteSetProcs(nullptr) therefore makes this return null, and the callers fall back to
// doing nothing.
const FaSilhouetteProcs *procs() {
  const FaSilhouetteWork *w = area();
  return w && w->procs.visibility ? &w->procs : nullptr;
}

KtNat32 visibility(const FaSilhouetteProcs &p, void *vertex) {
  return vertex ? p.visibility(p.surface_data, vertex) & kVisibilityMask : 0;
}

// True when the two classes together make up exactly the bits of kOnSilhouette, as two opposite
// sides do. It also holds when one end already is kOnSilhouette and the other adds no further bit,
// which is why silhouette_point rules that case out separately.
bool crosses(KtNat32 a, KtNat32 b) { return (a | b) == kOnSilhouette; }

KtNat8 decide(KsQuad *quad, bool segments) {
  const FaSilhouetteProcs *p = procs();
  void *c[4];
  if (!p || KsGetQuadCorners(quad, c) != 0) return kKeepLeaf;
  KtNat32 vis[4];
  for (int k = 0; k < 4; ++k) {
    // With segments set, the corners are segments and the vertex to classify hangs on their data.
    void *v = segments && c[k] ? static_cast<KtSegment *>(c[k])->data : c[k];
    vis[k] = visibility(*p, v);
  }
  KtNat8 bits = 0;
  for (int k = 0; k < 4; ++k) {
    const KsQuadEdge *e = KsQuadFindEdge(quad, k);
    // A crossing counts only where the side's edge already has halves; on an unsplit side it does
    // not divide the quad. Crossings on split sides 0 and 2 give bits 1 | 4 = 5, joined to
    // kQuadChildren below.
    if (e && e->half[0] && crosses(vis[k], vis[(k + 1) % 4])) bits |= static_cast<KtNat8>(1u << k);
  }
  return bits ? static_cast<KtNat8>(kQuadChildren | bits) : kKeepLeaf;
}

// Two positions coincide when every coordinate does (the context's point tolerance).
bool coincide(const KtDouble a[3], const KtDouble b[3]) {
  const FaContext *c = KsFacetGetContext();
  const KtDouble t = c ? c->surface_vertices.silhouette_tolerance : 1e-8;
  for (int k = 0; k < 3; ++k) {
    // Coordinates that are both smaller than the tolerance match without asking ks_fa_equal: with
    // t = 1e-8, 3e-9 and -4e-9 are taken as equal.
    const bool small = std::fabs(a[k]) < t && std::fabs(b[k]) < t;
    if (!small && !ks_fa_equal(a[k], b[k], t)) return false;
  }
  return true;
}

// Replaces only the visibility bits; the vertex's other flags stay.
void mark_on_silhouette(const FaSilhouetteProcs &p, void *v) {
  KtNat16 *f = p.flags(v);
  *f = static_cast<KtNat16>((*f & ~kVisibilityMask) | kOnSilhouette);
}

// The step's parameter pair: false position unless it would land on an end.
void next_guess(const KtDouble a[2], KtDouble da, const KtDouble b[2], KtDouble db, KtDouble out[2]) {
  const KtDouble t2 = ks_fa_get_precision_tols()[1];
  // The zero of the straight line through da at a and db at b. With da = -1 and db = 3, t is 1/4
  // and the result is (3a + b) / 4, a quarter of the way to b. Equal components divide by zero,
  // but the infinity or NaN fails the range test below and the midpoint is taken.
  const KtDouble t = -da / (db - da);
  const bool near0 = std::fabs(t) < t2, near1 = std::fabs(t - 1) < t2 * (std::fabs(t) + 2);
  if (t >= 0 && t <= 1 && !near0 && !near1) {
    out[0] = (a[0] * db - da * b[0]) / (db - da);
    out[1] = (a[1] * db - da * b[1]) / (db - da);
  } else {
    out[0] = (a[0] + b[0]) / 2;
    out[1] = (a[1] + b[1]) / 2;
  }
}

// Returns a new vertex that the caller must link or destroy, or null. Null does not always mean
// nothing changed: an end may have been marked as on the silhouette instead.
void *silhouette_point(void *p, void *q, bool chord) {
  const FaSilhouetteProcs *pr = procs();
  if (!pr || !p || !q) return nullptr;
  const KtNat32 vp = visibility(*pr, p), vq = visibility(*pr, q);
  if (vp == kOnSilhouette || vq == kOnSilhouette || !crosses(vp, vq)) return nullptr;
  KtDouble dp = 0, dq = 0;
  pr->component(pr->surface_data, p, &dp);
  pr->component(pr->surface_data, q, &dq);
  KtDouble a[2] = {pr->uv(p)[0], pr->uv(p)[1]}, b[2] = {pr->uv(q)[0], pr->uv(q)[1]};
  KtDouble da = dp, db = dq;
  KtDouble guess[2];
  next_guess(a, da, b, db, guess);
  void *n = pr->allocate(pr->surface_data, guess);
  if (!n) return nullptr;
  // The search is bounded. If it runs out before landing on the silhouette, the vertex stays at
  // the last guess, which is still used.
  for (int i = 0; i < kSilhouetteSearches; ++i) {
    if (i > 0) {
      next_guess(a, da, b, db, guess);
      pr->uv(n)[0] = guess[0];
      pr->uv(n)[1] = guess[1];
    }
    pr->evaluate(n, pr->surface_data);
    KtDouble dn = 0;
    const KtNat32 vn = pr->component(pr->surface_data, n, &dn) & kVisibilityMask;
    if (vn == kOnSilhouette) break;
    // The guess replaces the end whose class it shares, so the crossing stays between a and b. Its
    // component goes with it, since the next step weighs both ends by theirs.
    if (vn == vp) {
      a[0] = guess[0], a[1] = guess[1], da = dn;
    } else {
      b[0] = guess[0], b[1] = guess[1], db = dn;
    }
  }
  // For a chord the evaluated position is replaced by one on the straight line from p to q, at the
  // ratio of the parameter distances. Parameters (0,0), (4,0) and a point at (1,0) give r = 0.25.
  // Ends with the same parameters give r = 0, so the point falls on p and is dropped below.
  if (chord) {
    const KtDouble *up = pr->uv(p), *uq = pr->uv(q), *un = pr->uv(n);
    const KtDouble whole = std::hypot(uq[0] - up[0], uq[1] - up[1]);
    const KtDouble r = whole > 0 ? std::hypot(un[0] - up[0], un[1] - up[1]) / whole : 0.0;
    for (int k = 0; k < 3; ++k) pr->position(n)[k] = pr->position(p)[k] + r * (pr->position(q)[k] - pr->position(p)[k]);
  }
  // A point on top of an end would make an edge of no length, so the end itself becomes the
  // silhouette point and the new vertex goes.
  for (void *end : {p, q})
    if (coincide(pr->position(n), pr->position(end))) {
      mark_on_silhouette(*pr, end);
      pr->destroy(n);
      return nullptr;
    }
  // The new vertex keeps the class its own evaluation gives it (found when asked): on
  // the silhouette where the search landed there, else the side its last step was on.
  return n;
}

KtSegment *segment_for(void *vertex) {
  const FaSilhouetteProcs *pr = procs();
  if (!vertex || !pr) return nullptr;
  return KsCreateSegment(pr->uv(vertex), vertex, nullptr);
}

// Both halves run the same way as e and keep its left and right quads, so a walk over the sides
// can go down into them without other changes.
void split_leaf_edge(KsQuadEdge *e, KsQuadSplitFunc split) {
  void *v = split(e->start->client, e->end->client);
  if (!v) return;
  KsQuadVertex *mid = KsQuadVertexCreate(v);
  KsQuadEdge *a = mid ? KsQuadEdgeCreate(e->start, mid, e->left, e->right) : nullptr;
  KsQuadEdge *b = a ? KsQuadEdgeCreate(mid, e->end, e->left, e->right) : nullptr;
  if (!b) {
    // Nothing is linked yet: the records made go back with the tree's lists.
    ks_fa_mem_error();
    return;
  }
  a->vertical = b->vertical = e->vertical;
  a->parent = b->parent = e;
  // Linked only once both halves exist: half[0] alone is read as the sign of a split edge, and
  // half[1] is then followed untested.
  e->half[0] = a;
  e->half[1] = b;
}

// Goes down to the present leaf edges and splits each at most once; the halves made here are not
// visited again.
void split_side(KsQuadEdge *e, KsQuadSplitFunc split) {
  if (!e) return;
  if (e->half[0]) {
    split_side(e->half[0], split);
    split_side(e->half[1], split);
    return;
  }
  split_leaf_edge(e, split);
}

KtNat32 split_leaf(KsQuad *leaf) { return KsSurfVertexSplitSilhoQuadEdges(leaf); }

KtNat8 surf_decide(KsQuad *quad, KsQuad *) { return KsSurfVertexSilhoQuadConverged(quad); }
KtNat8 seg_decide(KsQuad *quad, KsQuad *) { return KsSegVertexSilhoQuadConverged(quad); }
// A trimmed tree's new segments, at its midpoints and where its cells cut the loops:
// the vertex data at the segment's own place.
KtSurfaceVertex *seg_cut(KtSegment *a, KtSegment *b, KtDouble t, KtInt32 linear) {
  const FaSilhouetteProcs *pr = procs();
  return pr && pr->cut && a ? static_cast<KtSurfaceVertex *>(pr->cut(a, b, t, linear)) : nullptr;
}
void *seg_split(void *p, void *q) {
  return KsSegVertexInterpAtSilhouette(static_cast<KtSegment *>(p), static_cast<KtSegment *>(q));
}
void *midpoint(void *a, void *b) {
  const FaSilhouetteProcs *pr = procs();
  return pr && pr->midpoint ? pr->midpoint(a, b) : nullptr;
}

KtStatus emit_triangle(void *a, void *b, void *c) {
  const FaSilhouetteWork *w = area();
  void *v[3] = {a, b, c};
  return w && w->output ? w->output(3, v, KsFacetGetContext()) : 0;
}

// Appends to the chain in the work area. A null last makes the segment the first one, so both ends
// must be cleared before the walk starts.
void *add_ring_vertex(void *vertex, KtNat32) {
  FaSilhouetteWork *w = area();
  KtSegment *s = segment_for(vertex);
  if (!s) return nullptr;
  (w->last ? w->last->next : w->first) = s;
  w->last = s;
  return nullptr;
}

KtInt32 at_silhouette(void *vertex) { return KsSurfaceVertexIsAtSilhouette(vertex); }

}  // namespace

KtStatus KsSilhouetteSetProcs(const FaSilhouetteProcs *p) {
  FaSilhouetteWork *w = area();
  if (!w) return kBad;
  // The set is copied, so the caller's structure need not outlive the call.
  w->procs = p ? *p : FaSilhouetteProcs{};
  return 0;
}

KtNat8 KsSurfVertexSilhoQuadConverged(KsQuad *quad) { return decide(quad, false); }
KtNat8 KsSegVertexSilhoQuadConverged(KsQuad *quad) { return decide(quad, true); }

void *KsSurfVertexInterpAtSilhouette(void *p, void *q) { return silhouette_point(p, q, false); }

KtSegment *KsSegVertexInterpAtSilhouette(KtSegment *p, KtSegment *q) {
  if (!p || !q) return nullptr;
  void *v = silhouette_point(p->data, q->data, false);
  KtSegment *s = segment_for(v);
  // A vertex that got no segment has no owner and is destroyed here. procs() needs no test,
  // because v could only come from an installed set.
  if (v && !s) procs()->destroy(v);
  return s;
}

KtStatus KsSurfVertexSplitSilhoQuadEdges(KsQuad *leaf) {
  FaSilhouetteWork *w = area();
  // Does nothing unless a refinement function has set w->split for the duration of its walk.
  if (!w || !leaf || leaf->children || !w->split) return 0;
  // Each leaf edge of the tree once: sides 0 and 3 from every leaf, 1 and 2 only
  // on the domain boundary.
  for (int k : {0, 3, 1, 2})
    if (k == 0 || k == 3 || KsQuadBoundaryEdge(leaf, k)) split_side(leaf->side[k], w->split);
  return 0;
}

KtSegmentLoop *KsSplitSegmentLoopsAtSilhouettes(KtSurfaceData *data) {
  if (!data) return nullptr;
  const FaSilhouetteScope silhouettes(data);
  const FaSilhouetteProcs *pr = procs();
  if (!pr) return nullptr;
  // A ring's closing edge is split as every other: where a closed surface's seam
  // runs along it, the same edge at the seam's other side is split too, and the two
  // must take the same point.
  for (KtSegmentLoop *l = data->loops; l; l = l->next) {
    KtSegment *last = l->last ? l->last : KsFindLastSegment(l->first);
    if (!last) continue;
    // A loop of one segment pointing to itself is no ring: it has no edge to split.
    const bool ring = last->next == l->first && last != l->first;
    KtSegment *p = l->first;
    // For A, B, C with C last, an open loop tries A-B and B-C, and a ring also C-A. Taking q
    // before anything is inserted lets the walk step over the new point instead of splitting its
    // edges again.
    for (bool done = false; p && !done;) {
      done = p == last;
      if (done && !ring) break;
      KtSegment *q = done ? l->first : p->next;
      if (!q) break;
      if (void *v = silhouette_point(p->data, q->data, true)) {
        if (KtSegment *s = segment_for(v)) {
          s->next = q;
          p->next = s;
          // A point on the closing edge comes after the old last segment, so it becomes the last,
          // and last->next is still the first.
          if (done) l->last = s;
        } else {
          pr->destroy(v);
        }
      }
      p = q;
    }
  }
  return nullptr;
}

KtInt32 KsSurfaceVertexIsAtSilhouette(void *vertex) {
  const FaSilhouetteProcs *pr = procs();
  return pr && visibility(*pr, vertex) == kOnSilhouette ? 1 : 0;
}

KtNat32 KsRefineSurfaceAtSilhouettes(KtSurfaceData *data) {
  FaSilhouetteWork *w = area();
  auto *root = data ? static_cast<KsQuad *>(data->quad) : nullptr;
  if (!w || !root) return 0;
  const FaSilhouetteScope silhouettes(data);
  if (!procs()) return 0;
  // Subdivision comes before the edge splitting, because surf_decide takes an edge with halves as
  // a reason to divide: points put in first would change which quads are divided.
  KsSubdivideQuad(root, 1, 0, surf_decide, midpoint, nullptr);
  w->split = KsSurfVertexInterpAtSilhouette;
  const KtNat32 r = KsApplyToQuad(root, split_leaf, 1);
  w->split = nullptr;
  return r;
}

// The same two passes as KsRefineSurfaceAtSilhouettes, for a tree whose corners are segments:
// seg_decide looks through to their vertices, and seg_split wraps each new point in a segment.
KtStatus KsRefineTrimmedSurfaceAtSilho(KtSurfaceData *data) {
  FaSilhouetteWork *w = area();
  auto *root = data ? static_cast<KsQuad *>(data->quad) : nullptr;
  if (!w || !root) return 0;
  const FaSilhouetteScope silhouettes(data);
  if (!procs()) return 0;
  KsSubdivideTrimmedSurface(root, seg_decide, seg_cut, nullptr);
  w->split = seg_split;
  const KtNat32 r = KsApplyToQuad(root, split_leaf, 1);
  w->split = nullptr;
  return r;
}

KtNat32 KsTesselateSilhouetteQuadRoot(KsQuad *root, KtNat32 shape, KsFacetOutputFunc output) {
  FaSilhouetteWork *w = area();
  if (!w || !root) return 0;
  // Left in the work area because the leaf callback takes only the quad; emit_triangle picks the
  // output up from there.
  w->shape = shape;
  w->output = output;
  return KsApplyToQuad(root, KsTesselateSurfVertexSilhoQuad, 1);
}

KtNat32 KsTesselateSurfVertexSilhoQuad(KsQuad *leaf) {
  FaSilhouetteWork *w = area();
  if (!w || !leaf) return 0;
  w->first = w->last = nullptr;
  KsApplyToQuadVertices(leaf, add_ring_vertex);
  if (!w->first) return 0;
  w->last->next = w->first;
  if (KtSegmentLoop *ring = KsSegmentLoopCreate(kLoopOuter, w->first, w->last, nullptr)) {
    KiSegmentLoopTriangulate(ring, emit_triangle, at_silhouette);
    KsSegmentLoopDestroy(ring, nullptr);
  } else {
    // The ring is opened again before it is freed; otherwise the loop would come round to segments
    // already released.
    w->last->next = nullptr;
    for (KtSegment *s = w->first; s;) {
      KtSegment *next = s->next;
      KsDeallocateSegment(&s, nullptr);
      s = next;
    }
  }
  w->first = w->last = nullptr;
  return 0;
}

namespace {
// The ends of the chain are kept between link_client calls, which receive no context of their own.
// Being thread-local, they let each thread link its own ring.
thread_local KtSegment *t_ring_last = nullptr;
thread_local KtSegment *t_ring_first = nullptr;
void *link_client(void *client, KtNat32) {
  auto *s = static_cast<KtSegment *>(client);
  (t_ring_last ? t_ring_last->next : t_ring_first) = s;
  t_ring_last = s;
  return nullptr;
}
}  // namespace

// Links the quad's own client segments through their next fields rather than copying them, so any
// earlier links between them are overwritten.
KtStatus KsTesselateSegVertexSilhoQuad(KsQuad *quad, KtSegmentTriangleFunc triangle, KtSegmentMarkFunc mark) {
  if (!quad) return kBad;
  t_ring_first = t_ring_last = nullptr;
  KsApplyToQuadVertices(quad, link_client);
  KtSegment *first = t_ring_first, *last = t_ring_last;
  // Cleared before triangulating, so that no pointer to the tree's segments outlasts the walk.
  t_ring_first = t_ring_last = nullptr;
  if (!first) return kBad;
  last->next = first;
  // Marked kLoopBorrowed because the segments are still the clients of the quad's vertices and do
  // not belong to this loop.
  KtSegmentLoop *loop = KsSegmentLoopCreate(kLoopOuter | kLoopBorrowed, first, last, nullptr);
  if (!loop) return ks_fa_mem_error();
  const KtStatus s = KiSegmentLoopTriangulate(loop, triangle, mark);
  KsSegmentLoopDestroy(loop, nullptr);
  return s;
}
