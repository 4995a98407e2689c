// Preparing a primitive's face edges for stitching (their sample rings and the boxes of
// their loops) and the connect step that tries one face edge against another end to end.

#include <algorithm>
#include <cmath>

#include "sf_connect.h"

namespace {

using namespace sf;

constexpr KtNat32 kEdgeBounds = 257, kLoopBounds = 513;

const SfConnectSettings &settings() { return ks_sf_vars()->connect; }

// An existing block is kept with its values, so a ring already sampled survives; only an edge
// without one gets a new block.
KtStatus ensure_block(KtPrim *p, KtSfFaceEdge *fe) {
  return fe->props ? 0 : KiSurfObjCreate(p, fe, &fe->props, kEdgeBounds, nullptr);
}

}  // namespace

// The stored length doubles as the state of the ring: negative means it must be sampled, zero or
// more means ring, box and length are current. The offsets of the slot must already belong to this
// primitive, because all three are reached through them.
KtStatus ks_sf_ensure_ring(KtPrim *p, KtSfFaceEdge *fe, KtTransform transform, int slot) {
  KtStatus s = ensure_block(p, fe);
  if (KI_FAILED(s)) return s;
  KtDouble *length = ks_sf_edge_length(fe, slot);
  KtConnectPoint **ring = ks_sf_edge_ring(fe, slot);
  KtFloat *box = ks_sf_edge_box(fe, slot);
  // Success does not promise a ring: when a property has no offset in this slot this also returns
  // 0, so callers test the pointers themselves.
  if (!length || !ring || !box || *length >= 0) return 0;
  ks_sf_ring_free(*ring);
  *ring = nullptr;
  return KsFaceEdgeArcLengthPoints(fe, transform, ring, box, length);
}

namespace {

KtConnectCandidate *take_candidate() {
  return static_cast<KtConnectCandidate *>(KiFreeListAllocate(ks_sf_connect()->candidates));
}

}  // namespace

// A new record goes right after the head, or becomes the head of an empty ring.
void ks_sf_enter_candidate(KtConnectCandidate *c) {
  // The ring is singly linked and circular, and its head stays put. Entering A, B, then C gives A,
  // C, B.
  SfConnectWork *w = ks_sf_connect();
  if (!w->candidate_ring) {
    c->next = c;
    w->candidate_ring = c;
  } else {
    c->next = w->candidate_ring->next;
    w->candidate_ring->next = c;
  }
}

namespace {

// The unit chord from a ring's first to its last point.
void chord(const KtConnectPoint *r, KtDouble out[3]) {
  // The ring is circular, so the point before the first is the last. Coinciding ends leave a zero
  // vector, not a division by zero.
  const KtConnectPoint *e = r->prev;
  out[0] = e->x - r->x, out[1] = e->y - r->y, out[2] = e->z - r->z;
  const KtDouble n = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  if (n > 0)
    for (int k = 0; k < 3; ++k) out[k] /= n;
}

}  // namespace

// An edge counts as free when it has no link or is alone in its link ring. Edges that already have
// companions qualify only under multi_link.
bool ks_sf_eligible(KtSfFaceEdge *fe) {
  if (!fe) return false;
  if (!fe->link || !fe->link->next || fe->link->next == fe) return true;
  return settings().multi_link != 0;
}

KtStatus KsPrimitiveSetConnectData(KtPrim *p, KtSfFaceLoop *loop, KtTransform transform, int slot) {
  // Must come first: the box, ring and length accessors below read through the offsets of this
  // slot.
  ks_sf_connect_offsets(p, slot);
  KtStatus s = 0;
  for (; loop; loop = loop->next) {
    s = 0;
    if (!loop->props) s = KiSurfObjCreate(p, loop, &loop->props, kLoopBounds, nullptr);
    KtFloat *loop_box = ks_sf_loop_box(loop, slot);
    // The first usable box overwrites the loop's stored box, so old extents do not linger in the
    // union.
    bool first = true;
    KtSfFaceEdge *const head = ks_get_first_face_edge(loop);
    for (KtSfFaceEdge *fe = head; fe && !KI_FAILED(s); fe = ks_get_next_face_edge(fe)) {
      if (ks_sf_eligible(fe)) {
        s |= ks_sf_ensure_ring(p, fe, transform, slot);
        const KtFloat *box = ks_sf_edge_box(fe, slot);
        if (loop_box && box) {
          // Even entries hold minima and odd ones maxima: x ranges 0..2 and 1..5 unite to 0..5.
          for (int k = 0; k < 6; ++k)
            loop_box[k] = first ? box[k] : (k % 2 ? std::max(loop_box[k], box[k]) : std::min(loop_box[k], box[k]));
          first = false;
        }
      }
      if (ks_get_next_face_edge(fe) == head) break;
    }
    if (s) break;
  }
  return s;
}

