// Interpenetration: polygonal primitives that pass through each other are cut along
// the lines where they meet. The process works on the current primitive list (every
// primitive with every later one, and with itself when asked); the public operation
// cuts every primitive of one list with every primitive of another. Both prepare
// primitives lazily, test boxes before any polygon work, report progress, honour
// interrupts, exclude the primitives of a failed cut and turn all loops back into
// polygons at the end.

#include <algorithm>
#include <new>
#include <vector>

#include "go_internal.h"
#include "go_loops.hpp"
#include "ki_geom_lists.h"
#include "ki_progress.h"

using namespace go;

namespace {

constexpr KtNat32 kDiagNoMemory = 102, kDiagNothing = 545;
constexpr KtStatus kNothing = 16;
constexpr KtStatus kInterrupted = KI_STATUS_INTERRUPTED;  // 64
constexpr KtBitfield kDone = 0x1u;                         // internal flag: been through a run
constexpr KtStatus kNoOuterLoop = KI_STATUS_FAIL;

std::vector<KtPrim *> members(_pref *ring) {
  std::vector<KtPrim *> out;
  if (!ring) return out;
  for (_pref *n = ring->next;; n = n->next) {
    out.push_back(static_cast<KtPrim *>(n->datum));
    if (n == ring) break;
  }
  return out;
}

// The polygonal primitives the list leads to; 16 for no list. The pruned ring is
// read into the run's order and given back.
KtStatus prune_input(_pref *list, std::vector<KtPrim *> *out) {
  out->clear();
  _pref *pruned = nullptr;
  const KtStatus s = ks_go_prune_input(list, &pruned);
  if (s == 0) {
    try {
      *out = members(pruned);
    } catch (const std::bad_alloc &) {
      KiPrimitiveReferenceDestroy(pruned, 0);
      return kNoMemory;
    }
  }
  if (pruned) KiPrimitiveReferenceDestroy(pruned, 0);
  return s;
}

}  // namespace

KtStatus ks_go_prune_input(_pref *list, _pref **pruned) {
  ks_go_reset_offsets();
  if (!pruned) return kBad;
  *pruned = nullptr;
  if (!list) return kNothing;
  _pref *node = list;
  do {
    node = node->next;
    const KtStatus s = go_build_poly_mesh_pref(static_cast<KtPrim *>(node->datum), pruned);
    if (s) return s;
  } while (node != list);
  return 0;
}

namespace {

bool skipped(KtPrim *p) { return (KiPrimitiveGetInternalFlags(p) & kDone) || (p->flags & KI_PRIM_FLAG_MARKED); }

const KtFloat *bounds_of(KtPrim *p, const GoOffsets *o) {
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(p->properties) + o->prim_bounds);
}

// Every edge goes and the geometry model builds them again from the polygons.
KtStatus reset_edges(KtPrim *p) {
  const GoOffsets *o = ks_go_get_offsets(p);
  if (!o || o->prim_edges < 0) return kNoMemory;
  KtStatus s = KiEdgeDestroy(p, nullptr);
  set_block_word(p->properties, o->prim_edges, nullptr);
  if (o->poly_edges >= 0) for_each_polygon(p, o, [o](KtPolygon *q) { set_block_word(q, o->poly_edges, nullptr); });
  return s | KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_EDGES);
}

void discard_loops(KtPrim *p) {
  const GoOffsets *o = ks_go_get_offsets(p);
  if (!o || o->poly_loops < 0) return;
  for_each_polygon(p, o, [o](KtPolygon *q) {
    if (Loop *l = loops_of(q, o)) {
      go_free_loops(l, o);
      set_loops(q, o, nullptr);
    }
  });
}

// Contents and loops, once per run. A primitive whose loops touch is excluded: its
// loops go and its edges are rebuilt from its polygons.
KtStatus prepare(KtPrim *p) {
  if (p->flags & KI_PRIM_FLAG_VISITED) return 0;
  if (const KtStatus s = ks_go_init_contents(p)) return s;
  if (const KtStatus s = ks_go_prim_create_loops(p)) {
    if (ks_go_prim_destroy_loops(p)) discard_loops(p);  // the loops built before the failure
    return s;
  }
  if (p->flags & KI_PRIM_FLAG_MARKED) {
    ks_go_prim_destroy_loops(p);
    reset_edges(p);
  }
  p->flags |= KI_PRIM_FLAG_VISITED;
  return 0;
}

