// The trimmed quad tree: its root from the face's trimming loops, cell records that
// say whether a cell lies inside the region, outside it or is crossed by loops,
// the subdivision's call-backs, and the tree's release.

#include <cmath>
#include <vector>

#include "fa_trim.h"
#include "kimemman.h"

namespace {

using namespace fa;

FaContext *context() { return KsFacetGetContext(); }

// An open trimming chain carries no kind of its own: it is open by lacking the ring
// and point bits.
bool open_chain(KtNat32 f) { return !(f & (kLoopRing | kLoopPointLoop)); }
bool keeps_kind(KtNat32 f) { return (f & (kLoopOuter | kLoopHole | kLoopAlongBoundary | kLoopPiece)) || open_chain(f); }
// Degenerate whether or not it still has the fold bit of its marking code: a working
// copy that lost nothing takes the bit away.
bool degenerate(KtNat32 f) { return f & kLoopDegenerate; }


KtTrimCell *new_cell(KtNat8 kind, KtSegmentLoop *pieces) {
  FaContext *c = context();
  if (!c || !c->tile_cove.cells) return nullptr;
  auto *cell = static_cast<KtTrimCell *>(ks_fa_free_list_allocate(c->tile_cove.cells));
  if (!cell) return nullptr;
  cell->pieces = pieces;
  cell->kind = kind;
  cell->mark = 0;
  return cell;
}

void free_cell(void *p) {
  FaContext *c = context();
  auto *cell = static_cast<KtTrimCell *>(p);
  if (!cell) return;
  // The pieces borrow their segments: only their records go.
  for (KtSegmentLoop *l = cell->pieces; l;) {
    KtSegmentLoop *n = l->next;
    l->flags |= kLoopBorrowed;
    KsSegmentLoopDestroy(l, nullptr);
    l = n;
  }
  if (c && c->tile_cove.cells) ks_fa_free_list_deallocate(c->tile_cove.cells, cell);
}

// The corner release of the destruction under way on this thread.
thread_local KtSegmentReleaseFunc t_release = nullptr;

void free_corner(void *segment) { KiSegmentDestroy(static_cast<KtSegment *>(segment), t_release); }
void free_corner_only(void *segment) { KiSegmentDestroy(static_cast<KtSegment *>(segment), nullptr); }

// The parameter rectangle about a cell's corners. A child of a two- or three-way split
// can lack a corner; the rectangle about the others holds it all the same.
void cell_rectangle(KsQuad *quad, KtDouble *rect) {
  void *c[4] = {nullptr, nullptr, nullptr, nullptr};
  KsGetQuadCorners(quad, c);
  bool any = false;
  for (void *corner : c) {
    const auto *s = static_cast<const KtSegment *>(corner);
    if (!s) continue;
    if (!any || s->u < rect[0]) rect[0] = s->u;
    if (!any || s->u > rect[1]) rect[1] = s->u;
    if (!any || s->v < rect[2]) rect[2] = s->v;
    if (!any || s->v > rect[3]) rect[3] = s->v;
    any = true;
  }
  if (!any) rect[0] = rect[1] = rect[2] = rect[3] = 0;
}

KtSegmentLoop *rectangle_loop(const KtDouble *r, KtSegmentLoop *next) {
  KtSegment *s3 = KiSegmentCreate(r[0], r[3], nullptr, nullptr);
  KtSegment *s2 = s3 ? KiSegmentCreate(r[1], r[3], nullptr, s3) : nullptr;
  KtSegment *s1 = s2 ? KiSegmentCreate(r[1], r[2], nullptr, s2) : nullptr;
  KtSegment *s0 = s1 ? KiSegmentCreate(r[0], r[2], nullptr, s1) : nullptr;
  if (!s0) {
    for (KtSegment *s : {s1, s2, s3})
      if (s) KiSegmentDestroy(s, nullptr);
    return nullptr;
  }
  s3->next = s0;
  KtSegmentLoop *l = KiSegmentLoopCreate(kRectangleLoop, s0, s3, next);
  if (!l) {
    s3->next = nullptr;
    for (KtSegment *s = s0; s;) {
      KtSegment *n = s->next;
      KiSegmentDestroy(s, nullptr);
      s = n;
    }
  }
  return l;
}

bool near_tol(KtDouble a, KtDouble b, KtDouble t) { return std::fabs(a - b) < t * (1 + std::fabs(a) + std::fabs(b)); }

// Snaps the working loops' points onto the rectangle when they lie just outside it;
// answers false (and leaves them) when a point lies farther out.
bool snap_to_rectangle(KtSegmentLoop *loops, const KtDouble *r) {
  const KtDouble t = KsGetFacetTolerance(1);
  auto within = [&](KtDouble x, KtDouble lo, KtDouble hi) {
    return (x >= lo && x <= hi) || near_tol(x, lo, t) || near_tol(x, hi, t);
  };
  auto far = [&](KtDouble x, KtDouble lo, KtDouble hi) {
    return (x < lo && !near_tol(x, lo, t)) || (x > hi && !near_tol(x, hi, t));
  };
  for (KtSegmentLoop *l = loops; l; l = l->next)
    for (const KtSegment *s = l->first; s; s = ks_fa_loop_next(l, s))
      if (far(s->u, r[0], r[1]) || far(s->v, r[2], r[3])) return false;
  for (KtSegmentLoop *l = loops; l; l = l->next)
    for (KtSegment *s = l->first; s; s = const_cast<KtSegment *>(ks_fa_loop_next(l, s))) {
      if (within(s->v, r[2], r[3])) {
        if (s->u < r[0]) s->u = r[0];
        if (s->u > r[1]) s->u = r[1];
      }
      if (within(s->u, r[0], r[1])) {
        if (s->v < r[2]) s->v = r[2];
        if (s->v > r[3]) s->v = r[3];
      }
    }
  return true;
}

void free_root_data(KtTrimRootData *d) {
  if (!d) return;
  ks_fa_free_loops(d->working);
  ks_fa_free_loops(d->classification);
  KiDeallocate(d);
}

void refresh_lasts(KtSegmentLoop *list) {
  for (KtSegmentLoop *l = list; l; l = l->next) {
    if (!(l->flags & kLoopRing) || !l->first) continue;
    KtSegment *s = l->first;
    while (s->next && s->next != l->first) s = s->next;
    l->last = s;
  }
}

// The quad tree's call-backs while a trimmed tree is subdivided.
void *interpolate_surface_vertex(void *a, void *b) {
  FaContext *c = context();
  auto *p = static_cast<KtSegment *>(a), *q = static_cast<KtSegment *>(b);
  auto vertex = c ? reinterpret_cast<KtCutVertexFunc>(c->tile_cove.vertex) : nullptr;
  void *data = vertex ? static_cast<void *>(vertex(p, q, 0.5, 0)) : nullptr;
  KtSegment *s = KiSegmentCreate((p->u + q->u) / 2, (p->v + q->v) / 2, data, nullptr);
  // The tree goes on with a midpoint that has no vertex, and the faceting is
  // answered as failed.
  if (!s) ks_fa_mem_error();
  return s;
}

KtNat8 converged_surface_quad(KsQuad *quad, KsQuad *parent) {
  FaContext *c = context();
  const auto *cell = static_cast<const KtTrimCell *>(KsGetQuadData(quad));
  if (cell && cell->kind == kCellOutside) return 0;
  auto converge = c ? reinterpret_cast<KsQuadDecideFunc>(c->tile_cove.converge) : nullptr;
  // A quad the tests leave as it is (outside the view, or when faceting stops) is
  // still part of the region: in this tree "left alone" means outside, and the
  // tiling skips it.
  const KtNat8 code = converge ? converge(quad, parent) : kQuadChildren;
  return code == kQuadLeaveAlone ? kQuadChildren : code;
}

void subdivide_surface_quad(KsQuad *quad, KsQuad **children, KtNat8 method) {
  FaContext *c = context();
  const auto *cell = static_cast<const KtTrimCell *>(KsGetQuadData(quad));
  for (int k = 0; k < 4; ++k) {
    KsQuad *child = children[k];
    if (!child || KsGetQuadData(child)) continue;
    KtNat8 kind = cell ? cell->kind : kCellInside;
    KtSegmentLoop *pieces = nullptr;
    if (kind == kCellCrossed) {
      KtDouble rect[4];
      cell_rectangle(child, rect);
      kind = classify_cell_wrt_loop_segments(rect, cell->pieces, &pieces);
    }
    KsSetQuadData(child, new_cell(kind, pieces));
  }
  auto made = c ? reinterpret_cast<KsQuadMadeFunc>(c->tile_cove.made) : nullptr;
  if (made) made(quad, children, method);
}

}  // namespace

