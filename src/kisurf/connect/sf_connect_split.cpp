// The connect properties in the blocks of face edges and face loops, read through the
// offsets of the two primitives of a compared pair: a ring's box and length written
// back, the overlap of two loops' boxes, and the split of a face edge with its ring.

#include "sf_connect.h"

namespace {

using namespace sf;

constexpr KtNat32 kEdgeBounds = 257, kArcLength = 258, kConnectPoints = 260, kLoopBounds = 513;

template <typename T> T *at(void *block, KtInt32 offset) {
  return block && offset >= 0 ? reinterpret_cast<T *>(static_cast<char *>(block) + offset) : nullptr;
}

const SfConnectOffsets &offsets(int slot) { return ks_sf_connect()->offsets[slot & 1]; }

// A block with the starting values of every property, in place of any the entity had.
KtStatus fresh_block(KtPrim *p, KtSfFaceEdge *fe) {
  if (fe->props) KiSurfObjDestroy(p, &fe->props, kEdgeBounds);
  return KiSurfObjCreate(p, fe, &fe->props, kEdgeBounds, nullptr);
}


}  // namespace

void ks_sf_connect_offsets(KtPrim *p, int slot) {
  SfConnectWork *w = ks_sf_connect();
  if (!w) return;
  KtSurfContents *c = p ? KiPrimitiveGetSurfContents(p) : nullptr;
  auto find = [&](KtNat32 code) { return c ? KiSurfContentsFindOffset(c, code) : -1; };
  w->offsets[slot & 1] = {find(kConnectPoints), find(kEdgeBounds), find(kArcLength), find(kLoopBounds)};
}

KtConnectPoint **ks_sf_edge_ring(KtSfFaceEdge *fe, int slot) {
  return fe ? at<KtConnectPoint *>(fe->props, offsets(slot).points) : nullptr;
}
KtFloat *ks_sf_edge_box(KtSfFaceEdge *fe, int slot) { return fe ? at<KtFloat>(fe->props, offsets(slot).bounds) : nullptr; }
KtDouble *ks_sf_edge_length(KtSfFaceEdge *fe, int slot) {
  return fe ? at<KtDouble>(fe->props, offsets(slot).arc_length) : nullptr;
}
KtFloat *ks_sf_loop_box(KtSfFaceLoop *loop, int slot) {
  return loop ? at<KtFloat>(loop->props, offsets(slot).loop_bounds) : nullptr;
}

KtInt32 sf_face_loops_overlap(KtSfFaceLoop *a, KtSfFaceLoop *b) {
  const KtFloat *ba = ks_sf_loop_box(a, 0), *bb = ks_sf_loop_box(b, 1);
  return ba && bb && ks_sf_boxes_overlap(ba, bb) ? 1 : 0;
}

KtNat32 reset_feptsprops(KtSfFaceEdge *fe, KtConnectPoint *first, int slot) {
  KtFloat box[6];
  KtDouble length = 0;
  const KtNat32 n = ks_sf_ring_measure(first, box, &length);
  if (KtFloat *b = n ? ks_sf_edge_box(fe, slot) : nullptr)
    for (int k = 0; k < 6; ++k) b[k] = box[k];
  if (KtDouble *l = ks_sf_edge_length(fe, slot)) *l = length;
  return n;
}

// Splits the face edge at t; on slot 1 its ring is cut there too, each piece keeping
// the samples on its side (the cut sample in both).
KtStatus sf_sard(KtPrim *p, KtSfFaceEdge **fe, KtDouble t, int slot, KtTransform transform, KtSfFaceEdge **piece) {
  if (!p || !fe || !*fe || !piece) return kBad;
  *piece = nullptr;
  KtSfFaceEdge *edge = *fe, *before = nullptr;
  KtSfFaceEdge *after = KsFaceEdgeSplit(edge, t, &before);
  if (!after) return kNoMemory;
  KtConnectPoint **ring = slot == 1 ? ks_sf_edge_ring(edge, slot) : nullptr;
  KtConnectPoint *first = ring ? *ring : nullptr;
  // Without a ring to cut the pieces start afresh (a piece that is cut keeps its block
  // and is sampled again).
  auto plain = [&]() {
    KtStatus s = fresh_block(p, after);
    if (before) {
      s |= fresh_block(p, before);
      *fe = before;
    } else if (KtDouble *l = ks_sf_edge_length(edge, slot)) {
      *l = -1;
    }
    *piece = after;
    return KI_FAILED(s) ? s : 0;
  };
  // Whatever fails once the ring is in hand, the split edge keeps no ring that runs
  // past its end: the ring goes back and the edge is sampled again when next compared.
  auto drop = [&](KtStatus status) {
    ks_sf_ring_free(first);
    *ring = nullptr;
    if (KtDouble *l = ks_sf_edge_length(edge, slot)) *l = -1;
    const KtStatus s = plain();
    return KI_FAILED(status) ? status : s;
  };
  if (!first) return plain();
  const bool falling = t <= first->t;
  KtConnectPoint *r = first;
  do {
    if (falling ? r->t <= t : r->t >= t) break;
    r = r->next;
  } while (r != first);
  if (r == first) return drop(0);  // no sample beyond the cut, or the cut at the first one
  if (r->t != t) {
    if (KI_FAILED(insert_curve_point(r->prev, r, edge->curve, t, transform))) return drop(kNoMemory);
    r = r->prev;
  }
  KtStatus s = fresh_block(p, after);
  if (!KI_FAILED(s) && before) s |= fresh_block(p, before);
  if (!KI_FAILED(s) && (!ks_sf_edge_ring(after, slot) || (before && !ks_sf_edge_ring(before, slot)))) s = kBad;
  KtConnectPoint *copy = KI_FAILED(s) ? nullptr : ks_sf_take_point();
  if (!copy) return drop(KI_FAILED(s) ? s : kNoMemory);
  *copy = *r;
  KtConnectPoint *last = first->prev;
  if (r == last) {
    copy->next = copy->prev = copy;
  } else {
    copy->next = r->next;
    r->next->prev = copy;
    copy->prev = last;
    last->next = copy;
  }
  r->next = first;
  first->prev = r;
  *ks_sf_edge_ring(after, slot) = copy;
  KtSfFaceEdge *head = edge;
  if (before) {
    if (KtDouble *l = ks_sf_edge_length(edge, slot)) *l = -1;
    *ring = nullptr;
    *ks_sf_edge_ring(before, slot) = first;
    head = before;
    *fe = before;
  }
  // A piece with fewer than four samples cannot be compared: it starts afresh.
  for (const auto &[e, ring_head] : {std::pair{head, first}, std::pair{after, copy}})
    if (reset_feptsprops(e, ring_head, slot) < 4) {
      ks_sf_ring_free(ring_head);
      s |= fresh_block(p, e);
    }
  *piece = after;
  return KI_FAILED(s) ? s : 0;
}

