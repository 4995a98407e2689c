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

// An active polygon's depth stepped column by column while a stretch is resolved.
struct Stepped {
  Poly *poly;
  std::int64_t depth, step;
};

struct Row {
  std::vector<Edge *> opens;  // the valid opening edges, by first column
  std::vector<Poly *> touched;
  std::vector<Stepped> stepped;
};
// The work lists of the row under way, kept from row to row of a pass.
Row g_row;

char *row_at(const Vars &v, KtInt32 column) {
  return static_cast<char *>(v.row_buffer) + static_cast<size_t>(column - v.x0) * v.pixel_bytes;
}

KtFloat max3(const KtColour &c) { return std::max(c.r, std::max(c.g, c.b)); }

// Whether the vertices a span is interpolated into are there: each edge's is made
// with the edge, the polygon's with the polygon, and either may have failed for want
// of memory.
bool has_vertices(const Span &s, bool shading) {
  return s.open->scratch && s.close->scratch && (!shading || s.poly->scratch);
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
  KiShadingInitialisePolygon(prim, s.poly->base.poly);
  g->ys = ys;
  double t = 0, step = 0;
  span_setup(s, &t, &step);
  g->xi = image_x(v, s.first);
  g->xp = s.first;
  g->xs = static_cast<KtFloat>(s.first) + 0.5f;
  KtVert *point = s.poly->scratch;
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
  Row &row = g_row;
  v.shadow = v.process == KI_PROCESS_AR_SHADOW_MAP;
  KtStatus s = alloc_row_buffer(v, v.shadow ? 4 : format_bytes());
  if (s) return s;
  if (!v.shadow && !v.pixel) return KI_STATUS_NO_MEMORY;
  try {
    row.opens.clear();
    row.opens.reserve(32);
    row.touched.clear();
  } catch (...) {
    free_row_buffer(v);
    return KI_STATUS_NO_MEMORY;
  }
  if ((s = init_buckets(v)) != 0) free_row_buffer(v);
  return s;
}

KtStatus preview_terminate() {
  Vars &v = vars();
  term_buckets(v, v.z_polys, v.z_edges);
  free_row_buffer(v);
  g_row = Row{};
  return 0;
}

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

// Span pairing: each edge flips its polygon's outside flag; an edge that finds it set
// opens a span at the first centre right of it, the next closes it at the last centre
// not right of it.
void pair_spans(Vars &v, Row &r) {
  r.opens.clear();
  r.touched.clear();
  for (auto *k = static_cast<KtScanLineEdge *>(v.active.head); k; k = k->next) {
    Edge *e = edge_of(k);
    Poly *p = poly_of(k->polygon);
    if (!p->listed) {
      p->listed = true;
      r.touched.push_back(p);
    }
    const KtInt32 column = k->x / 256, f = k->x % 256;
    e->opens = p->outside;
    e->valid = 0;
    p->outside = !p->outside;
    if (e->opens) {
      e->column = f >= 128 ? column + 1 : column;
      e->valid = 1;
      e->span_last = e->column - 1;
      e->partner = nullptr;
      p->open_edge = k;
      r.opens.push_back(e);
    } else {
      e->column = std::min(f >= 128 ? column : column - 1, v.x1);
      if (Edge *o = p->open_edge ? edge_of(p->open_edge) : nullptr) {
        if (e->column < o->column) {
          o->valid = 0;
        } else {
          o->span_last = e->column;
          o->partner = e;
        }
      }
      p->open_edge = nullptr;
    }
  }
  // Every row holds an even number of a polygon's edges; a polygon a sub-image cuts
  // starts the next row outside all the same.
  for (Poly *p : r.touched) {
    p->listed = false;
    p->outside = 1;
    p->open_edge = nullptr;
  }
  std::erase_if(r.opens, [](const Edge *e) { return !e->valid || !e->partner; });
}

// The visibility walk of a row over its spans: the polygons whose spans cover the
// current column sit in a list by their spans' last columns, each with its depth at
// one column, moved along by its gradient; runs of one front polygon go to the span
// function, the rest to the background.
class Walk {
 public:
  Walk(Vars &v, Row &r, KtInt32 y) : v_(v), opens_(r.opens), stepped_(r.stepped), y_(y) {}
  KtStatus run();

