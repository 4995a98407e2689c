// The candidate search for one face edge over a list of primitives, with its ranking,
// and the loop-by-loop searches between two primitives and within one.

#include <cmath>

#include "ki_geom_lists.h"
#include "sf_connect.h"

namespace {

using namespace sf;

constexpr KtNat32 kTransformProperty = 291;

const SfConnectSettings &settings() { return ks_sf_vars()->connect; }

bool is_surface(const KtPrim *p) { return p && (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_SURFACE; }

template <typename T> T *own(KtPrim *p, KtInt32 offset) {
  return p && p->properties && offset >= 0 ? reinterpret_cast<T *>(static_cast<char *>(p->properties) + offset)
                                           : nullptr;
}

// A face edge's ring, box and length through slot 0, sampled when asked for.
struct Source {
  KtConnectPoint *ring;
  KtFloat *box;
  KtDouble length;
};
KtStatus prepare(KtPrim *p, KtSfFaceEdge *fe, KtTransform transform, Source &src) {
  KtStatus s = fe->props ? 0 : KiSurfObjCreate(p, fe, &fe->props, 257, nullptr);
  if (KI_FAILED(s)) return s;
  KtDouble *length = ks_sf_edge_length(fe, 0);
  KtConnectPoint **ring = ks_sf_edge_ring(fe, 0);
  src.box = ks_sf_edge_box(fe, 0);
  if (!length || !ring || !src.box) return kBad;
  if (*length < 0) {
    ks_sf_ring_free(*ring);
    *ring = nullptr;
    s |= KsFaceEdgeArcLengthPoints(fe, transform, ring, src.box, length);
  }
  src.ring = *ring;
  src.length = *length;
  return s;
}

void clear_source() {
  SfConnectWork *w = ks_sf_connect();
  w->source_first = nullptr;
  w->cut_count = w->joined_count = 0;
}

// The face edges of a loop in order, a split primitive face edge through its pieces.
// The loop's first face edge is looked up again at every step: a join may cut it while
// the walk is on, and the last face edge then leads to its first piece.
template <typename F> void each_edge(KtSfFaceLoop *loop, F f) {
  for (KtSfFaceEdge *fe = ks_get_first_face_edge(loop); fe;) {
    KtSfFaceEdge *next = ks_get_next_face_edge(fe);
    if (!f(fe)) return;
    if (next == ks_get_first_face_edge(loop)) return;
    fe = next;
  }
}

bool done(KtInt32 result) { return result >= 2 && !settings().multi_link; }

}  // namespace

SfOffsetCacheEntry *ks_sf_get_offsets(KtPrim *p, int slot) {
  SfConnectWork *w = ks_sf_connect();
  if (!w || !w->offset_cache || !p) return nullptr;
  SfOffsetCacheEntry &e = w->offset_cache[slot & 1];
  if (e.contents != p->contents) {
    e.contents = p->contents;
    e.bounds = KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_BOUNDS);
    e.transform = KiContentsFindOffset(p->contents, kTransformProperty);
    e.loops = KiContentsFindOffset(p->contents, KI_SURF_PROPERTY_FACE_LOOP);
  }
  return &e;
}

KtFloat *ks_sf_prim_bounds(KtPrim *p, int slot) {
  SfOffsetCacheEntry *e = ks_sf_get_offsets(p, slot);
  return e ? own<KtFloat>(p, e->bounds) : nullptr;
}
KtTransform ks_sf_prim_transform(KtPrim *p, int slot) {
  SfOffsetCacheEntry *e = ks_sf_get_offsets(p, slot);
  KtTransform *t = e && (p->flags & KI_PRIM_FLAG_TRANSFORMED) ? own<KtTransform>(p, e->transform) : nullptr;
  return t ? *t : nullptr;
}
KtSfFaceLoop *ks_sf_prim_loops(KtPrim *p, int slot) {
  SfOffsetCacheEntry *e = ks_sf_get_offsets(p, slot);
  KtPrimFace **face = e ? own<KtPrimFace *>(p, e->loops) : nullptr;
  return face && *face ? (*face)->f.first : nullptr;
}

