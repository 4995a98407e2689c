// Distributing the face loops of a prim-face among the cells of its discontinuity
// grid: a loop in one cell moves there whole, a loop across a cut line is cut into
// open chains of face edges on either side, and cells left without a loop are
// marked when they lie wholly in the trimmed-away region.

#include <cmath>
#include <vector>

#include "sf_expand.h"

namespace {

using namespace sf;

constexpr KtNat32 kTrimmedCell = KI_SURF_OBJECT_TRIMMED_CELL;
constexpr KtNat32 kEdgeSegments = 259, kLoopSegments = 514;

bool same(KtDouble a, KtDouble b) { return std::fabs(a - b) < ((std::fabs(a) + 1) + std::fabs(b)) * 1e-10; }

KtDiscSurface *cell_surface(KtSfFace *f) { return reinterpret_cast<KtDiscSurface *>(f->surface); }
// The face's disc-surface, or null when its surface is of another kind.
KtDiscSurface *disc_of(KtSfFace *f) {
  const SfExpandVars *x = ks_sf_expand();
  return f && f->surface && x && f->surface->table == x->disc_table ? cell_surface(f) : nullptr;
}

// A face edge in a cell evaluates its curve through the cell's disc-surface.
void bind(KtSfFaceEdge *e, KtSfFace *f) {
  if (!e || !ks_sf_is_disc_curve(e->curve)) return;
  if (KtDiscSurface *d = disc_of(f)) reinterpret_cast<KtDiscSurfCurve *>(e->curve)->surface = d;
}
// Gives e a discont-surf-curve of its own over the surface curve it stands for, bound
// to f's surface; false when none can be had (e keeps the curve it shares).
bool own_disc_curve(KtSfFaceEdge *e, KtSfFace *f) {
  KtDiscSurface *d = disc_of(f);
  if (!e || !d) return true;
  KtCurve *over = ks_sf_curve(ks_sf_surf_curve(e->curve));
  KtDiscSurfCurve *c = over ? KsDiscSurfCurveCreate(d, over) : nullptr;
  if (!c) return !over;
  e->curve = &c->base;
  return true;
}
void flag(KtSfFace *f) {
  if (f && f->surface) f->surface->flags |= kTrimmedCell;
}
bool flagged(KtSfFace *f) { return f && f->surface && (f->surface->flags & kTrimmedCell); }

// 2 when the cell's centre is trimmed away by the prim-face's loops, else 1.
KtNat32 disc_surf_is_in(KtPrim *p, KtPrimFace *face, KtSfFace *cell) {
  const KtDiscSurface *d = cell_surface(cell);
  if (!d) return 1;
  return KsPointInFaceLoops(p, face->f.first, 0.5 * (d->u0 + d->u1), 0.5 * (d->v0 + d->v1)) == 0 ? 2 : 1;
}

// The loops made for one face while one loop is cut.
struct Output {
  KtSfFaceLoop *open = nullptr;
  std::vector<KtSfFaceLoop *> made;
};

struct Splitter {
  KtPrim *prim;
  KtSfFaceLoop *cut_loop;
  KtSfFace *faces[2];  // below the line, above it
  Output out[2];  // 0: the face below the line, 1: above
  // Set when a chain could not be had: the cut loop keeps its face edges from the
  // one that found no chain on, and the walk stops there.
  bool short_of_loops = false;
  // Set when a face edge went whole to one side, short of memory for its pieces or for
  // its crossings with the line.
  bool uncut = false;

  void give(KtSfFaceEdge *e, int x) {
    if (!e || short_of_loops) return;
    Output &o = out[x];
    if (!o.open) {
      KtSfFaceLoop *l = ks_sf_converted_loop_create(cut_loop->face);
      if (!l) {
        short_of_loops = true;
        cut_loop->first = e;
        return;
      }
      l->first = e;
      o.open = l;
      o.made.push_back(l);
    }
    o.open->last = e;
    bind(e, faces[x]);
    if (ks_sf_is_prim_edge(e))
      e->third = &o.open->h;
    else
      e->loop = &o.open->h;
  }
  void close(int x) { out[x].open = nullptr; }

