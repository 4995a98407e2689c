// Face-edge segmentation and the edges that neighbouring faces share. The first face
// to reach a shared edge facets it once, under the edge-sharing lock, into the edge's
// list of 3-D points with their normalised positions along the edge, and its own list
// of the same points in its parameter space; a later face maps each position through
// its own curve, so both faces place their boundary vertices at the same points.
//
// The edge's list is published with a release store only once it is complete
// (positions normalised, mapping kind fixed on every use of the edge), and read with
// an acquire load, so a face that finds it without taking the lock sees it whole.
// Flag words of the edge uses are changed atomically: the faces of one edge may be
// segmented on different threads.

#include <atomic>
#include <cmath>

#include "fa_edges.h"

namespace {

using namespace fa;

constexpr KtDouble kPointTolerance = 1e-10;
constexpr KtDouble kCollapseTolerance = 1e-15;
constexpr KtDouble kMappingTolerance = 1e-10;
constexpr KtNat32 kFailing = 0x2;
constexpr KtStatus kUnlockFailed = 2;

/* ---- edge uses ---------------------------------------------------------------------------------------------- */

KtNat32 use_flags(const KtSfFaceEdge *fe) {
  return std::atomic_ref<KtNat32>(fe->link->flags).load(std::memory_order_relaxed);
}

bool same_sense(const KtSfFaceEdge *fe) { return !fe->link || (use_flags(fe) & kEdgeSameSense); }

// The interval of the face edge in the shared edge's direction.
void edge_ends(const KtSfFaceEdge *fe, KtDouble &lo, KtDouble &hi) {
  const KtDouble start = fe->start, finish = ks_sf_finish(fe);
  lo = same_sense(fe) ? start : finish;
  hi = same_sense(fe) ? finish : start;
}

// The one mapping kind of an edge: by arc length when any of its uses asked for it
// and fixed it so, else linear; fixed on every use at once, so that each face maps the
// edge's positions alike.
void fix_edge_mapping(KtSfFaceEdge *fe) {
  KtSfEdge *edge = ks_sf_edge_of(fe);
  if (!edge || !edge->first) return;
  bool arc = false;
  KtSfFaceEdge *g = edge->first;
  do {
    const KtNat32 f = use_flags(g);
    arc = arc || ((f & kEdgeMappingFixed) && (f & kEdgeArcLength));
    g = g->link->next;
  } while (g && g != edge->first);
  g = edge->first;
  do {
    std::atomic_ref<KtNat32> flags(g->link->flags);
    flags.fetch_or(kEdgeMappingFixed | (arc ? kEdgeArcLength : 0));
    if (!arc) flags.fetch_and(~kEdgeArcLength);
    g = g->link->next;
  } while (g && g != edge->first);
}

/* ---- the call-backs of the first face ------------------------------------------------------------------------ */

bool points_coincide(const KtDouble *a, const KtDouble *b) {
  for (int i = 0; i < 3; ++i) {
    const KtDouble x = a[i], y = b[i];
    const bool small = std::fabs(x) < kPointTolerance && std::fabs(y) < kPointTolerance;
    if (!small && !(std::fabs(x - y) < kPointTolerance * (1 + std::fabs(x) + std::fabs(y)))) return false;
  }
  return true;
}

// The context of the edge being faceted, for its call-backs (found once a faceting).
thread_local FaContext *t_context = nullptr;
auto &scratch() { return t_context->edges; }

// A point after the current one: both records appended, both lists' last moved on.
void append(KtDouble t, const KtDouble *uv, const KtDouble *point) {
  auto &s = scratch();
  auto *el = static_cast<KsESegList *>(s.eseg_list);
  auto *fl = static_cast<KsFESegList *>(s.feseg_list);
  if (!el || !fl) return;
  KsESeg *e = KsESegCreate(t, point);
  KsFESeg *f = e ? KsFESegCreate(uv, e) : nullptr;
  if (!f) {
    KsESegDestroy(e);
    s.lost = 1;
    return;
  }
  static_cast<KsESeg *>(s.eseg)->next = e;
  static_cast<KsFESeg *>(s.feseg)->next = f;
  s.eseg = el->last = e;
  s.feseg = fl->last = f;
}

void begin_edge_and_fedge_segments(FaFacetData *, KtDouble t, const KtDouble *uv, const KtDouble *point,
                                   const KtDouble *, const KtFloat *) {
  auto &s = scratch();
  if (s.eseg_list) return;  // one run per edge
  KsESeg *e = KsESegCreate(t, point);
  KsFESeg *f = KsFESegCreate(uv, e);
  KsESegList *el = KsESegListCreate(e, e);
  KsFESegList *fl = KsFESegListCreate(f, f);
  if (!e || !f || !el || !fl) {
    // A list takes its one element with it.
    if (el) KsESegListDestroy(el);
    else KsESegDestroy(e);
    if (fl) KsFESegListDestroy(fl);
    else KsFESegDestroy(f);
    s.lost = 1;
    return;
  }
  s.eseg = e, s.feseg = f, s.eseg_list = el, s.feseg_list = fl;
}

void add_edge_and_fedge_segments(FaFacetData *, KtDouble t, const KtDouble *uv, const KtDouble *point,
                                 const KtDouble *, const KtFloat *) {
  auto *current = static_cast<KsESeg *>(scratch().eseg);
  if (current && points_coincide(current->point, point)) return;
  append(t, uv, point);
}

// The end is kept even where it repeats the point before, unless the whole edge has
// collapsed onto its first point.
void end_edge_and_fedge_segments(FaFacetData *, KtDouble t, const KtDouble *uv, const KtDouble *point,
                                 const KtDouble *, const KtFloat *) {
  auto &s = scratch();
  auto *el = static_cast<KsESegList *>(s.eseg_list);
  auto *current = static_cast<KsESeg *>(s.eseg);
  if (!el || !current) return;
  const KtDouble tc = current->t;
  const bool collapsed = current == el->first &&
                         std::fabs(t - tc) < kCollapseTolerance * (1 + std::fabs(tc) + std::fabs(t)) &&
                         points_coincide(current->point, point);
  if (!collapsed) append(t, uv, point);
  static_cast<KsESeg *>(s.eseg)->next = nullptr;
  static_cast<KsFESeg *>(s.feseg)->next = nullptr;
}

void clear_scratch() {
  auto &s = scratch();
  s.eseg = s.eseg_list = s.feseg = s.feseg_list = nullptr;
  s.lost = 0;
}

// Positions along the edge: 0 at its first point, 1 at its last, the inner ones by
// the edge's mapping.
void normalise(KsESegList *el, KtSfFaceEdge *fe) {
  KtCurveMapping mapping{};
  KtCurveMappingFunc inverse = init_face_edge_mapping(fe, 1, &mapping);
  el->first->t = 0;
  if (el->first == el->last) return;
  for (KsESeg *e = el->first->next; e && e != el->last; e = e->next) e->t = inverse(&mapping, e->t);
  el->last->t = 1;
}

bool memory_failed(const FaFacetData *fd) {
  return (fd->failure & kFailed) || (fd->status_word && (*fd->status_word & kStatusMemoryFailed));
}

KtStatus unlock(KtThreadLock lock) {
  KtStatus s = 0;
  if (lock) KiThreadDebugUnlock(lock, &s);
  return s;
}

bool lock(KtThreadLock lock) {
  KtStatus s = 0;
  if (lock) KiThreadDebugLock(lock, &s);
  return s == 0;
}

// The edge's list under the lock, made when still missing. 2 when the lock could not
// be given back (the list, if any, stands).
KtStatus edge_list_under_lock(KtThreadLock l, KtSfEdge *shared, KtSfFaceEdge *fe, KtTransform transform,
                              const KtUsableFacetRefinement *usable, FaFacetData *fd, KsESegList *&el) {
  if (!lock(l)) return 0;
  el = ks_fa_shared_edge_list(shared);
  if (!el) el = KsGenerateESegAndFESegLists(shared, fe, transform, usable, fd);
  if (unlock(l) != 0 && el) {
    fd->failure |= kFailOther;
    return kUnlockFailed;
  }
  return 0;
}

KtStatus out_of_memory(FaFacetData *fd) {
  if (!(fd->failure & kFailed)) fd->failure |= kFailMemoryWord;
  return kNoMemory;
}

}  // namespace