KtNat8 classify_cell_wrt_loop_segments(const KtDouble *cell, KtSegmentLoop *loops, KtSegmentLoop **pieces) {
  FaContext *c = context();
  auto vertex = c ? reinterpret_cast<KtCutVertexFunc>(c->tile_cove.vertex) : nullptr;
  const KtBoolean respect = c ? c->tile_cove.respect_segments : 1;
  bool crossed = false;
  for (KtSegmentLoop *l = loops; l; l = l->next)
    if (KsClassifyCellWrtSegments(cell, l, vertex, pieces, 1, respect)) crossed = true;
  if (crossed) return kCellCrossed;
  const KtDouble cu = (cell[0] + cell[1]) / 2, cv = (cell[2] + cell[3]) / 2;
  KtInt32 inside = 0;
  for (const auto *l = static_cast<const KtSegmentLoop *>(c ? c->tile_cove.classification : nullptr); l; l = l->next)
    inside += KsPointInSegments(cu, cv, l);
  return (inside & 1) ? kCellInside : kCellOutside;
}

KtTrimmedRoot KsCreateTrimmedSurfaceRoot(const KtDouble *rect, KtSurfaceVertex *const corners[4],
                                         KtSegmentLoop **loops, KtBoolean, KtCutVertexFunc vertex) {
  KtTrimmedRoot out{nullptr, 0};
  FaContext *c = context();
  if (!c || !rect || !corners) return out;
  c->tile_cove.vertex = reinterpret_cast<void *>(vertex);
  const KtDouble at[4][2] = {{rect[0], rect[2]}, {rect[1], rect[2]}, {rect[1], rect[3]}, {rect[0], rect[3]}};
  void *segs[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int k = 0; k < 4; ++k) segs[k] = KiSegmentCreate(at[k][0], at[k][1], corners[k], nullptr);
  KsQuad *root = (segs[0] && segs[1] && segs[2] && segs[3]) ? KsRootQuadCreate(segs) : nullptr;
  auto *data = root ? static_cast<KtTrimRootData *>(KiAllocate(sizeof(KtTrimRootData))) : nullptr;
  auto give_up = [&]() {
    if (root) {
      KsQuadDestroy(root, free_corner_only, free_cell);
    } else {
      for (void *s : segs)
        if (s) KiSegmentDestroy(static_cast<KtSegment *>(s), nullptr);
    }
    return out;
  };
  if (!data) return give_up();
  *data = KtTrimRootData{};
  if (!loops || !*loops) {
    KtTrimCell *cell = new_cell(kCellInside, nullptr);
    if (!cell) {
      KiDeallocate(data);
      return give_up();
    }
    KsSetRootQuadData(root, data);
    KsSetQuadData(root, cell);
    out.root = root;
    return out;
  }
  KtDouble box[4] = {rect[0], rect[1], rect[2], rect[3]};
  KtInt32 status = 0, inverted = 0;
  if (!KsPreprocessLoops(loops, root, box, 1, 0, &status, &inverted, vertex, &data->working, &data->classification)) {
    free_root_data(data);
    return give_up();
  }
  data->trimming = *loops;
  data->fold_status = status;
  bool classified = false;
  for (const KtSegmentLoop *l = data->classification; l; l = l->next)
    if (l->flags & (kLoopOuter | kLoopHole | kLoopAlongBoundary)) classified = true;
  if (inverted || !classified) {
    KtSegmentLoop *frame = rectangle_loop(rect, data->classification);
    if (!frame) {
      free_root_data(data);
      return give_up();
    }
    data->classification = frame;
  }
  if (!snap_to_rectangle(data->working, rect))
    ki::diagnostic(KI_STATUS_INFO, kDiagTrimOutsideRectangle, kModule);
  c->tile_cove.classification = data->classification;
  KtSegmentLoop *pieces = nullptr;
  const KtNat8 kind = classify_cell_wrt_loop_segments(rect, data->working, &pieces);
  if (kind == kCellOutside) {
    free_root_data(data);
    give_up();
    out.nothing_to_facet = 1;
    return out;
  }
  KtTrimCell *cell = new_cell(kind, pieces);
  if (!cell) {
    KtTrimCell holder{pieces, kind, 0};
    free_cell(&holder);
    free_root_data(data);
    return give_up();
  }
  KsSetRootQuadData(root, data);
  KsSetQuadData(root, cell);
  out.root = root;
  return out;
}

