// The z-buffer class: one sample a pixel at its centre, the nearest polygon whose
// span covers it shaded once; for shadow maps the distance from the eye instead of a
// colour, 1e20 where nothing is seen.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <limits>

#include "ar_internal.h"
#include "ki_support.hpp"
#include "ki_thread_own.hpp"
#include "kimemman.h"

namespace ar {

namespace {

// A span of one polygon in the current row: the columns whose centre c satisfies
// x_open < c <= x_close.
struct Span {
  Poly *poly;
  KtScanLineEdge *open, *close;
  KtInt32 first, last;
};

struct Row {
  std::vector<Span> spans;
  std::vector<std::int64_t> depth;
  std::vector<KtInt32> owner;
  std::vector<Poly *> touched;
};
// The row of the pass under way on this thread: one for the module's record, one for a
// record of the thread's own (a pass made ahead), so that a pass made ahead on the
// render thread in the middle of one of the module's leaves the other's row alone.
// Kept by the thread's key, not as thread-local objects, whose first use on a helper
// thread ends the process when the C library has no memory to register them.
struct Rows {
  Row module, own;
};
using ThreadRows = ki::ThreadOwn<Rows>;
Row *row_in(Rows *rows) { return !rows ? nullptr : own_vars() ? &rows->own : &rows->module; }
// The thread's row, made at its pass's beginning; null when memory is exhausted.
Row *row_now() { return row_in(ThreadRows::get()); }

constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max();


char *row_at(const Vars &v, KtInt32 column) {
  return static_cast<char *>(v.row_buffer) + static_cast<size_t>(column - v.x0) * v.pixel_bytes;
}

KtFloat max3(const KtColour &c) { return std::max(c.r, std::max(c.g, c.b)); }

// Whether the vertices a span is interpolated into are there: each edge's is made
// with the edge, the polygon's at its first shaded span, and either may have failed
// for want of memory.
bool has_vertices(const Span &s, bool shading) {
  return s.open->scratch && s.close->scratch && (!shading || poly_scratch(s.poly));
}

// Both edges of a span interpolated at the row centre; the span's screen parameter
// at its first column and its step.
void span_setup(const Span &s, double *t, double *step) {
  KtPrim *prim = s.poly->base.prim;
  for (KtScanLineEdge *e : {s.open, s.close}) {
    const double te = e->dy > 0 ? (e->y - e->start_y) * static_cast<double>(e->reciprocal) : 0.0;
    interpolate(prim, e->start_vertex, e->end_vertex, s.poly->screen_offset, te, e->scratch);
  }
  const double dx = static_cast<double>(s.close->x) - s.open->x;
  *step = dx != 0 ? 256.0 / dx : 0.0;
  *t = dx != 0 ? *step * (256.0 * s.first - s.open->x + 128.0) / 256.0 : 0.0;
}

void shade_span(const Span &s, char *&out) {
  Vars &v = vars();
  KtShaderGlobals *g = globals();
  if (!g) return;
  KtPrim *prim = s.poly->base.prim;
  const KtFloat ys = g->ys;
  v.initialised = nullptr;
  KiShadingInitialisePolygon(prim, s.poly->base.poly);
  g->ys = ys;
  double t = 0, step = 0;
  span_setup(s, &t, &step);
  g->xi = image_x(v, s.first);
  g->xp = s.first;
  g->xs = static_cast<KtFloat>(s.first) + 0.5f;
  KtVert *point = poly_scratch(s.poly);
  for (KtInt32 x = s.first; x <= s.last; ++x) {
    interpolate(prim, s.open->scratch, s.close->scratch, s.poly->screen_offset, t, point);
    g->alpha = 1.0f;
    KiEyeVertexShade(prim, point, 1, 1.0, 1.0);
    g->alpha = (1.0f - max3(g->To)) * g->alpha;
    out = static_cast<char *>(v.pixel(out, &g->Co));
    t += step;
    ++g->xp;
    g->xi = image_x(v, g->xp);
    g->xs += 1.0f;
  }
}

// Distances from the eye to the surface, one KtFloat a pixel, from the span's edge
// vertices (has_vertices).
void shadow_span(const Span &s, char *&out) {
  Vars &v = vars();
  KtPrim *prim = s.poly->base.prim;
  const KtInt32 world = v.world_at.find(KiPrimitiveGetContents(prim), KI_VERT_PROPERTY_WORLD);
  double t = 0, step = 0;
  span_setup(s, &t, &step);
  auto *f = reinterpret_cast<KtFloat *>(out);
  KtShaderGlobals *g = globals();
  const KtPoint e = g ? g->E : v.eye;
  KtVector unit = g ? g->unitI : v.direction;
  const auto *wl = world >= 0 ? reinterpret_cast<const KtFloat *>(reinterpret_cast<char *>(s.open->scratch) + world)
                              : nullptr;
  const auto *wr = world >= 0 ? reinterpret_cast<const KtFloat *>(reinterpret_cast<char *>(s.close->scratch) + world)
                              : nullptr;
  auto w_of = [&](const KtVert *vertex) {
    const KtInt32 at = s.poly->screen_offset;
    return at >= 0 ? reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(vertex) + at)[3] : 1.0;
  };
  const double w0 = w_of(s.open->scratch), w1 = w_of(s.close->scratch);
  for (KtInt32 x = s.first; x <= s.last; ++x, t += step) {
    if (!wl || !wr) {
      *f++ = KI_AR_SHADOW_EMPTY;
      continue;
    }
    const double den = w1 - (w1 - w0) * t;
    const double sp = den != 0 ? w0 * t / den : t;
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = sp * wr[k] + (1 - sp) * wl[k] - (&e.x)[k];
    if (v.perspective)
      *f++ = static_cast<KtFloat>(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    else
      *f++ = static_cast<KtFloat>(d[0] * unit.x + d[1] * unit.y + d[2] * unit.z - v.near_distance);
  }
  out = reinterpret_cast<char *>(f);
}

void shadow_background(KtInt32 first, KtInt32 last, char *&out) {
  auto *f = reinterpret_cast<KtFloat *>(out);
  for (KtInt32 x = first; x <= last; ++x) *f++ = KI_AR_SHADOW_EMPTY;
  out = reinterpret_cast<char *>(f);
}

KtStatus preview_initialise() {
  Vars &v = vars();
  read_view(v);
  return begin_zbuffer_pass(v);
}

KtStatus preview_terminate() {
  end_zbuffer_pass(vars());
  return 0;
}

}  // namespace

KtStatus begin_zbuffer_pass(Vars &v) {
  Row *made = row_now();
  if (!made) return KI_STATUS_NO_MEMORY;
  Row &row = *made;
  v.shadow = v.process == KI_PROCESS_AR_SHADOW_MAP;
  KtStatus s = alloc_row_buffer(v, v.shadow ? 4 : format_bytes());
  if (s) return s;
  if (!v.shadow && !v.pixel) return KI_STATUS_NO_MEMORY;
  try {
    row.depth.assign(static_cast<size_t>(v.width), kFar);
    row.owner.assign(static_cast<size_t>(v.width), -1);
    row.spans.clear();
    row.touched.clear();
  } catch (...) {
    free_row_buffer(v);
    return KI_STATUS_NO_MEMORY;
  }
  if ((s = init_buckets(v)) != 0) free_row_buffer(v);
  return s;
}

void end_zbuffer_pass(Vars &v) {
  term_buckets(v, v.z_polys, v.z_edges);
  free_row_buffer(v);
  if (Row *row = row_in(ThreadRows::peek())) *row = Row{};
}

namespace {

// Moves every active edge to the next row centre; edges past their end go, and their
// polygon with its last edge.
void step_edges(Vars &v) {
  for (auto *e = static_cast<KtScanLineEdge *>(v.active.head); e;) {
    auto *next = e->next;
    e->y += 256;
    if (e->end_y < e->y) {
      KiScanLineEdgeRemove(&v.active, e);
      release_edge(e, v.z_polys, v.z_edges);
    } else {
      const std::int64_t t = static_cast<std::int64_t>(e->x_remainder) + e->x_step_remainder;
      e->x = static_cast<KtInt32>(std::clamp<std::int64_t>(e->x + e->x_step + t / e->dy, INT32_MIN, INT32_MAX));
      e->x_remainder = static_cast<KtInt32>(t % e->dy);
      e->z = static_cast<KtInt32>(std::clamp<std::int64_t>(static_cast<std::int64_t>(e->z) + e->z_step, INT32_MIN,
                                                           INT32_MAX));
    }
    e = next;
  }
}

KtStatus preview_convert_row(KtInt32 y) {
  Vars &v = vars();
  Row *row = row_now();
  if (!row) return KI_STATUS_NO_MEMORY;
  Row &r = *row;
  r.spans.clear();
  r.touched.clear();
  // Span pairing: each edge flips its polygon's outside flag.
  for (auto *e = static_cast<KtScanLineEdge *>(v.active.head); e; e = e->next) {
    Poly *p = poly_of(e->polygon);
    if (!p->listed) {
      p->listed = true;
      r.touched.push_back(p);
    }
    const KtInt32 k = e->x / 256, f = e->x % 256;
    if (p->outside) {
      p->outside = 0;
      p->open_edge = e;
      p->first_column = f >= 128 ? k + 1 : k;
    } else {
      p->outside = 1;
      const KtInt32 last = std::min(f >= 128 ? k : k - 1, v.x1);
      const KtInt32 first = std::max(p->first_column, v.x0);
      if (p->open_edge && last >= first) r.spans.push_back(Span{p, p->open_edge, e, first, last});
      p->open_edge = nullptr;
    }
  }
  for (Poly *p : r.touched) {
    p->listed = false;
    p->outside = 1;
    p->open_edge = nullptr;
  }
  // Visibility: the nearest span at each centre, the earlier span on equal depth.
  std::fill(r.depth.begin(), r.depth.end(), kFar);
  std::fill(r.owner.begin(), r.owner.end(), -1);
  for (size_t i = 0; i < r.spans.size(); ++i) {
    const Span &s = r.spans[i];
    const std::int64_t gx = s.poly->base.depth_step_x;
    std::int64_t d = s.open->z +
                     static_cast<std::int64_t>(std::trunc((256.0 * s.first + 128.0 - s.open->x) * gx / 256.0));
    for (KtInt32 x = s.first; x <= s.last; ++x, d += gx) {
      const size_t at = static_cast<size_t>(x - v.x0);
      if (d < r.depth[at]) {
        r.depth[at] = d;
        r.owner[at] = static_cast<KtInt32>(i);
      }
    }
  }
  // Runs of one owner: background, colours or distances.
  KtShaderGlobals *g = globals();
  if (g) g->yp = y;
  char *out = static_cast<char *>(v.row_buffer);
  for (KtInt32 x = v.x0; x <= v.x1;) {
    const KtInt32 owner = r.owner[static_cast<size_t>(x - v.x0)];
    KtInt32 end = x;
    while (end < v.x1 && r.owner[static_cast<size_t>(end + 1 - v.x0)] == owner) ++end;
    out = row_at(v, x);
    if (owner < 0) {
      if (v.shadow)
        shadow_background(x, end, out);
      else
        background_span(x, end, out);
    } else {
      Span s = r.spans[static_cast<size_t>(owner)];
      s.first = x;
      s.last = end;
      if (!has_vertices(s, !v.shadow)) return KI_STATUS_NO_MEMORY;
      if (v.shadow)
        shadow_span(s, out);
      else
        shade_span(s, out);
    }
    x = end + 1;
  }
  step_edges(v);
  return 0;
}

// A row whose work arrays cannot grow stops the render.
KtStatus preview_convert(KtInt32 y) {
  try {
    return preview_convert_row(y);
  } catch (const std::bad_alloc &) {
    return KI_STATUS_NO_MEMORY;
  }
}

void zbuffer_term_poly(KtScanLinePolygon *p) { term_poly(p); }

}  // namespace

KtStatus zbuffer_skip_row(KtInt32) {
  step_edges(vars());
  return 0;
}

void background_span(KtInt32 first, KtInt32 last, char *&out) {
  Vars &v = vars();
  KtShaderGlobals *g = globals();
  if (!g) return;
  void *prim = g->prim;
  v.initialised = nullptr;
  g->xp = first;
  g->xi = image_x(v, first);
  g->xs = static_cast<KtFloat>(first) + 0.5f;
  g->prim = nullptr;
  g->poly = nullptr;
  g->modI = 1.0e20f;
  g->alpha = 0.0f;
  for (KtInt32 x = first; x <= last; ++x) {
    KiEmptyPixelShade(KI_EMPTY_PIXEL_RESET | KI_EMPTY_PIXEL_EYE_RAY | KI_EMPTY_PIXEL_TONED);
    out = static_cast<char *>(v.pixel(out, &g->Co));
    ++g->xp;
    g->xi = image_x(v, g->xp);
    g->xs += 1.0f;
  }
  g->prim = prim;
}

KtStatus init_zbuffer(Vars &v) {
  const ClassCallBack callbacks[] = {
      {KI_SL_CB_INITIALISE, ki::as_func(preview_initialise)}, {KI_SL_CB_TERMINATE, ki::as_func(preview_terminate)},
      {KI_SL_CB_POLY_INIT, ki::as_func(init_poly)},             {KI_SL_CB_POLY_TERM, ki::as_func(zbuffer_term_poly)},
      {KI_SL_CB_CONVERT_ROW, ki::as_func(preview_convert)},
  };
  return make_class(v.zbuffer, v.z_polys, v.z_edges, callbacks, 2, true, &v.row_buffer);
}

void term_zbuffer(Vars &v) { destroy_class(v.zbuffer, v.z_polys, v.z_edges); }

}  // namespace ar