  // Gives the part of `cur` before t to face x; `cur` becomes the part after.
  void cut(KtSfFaceEdge *&cur, KtDouble t, int x) {
    if (!cur) return;
    if (same(t, cur->start)) return;
    if (same(t, ks_sf_finish(cur))) {
      give(cur, x);
      cur = nullptr;
      return;
    }
    KtSfFaceEdge *first = nullptr;
    KtSfFaceEdge *after = KsFaceEdgeSplit(cur, t, &first);
    if (!after) {  // no memory: the whole face edge goes to x
      uncut = true;
      give(cur, x);
      cur = nullptr;
      return;
    }
    // The part before t lies in x's cell, the part after in the other's.
    if (first) {
      if (!own_disc_curve(first, faces[x])) uncut = true;
    } else {
      bind(cur, faces[x]);
    }
    if (faces[0]->surface != faces[1]->surface && !own_disc_curve(after, faces[1 - x])) uncut = true;
    give(first ? first : cur, x);
    cur = after;
  }

  // The span of `cur` that ends at X, of kind k.
  void span(KtSfFaceEdge *&cur, KtNat32 k, const KtIsoIntersection &x, KtDouble from, KtNat32 index) {
    switch (k) {
      case KI_ISO_BELOW:
        cut(cur, x.t, 0);
        if (x.after == KI_ISO_ABOVE) close(0);
        return;
      case KI_ISO_ABOVE:
        cut(cur, x.t, 1);
        if (x.after == KI_ISO_BELOW) close(1);
        return;
      case KI_ISO_ON:
        if (KsFaceEdgeClassifyOnSegment(cur, from, x.t, index) == KI_ISO_BELOW) {
          cut(cur, x.t, 0);
          close(1);
          if (x.after == KI_ISO_ABOVE) close(0);
        } else {
          cut(cur, x.t, 1);
          close(0);
          if (x.after == KI_ISO_BELOW) close(1);
        }
        return;
      default: return;
    }
  }

  // The rest of `cur` after the last intersection, of kind r.
  void rest(KtSfFaceEdge *cur, KtNat32 r, KtDouble from, KtNat32 index) {
    if (!cur) return;
    if (r == KI_ISO_ON) r = KsFaceEdgeClassifyOnSegment(cur, from, ks_sf_finish(cur), index);
    const int x = r == KI_ISO_BELOW ? 0 : 1;
    give(cur, x);
    close(1 - x);
  }