KtBoolean KsSubdivideTrimmedSurface(KsQuad *root, KsQuadDecideFunc converge, KtCutVertexFunc vertex,
                                    KsQuadMadeFunc made) {
  FaContext *c = context();
  if (!c || !root) return 0;
  auto *data = static_cast<KtTrimRootData *>(KsGetRootQuadData(root));
  c->tile_cove.converge = reinterpret_cast<void *>(converge);
  c->tile_cove.vertex = reinterpret_cast<void *>(vertex);
  c->tile_cove.made = reinterpret_cast<void *>(made);
  c->tile_cove.classification = data ? data->classification : nullptr;
  // A loop piece along a closed side is cut only where the quads beside it are split:
  // the side's midpoint alone would leave the other end of the period a point that
  // this end lacks.
  if (root->root) root->root->flags |= kRootSplitAcrossPeriod;
  const KtBoolean r =
      KsSubdivideQuad(root, 1, 0, converged_surface_quad, interpolate_surface_vertex, subdivide_surface_quad);
  if (data) {
    refresh_lasts(data->trimming);
    if (data->fold_status) refresh_lasts(data->working);
  }
  return r;
}

KtBoolean KsAlignTrimmedSurface(KsQuad *root, KtNat32 argument, KtCutVertexFunc vertex, KsQuadMadeFunc made) {
  FaContext *c = context();
  if (!c || !root) return 0;
  auto *data = static_cast<KtTrimRootData *>(KsGetRootQuadData(root));
  c->tile_cove.vertex = reinterpret_cast<void *>(vertex);
  c->tile_cove.made = reinterpret_cast<void *>(made);
  c->tile_cove.classification = data ? data->classification : nullptr;
  const KtNat32 r = KsQuadAlignEdges(root, argument, 1, interpolate_surface_vertex, subdivide_surface_quad);
  if (r && data && data->classification) {
    refresh_lasts(data->trimming);
    if (data->fold_status) refresh_lasts(data->working);
  }
  return r != 0;
}