KtStatus KsFaceEdgePrimConnList(KtPrim *prim_a, KtTransform transform_a, const KtFloat *, KtSfFaceEdge *a,
                                _pref *first, _pref *end) {
  SfConnectWork *w = ks_sf_connect();
  if (!w || !a) return kBad;
  w->candidate_ring = nullptr;
  clear_source();
  if (!ks_sf_eligible(a)) return 0;
  Source src{};
  KtStatus s = prepare(prim_a, a, transform_a, src);
  if (KI_FAILED(s) || !src.ring) return s;
  const SfConnectSettings &c = settings();
  auto record_all = [&](KtPrim *p, KtSfFaceLoop *loops, KtTransform t) {
    for (KtSfFaceLoop *l = loops; l; l = l->next)
      each_edge(l, [&](KtSfFaceEdge *b) {
        if (b != a && ks_sf_eligible(b)) {
          KtInt32 result = 0;
          s |= KsFaceEdgeConnect(prim_a, a, src.ring, src.box, transform_a, src.length, p, b, t, nullptr, nullptr,
                                 &result, 0);
        }
        return true;
      });
  };
  for (_pref *node = first; node && node != end; node = node->next) {
    auto *p = static_cast<KtPrim *>(node->datum);
    if (!is_surface(p)) continue;
    const KtFloat *bounds = ks_sf_prim_bounds(p, 1);
    if (!bounds || !ks_sf_boxes_overlap(src.box, bounds)) continue;
    KtSfFaceLoop *loops = ks_sf_prim_loops(p, 1);
    if (!loops) continue;
    const KtTransform t = ks_sf_prim_transform(p, 1);
    s |= KsPrimitiveSetConnectData(p, loops, t, 1);
    ks_sf_connect_offsets(p, 1);
    if (s == 0) record_all(p, loops, t);
  }
  if (!(c.quality & KI_SF_QUALITY_OTHER_PRIMS_ONLY)) {
    ks_sf_connect_offsets(prim_a, 1);
    record_all(prim_a, ks_sf_prim_loops(prim_a, 0), transform_a);
  }
  // The candidates, the longest span first.
  while (w->candidate_ring) {
    KtConnectCandidate *best = nullptr;
    KtDouble span = -1.0;
    for (KtConnectCandidate *r = w->candidate_ring;;) {
      if (r->span > span) {
        span = r->span;
        best = r;
      }
      r = r->next;
      if (r == w->candidate_ring) break;
    }
    ks_sf_connect_offsets(best->prim, 1);
    w->first_remainder = w->second_remainder = nullptr;
    KtInt32 result = 0;
    s |= KsFaceEdgeConnect(prim_a, a, src.ring, src.box, transform_a, src.length, best->prim, best->face_edge,
                           best->transform, nullptr, nullptr, &result, 1);
    if (result == 2 && !c.multi_link) {
      for (KtConnectCandidate *r = w->candidate_ring->next; r != w->candidate_ring;) {
        KtConnectCandidate *next = r->next;
        KiFreeListDeallocate(w->candidates, r);
        r = next;
      }
      KiFreeListDeallocate(w->candidates, w->candidate_ring);
      w->candidate_ring = nullptr;
      break;
    }
    for (KtSfFaceEdge *rest : {w->first_remainder, w->second_remainder})
      if (rest) {
        KtInt32 more = 0;
        s |= KsFaceEdgeConnect(prim_a, a, src.ring, src.box, transform_a, src.length, best->prim, rest,
                               best->transform, nullptr, nullptr, &more, 0);
      }
    // The picked record leaves the ring. The remainders' records went in after the head,
    // so its predecessor is looked for only now.
    if (best->next == best) {
      w->candidate_ring = nullptr;
    } else {
      KtConnectCandidate *before = best;
      while (before->next != best) before = before->next;
      before->next = best->next;
      if (w->candidate_ring == best) w->candidate_ring = best->next;
    }
    KiFreeListDeallocate(w->candidates, best);
  }
  w->candidate_ring = nullptr;
  return s;
}