// The caller supplies the ring, box and length of a, while those of b are made here in slot 1,
// whose offsets must therefore be those of prim_b. The result is 0 for no link made, 1 when only
// some of the cuts are joined, and 2 for a full join.
KtStatus KsFaceEdgeConnect(KtPrim *prim_a, KtSfFaceEdge *a, KtConnectPoint *ring_a, const KtFloat *box_a,
                           KtTransform transform_a,
                           KtDouble length_a, KtPrim *prim_b, KtSfFaceEdge *b, KtTransform transform_b,
                           KtInt32 *split, KtSfFaceEdge **new_face_edge, KtInt32 *result, KtBoolean link_now) {
  if (!a || !b || !result) return kBad;
  SfConnectWork *w = ks_sf_connect();
  const SfConnectSettings &c = settings();
  *result = 0;
  if (split) *split = 0;
  if (new_face_edge) *new_face_edge = nullptr;
  // Under multi_link an edge may arrive already linked, so pairs that are companions are skipped.
  // Once a has been cut, its pieces are checked instead, at most cut_count + 1 of them from
  // source_first.
  if (c.multi_link) {
    if (w->cut_count == 0) {
      if (KsFaceEdgeIsCompanion(a, b)) return 0;
    } else {
      KtSfFaceEdge *piece = w->source_first;
      for (KtNat32 i = 0; piece && i <= w->cut_count; ++i, piece = piece->next)
        if (KsFaceEdgeIsCompanion(piece, b)) return 0;
    }
  }
  KtStatus s = ks_sf_ensure_ring(prim_b, b, transform_b, 1);
  if (KI_FAILED(s)) return s;
  KtConnectPoint **held = ks_sf_edge_ring(b, 1);
  const KtDouble *length = ks_sf_edge_length(b, 1);
  const KtFloat *box_b = ks_sf_edge_box(b, 1);
  KtConnectPoint *ring_b = held ? *held : nullptr;
  if (!ring_a || !ring_b || !box_a || !box_b || !length) return s;
  if (!ks_sf_boxes_overlap(box_a, box_b)) return s;
  const KtDouble length_b = *length;
  // Only an uncut edge is matched whole, and the lengths need agree only roughly. Lengths 10 and
  // 12 pass, as 2 < 0.1 * 23 = 2.3; 10 and 13 do not, as 3 > 2.4. The added 1 keeps very short
  // edges from being rejected here.
  if (w->cut_count == 0 && std::fabs(length_a - length_b) < 0.1 * (1 + std::fabs(length_a) + std::fabs(length_b))) {
    KtInt32 code = 0;
    KsFaceEdgeBothEndsSame(ring_a, nullptr, ring_b, nullptr, &code);
    if (code && KsFaceEdgeCompareTouchingEdges(ring_a, ring_b, &code)) {
      if (!link_now) {
        // With linking deferred the match is only recorded, with the parameter span of ring a; the
        // topology is untouched and the result stays 0.
        KtConnectCandidate *r = take_candidate();
        if (!r) return s | kNoMemory;
        *r = {prim_b, b, nullptr, transform_b, std::fabs(ring_a->prev->t - ring_a->t), c.tolerance};
        ks_sf_enter_candidate(r);
        return s;
      }
      KtBoolean reversed = code == 1 ? 0 : 1;
      // Too short for the end comparison to tell: the chords decide.
      if (length_b < std::max(0.01, c.tolerance)) {
        // Chords pointing apart, or at right angles, mean reversed; a zero chord gives a product
        // of 0 and so also counts as reversed.
        KtDouble ca[3], cb[3];
        chord(ring_a, ca);
        chord(ring_b, cb);
        reversed = ca[0] * cb[0] + ca[1] * cb[1] + ca[2] * cb[2] <= 0 ? 1 : 0;
      }
      // Through the public link, which reports a missing Edge as a lack of memory.
      const KtStatus linked = KiFaceEdgeLink(a, b, reversed);
      if (linked == 0) *result = 2;
      return s | linked;
    }
  }
  // No match end to end: where the edges overlap in part, they are cut and joined there.
  if ((c.quality & KI_SF_QUALITY_LEVEL) > 2 && c.min_length < length_a && c.min_length < length_b) {
    KtInt32 joined = 0;
    KtSfFaceEdge *made = nullptr;
    s |= KsFaceEdgeCheckDisconnEdges(prim_a, a, ring_a, box_a, prim_b, b, ring_b, box_b, &made, transform_a,
                                     transform_b, &joined, link_now, 0);
    if (link_now && joined) {
      // The counts tell a full join from a partial one: 3 cuts with 2 joined give 1, while no
      // cuts, or 3 of 3, give 2.
      if (split) *split = made ? 1 : 0;
      if (new_face_edge) *new_face_edge = made;
      *result = w->cut_count == 0 || w->cut_count == w->joined_count ? 2 : 1;
    }
  }
  return s;
}