// The box of a polygon's outer loops; 2 without one.
KtStatus poly_bounds(KtPolygon *poly, const GoOffsets *o, KtFloat b[6]) {
  bool any = false;
  Loop *first = loops_of(poly, o);
  for (Loop *l = first; l;) {
    if (l->code == kLoopOuter && l->ring) {
      Eloop *n = l->ring;
      do {
        const KtFloat *w = world(node_start(n, o), o);
        for (int k = 0; k < 3; ++k) {
          if (!any || w[k] < b[2 * k]) b[2 * k] = w[k];
          if (!any || w[k] > b[2 * k + 1]) b[2 * k + 1] = w[k];
        }
        any = true;
        n = n->next;
      } while (n != l->ring);
    }
    l = l->next;
    if (l == first) break;
  }
  return any ? 0 : kNoOuterLoop;
}

struct Run {
  GoVars *v;
  KtNat32 pairs_cut = 0;

  KtStatus poll() {
    if (++pairs_cut % std::max<KtNat32>(1, v->interrupt_period.load(std::memory_order_relaxed))) return 0;
    if (ks_go_check_interrupt()) return kInterrupted;
    if (KtStatus *w = v->status_word.load(std::memory_order_acquire))
      if (__atomic_load_n(w, __ATOMIC_ACQUIRE) & KI_STATUS_INTERRUPTED) return kInterrupted;
    return 0;
  }

  // B's polygons are walked afresh for every polygon of A and their boxes taken as
  // they stand: with both split, a cut divides B's polygons as the pair goes on, and
  // the pieces it inserts are met by A's later polygons.
  KtStatus prim_intersect_prim(KtPrim *a, KtPrim *b) {
    const GoOffsets *oa = ks_go_get_offsets(a), *ob = ks_go_get_offsets(b);
    if (!oa || !ob) return ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
    const bool both = v->split_both.load(std::memory_order_relaxed);
    KtStatus s = 0;
    for_each_polygon(a, oa, [&](KtPolygon *p) {
      if (s || !loops_of(p, oa)) return;
      KtFloat pb[6];
      if ((s = poly_bounds(p, oa, pb))) return;
      if (!go_bounds_overlap(pb, bounds_of(b, ob))) return;
      for_each_polygon(b, ob, [&](KtPolygon *q) {
        if (s || !loops_of(q, ob) || !loops_of(p, oa)) return;
        KtFloat qb[6];
        if ((s = poly_bounds(q, ob, qb))) return;
        if (!go_bounds_overlap(pb, qb)) return;
        if ((s = go_poly_intersect_poly(a, p, oa, b, q, ob, both))) return;
        s = poll();
      });
    });
    return s;
  }

  KtStatus self_intersect(KtPrim *x) {
    const GoOffsets *o = ks_go_get_offsets(x);
    if (!o) return ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
    v->eps = go_eval_geom_epsilon(bounds_of(x, o));
    const bool both = v->split_both.load(std::memory_order_relaxed);
    std::vector<KtPolygon *> ps;
    for_each_polygon(x, o, [&](KtPolygon *p) { ps.push_back(p); });
    for (size_t i = 0; i < ps.size(); ++i)
      for (size_t j = i + 1; j < ps.size(); ++j) {
        if (!loops_of(ps[i], o) || !loops_of(ps[j], o)) continue;
        if (const KtStatus s = go_poly_intersect_poly(x, ps[i], o, x, ps[j], o, both)) return s;
        if (const KtStatus s = poll()) return s;
      }
    return 0;
  }

  // A failed cut excludes the two primitives; their edges are rebuilt from what
  // their polygons now are.
  static void exclude(KtPrim *x, KtPrim *y) {
    for (KtPrim *p : {x, y}) {
      if (ks_go_prim_destroy_loops(p)) discard_loops(p);
      reset_edges(p);
      p->flags |= KI_PRIM_FLAG_MARKED;
      p->flags &= ~KI_PRIM_FLAG_VISITED;
    }
  }