 private:
  Vars &v_;
  std::vector<Edge *> &opens_;
  std::vector<Stepped> &stepped_;
  KtInt32 y_;
  size_t next_ = 0;       // the next opening edge
  Poly *head_ = nullptr;  // the active polygons, by span end
  KtInt32 c_ = 0;         // the next column to write
  Poly *front_ = nullptr;
  KtInt32 h_ = 0, w_ = 0;  // where the front's run and the current stretch began
  KtStatus status_ = 0;

  bool starts_at(KtInt32 s) const { return next_ < opens_.size() && opens_[next_]->column == s; }
  static void move_to(Poly *p, KtInt32 k) {
    p->depth += static_cast<std::int64_t>(k - p->depth_column) * p->base.depth_step_x;
    p->depth_column = k;
  }
  // A polygon's depth at the first column of the span this edge opens.
  static void start_depth(Edge *open, KtInt32 s) {
    Poly *p = poly_of(open->base.polygon);
    p->open_edge = &open->base;
    const std::int64_t gx = p->base.depth_step_x;
    p->depth = open->base.z + static_cast<std::int64_t>(std::trunc((256.0 * s + 128.0 - open->base.x) * gx / 256.0));
    p->depth_column = s;
  }
  // The active polygons' depths moved to column k, and the one of smallest depth; of
  // equal ones the first in list order, or the last.
  Poly *nearest_at(KtInt32 k, bool last_on_ties) const {
    Poly *n = nullptr;
    for (Poly *p = head_; p; p = p->active_next) {
      move_to(p, k);
      if (!n || p->depth < n->depth || (last_on_ties && p->depth == n->depth)) n = p;
    }
    return n;
  }
  void insert(Edge *open);
  void insert_starting(KtInt32 s) {
    for (; starts_at(s); ++next_) insert(opens_[next_]);
  }
  // Active polygons whose spans end at column k leave (from the head); whether `p`
  // was among them.
  bool leave_ending(KtInt32 k, const Poly *p);
  void output(Poly *p, KtInt32 first, KtInt32 last);
  void background(KtInt32 first, KtInt32 last);
  void penetrating_segments(KtInt32 a, KtInt32 b);
  // The front's run up to the stretch, then the stretch resolved pixel by pixel.
  void finish_stretch(KtInt32 last) {
    if (h_ < w_) output(front_, h_, w_ - 1);
    penetrating_segments(w_, last);
  }
  bool end_event(KtInt32 e);
  bool start_event(KtInt32 s);
};

void Walk::insert(Edge *open) {
  Poly *p = poly_of(open->base.polygon);
  p->span_end = open->span_last;
  p->active_prev = p->active_next = nullptr;
  if (!head_ || head_->span_end >= p->span_end) {
    p->active_next = head_;
    if (head_) head_->active_prev = p;
    head_ = p;
    return;
  }
  Poly *at = head_;
  while (at->active_next && at->active_next->span_end <= p->span_end) at = at->active_next;
  p->active_prev = at;
  p->active_next = at->active_next;
  if (at->active_next) at->active_next->active_prev = p;
  at->active_next = p;
}

bool Walk::leave_ending(KtInt32 k, const Poly *p) {
  bool among = false;
  while (head_ && head_->span_end == k) {
    Poly *gone = head_;
    among |= gone == p;
    head_ = gone->active_next;
    if (head_) head_->active_prev = nullptr;
    gone->active_next = nullptr;
  }
  return among;
}

void Walk::output(Poly *p, KtInt32 first, KtInt32 last) {
  if (first > last || status_) return;
  Edge *open = edge_of(p->open_edge);
  Span span{p, &open->base, &open->partner->base, first, last};
  if (!has_vertices(span, !v_.shadow)) {
    status_ = KI_STATUS_NO_MEMORY;
    return;
  }
  char *out = row_at(v_, first);
  if (v_.shadow)
    shadow_span(span, out);
  else
    shade_span(span, out);
}

void Walk::background(KtInt32 first, KtInt32 last) {
  if (first > last) return;
  char *out = row_at(v_, first);
  if (v_.shadow)
    shadow_background(first, last, out);
  else
    background_span(first, last, out);
}