/* ---- interface ------------------------------------------------------------------------------------------------ */

KtStatus KsFaceEdgeSegment(KtSfFaceEdge *fe, KtTransform transform, const KtUsableFacetRefinement *usable,
                           KtNat32 mode, FaFacetData *fd, KtBoolean reverse, KtCurveVertexFunc begin,
                           KtCurveVertexFunc add, KtCurveVertexFunc end) {
  if (!fe || !fe->curve || !fd) return kBad;
  KtCurve *curve = fe->curve;
  KtDouble *discs = nullptr;
  const KtNat32 count = curve->table->discs ? curve->table->discs(curve, &discs) : 0;
  const KtDouble start = fe->start, finish = ks_sf_finish(fe);
  fd->curve = curve;
  return KsFacetDiscCurve(curve, transform, usable, mode, reverse ? finish : start, reverse ? start : finish, count,
                          discs, fd, begin, add, end);
}

// Nothing is published from a faceting that failed or ran out of memory: the records
// may lie in a reserve that goes with the call, and a neighbour must not take a
// polyline cut short.
KsESegList *KsGenerateESegAndFESegLists(KtSfEdge *shared, KtSfFaceEdge *fe, KtTransform transform,
                                        const KtUsableFacetRefinement *usable, FaFacetData *fd) {
  FaContext *c = KsFacetGetContext();
  if (!c || !shared || !fe || !fd || memory_failed(fd)) return nullptr;
  FaContext *const outer = t_context;
  t_context = c;
  clear_scratch();
  const KtBoolean reverse = !same_sense(fe);
  const KtStatus s = KsFaceEdgeSegment(fe, transform, usable, 0, fd, reverse, begin_edge_and_fedge_segments,
                                       add_edge_and_fedge_segments, end_edge_and_fedge_segments);
  auto &sc = scratch();
  auto *el = static_cast<KsESegList *>(sc.eseg_list);
  auto *fl = static_cast<KsFESegList *>(sc.feseg_list);
  const bool sound = !(s & kFailing) && el && fl && !sc.lost && !memory_failed(fd);
  clear_scratch();
  t_context = outer;
  if (!sound) {
    KsESegListDestroy(el);
    KsFESegListDestroy(fl);
    return nullptr;
  }
  fix_edge_mapping(fe);
  normalise(el, fe);
  fe->work = fl;
  ks_fa_shared_edge_set_list(shared, el);
  return el;
}