  // Every exit comes here: visited primitives are torn down (back out of the space
  // of their transforms, their rings rebuilt). A run that was interrupted or ran
  // out of memory marks nothing done and reports its own failure.
  static KtStatus tidy(const std::vector<KtPrim *> &ps, KtStatus status) {
    const bool fatal = (status & 0x4u) && status != kInterrupted;
    const KtStatus first = status;
    for (KtPrim *p : ps) {
      if (p->flags & KI_PRIM_FLAG_MARKED) {
        p->flags &= ~KI_PRIM_FLAG_MARKED;
      } else if (p->flags & KI_PRIM_FLAG_VISITED) {
        // A teardown that runs out of memory keeps its loops and can be run again.
        KtStatus s = ks_go_prim_destroy_loops(p);
        if (s & 0x4u) s = ks_go_prim_destroy_loops(p);
        status |= s;
        if (s) status |= reset_edges(p);
      }
      p->flags &= ~KI_PRIM_FLAG_VISITED;
      if (!fatal && !(status & KI_STATUS_INTERRUPTED))
        KiPrimitiveSetInternalFlags(p, KiPrimitiveGetInternalFlags(p) | kDone);
    }
    return fatal ? first : status;
  }
};

void progress_begin() {
  _data none = ki::data_none();
  KiProgress(KI_ID(kModule, 0x0103u), &none);
  ks_go_progress(0);
}

KtStatus progress_end(KtStatus status) {
  GoVars *v = ks_go_vars();
  ks_go_progress(100);
  _data none = ki::data_none();
  const KtNat32 process = v ? v->progress_process.load(std::memory_order_relaxed) : 1;
  KiProgress(KI_ID(kModule, ((process & 0xFFu) << 8) | 0x0009u), &none);
  return status;
}

// Every X of `first` against every Y of `second` (after X when the two are one list).
KtStatus every_pair(Run &run, const std::vector<KtPrim *> &first, const std::vector<KtPrim *> &second, bool same,
                    bool self, double scale) {
  GoVars *v = run.v;
  const KtNat32 every = std::max<KtNat32>(1, v->progress_step.load(std::memory_order_relaxed));
  KtNat32 steps = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    KtPrim *x = first[i];
    if (skipped(x)) continue;
    if (self) {
      if (const KtStatus s = prepare(x)) return s;
      const KtStatus s = x->flags & KI_PRIM_FLAG_MARKED ? 0 : run.self_intersect(x);
      if (s & KI_STATUS_WARNING && !(s & KI_STATUS_ERROR)) {
        Run::exclude(x, x);
        continue;
      }
      if (s) return s;
    }
    for (size_t j = same ? i + 1 : 0; j < second.size(); ++j) {
      KtPrim *y = second[j];
      if (skipped(x)) break;
      ++steps;
      if (steps % every == 0) ks_go_progress(scale * steps);
      if (skipped(y) || y == x) continue;
      const GoOffsets *ox = ks_go_get_offsets(x), *oy = ks_go_get_offsets(y);
      if (!ox || !oy) return ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
      if (ox->prim_bounds < 0 || oy->prim_bounds < 0 || !go_bounds_overlap(bounds_of(x, ox), bounds_of(y, oy))) continue;
      if (KtStatus s = prepare(x); s || (s = prepare(y))) return s;
      if ((x->flags | y->flags) & KI_PRIM_FLAG_MARKED) continue;
      v->eps = go_eval_geom_epsilon(bounds_of(y, ks_go_get_offsets(y)));
      const KtStatus s = run.prim_intersect_prim(x, y);
      if (s & KI_STATUS_WARNING) {
        Run::exclude(x, y);
        break;
      }
      if (s) return s;
    }
  }
  return 0;
}

