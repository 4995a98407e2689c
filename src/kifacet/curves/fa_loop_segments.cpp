// The 2-D segment loops of a face's trimming loops: every face edge of every loop is
// faceted in order (by itself, or through the points of the edge it shares with a
// neighbouring face), repeated points are dropped, each loop is closed or taken as an
// open chain whose ends lie on the parameter window, loops run the other way on
// surfaces of reversed orientation, and face edges whose segments cross are faceted
// again with tighter criteria, a bounded number of passes.
//
// A face edge's segment slot holds, afterwards, either a run record (a segment loop
// record flagged kLoopBuilding and kLoopBorrowed naming the face edge's first and last
// segments; its edge use has kEdgeShared clear) or, with kEdgeShared set, the
// face-edge segment list of its shared edge. The loop list holds the loops in reverse order of their
// trimming loops: each new loop goes to its head.

#include <cmath>
#include <cstring>

#include "fa_edges.h"
#include "fa_trim.h"

namespace {

using namespace fa;

constexpr KtDouble kNearTolerance = 0.01; // parameter points this close may be one
constexpr int kRepairPasses = 5;
constexpr KtDouble kRepairScale = 0.25;
constexpr KtNat32 kFailing = 0x2;
/* Flags of a face edge's segmentation: it continues the current loop; the loop goes
 * on after it. */
constexpr KtNat32 kContinuesLoop = 0x2, kLoopGoesOn = 0x4;
/* A run record borrows the segments of its loop: destroying it leaves them alone. */
constexpr KtNat32 kRunRecord = kLoopBuilding | kLoopBorrowed;

// The context of the face being segmented, for the call-backs (found once a face).
thread_local FaContext *t_context = nullptr;
auto &words() { return t_context->face_loops; }
KtSurfaceData *surface_data() { return static_cast<KtSurfaceData *>(words().data); }
FaFacetData *facet_data() { return &surface_data()->root->facet; }
KtSegmentLoop *&loop_list() { return reinterpret_cast<KtSegmentLoop *&>(words().loops); }
KtSegment *&last_segment() { return reinterpret_cast<KtSegment *&>(words().last); }
KtSegment *&edge_first() { return reinterpret_cast<KtSegment *&>(words().edge_first); }

bool failed(const FaFacetData *fd) { return (fd->failure & kFailed) != 0; }
KtSurfaceVertex *vertex_of(const KtSegment *s) { return static_cast<KtSurfaceVertex *>(s->data); }
bool reversed_surface(const KtSurfaceData *data) { return data->surface->flags & KI_SURF_FLAG_LEFT_HANDED; }

void memory_failure(FaFacetData *fd) {
  if (!failed(fd)) fd->failure |= kFailMemoryWord;
}

KtNat32 use_flags(const KtSfFaceEdge *fe) {
  return fe->link ? std::atomic_ref<KtNat32>(fe->link->flags).load(std::memory_order_relaxed) : 0;
}
void set_use_shared(KtSfFaceEdge *fe, bool shared) {
  if (!fe->link) return;
  std::atomic_ref<KtNat32> flags(fe->link->flags);
  if (shared)
    flags.fetch_or(kEdgeShared);
  else
    flags.fetch_and(~kEdgeShared);
}

/* ---- coincidence ------------------------------------------------------------------------------------------ */

bool uv_near(const KtDouble *uv, const KtSegment *s) {
  return ks_fa_equal(uv[0], s->u, kNearTolerance) && ks_fa_equal(uv[1], s->v, kNearTolerance);
}
bool points_coincide(const KtDouble *point, const KtSegment *s) {
  const KtSurfaceVertex *v = vertex_of(s);
  return v && ks_fa_position_equal(point, v->position, words().tolerance[0]);
}
bool repeats(const KtDouble *uv, const KtDouble *point, const KtSegment *s) {
  return s && uv_near(uv, s) && points_coincide(point, s);
}

/* ---- segments ------------------------------------------------------------------------------------------------ */

// The projection goes with the point only when the faceting is view-dependent.
const KtFloat *projection(const KtFloat *projected) {
  return (facet_data()->content_flags & kFdScreenGiven) ? projected : nullptr;
}

// Takes the point (and the projection, when there is one) into the vertex and
// evaluates the rest of it on the surface.
void fill_vertex(KtSurfaceVertex *v, const KtDouble *uv, const KtDouble *point, const KtFloat *projected) {
  v->uv[0] = uv[0], v->uv[1] = uv[1];
  std::memcpy(v->position, point, sizeof v->position);
  if (projected) std::memcpy(v->projected, projected, sizeof v->projected);
  KtNat32 given = kSvKeepPosition;
  if (projected) given |= kSvNoProjection;
  KsSurfaceVertexEvaluate(v, surface_data(), given);
  v->flags |= kSvOnTrimCurve;
}

KtSegment *create_segment(const KtDouble *uv, const KtDouble *point, const KtFloat *projected) {
  KtSurfaceData *data = surface_data();
  KtSurfaceVertex *v = KsSurfaceVertexAllocate(data, uv);
  KtSegment *s = v ? KsCreateSegment(uv, v, nullptr) : nullptr;
  if (!s) {
    if (v) destroy_segment_surface_vertex(v);
    memory_failure(facet_data());
    return nullptr;
  }
  fill_vertex(v, uv, point, projection(projected));
  return s;
}

void free_segment(KtSegment *s) { KsDeallocateSegment(&s, destroy_segment_surface_vertex); }

// Appends a segment after the last one; it becomes the last.
KtSegment *append(const KtDouble *uv, const KtDouble *point, const KtFloat *projected) {
  KtSegment *s = create_segment(uv, point, projected);
  if (!s) return nullptr;
  if (last_segment()) last_segment()->next = s;
  last_segment() = s;
  return s;
}

KtSegmentLoop *push_loop(KtSegment *first) {
  KtSegmentLoop *loop = KsSegmentLoopCreate(kLoopBuilding, first, nullptr, loop_list());
  if (!loop) {
    memory_failure(facet_data());
    return nullptr;
  }
  loop_list() = loop;
  return loop;
}

// The loop being built: the head of the list while it is flagged so.
KtSegmentLoop *building() {
  KtSegmentLoop *l = loop_list();
  return l && (l->flags & kLoopBuilding) ? l : nullptr;
}

/* ---- loop types ----------------------------------------------------------------------------------------------- */

bool on_window(const KtDouble *uv, KtDouble t) {
  const KtDouble *w = surface_data()->range;
  return ks_fa_equal(uv[0], w[0], t) || ks_fa_equal(uv[0], w[1], t) || ks_fa_equal(uv[1], w[2], t) ||
         ks_fa_equal(uv[1], w[3], t);
}

// Each coordinate that agrees with a bound of the window becomes that bound.
void snap(KtDouble *uv, KtDouble t) {
  const KtDouble *w = surface_data()->range;
  for (int k = 0; k < 2; ++k) {
    if (ks_fa_equal(uv[k], w[2 * k], t))
      uv[k] = w[2 * k];
    else if (ks_fa_equal(uv[k], w[2 * k + 1], t))
      uv[k] = w[2 * k + 1];
  }
}

// The end meets the first point: closed. Else both ends must lie on the window for an
// open chain (snapped onto it under the looser tolerance); a loop that meets neither is
// reported and closed.
KtNat32 determine_loop_type(KtSegment *first, const KtSegment *last, KtDouble *end_uv, const KtDouble *end_point) {
  const KtDouble t1 = words().tolerance[1];
  const KtDouble first_uv[2] = {first->u, first->v};
  const bool meets = (ks_fa_equal(end_uv[0], first->u, t1) && ks_fa_equal(end_uv[1], first->v, t1)) ||
                     (uv_near(end_uv, first) && points_coincide(end_point, first));
  if (meets) return first == last ? kLoopPoint : kLoopClosedRing;
  const KtDouble p0 = ks_fa_get_precision_tols()[0];
  if (on_window(first_uv, p0) && on_window(end_uv, p0)) return kLoopOpen;
  if (!on_window(first_uv, t1) || !on_window(end_uv, t1)) {
    ki::diagnostic(KI_STATUS_DEBUG, kDiagLoopNotClosed, kModule, words().face_loop);
    return kLoopClosedRing;
  }
  KtDouble uv[2] = {first->u, first->v};
  snap(uv, t1);
  first->u = uv[0], first->v = uv[1];
  snap(end_uv, t1);
  return kLoopOpen;
}

void close_loop(KtSegmentLoop *loop, KtSegment *last, KtNat32 type) {
  loop->last = last;
  loop->flags = type;
  if (type & kLoopRing) last->next = loop->first;
}

/* ---- vertex call-backs of face edges faceted for the face alone ----------------------------------------------- */

void begin_face_loop_segments(FaFacetData *, KtDouble, const KtDouble *uv, const KtDouble *point, const KtDouble *,
                              const KtFloat *projected) {
  KtSegment *s = create_segment(uv, point, projected);
  if (!s || !push_loop(s)) {
    if (s) free_segment(s);
    last_segment() = edge_first() = nullptr;
    return;
  }
  last_segment() = edge_first() = s;
}

// A later face edge starts where the one before ended.
void begin_face_edge_segments(FaFacetData *fd, KtDouble t, const KtDouble *uv, const KtDouble *point,
                              const KtDouble *tangent, const KtFloat *projected) {
  if (!last_segment()) {
    KtSegmentLoop *loop = building();
    if (!loop) return begin_face_loop_segments(fd, t, uv, point, tangent, projected);
    if (!append(uv, point, projected)) return;
    if (!loop->first) loop->first = last_segment();
  }
  edge_first() = last_segment();
}

void add_point_to_segments(FaFacetData *, KtDouble, const KtDouble *uv, const KtDouble *point, const KtDouble *,
                           const KtFloat *projected) {
  if (!last_segment() || repeats(uv, point, last_segment())) return;
  append(uv, point, projected);
}

void end_face_loop_segments(FaFacetData *, KtDouble, const KtDouble *uv, const KtDouble *point, const KtDouble *,
                            const KtFloat *projected) {
  KtSegmentLoop *loop = building();
  KtSegment *last = last_segment();
  if (!loop || !loop->first || !last) return;
  KtDouble end[2] = {uv[0], uv[1]};
  const KtNat32 type = determine_loop_type(loop->first, last, end, point);
  if (type != kLoopOpen) return close_loop(loop, last, type);
  if (repeats(uv, point, last)) {
    fill_vertex(vertex_of(last), end, point, projection(projected));
    last->u = end[0], last->v = end[1];
  } else if (!append(end, point, projected)) {
    return;
  }
  loop->last = last_segment();
  loop->flags = kLoopOpen;
}

/* ---- face edges that share an edge ---------------------------------------------------------------------------- */

KtSegment *segment_for(const KsFESeg *f, const KtDouble *uv) { return create_segment(uv, f->eseg->point, nullptr); }

// The face edge starts the loop or takes the segment where the face edge before ended.
KtSegment *start_shared(KtSegmentLoop *loop, KsFESeg *f) {
  if (!last_segment()) {
    KtSegment *s = segment_for(f, f->uv);
    if (!s) return nullptr;
    loop->first = last_segment() = s;
  }
  return f->segment = last_segment();
}

// The final point of a face edge that ends its loop: the loop's first segment when the
// loop closes, else a new end for the open chain.
bool end_shared(KtSegmentLoop *loop, KsFESeg *f, KtSegment *tail) {
  KtDouble end[2] = {f->uv[0], f->uv[1]};
  const KtNat32 type = determine_loop_type(loop->first, tail, end, f->eseg->point);
  if (type != kLoopOpen) {
    f->segment = loop->first;
    close_loop(loop, tail, type);
    last_segment() = tail;
    return true;
  }
  KtSegment *s = segment_for(f, end);
  if (!s) return false;
  tail->next = s;
  f->segment = last_segment() = s;
  loop->last = s;
  loop->flags = kLoopOpen;
  return true;
}

KtSegment *append_shared(KtSegment *tail, KsFESeg *f) {
  KtSegment *s = segment_for(f, f->uv);
  if (!s) return nullptr;
  tail->next = s;
  return f->segment = last_segment() = s;
}

// In the edge's direction: repeated points of the edge go into the segment before.
bool along(KtSegmentLoop *loop, KsFESegList *fl, bool ends) {
  if (!start_shared(loop, fl->first)) return false;
  for (KsFESeg *f = fl->first->next; f; f = f->next) {
    KtSegment *tail = last_segment();
    if (f == fl->last) return ends ? end_shared(loop, f, tail) : append_shared(tail, f) != nullptr;
    if (points_coincide(f->eseg->point, tail))
      f->segment = tail;
    else if (!append_shared(tail, f))
      return false;
  }
  return true;
}

// Against the edge's direction: the list is walked in its order, each segment linked
// to the one made before it, so that the list's last point meets the face edge before
// and its first point ends this one.
bool against(KtSegmentLoop *loop, KsFESegList *fl, bool ends) {
  KtSegment *previous = nullptr, *after_end = nullptr;
  for (KsFESeg *f = fl->first->next; f && f != fl->last; f = f->next) {
    KtSegment *s = segment_for(f, f->uv);
    if (!s) return false;
    s->next = previous;
    f->segment = previous = s;
    if (!after_end) after_end = s;
  }
  KtSegment *start = start_shared(loop, fl->last);
  if (!start) return false;
  start->next = previous;
  KtSegment *tail = after_end ? after_end : start;
  last_segment() = tail;
  if (ends) return end_shared(loop, fl->first, tail);
  return append_shared(tail, fl->first) != nullptr;
}

// A face edge of one point takes the segment before it, or starts the loop with it.
bool single(KtSegmentLoop *loop, KsFESeg *f, bool ends) {
  if (last_segment()) {
    f->segment = last_segment();
    // A loop ending here is decided with that point like any other end.
    if (ends) return end_shared(loop, f, last_segment());
    return true;
  }
  if (!start_shared(loop, f)) return false;
  if (ends) close_loop(loop, f->segment, kLoopPoint);
  return true;
}

void mark_ends(KsFESegList *fl) {
  for (KsFESeg *f : {fl->first, fl->last})
    if (f->segment && vertex_of(f->segment)) vertex_of(f->segment)->flags |= kSvOnSharedEdge;
}

KtStatus segment_shared_face_edge(KtSfFaceEdge *fe, KtNat32 flags, FaFacetData *fd) {
  KtSurfaceDataRoot *root = surface_data()->root;
  KsFESegList *fl = nullptr;
  if (const KtStatus s = ks_fa_shared_face_edge_segments(fe, root->transform, root->criteria, fd, &fl)) return s;
  words().face_edge = fe;
  if (!(flags & kContinuesLoop)) {
    if (!push_loop(nullptr)) return kNoMemory;
    last_segment() = nullptr;
  }
  KtSegmentLoop *loop = building();
  if (!loop) return kNoMemory;
  const bool ends = !(flags & kLoopGoesOn);
  const bool made = fl->first == fl->last              ? single(loop, fl->first, ends)
                    : (!fe->link || (use_flags(fe) & kEdgeSameSense)) ? along(loop, fl, ends)
                                                                        : against(loop, fl, ends);
  if (!made) return kNoMemory;
  mark_ends(fl);
  words().face_edge = nullptr;
  set_use_shared(fe, true);
  return 0;
}

/* ---- one face edge ------------------------------------------------------------------------------------------------ */

KtStatus facet_face_edge(KtSfFaceEdge *fe, KtNat32 flags, FaFacetData *fd, KtCurveVertexFunc begin,
                         KtCurveVertexFunc end) {
  KtSurfaceDataRoot *root = surface_data()->root;
  if (ks_fa_face_edge_shares(root, fe)) return segment_shared_face_edge(fe, flags, fd);
  edge_first() = nullptr;
  const KtStatus s =
      KsFaceEdgeSegment(fe, root->transform, root->criteria, 0, fd, 0, begin, add_point_to_segments, end);
  set_use_shared(fe, false);
  if (s & kFailing) return s;
  if (!edge_first() || !last_segment()) return 0;
  KtSegmentLoop *run = KsSegmentLoopCreate(kRunRecord, edge_first(), last_segment(), nullptr);
  if (!run) {
    memory_failure(fd);
    return kNoMemory;
  }
  fe->work = run;
  return 0;
}

/* ---- reversal --------------------------------------------------------------------------------------------------- */

// A ring keeps its first segment and runs the other way; an open chain swaps its ends.
void reverse_loop(KtSegmentLoop *loop) {
  if (!loop || !loop->first || !loop->last || loop->first == loop->last) return;
  const bool ring = loop->flags & kLoopRing;
  KtSegment *first = loop->first, *second = first->next;
  KtSegment *previous = ring ? loop->last : nullptr, *s = first;
  for (;;) {
    KtSegment *next = s->next;
    s->next = previous;
    previous = s;
    if (s == loop->last) break;
    s = next;
  }
  if (ring) {
    loop->last = second;
  } else {
    loop->last = first;
    loop->first = previous;
  }
}

/* ---- segmenting the loops -------------------------------------------------------------------------------------- */

// A face loop's edges form a ring: the walk ends when it comes back to the first one
// (or at a null successor, for a loop still being built).
KtSfFaceEdge *next_in_loop(KtSfFaceLoop *l, KtSfFaceEdge *e) {
  KtSfFaceEdge *next = ks_get_next_face_edge(e);
  return next == ks_get_first_face_edge(l) ? nullptr : next;
}

KtNat32 face_edge_count(KtSfFaceLoop *l) {
  KtNat32 n = 0;
  for (KtSfFaceEdge *e = ks_get_first_face_edge(l); e; e = next_in_loop(l, e)) ++n;
  return n;
}

void segment_face_loop(KtSfFaceLoop *l, FaFacetData *fd) {
  words().face_loop = l;
  const KtSegmentLoop *before = loop_list();
  const KtNat32 n = face_edge_count(l);
  KtSfFaceEdge *e = ks_get_first_face_edge(l);
  if (n == 1) {
    facet_face_edge(e, 0, fd, begin_face_loop_segments, end_face_loop_segments);
  } else {
    for (KtNat32 k = 0; e && !failed(fd); ++k, e = next_in_loop(l, e)) {
      if (k == 0)
        facet_face_edge(e, kLoopGoesOn, fd, begin_face_loop_segments, add_point_to_segments);
      else if (k + 1 < n)
        facet_face_edge(e, kContinuesLoop | kLoopGoesOn, fd, begin_face_edge_segments, add_point_to_segments);
      else
        facet_face_edge(e, kContinuesLoop, fd, begin_face_edge_segments, end_face_loop_segments);
    }
  }
  // Only a loop this face loop made, and only once it is closed or open.
  if (reversed_surface(surface_data()) && loop_list() != before && !building()) reverse_loop(loop_list());
}

/* ---- crossings ------------------------------------------------------------------------------------------------------ */

// Whether A0-A1 and B0-B1 cross in the parameter plane; touching at an end is no crossing.
bool segments_intersect(const KtSegment *a0, const KtSegment *a1, const KtSegment *b0, const KtSegment *b1,
                        KtDouble p0) {
  if (std::fmax(a0->u, a1->u) < std::fmin(b0->u, b1->u) || std::fmax(b0->u, b1->u) < std::fmin(a0->u, a1->u) ||
      std::fmax(a0->v, a1->v) < std::fmin(b0->v, b1->v) || std::fmax(b0->v, b1->v) < std::fmin(a0->v, a1->v))
    return false;
  const KtDouble du = a1->u - a0->u, dv = a1->v - a0->v;
  const KtDouble eu = b0->u - b1->u, ev = b0->v - b1->v;
  const KtDouble fu = a0->u - b0->u, fv = a0->v - b0->v;
  const KtDouble den = eu * dv - ev * du;
  if (std::fabs(den) < p0) return std::hypot(fu, fv) < p0;
  const auto within = [&](KtDouble x) {
    const bool inside = den > 0 ? (x >= 0 && x <= den) : (x >= den && x <= 0);
    return inside && std::fabs(x) >= p0 && std::fabs(x - den) >= p0 * (1 + std::fabs(x) + std::fabs(den));
  };
  return within(ev * fu - eu * fv) && within(fv * du - fu * dv);
}

// A face edge's stretch of a loop: from first to last along the next links.
struct Stretch {
  KtSegment *first = nullptr, *last = nullptr;
  template <typename Visit> void each_chord(Visit &&visit) const {
    for (KtSegment *s = first; s && s != last && s->next; s = s->next) {
      if (!visit(s, s->next)) return;
      if (s->next == first) return;
    }
  }
};

// The segments of a face edge in the loop's present direction; whether they form a run
// that may be re-faceted. The last face edge of a ring ends at the loop's first segment.
bool face_edge_get_segments(KtSfFaceEdge *fe, const KtSegmentLoop *loop, bool last_of_loop, bool reversed,
                            Stretch &out) {
  out = {};
  if (!fe->work) return false;
  if (use_flags(fe) & kEdgeShared) {
    auto *fl = static_cast<KsFESegList *>(fe->work);
    const bool forward = (!fe->link || (use_flags(fe) & kEdgeSameSense)) != reversed;
    out.first = forward ? fl->first->segment : fl->last->segment;
    out.last = forward ? fl->last->segment : fl->first->segment;
    return false;
  }
  auto *run = static_cast<KtSegmentLoop *>(fe->work);
  KtSegment *first = run->first, *last = run->last ? run->last : KsFindLastSegment(run->first);
  const bool closing = last_of_loop && loop && (loop->flags & kLoopRing);
  if (closing) last = loop->first;
  out.first = reversed ? last : first;
  out.last = reversed ? first : last;
  if (run->first != run->last) return true;
  return closing && out.first != out.last;
}

struct FaceEdgeAt {
  KtSfFaceEdge *fe;
  KtSegmentLoop *loop;
  bool last_of_loop;
};

// The face edges of the face in order, each with its segment loop (the list holds the
// loops in reverse order).
struct FaceEdges {
  FaceEdgeAt *at = nullptr;
  KtNat32 count = 0;
  KtNat32 *loop_start = nullptr; // first index of each face loop, and the count at the end
  KtNat32 loops = 0;
  ~FaceEdges() {
    ks_fa_deallocate(at);
    ks_fa_deallocate(loop_start);
  }
  bool make(KtSfFace *face, KtSegmentLoop *list) {
    for (KtSfFaceLoop *l = face->first; l; l = l->next) ++loops, count += face_edge_count(l);
    at = static_cast<FaceEdgeAt *>(ks_fa_allocate((count ? count : 1) * sizeof *at));
    loop_start = static_cast<KtNat32 *>(ks_fa_allocate((loops + 1) * sizeof *loop_start));
    if (!at || !loop_start) return false;
    const KtInt32 made = KsSegmentLoopCount(list);
    KtNat32 k = 0, li = 0;
    KtInt32 position = made;  // a face loop with face edges made one loop
    for (KtSfFaceLoop *l = face->first; l; l = l->next, ++li) {
      loop_start[li] = k;
      KtSegmentLoop *loop = nullptr;
      if (ks_get_first_face_edge(l)) {
        --position;
        loop = list;
        for (KtInt32 i = 0; loop && i < position; ++i) loop = loop->next;
      }
      for (KtSfFaceEdge *e = ks_get_first_face_edge(l); e; e = next_in_loop(l, e))
        at[k++] = {e, loop, next_in_loop(l, e) == nullptr};
    }
    loop_start[loops] = k;
    return position == 0;
  }
};

bool crosses_itself(const Stretch &a, KtDouble p0) {
  bool found = false;
  a.each_chord([&](KtSegment *s0, KtSegment *s1) {
    Stretch rest{s1, a.last};
    rest.each_chord([&](KtSegment *t0, KtSegment *t1) {
      if (t0 != s1) found = segments_intersect(s0, s1, t0, t1, p0);
      return !found;
    });
    return !found;
  });
  return found;
}

bool crosses(const Stretch &a, const Stretch &b, KtDouble p0) {
  bool found = false;
  a.each_chord([&](KtSegment *s0, KtSegment *s1) {
    b.each_chord([&](KtSegment *t0, KtSegment *t1) {
      found = segments_intersect(s0, s1, t0, t1, p0);
      return !found;
    });
    return !found;
  });
  return found;
}

// Frees the stretch's inner segments and facets the face edge again after its first
// segment, linking the new points on to its kept last one.
void refacet(const FaceEdgeAt &e, const Stretch &st, const KtUsableFacetRefinement &criteria, bool reversed) {
  KtSurfaceDataRoot *root = surface_data()->root;
  for (KtSegment *s = st.first->next; s && s != st.last;) {
    KtSegment *next = s->next;
    free_segment(s);
    s = next;
  }
  last_segment() = st.first;
  st.first->next = st.last;
  KsFaceEdgeSegment(e.fe, root->transform, &criteria, 0, &root->facet, reversed ? 1 : 0, nullptr,
                    add_point_to_segments, nullptr);
  KtSegment *made = last_segment();
  made->next = st.last;
  auto *run = static_cast<KtSegmentLoop *>(e.fe->work);
  const bool closing = e.last_of_loop && e.loop && (e.loop->flags & kLoopRing) && st.last == e.loop->first;
  if (closing) {
    e.loop->last = made;
    run->last = made;
  } else if (reversed && e.last_of_loop && e.loop && (e.loop->flags & kLoopRing) && st.first == e.loop->first) {
    run->last = st.first->next;
  }
}

bool tested_against(const FaceEdges &edges, KtNat32 i, KtNat32 j, KtNat32 loop_of_i, bool everything) {
  if (i == j) return false;
  return everything || j >= edges.loop_start[loop_of_i];
}

// One pass over every testable face edge; true when it repaired any.
bool repair_pass(const FaceEdges &edges, KtUsableFacetRefinement &criteria, bool reversed) {
  const KtDouble p0 = ks_fa_get_precision_tols()[0];
  bool repaired = false;
  KtNat32 li = 0;
  for (KtNat32 i = 0; i < edges.count; ++i) {
    while (i >= edges.loop_start[li + 1]) ++li;
    const FaceEdgeAt &e = edges.at[i];
    Stretch st;
    if (!face_edge_get_segments(e.fe, e.loop, e.last_of_loop, reversed, st)) continue;
    bool crossing = crosses_itself(st, p0);
    for (KtNat32 j = 0; j < edges.count && !crossing; ++j) {
      if (!tested_against(edges, i, j, li, repaired)) continue;
      Stretch other;
      face_edge_get_segments(edges.at[j].fe, edges.at[j].loop, edges.at[j].last_of_loop, reversed, other);
      crossing = other.first && crosses(st, other, p0);
    }
    if (!crossing) continue;
    if (!repaired) {
      KsFacetRefinementScale(&criteria, kRepairScale, 1);
      criteria.r.flags |= kFrChanged;
    }
    repaired = true;
    refacet(e, st, criteria, reversed);
  }
  return repaired;
}

void repair_crossings(KtSurfaceData *data) {
  FaFacetData *fd = &data->root->facet;
  if (!data->root->criteria || failed(fd)) return;
  FaceEdges edges;
  if (!edges.make(data->face, data->loops)) return;
  KtUsableFacetRefinement criteria = *data->root->criteria;
  const bool reversed = reversed_surface(data);
  for (int pass = 0; pass < kRepairPasses && !failed(fd); ++pass) {
    criteria.r.flags &= ~kFrChanged;
    if (!repair_pass(edges, criteria, reversed)) break;
  }
}

}  // namespace