void tesselate_quad_cell(KtInt32 count, KtSegment **corners, void *) {
  FaContext *c = context();
  auto polygon = c ? reinterpret_cast<KtTilePolygonFunc>(c->tile_cove.polygon) : nullptr;
  if (!polygon || count <= 0) return;
  KtSurfaceVertex *v[8];
  const KtInt32 n = count < 8 ? count : 8;
  for (KtInt32 k = 0; k < n; ++k) v[k] = static_cast<KtSurfaceVertex *>(corners[k]->data);
  polygon(n, v, 0);
}

KtStatus triangulate_vertices(void *a, void *b, void *d) {
  FaContext *c = context();
  auto polygon = c ? reinterpret_cast<KtTilePolygonFunc>(c->tile_cove.polygon) : nullptr;
  if (!polygon) return 0;
  KtSurfaceVertex *v[3] = {static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b),
                           static_cast<KtSurfaceVertex *>(d)};
  polygon(3, v, 0);
  return 0;
}

namespace {

// The coving and the leaf tiling hand over vertex data (the surface vertices of the
// cell's segments) and client vertices (the cell's corner segments).
KtStatus cove_polygon(KtInt32 count, void **vertices, void *) {
  FaContext *c = context();
  auto polygon = c ? reinterpret_cast<KtTilePolygonFunc>(c->tile_cove.polygon) : nullptr;
  if (polygon) polygon(count, reinterpret_cast<KtSurfaceVertex **>(vertices), 1);
  return 0;
}
KtInt32 mark_vertex(void *vertex) {
  FaContext *c = context();
  auto mark = c ? reinterpret_cast<KtSilhouetteMarkFunc>(c->tile_cove.mark) : nullptr;
  return mark ? mark(static_cast<KtSurfaceVertex *>(vertex)) : 0;
}
KtStatus leaf_cell(KtInt32 count, void **corners, void *context) {
  tesselate_quad_cell(count, reinterpret_cast<KtSegment **>(corners), context);
  return 0;
}

}  // namespace

