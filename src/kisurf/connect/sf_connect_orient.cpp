// Whether the shared edges of two primitives run the same way (1) or opposite ways (2):
// from the companion links of an earlier stitching, or from the face edges' geometry.

#include <algorithm>
#include <cmath>
#include <vector>

#include "sf_connect.h"

namespace {

using namespace sf;

// Reduces two lists of face loops to one direction code by pairing A's face edges with B's and
// stopping at the first pair that gives an answer. One entry point reads companion links alone.
// The other tries an edge's link first, then samples both edges, compares ends and course, and at
// higher quality levels tests for a partial overlap, whose answer returns through the shared
// connect work. A code of 0 means that no pair settled the question.
KtInt32 code_of(const KtSfFaceEdge *a, const KtSfFaceEdge *b) { return ks_sf_sense(a) == ks_sf_sense(b) ? 1 : 2; }

std::vector<KtSfFaceEdge *> edges_of(KtSfFaceLoop *loops) {
  std::vector<KtSfFaceEdge *> out;
  for (KtSfFaceLoop *l = loops; l; l = l->next) {
    KtSfFaceEdge *const head = ks_get_first_face_edge(l);
    for (KtSfFaceEdge *fe = head; fe; fe = ks_get_next_face_edge(fe)) {
      out.push_back(fe);
      // The edge list may be circular, so the walk stops before it returns to the head; a list
      // that ends in null stops the outer condition instead.
      if (ks_get_next_face_edge(fe) == head) break;
    }
  }
  return out;
}

// The edge's ring, box and length through `slot`, sampled when asked for.
KtStatus sampled(KtPrim *p, KtSfFaceEdge *fe, KtTransform transform, int slot, KtConnectPoint *&ring, KtFloat *&box,
                 KtDouble &length) {
  KtStatus s = fe->props ? 0 : KiSurfObjCreate(p, fe, &fe->props, 257, nullptr);
  if (KI_FAILED(s)) return s;
  KtDouble *l = ks_sf_edge_length(fe, slot);
  KtConnectPoint **r = ks_sf_edge_ring(fe, slot);
  box = ks_sf_edge_box(fe, slot);
  if (!l || !r || !box) return kBad;
  // A negative length marks an edge as not yet sampled. The old ring goes back first, since the
  // sampler overwrites the pointer. An edge without a curve keeps length -1 and a null ring, which
  // the callers skip.
  if (*l < 0) {
    ks_sf_ring_free(*r);
    *r = nullptr;
    s = KsFaceEdgeArcLengthPoints(fe, transform, r, box, l);
  }
  ring = *r;
  length = *l;
  return s;
}

void chord(const KtConnectPoint *r, KtDouble out[3]) {
  // The ring is closed, so r->prev is the last sample and the vector points from the last sample
  // to the first; both edges use this same sense, so their dot product is unaffected.
  out[0] = r->prev->x - r->x, out[1] = r->prev->y - r->y, out[2] = r->prev->z - r->z;
  const KtDouble n = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  if (n > 0)
    for (int k = 0; k < 3; ++k) out[k] /= n;
}

}  // namespace

KtStatus KsFaceEdgesConsistentConnected(KtPrim *, KtSfFaceLoop *loops_a, KtPrim *, KtSfFaceLoop *loops_b,
                                        KtInt32 *code) {
  if (!code) return kBad;
  *code = 0;
  if (!loops_a || !loops_b) return 0;
  const std::vector<KtSfFaceEdge *> bs = edges_of(loops_b);
  for (KtSfFaceEdge *e : edges_of(loops_a))
    for (KtSfFaceEdge *f : bs)
      if (KsFaceEdgeIsCompanion(e, f)) {
        *code = code_of(e, f);
        return 0;
      }
  return 0;
}

KtStatus KsFaceEdgesConsistent(KtPrim *prim_a, KtSfFaceLoop *loops_a, KtTransform transform_a, KtPrim *prim_b,
                               KtSfFaceLoop *loops_b, KtTransform transform_b, KtInt32 *code) {
  if (!code) return kBad;
  *code = 0;
  if (!loops_a || !loops_b) return 0;
  SfConnectWork *w = ks_sf_connect();
  const SfConnectSettings &c = ks_sf_vars()->connect;
  ks_sf_connect_offsets(prim_a, 0);
  ks_sf_connect_offsets(prim_b, 1);
  KtStatus s = 0;
  const std::vector<KtSfFaceEdge *> bs = edges_of(loops_b);
  for (KtSfFaceEdge *e : edges_of(loops_a)) {
    // Only the next companion in the link ring is consulted. If it belongs to B, it answers
    // without any sampling.
    if (e->link && e->link->next && e->link->next != e) {
      KtSfFaceEdge *n = e->link->next;
      if (KsEntityGetPrimitive(&n->h) == prim_b) {
        *code = code_of(e, n);
        return s;
      }
      continue;  // linked elsewhere
    }
    KtConnectPoint *ra = nullptr;
    KtFloat *ba = nullptr;
    KtDouble la = -1;
    const KtStatus sa = sampled(prim_a, e, transform_a, 0, ra, ba, la);
    if (sa) return s | sa;
    if (!ra || !(la > c.min_length)) continue;
    for (KtSfFaceEdge *f : bs) {
      KtConnectPoint *rb = nullptr;
      KtFloat *bb = nullptr;
      KtDouble lb = -1;
      const KtStatus sb = sampled(prim_b, f, transform_b, 1, rb, bb, lb);
      s |= sb;
      if (KI_FAILED(sb)) return s;
      // A nonzero status that is no failure skips just this pair, whereas on A's side it ends the
      // search.
      if (sb || !rb || !(lb > c.min_length)) continue;
      KtInt32 ends = 0;
      KsFaceEdgeBothEndsSame(ra, transform_a, rb, transform_b, &ends);
      // The length test is relative with a floor: 10 against 12 passes (2 < 2.3), 10 against 13
      // does not (3 >= 2.4). The comparison also turns codes 3 and 4 into 1 or 2, which the branch
      // below relies on.
      if (ends && std::fabs(la - lb) < 0.1 * (1 + std::fabs(la) + std::fabs(lb)) &&
          KsFaceEdgeCompareTouchingEdges(ra, rb, &ends)) {
        // On so short an edge both ends can lie within tolerance of each other, so the end code
        // may not tell the direction; the chords do.
        if (lb < std::max(0.01, c.tolerance)) {
          KtDouble ca[3], cb[3];
          chord(ra, ca);
          chord(rb, cb);
          *code = ca[0] * cb[0] + ca[1] * cb[1] + ca[2] * cb[2] > 0 ? 1 : 2;
        } else {
          *code = ends == 1 ? 1 : 2;
        }
      } else if ((c.quality & KI_SF_QUALITY_LEVEL) > 2 && ks_sf_boxes_overlap(ba, bb)) {
        // Cleared first, because the test writes it only when it finds a join, and an earlier
        // pair's answer would otherwise be read here.
        w->overlap_orientation = 0;
        KtInt32 joined = 0;
        s |= KsFaceEdgeCheckDisconnEdges(prim_a, e, ra, ba, prim_b, f, rb, bb, nullptr, transform_a, transform_b,
                                         &joined, 0, 1);
        *code = w->overlap_orientation;
      }
      if (*code) return s;
    }
  }
  return s;
}