/* ---- interface ------------------------------------------------------------------------------------------------------ */

KtStatus KsFaceLoopCreateSegments(KtSurfaceData *data) {
  FaContext *c = KsFacetGetContext();
  if (!c || !data || !data->root || !data->face || !data->surface) return kBad;
  FaFacetData *fd = &data->root->facet;
  FaContext *const outer = t_context;
  t_context = c;
  auto &w = c->face_loops;
  w.tolerance[0] = c->tolerance[0];
  w.tolerance[1] = c->tolerance[1];
  w.data = data;
  w.loops = w.last = w.edge_first = w.face_edge = nullptr;
  // Trimming curves are faceted through their surface: their points' (u, v) are wanted.
  fd->content_flags |= kFdParametric;
  for (KtSfFaceLoop *l = data->face->first; l && !failed(fd); l = l->next) segment_face_loop(l, fd);
  data->loops = loop_list();
  repair_crossings(data);
  const KtUsableFacetRefinement *criteria = data->root->criteria;
  if (criteria && (criteria->r.flags & (KI_FACET_USER_FLAG_SILHOUETTES << kFrUserShift)))
    KsSplitSegmentLoopsAtSilhouettes(data);  // in place
  w.data = nullptr;
  t_context = outer;
  return 0;
}

KtStatus KsFaceLoopDiscCreateSegments(KtSurfaceDataRoot *root) {
  if (!root || !root->children) return 0;
  const KtNat32 count = (root->child_u + 1) * (root->child_v + 1);
  for (KtNat32 i = 0; i < count; ++i)
    if (const KtStatus s = KsFaceLoopCreateSegments(&root->children[i])) return s;
  return 0;
}