  void walk(KtSfFaceLoop *l, KtDouble w, KtNat32 index) {
    bool carried = false;
    KtNat32 carried_after = 0;
    for (KtSfFaceEdge *e = l->first; e && !short_of_loops;) {
      const bool last = e == l->last;
      KtSfFaceEdge *next = last ? nullptr : ks_get_next_face_edge(e);
      KtNat32 n = 0;
      KtIsoIntersection *xs = nullptr;
      const KtStatus r = KsFaceEdgeIsoParamIntersections(prim, e, e->start, ks_sf_finish(e), w, index, &n, &xs);
      if (r != KI_ISO_ON || !xs) {
        if (r == kNoMemory || r == kBad) uncut = true;
        give(e, r == KI_ISO_ABOVE ? 1 : 0);
      } else {
        std::vector<KtIsoIntersection> x;
        for (KtIsoIntersection *i = xs; i; i = i->next) x.push_back(*i);
        KsFaceEdgeIntDataDestroy(xs);
        KtSfFaceEdge *cur = e;
        bool have_previous = carried;
        KtNat32 previous_after = carried_after;
        KtDouble from = e->start;
        bool ended = false;
        for (size_t i = 0; i < x.size() && !short_of_loops; ++i) {
          const KtIsoIntersection &xi = x[i];
          if (xi.before == KI_ISO_END && xi.after == KI_ISO_END) {  // a face edge of one point
            // Cut there for the face below, which gets nothing of no length; the
            // point itself is the rest, for the face above.
            cut(cur, xi.t, 0);
            give(cur, 1);
            cur = nullptr;
            close(0);
            close(1);
            ended = true;
            break;
          }
          if (i == 0 && xi.before == KI_ISO_END) {  // at the start: no cut
            have_previous = true;
            previous_after = xi.after;
            from = xi.t;
            continue;
          }
          if (i + 1 == x.size() && xi.after == KI_ISO_END) {  // at the end: the rest is the span
            rest(cur, have_previous ? previous_after : xi.before, from, index);
            cur = nullptr;
            ended = true;
            break;
          }
          span(cur, have_previous ? previous_after : xi.before, xi, from, index);
          have_previous = true;
          previous_after = xi.after;
          from = xi.t;
        }
        if (!ended) rest(cur, previous_after, from, index);
        carried = true;
        carried_after = x.back().after;
      }
      e = next;
    }
  }
};

// The loops of a face as a vector, and back.
std::vector<KtSfFaceLoop *> loops_of(KtSfFace *f) {
  std::vector<KtSfFaceLoop *> out;
  for (KtSfFaceLoop *l = f->first; l; l = l->next) out.push_back(l);
  return out;
}
void set_loops(KtSfFace *f, const std::vector<KtSfFaceLoop *> &ls) {
  f->first = ls.empty() ? nullptr : ls[0];
  for (size_t i = 0; i < ls.size(); ++i) ls[i]->next = i + 1 < ls.size() ? ls[i + 1] : nullptr;
}

KtStatus uv_at(KtSfFaceEdge *e, KtDouble t, KtDouble *uv) { return e ? ks_sf_curve_uv(e->curve, t, uv) : kBad; }

// A walk that started inside a region closes over its start: the first chain is
// the end of the last.
void join_ends(std::vector<KtSfFaceLoop *> &made) {
  if (made.size() < 2) return;
  KtSfFaceLoop *first = made.front(), *last = made.back();
  KtDouble a[2], b[2];
  if (uv_at(first->first, first->first->start, a) || uv_at(last->last, ks_sf_finish(last->last), b)) return;
  if (!same(a[0], b[0]) || !same(a[1], b[1])) return;
  for (KtSfFaceEdge *e = first->first; e;) {
    if (ks_sf_is_prim_edge(e))
      e->third = &last->h;
    else
      e->loop = &last->h;
    if (e == first->last) break;
    e = ks_get_next_face_edge(e);
  }
  last->last = first->last;
  made.erase(made.begin());
  KsEntityDelete(&first->h);
}

}  // namespace

KtStatus KsFaceLoopSplit(KtPrim *p, KtSfFace *a, KtSfFace *b, KtDouble w, KtNat32 index) {
  if (!a || !b) return kBad;
  const std::vector<KtSfFaceLoop *> list = loops_of(a);
  std::vector<KtSfFaceLoop *> ring[2];
  KtStatus status = 0;
  set_loops(a, {});
  for (KtSfFaceLoop *l : list) {
    l->next = nullptr;
    const KtNat32 side = KsFaceLoopIsoParamClassify(p, l, w, index);
    if (side == KI_ISO_BELOW || side == KI_ISO_ABOVE) {
      if (side == KI_ISO_ABOVE)
        for (KtSfFaceEdge *e = l->first; e; e = ks_get_next_face_edge(e)) {
          bind(e, b);
          if (e == l->last) break;
        }
      ring[side == KI_ISO_BELOW ? 0 : 1].push_back(l);
      continue;
    }
    const bool closed = KsFaceLoopIsClosed(l);
    Splitter s{p, l, {a, b}, {}};
    s.walk(l, w, index);
    for (int x = 0; x < 2; ++x) {
      if (closed && !s.short_of_loops) join_ends(s.out[x].made);
      ring[x].insert(ring[x].end(), s.out[x].made.begin(), s.out[x].made.end());
    }
    // Short of memory the rest of the loop stays in the face it was in, uncut.
    if (s.short_of_loops) {
      ring[0].push_back(l);
      status = kNoMemory;
    } else {
      KsEntityDelete(&l->h);
    }
    if (s.uncut) status = kNoMemory;
  }
  set_loops(a, ring[0]);
  std::vector<KtSfFaceLoop *> above = loops_of(b);
  above.insert(above.end(), ring[1].begin(), ring[1].end());
  set_loops(b, above);
  return status;
}