// Column by column over the active polygons, each seen where it is nearest (the last
// in list order of equal ones). Their depths step in an array of their own: a stretch
// over many coincident polygons walks them once a column.
void Walk::penetrating_segments(KtInt32 a, KtInt32 b) {
  stepped_.clear();
  for (Poly *p = head_; p; p = p->active_next) {
    move_to(p, a);
    stepped_.push_back(Stepped{p, p->depth, p->base.depth_step_x});
  }
  if (stepped_.empty()) return;
  auto nearest_stepped = [&] {
    const Stepped *n = &stepped_.front();
    for (const Stepped &q : stepped_)
      if (q.depth <= n->depth) n = &q;
    return n->poly;
  };
  Poly *r = nearest_stepped();
  KtInt32 start = a;
  for (KtInt32 k = a + 1; k <= b; ++k) {
    for (Stepped &q : stepped_) q.depth += q.step;
    Poly *p = nearest_stepped();
    if (p == r) continue;
    output(r, start, k - 1);
    start = k;
    r = p;
  }
  output(r, start, b);
  for (const Stepped &q : stepped_) {
    q.poly->depth = q.depth;
    q.poly->depth_column = b;
  }
}

// The next span end comes before any new span: the front goes on, or the stretch
// since w is resolved pixel by pixel. Whether the stretch ends.
bool Walk::end_event(KtInt32 e) {
  Poly *n = nearest_at(e, false);
  bool ends = true;
  if (n == front_) {
    if (e == front_->span_end) {
      output(front_, h_, e);
      c_ = e + 1;
    } else {
      w_ = e;
      ends = false;
    }
  } else {
    finish_stretch(e);
    c_ = e + 1;
  }
  leave_ending(e, nullptr);
  return ends;
}

// Spans start at s: a new polygon in front of every active one, the end of the
// nearest one's span, or a change of front finishes the columns before. Whether the
// stretch ends.
bool Walk::start_event(KtInt32 s) {
  Edge *nearest_new = nullptr;
  for (size_t i = next_; i < opens_.size() && opens_[i]->column == s; ++i) {
    start_depth(opens_[i], s);
    if (!nearest_new || poly_of(opens_[i]->base.polygon)->depth <= poly_of(nearest_new->base.polygon)->depth)
      nearest_new = opens_[i];
  }
  Poly *j = poly_of(nearest_new->base.polygon);
  Poly *n = nearest_at(s, false);
  bool ends = false;
  if (j->depth < n->depth) {
    if (n == front_)
      output(front_, h_, s - 1);
    else
      finish_stretch(s - 1);
    if (nearest_new->span_last == s) {
      output(j, s, s);
      c_ = s + 1;
      ends = true;
    } else {
      front_ = j;
      c_ = h_ = w_ = s;
    }
  } else if (s == n->span_end) {
    if (n == front_)
      output(front_, h_, s);
    else
      finish_stretch(s);
    c_ = s + 1;
    ends = true;
  } else if (n != front_) {
    finish_stretch(s - 1);
    front_ = n;
    c_ = h_ = w_ = s;
  } else {
    w_ = s;
  }
  insert_starting(s);
  leave_ending(s, nullptr);
  return ends;
}

KtStatus Walk::run() {
  c_ = v_.x0;
  while (status_ == 0) {
    if (!head_) {
      if (next_ == opens_.size()) {
        background(c_, v_.x1);
        break;
      }
      Edge *open = opens_[next_++];
      const KtInt32 s = open->column;
      start_depth(open, s);
      insert(open);
      front_ = poly_of(open->base.polygon);
      h_ = s;
      background(c_, s - 1);
      c_ = s;
    } else {
      front_ = nearest_at(c_, false);
      h_ = c_;
    }
    for (; starts_at(h_); ++next_) {
      start_depth(opens_[next_], h_);
      insert(opens_[next_]);
      if (poly_of(opens_[next_]->base.polygon)->depth < front_->depth) front_ = poly_of(opens_[next_]->base.polygon);
    }
    if (leave_ending(h_, front_)) {
      output(front_, h_, h_);
      c_ = h_ + 1;
      continue;
    }
    w_ = h_;
    for (;;) {
      const KtInt32 e = head_->span_end;
      const bool start = next_ < opens_.size() && opens_[next_]->column <= e;
      if (start ? start_event(opens_[next_]->column) : end_event(e)) break;
    }
  }
  return status_;
}

KtStatus preview_convert_row(KtInt32 y) {
  Vars &v = vars();
  Row *row = &g_row;
  if (KtShaderGlobals *g = globals()) {
    g->yp = y;
    g->xp = v.x0;
    g->xi = image_x(v, v.x0);
  }
  pair_spans(v, *row);
  const KtStatus s = Walk(v, *row, y).run();
  step_edges(v);
  return s;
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

void background_span(KtInt32 first, KtInt32 last, char *&out) {
  Vars &v = vars();
  KtShaderGlobals *g = globals();
  if (!g) return;
  void *prim = g->prim;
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