// Loop by loop between two primitives, linking at once without ranking.
KtStatus KsFaceEdgeCompareFaceLoops(KtPrim *prim_a, KtSfFaceLoop *loops_a, KtTransform transform_a, KtPrim *prim_b,
                                    KtSfFaceLoop *loops_b, KtTransform transform_b) {
  if (!loops_a || !loops_b) return 0;
  const SfConnectSettings &c = settings();
  KtStatus s = 0;
  KtSfFaceEdge *pending = nullptr;
  for (KtSfFaceLoop *la = loops_a; la; la = la->next)
    each_edge(la, [&](KtSfFaceEdge *e) {
      clear_source();
      if (!ks_sf_eligible(e)) return true;
      Source src{};
      s |= prepare(prim_a, e, transform_a, src);
      if (KI_FAILED(s)) return false;
      if (!src.ring) return true;
      KtInt32 result = 0;
      auto connect = [&](KtSfFaceEdge *b) {
        KtInt32 split = 0;
        KtSfFaceEdge *made = nullptr;
        s |= KsFaceEdgeConnect(prim_a, e, src.ring, src.box, transform_a, src.length, prim_b, b, transform_b, &split,
                               &made, &result, 1);
        if (split && made) pending = made;
        return made;
      };
      // A face edge that the last join left next to its overlap is tried first.
      auto try_pending = [&]() {
        while (pending && ks_sf_eligible(pending) && !done(result)) {
          KtSfFaceEdge *was = pending;
          pending = nullptr;
          if (!connect(was) || result != 1) break;
        }
        pending = nullptr;
      };
      try_pending();
      // A face edge joined over its whole length goes to no further loop, also with
      // multi-link on; within a walk it is joined with no further face edge either.
      if (result >= 2) return !KI_FAILED(s);
      for (KtSfFaceLoop *lb = loops_b; lb && !done(result); lb = lb->next) {
        try_pending();
        if (!sf_face_loops_overlap(la, lb)) continue;
        const int walks = (c.quality & KI_SF_QUALITY_LEVEL) > 2 ? 2 : 1;
        for (int n = 0; n < walks && !done(result); ++n)
          each_edge(lb, [&](KtSfFaceEdge *b) {
            if (pending && pending != b && ks_sf_eligible(pending)) {
              KtSfFaceEdge *was = pending;
              pending = nullptr;
              connect(was);
            }
            if (result < 2 && ks_sf_eligible(b)) connect(b);
            return !done(result);
          });
        if (result != 1) pending = nullptr;
      }
      return !KI_FAILED(s);
    });
  return s;
}

// Within one primitive: the loops against the later loops, then each loop's face edges
// against its later face edges.
KtStatus KsFaceEdgeCompareFloopSingle(KtPrim *p, KtSfFaceLoop *loops, KtTransform transform) {
  ks_sf_connect_offsets(p, 1);
  if (!loops) return 0;
  KtStatus s = 0;
  // e of `own` against the later loops from `from` (after null), or against the face
  // edges of its own loop that follow `after`.
  auto against = [&](KtSfFaceEdge *e, KtSfFaceLoop *own, KtSfFaceLoop *from, KtSfFaceEdge *after) {
    clear_source();
    if (!ks_sf_eligible(e)) return;
    Source src{};
    s |= prepare(p, e, transform, src);
    if (KI_FAILED(s) || !src.ring) return;
    KtInt32 result = 0;
    auto try_edge = [&](KtSfFaceEdge *b) {
      if (b != e && ks_sf_eligible(b)) {
        KtInt32 split = 0;
        KtSfFaceEdge *made = nullptr;
        s |= KsFaceEdgeConnect(p, e, src.ring, src.box, transform, src.length, p, b, transform, &split, &made,
                               &result, 1);
      }
      return !done(result);
    };
    if (after) {
      bool seen = false;
      each_edge(own, [&](KtSfFaceEdge *b) {
        if (!seen) return (seen = b == after), true;
        return try_edge(b);
      });
      return;
    }
    for (KtSfFaceLoop *l = from; l && !done(result); l = l->next)
      if (sf_face_loops_overlap(own, l)) each_edge(l, try_edge);
  };
  for (KtSfFaceLoop *l = loops; l && l->next && !KI_FAILED(s); l = l->next)
    each_edge(l, [&](KtSfFaceEdge *e) {
      against(e, l, l->next, nullptr);
      return !KI_FAILED(s);
    });
  for (KtSfFaceLoop *l = loops; l && !KI_FAILED(s); l = l->next)
    each_edge(l, [&](KtSfFaceEdge *e) {
      against(e, l, l, e);
      return !KI_FAILED(s);
    });
  return s;
}