KtNat32 KsTileAndCove(KsQuad *quad) {
  FaContext *c = context();
  const auto *cell = static_cast<const KtTrimCell *>(KsGetQuadData(quad));
  if (!c || !cell || KsGetQuadSubdivisionMethod(quad) == 0) return 0;
  const KtNat32 shape = static_cast<KtNat32>(c->tile_cove.tessellation);
  KtSegmentMarkFunc mark = c->tile_cove.mark ? mark_vertex : nullptr;
  if (cell->kind == kCellCrossed) {
    KsCoveSegmentsInCell(quad, shape, reinterpret_cast<KtFunc>(c->tile_cove.vertex), cove_polygon, mark);
  } else if (cell->kind == kCellInside) {
    if (mark)
      KsTesselateSegVertexSilhoQuad(quad, triangulate_vertices, mark);
    else
      KsTesselateRestrictedLeafQuad(quad, shape, leaf_cell);
  }
  return 0;
}

KtStatus KsTileAndCoveSurface(KsQuad *root, KtInt32 tessellation, KtCutVertexFunc vertex, void *output,
                              KtTilePolygonFunc polygon, KtSilhouetteMarkFunc mark) {
  FaContext *c = context();
  if (!c || !root) return 0x20000012u;
  c->tile_cove.tessellation = tessellation;
  c->tile_cove.vertex = reinterpret_cast<void *>(vertex);
  c->tile_cove.output = output;
  c->tile_cove.polygon = reinterpret_cast<void *>(polygon);
  c->tile_cove.mark = reinterpret_cast<void *>(mark);
  c->tile.tile_cell = KsTileAndCove;
  const KtStatus s = KsFacetGetQuality() != 0 ? KsTileAndCoveBetter(root) : (KsApplyToQuad(root, KsTileAndCove, 1), 0u);
  // The covering's new points go back into the loops whose working copies were cleaned.
  auto *data = static_cast<KtTrimRootData *>(KsGetRootQuadData(root));
  if (data && data->fold_status) {
    KtSegmentLoop *w = data->working;
    for (KtSegmentLoop *l = data->trimming; l && w; l = l->next) {
      const KtNat32 f = l->flags;
      const bool outside = f & kLoopOutside;
      if ((degenerate(f) && !outside) || (keeps_kind(f) && (f & kLoopFolded))) update_loop(l, w);
      if ((degenerate(f) && !outside) || keeps_kind(f) || ((f & kLoopPointLoop) && !outside)) w = w->next;
    }
  }
  return s;
}

KtInt32 KsSegmentBetweenSegments(const KtSegment *p, const KtSegment *q, const KtSegment *r) {
  const KtDouble x = ks_fa_get_precision_tols()[0];
  const KtDouble du = r->u - q->u, dv = r->v - q->v;
  const bool same_u = ks_fa_near(q->u, r->u), same_v = ks_fa_near(q->v, r->v);
  if (same_u && same_v) return 0;
  // Collinear within the relative precision.
  const KtDouble cross = (p->u - q->u) * dv - (p->v - q->v) * du;
  if (std::fabs(cross) >= x * (1 + std::fabs(du) + std::fabs(dv))) return 0;
  KtDouble t;
  if (!same_u) {
    t = (p->u - q->u) / du;
    if (!same_v && !ks_fa_near(t, (p->v - q->v) / dv)) return 0;
  } else {
    t = (p->v - q->v) / dv;
  }
  return t > -x && t < 1 && !ks_fa_near(t, 1);
}

namespace {

std::vector<KtSegment *> ring_of(const KtSegmentLoop *l) {
  std::vector<KtSegment *> out;
  for (const KtSegment *s = l->first; s; s = ks_fa_loop_next(l, s)) out.push_back(const_cast<KtSegment *>(s));
  return out;
}

void relink(KtSegmentLoop *l, const std::vector<KtSegment *> &ring) {
  if (ring.empty()) {
    l->first = l->last = nullptr;
    return;
  }
  for (size_t i = 0; i + 1 < ring.size(); ++i) ring[i]->next = ring[i + 1];
  ring.back()->next = (l->flags & kLoopRing) ? ring.front() : nullptr;
  l->first = ring.front();
  l->last = ring.back();
}

}  // namespace