KsFESegList *KsGenerateFESegList(KtSfFaceEdge *fe, KsESegList *el, FaFacetData *) {
  if (!fe || !fe->curve || !el || !el->first) return nullptr;
  KtCurve *curve = fe->curve;
  if (!curve->table->t_to_uv_point) return nullptr;
  KtDouble first = 0, last = 0;
  edge_ends(fe, first, last);
  KtCurveMapping mapping{};
  KtCurveMappingFunc forward = init_face_edge_mapping(fe, 0, &mapping);
  KtDouble uv[2] = {0, 0};
  curve->table->t_to_uv_point(curve, first, uv);
  KsFESeg *head = KsFESegCreate(uv, el->first), *tail = head;
  KsFESegList *fl = head ? KsFESegListCreate(head, head) : nullptr;
  if (!fl) {
    KsFESegDestroy(head);
    return nullptr;
  }
  for (KsESeg *e = el->first; e != el->last && e->next;) {
    e = e->next;
    curve->table->t_to_uv_point(curve, e == el->last ? last : forward(&mapping, e->t), uv);
    KsFESeg *f = KsFESegCreate(uv, e);
    if (!f) {
      KsFESegListDestroy(fl);
      return nullptr;
    }
    tail->next = f;
    fl->last = tail = f;
  }
  fe->work = fl;
  return fl;
}

KtCurveMappingFunc init_face_edge_mapping(KtSfFaceEdge *fe, KtBoolean inverse, KtCurveMapping *m) {
  KtDouble lo = 0, hi = 0;
  edge_ends(fe, lo, hi);
  bool arc = false;
  if (fe->link) {
    const KtNat32 f = std::atomic_ref<KtNat32>(fe->link->flags).fetch_or(kEdgeMappingFixed);
    arc = (f & kEdgeMappingFixed) && (f & kEdgeArcLength);
  }
  KtCurve *curve = fe->curve;
  *m = {curve, lo, 0};
  if (arc) {
    const KtDouble length = curve->table->arc_length(curve, lo, hi, kMappingTolerance);
    m->scale = inverse ? (length != 0 ? 1 / length : 0) : length;
    return inverse ? inverse_arc_length_curve_mapping : arc_length_curve_mapping;
  }
  m->scale = inverse ? (hi != lo ? 1 / (hi - lo) : 0) : hi - lo;
  return inverse ? inverse_linear_curve_mapping : linear_curve_mapping;
}

KsESegList *ks_fa_shared_edge_list(const KtSfEdge *shared) {
  if (!shared) return nullptr;
  void *const &slot = shared->reserved;
  return static_cast<KsESegList *>(std::atomic_ref<void *>(const_cast<void *&>(slot)).load(std::memory_order_acquire));
}

void ks_fa_shared_edge_set_list(KtSfEdge *shared, KsESegList *list) {
  if (shared) std::atomic_ref<void *>(shared->reserved).store(list, std::memory_order_release);
}

bool ks_fa_face_edge_shares(const KtSurfaceDataRoot *root, const KtSfFaceEdge *fe) {
  return root && (root->sharing & kSdRetained) && fe && ks_sf_edge_of(fe);
}

KtStatus ks_fa_shared_face_edge_segments(KtSfFaceEdge *fe, KtTransform transform,
                                         const KtUsableFacetRefinement *usable, FaFacetData *fd,
                                         KsFESegList **list) {
  if (!list) return kBad;
  *list = nullptr;
  KtSfEdge *shared = ks_sf_edge_of(fe);
  FaContext *c = KsFacetGetContext();
  if (!shared || !fd || !c) return kBad;
  KsESegList *el = ks_fa_shared_edge_list(shared);
  if (!el) {
    const KtStatus s = edge_list_under_lock(c->lock, shared, fe, transform, usable, fd, el);
    if (s) return s;
  }
  if (!el) return out_of_memory(fd);
  auto *fl = static_cast<KsFESegList *>(fe->work);
  if (!fl) fl = KsGenerateFESegList(fe, el, fd);
  if (!fl) return out_of_memory(fd);
  *list = fl;
  return 0;
}