KtStatus KsPrimFaceSplitFaceLoops(KtPrim *p, KtPrimFace *face, KtNat32 nu, const KtDouble *u, KtNat32 nv,
                                  const KtDouble *v) {
  if (!p || !face || !face->grid) return 0;
  KtSurfContents *c0 = KiPrimitiveGetSurfContents(p);
  const KtNat32 edge_code = kEdgeSegments, loop_code = kLoopSegments;
  KtSurfContents *c1 = c0 ? KiSurfContentsUnion(c0, 1, &edge_code) : KiSurfContentsMatch(1, &edge_code);
  KtSurfContents *c2 = c1 ? KiSurfContentsUnion(c1, 1, &loop_code) : nullptr;
  if (c1) KiPrimitiveSetSurfContents(p, c1);
  if (c2) KiPrimitiveSetSurfContents(p, c2);
  ks_sf_segments_ensure(p);
  const KtNat32 row = nu + 1;
  KtSfFace **g = face->grid;
  set_loops(g[0], {});
  // A loop that could not be converted is missing from the cells: a want of memory.
  KtNat32 wanted = 0;
  for (const KtSfFaceLoop *l = face->f.first; l; l = l->next) ++wanted;
  for (KtSfFaceLoop *l = KsPrimFaceCreateFaceLoops(face); l; --wanted) {
    KtSfFaceLoop *next = l->next;
    std::vector<KtSfFaceLoop *> ls = loops_of(g[0]);
    l->next = nullptr;
    ls.push_back(l);
    set_loops(g[0], ls);
    l = next;
  }
  KtStatus status = wanted ? kNoMemory : 0;
  // One sweep along a row (step 1) or a column (step row) of n + 1 cells.
  auto sweep = [&](KtNat32 start, KtNat32 step, KtNat32 n, const KtDouble *at, KtNat32 index) {
    KtNat32 s = 0;
    for (KtNat32 i = 0; i < n; ++i) {
      KtSfFace *here = g[start + i * step], *there = g[start + (i + 1) * step];
      if (here->first) {
        status |= KsFaceLoopSplit(p, here, there, at[i], index);
        if (here->first) {
          s = 0;
        } else {
          if (s == 0) s = disc_surf_is_in(p, face, here);
          if (s == 2) flag(here);
        }
      } else if (s == 0) {
        s = disc_surf_is_in(p, face, here);
        if (s == 2) {
          flag(here);
          flag(there);
        }
      } else if (s == 2) {
        flag(there);
      }
    }
    KtSfFace *end = g[start + n * step];
    if (!end->first && s == 0 && disc_surf_is_in(p, face, end) == 2) flag(end);
  };
  sweep(0, 1, nu, u, 0);
  for (KtNat32 i = 0; i <= nu; ++i) {
    KtSfFace *bottom = g[i];
    if (bottom->first && nv) {
      sweep(i, row, nv, v, 1);
    } else if (!bottom->first && flagged(bottom)) {
      for (KtNat32 j = 1; j <= nv; ++j) flag(g[j * row + i]);
    }
  }
  // Removing the segment properties again releases the polylines.
  if (c1) KiPrimitiveSetSurfContents(p, c1);
  KiPrimitiveSetSurfContents(p, c0);
  return status;
}