void update_loop(KtSegmentLoop *trimming, KtSegmentLoop *working) {
  if (!trimming || !working || trimming == working) return;
  const std::vector<KtSegment *> l = ring_of(trimming), w = ring_of(working);
  std::vector<KtSegment *> out, common;
  size_t i = 0, j = 0, after_prev = 0;
  KtSegment *prev = nullptr, *skipped = nullptr;
  while (i < l.size()) {
    if (j < w.size() && l[i]->data == w[j]->data) {
      out.push_back(l[i++]);
      common.push_back(w[j++]);
      prev = out.back();
      after_prev = out.size();
      skipped = nullptr;
      continue;
    }
    size_t m = j;
    while (m < w.size() && w[m]->data != l[i]->data) ++m;
    if (m == w.size()) {
      // A point the cleaned copy lost: kept in the trimming loop.
      skipped = l[i];
      out.push_back(l[i++]);
      continue;
    }
    // The run before the match: at the very start, after the previous segment, or
    // after the skipped one when it lies on the chord to the current segment.
    const size_t at = (skipped && prev && KsSegmentBetweenSegments(prev, skipped, l[i])) ? out.size() : after_prev;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), w.begin() + static_cast<std::ptrdiff_t>(j),
               w.begin() + static_cast<std::ptrdiff_t>(m));
    j = m;
  }
  // The rest of the working loop goes to the trimming loop's end, unless the loop ran
  // out while its last segments were being skipped: then it goes after the skipped
  // run only when the previous segment lies on the chord from the last one on.
  size_t at = out.size();
  if (skipped && prev && j < w.size()) {
    const KtSegment *after = (trimming->flags & kLoopRing) ? l.front() : nullptr;
    if (!after || !KsSegmentBetweenSegments(prev, l.back(), after)) at = after_prev;
  }
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), w.begin() + static_cast<std::ptrdiff_t>(j), w.end());
  relink(trimming, out);
  relink(working, common);
}

KtStatus KsDeallocateTiledSurface(KsQuad *root, KtSegmentReleaseFunc release) {
  if (!root) return 0x20000012u;
  free_root_data(static_cast<KtTrimRootData *>(KsGetRootQuadData(root)));
  KsSetRootQuadData(root, nullptr);
  const KtSegmentReleaseFunc saved = t_release;
  t_release = release;
  const KtStatus s = KsQuadDestroy(root, free_corner, free_cell);
  t_release = saved;
  return s;
}

KtStatus KsSetTileCoveRespectSegments(KtBoolean on) {
  FaContext *c = context();
  if (!c) return 0x20000012u;
  c->tile_cove.respect_segments = on;
  return 0;
}

KtStatus KsInitialiseTileAndCove(void) {
  FaContext *c = context();
  if (!c || c->tile_cove.initialised) return 0x20000012u;
  c->tile_cove.cells = ks_fa_free_list_create(kTrimCellList, sizeof(KtTrimCell));
  if (!c->tile_cove.cells) return 0x20000006u;
  c->tile_cove.respect_segments = 1;
  c->tile_cove.initialised = 1;
  return 0;
}

KtStatus KsPurgeTileAndCove(void) {
  FaContext *c = context();
  if (!c || !c->tile_cove.initialised) return 0x20000012u;
  return KiFreeListPurge(c->tile_cove.cells);
}

KtStatus KsTerminateTileAndCove(void) {
  FaContext *c = context();
  if (!c || !c->tile_cove.initialised) return 0x20000012u;
  const KtStatus s = ks_fa_free_list_destroy(c->tile_cove.cells);
  c->tile_cove.cells = nullptr;
  c->tile_cove.initialised = 0;
  return s;
}

KtStatus KsThreadInitialiseTileAndCove(FaContext *copy) {
  if (!copy) return 0x20000012u;
  copy->tile_cove.cells = KiFreeListCreate(kTrimCellList, sizeof(KtTrimCell));
  return copy->tile_cove.cells ? 0 : 0x20000006u;
}

KtStatus KsThreadTerminateTileAndCove(FaContext *copy) {
  if (!copy || !copy->tile_cove.cells) return 0;
  const KtStatus s = KiFreeListDestroy(copy->tile_cove.cells);
  copy->tile_cove.cells = nullptr;
  return s;
}