// The pairs run with a want of memory answered as a status, so that the run's
// primitives are torn down as at any other failure.
KtStatus run_pairs(Run &run, const std::vector<KtPrim *> &first, const std::vector<KtPrim *> &second, bool same,
                   bool self, double scale) {
  return no_memory_guard(kNoMemory, [&] { return every_pair(run, first, second, same, self, scale); });
}

}  // namespace

KtStatus ks_go_poly_interpenetrate(void) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  if (KtStatus *w = v->status_word.load(std::memory_order_acquire))
    __atomic_fetch_and(w, ~KtStatus(KI_STATUS_INTERRUPTED), __ATOMIC_ACQ_REL);
  progress_begin();
  std::vector<KtPrim *> ps;
  // Without a list there is nothing to cut and nothing to say: the run ends here.
  KtStatus status = prune_input(KiPrimitiveListGet(), &ps);
  if (status) {
    if (status & 0x4u) ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
    return progress_end(status);
  }
  if ((status = go_init_d0())) {
    if (status & 0x4u) ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
    go_term_d0();
    return progress_end(status);
  }
  const bool self = v->self_intersection.load(std::memory_order_relaxed);
  if (ps.empty() || (ps.size() == 1 && !self)) {
    ki::diagnostic(KI_STATUS_WARNING, kDiagNothing, kModule);
    go_term_d0();
    return progress_end(kNothing);
  }
  Run run{v};
  const size_t n = ps.size();
  for (KtPrim *p : ps) {
    if (const KtStatus s = self ? prepare(p) : ks_go_init_bounds_contents(p)) {
      status = Run::tidy(ps, s);
      go_term_d0();
      return progress_end(status);
    }
    if (ks_go_check_interrupt()) {
      status = kInterrupted;
      break;
    }
  }
  if (!status) {
    const double steps = self ? double(n) * (n + 1) / 2 : double(n) * (n - 1) / 2;
    status = run_pairs(run, ps, ps, true, self, 100.0 / (steps + 1));
  }
  status = Run::tidy(ps, status);
  go_term_d0();
  return progress_end(status);
}

namespace {

KtStatus reference_intersect(_pref *list1, _pref *list2) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  progress_begin();
  std::vector<KtPrim *> first, second;
  KtStatus status = prune_input(list1, &first);
  if (status & 0x4u) return progress_end(ki::diagnostic(status, kDiagNoMemory, kModule));
  if (status == kNothing || first.empty()) {
    ki::diagnostic(KI_STATUS_WARNING, kDiagNothing, kModule);
    return progress_end(kNothing);
  }
  for (KtPrim *p : first) {
    if (const KtStatus s = ks_go_init_bounds_contents(p)) return progress_end(s);
    if (ks_go_check_interrupt()) return progress_end(kInterrupted);
  }
  // Pruning resets the offsets; the first list's are made again as they are needed.
  status = prune_input(list2, &second);
  if (status & 0x4u) return progress_end(ki::diagnostic(status, kDiagNoMemory, kModule));
  if (status == kNothing || second.empty()) {
    ki::diagnostic(KI_STATUS_WARNING, kDiagNothing, kModule);
    return progress_end(kNothing);
  }
  if ((status = go_init_d0())) {
    if (status & 0x4u) ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
    go_term_d0();
    return progress_end(status);
  }
  for (KtPrim *p : second) {
    if (const KtStatus s = ks_go_init_bounds_contents(p)) {
      go_term_d0();
      return progress_end(s);
    }
    if (ks_go_check_interrupt()) {
      go_term_d0();
      return progress_end(kInterrupted);
    }
  }
  Run run{v};
  status = run_pairs(run, first, second, false, false, 100.0 / (double(first.size()) * second.size() + 1));
  const KtStatus torn = Run::tidy(first, status);
  status = Run::tidy(second, torn);
  // The scratch primitive's teardown can run out of memory too: the caller hears of it.
  if (go_term_d0() & 0x4u) status |= ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
  return progress_end(status);
}

}  // namespace

KI_API KtStatus KiPrimitiveReferenceIntersect(_pref *list1, _pref *list2) {
  return go::no_memory_guard(kNoMemory, [&] { return reference_intersect(list1, list2); });
}