KtInt32 sf_check_deriv_discontinuity(KtCurve *curve, KtDouble ta, KtDouble tb) {
  if (!curve || !curve->table || !curve->table->t_to_deriv) return 0;
  KtDouble a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
  if (KI_FAILED(curve->table->t_to_deriv(curve, ta, a)) || KI_FAILED(curve->table->t_to_deriv(curve, tb, b))) return 0;
  KtFloat fa[3], fb[3], la = 0, lb = 0;
  for (int k = 0; k < 3; ++k) {
    fa[k] = KtFloat(a[k]), fb[k] = KtFloat(b[k]);
    la += fa[k] * fa[k], lb += fb[k] * fb[k];
  }
  // A derivative that vanishes has no direction to compare.
  if (!(la > 0) || !(lb > 0)) return 0;
  const KtFloat dot = (fa[0] * fb[0] + fa[1] * fb[1] + fa[2] * fb[2]) / (std::sqrt(la) * std::sqrt(lb));
  return dot < 0.5f ? 1 : 0;
}

namespace {

bool strictly_inside(KtDouble t, KtDouble a, KtDouble b) { return a < b ? a < t && t < b : b < t && t < a; }

// Splits the primitive face edge at the discontinuities of its curve where the curve
// turns by more than 60 degrees; the new pieces get their own property blocks.
KtStatus split_at_turns(KtPrim *p, KtSfFaceEdge *edge) {
  KtCurve *curve = edge->curve ? edge->curve : nullptr;
  if (!curve || !curve->table || !curve->table->discs) return 0;
  KtDouble *d = nullptr;
  const KtNat32 n = curve->table->discs(curve, &d);
  if (!n || !d) return 0;
  const KtSurfCurve *sc = ks_sf_surf_curve(edge->curve);
  KtDouble t0 = sc->t0, t1 = sc->t1;
  if (curve->table->param_range) curve->table->param_range(curve, &t0, &t1);
  KtSfFaceEdge *from = nullptr;  // the piece made last
  for (KtNat32 i = 0; i < n; ++i) {
    const KtDouble di = d[i], before = i ? d[i - 1] : t0, after = i + 1 < n ? d[i + 1] : t1;
    if (!strictly_inside(di, t0, t1)) continue;
    if (!sf_check_deriv_discontinuity(curve, di - 0.01 * (di - before), di + 0.01 * (after - di))) continue;
    KtSfFaceEdge *target = nullptr;
    if (!ks_sf_first_piece(edge)) {
      if (!strictly_inside(di, edge->start, ks_sf_finish(edge))) continue;
      target = edge;
    } else {
      for (KtSfFaceEdge *q = from ? from : ks_sf_first_piece(edge); q; q = q->next)
        if (strictly_inside(di, q->start, ks_sf_finish(q))) {
          target = q;
          break;
        }
      if (!target) return 0;
    }
    KtSfFaceEdge *first = nullptr;
    KtSfFaceEdge *made = KsFaceEdgeSplit(target, di, &first);
    if (!made) return 0;
    KtStatus s = fresh_block(p, made);
    if (first) s |= fresh_block(p, first);
    if (KI_FAILED(s)) return s;
    from = made;
  }
  return 0;
}

}  // namespace

KtStatus ks_sf_split_at_discs(KtPrim *p, KtPrimFace *face) {
  if (!p || !face || (face->flags & kSfFaceSplitAtDiscs)) return 0;
  for (KtSfFaceLoop *l = face->f.first; l; l = l->next) {
    std::vector<KtSfFaceEdge *> edges;
    for (KtSfFaceEdge *e = l->first; e && edges.size() < (1u << 20); e = e->next) {
      edges.push_back(e);
      if (e == l->last) break;
    }
    for (KtSfFaceEdge *e : edges)
      if (ks_sf_is_prim_edge(e)) {
        const KtStatus s = split_at_turns(p, e);
        if (KI_FAILED(s)) return s;
      }
  }
  face->flags |= kSfFaceSplitAtDiscs;
  return 0;
}
