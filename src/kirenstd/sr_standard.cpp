// The standard renderer: three z-buffer scan-line classes (Flat, Gouraud, Phong)
// with a one-row depth buffer, their span shading, the pixel and background
// conversions that fill a row buffer, the background colour and the processes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ki_numeric.h"
#include "ki_progress.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"
#include "sr_internal.h"

namespace sr {

namespace {

// The z-buffer classes' polygon and edge records.
struct ZPoly {
  // base has to stay the first member: zp() turns the engine's KtScanLinePolygon pointer into a
  // ZPoly pointer by a plain cast, which holds only while both start at the same address. ZEdge
  // and ze() follow the same rule.
  KtScanLinePolygon base;
  KtScanLineEdge *left, *right;
  KtFloat colour[3];  // the flat colour; three bytes at its start for RGB 8-bit
  KtNat32 pad;
  KtScanLineList active;   // sorted by current x
  KtScanLineList pending;  // sorted by start row
};

struct ZEdge {
  KtScanLineEdge base;
  KtInt32 column;
  KtInt32 start_row;
  KtColour c0, c1;  // colours at the start and end vertex (Gouraud)
};

ZPoly *zp(KtScanLinePolygon *p) { return reinterpret_cast<ZPoly *>(p); }
ZEdge *ze(KtScanLineEdge *e) { return reinterpret_cast<ZEdge *>(e); }

// Scales to 0..255 and rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 0.25 gives 64.25, cut
// to 64. The two early returns keep the cast within a byte's range.
KtNat8 to_byte(KtDouble v) {
  if (!(v > 0.0)) return 0;  // also not-a-number
  if (v >= 1.0) return 255;
  return static_cast<KtNat8>(v * 255.0 + 0.5);
}

// The negated comparison sends not-a-number to 0 as well; written as v <= 0 it would let it
// through.
KtFloat clamp01(KtFloat v) {
  if (!(v > 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

// Address of an image column in the row being filled. The buffer begins at the view's left column,
// so with left 4 and 3 bytes a pixel, column 6 lies 6 bytes in. The class's row pointer is read
// anew on each call, with the state's own buffer as fallback.
char *row_at(KtInt32 column) {
  State &s = state();
  void *row = s.current && s.current->row_buffer ? *s.current->row_buffer : s.row_buffer;
  const KtNat32 bytes = format_bytes(s.format.load(std::memory_order_relaxed));
  return static_cast<char *>(row) + static_cast<size_t>(column - static_cast<KtInt32>(s.view.left)) * bytes;
}

/* ---- the per-thread alpha ------------------------------------------------------------------------ */

KtFloat thread_alpha() {
  // The context word holds a pointer to a pointer to the alpha. If either is null the shader
  // globals' alpha serves, and without globals the alpha is 1.
  auto *word = static_cast<KtFloat **>(KiContext(KI_MODULE_STANDARD_RENDERER));
  if (word && *word) return **word;
  KtShaderGlobals *g = globals();
  return g ? g->alpha : 1.0f;
}

/* ---- conversions ---------------------------------------------------------------------------------------- */

void *pixel_to_KtNat8(void *out, const KtColour *c) {
  // The converters return the place of the next pixel; that is how the span loops move along the
  // row without knowing the pixel size.
  auto *b = static_cast<KtNat8 *>(out);
  b[0] = to_byte(c->r);
  b[1] = to_byte(c->g);
  b[2] = to_byte(c->b);
  return b + 3;
}
void *pixel_to_KtFloat(void *out, const KtColour *c) {
  auto *f = static_cast<KtFloat *>(out);
  f[0] = c->r;
  f[1] = c->g;
  f[2] = c->b;
  return f + 3;
}
void *pixel_to_clamp_KtFloat(void *out, const KtColour *c) {
  auto *f = static_cast<KtFloat *>(out);
  f[0] = clamp01(c->r);
  f[1] = clamp01(c->g);
  f[2] = clamp01(c->b);
  return f + 3;
}
void *alpha_pixel_to_KtFloat(void *out, const KtColour *c) {
  auto *f = static_cast<KtFloat *>(pixel_to_KtFloat(out, c));
  *f = thread_alpha();
  return f + 1;
}
void *alpha_pixel_to_clamp_KtFloat(void *out, const KtColour *c) {
  auto *f = static_cast<KtFloat *>(pixel_to_clamp_KtFloat(out, c));
  *f = clamp01(thread_alpha());
  return f + 1;
}

void *background_to_KtNat8(void *out, KtInt32 count) {
  auto *b = static_cast<KtNat8 *>(out);
  const KtNat8 *bg = state().background_bytes;
  for (KtInt32 i = 0; i < count; ++i, b += 3) std::memcpy(b, bg, 3);
  return b;
}
void *background_to_KtFloat(void *out, KtInt32 count) {
  auto *f = static_cast<KtColour *>(out);
  KtShaderGlobals *g = globals();
  const KtColour cb = g ? g->Cb : KtColour{0, 0, 0};
  for (KtInt32 i = 0; i < count; ++i) *f++ = cb;
  return f;
}
void *alpha_background_to_KtFloat(void *out, KtInt32 count) {
  auto *f = static_cast<KtColour4 *>(out);
  KtShaderGlobals *g = globals();
  const KtColour cb = g ? g->Cb : KtColour{0, 0, 0};
  // Background pixels get alpha 0 while the flat RGBA span writes 1, so in a flat image the alpha
  // tells covered pixels from uncovered ones.
  for (KtInt32 i = 0; i < count; ++i) *f++ = KtColour4{cb.r, cb.g, cb.b, 0.0f};
  return f;
}

void flat_shade_background(KtInt32 x0, KtInt32 x1) {
  // Both ends are inclusive, hence the + 1. The converter gets a plain count and knows nothing of
  // columns.
  state().background.load(std::memory_order_relaxed)(row_at(x0), x1 - x0 + 1);
}

/* ---- spans ------------------------------------------------------------------------------------------------ */

void flat_shade_span_rgb(KtScanLinePolygon *p, KtScanLineEdge *, KtScanLineEdge *, KtInt32 x0, KtInt32 x1) {
  // By now flat_post_shade_rgb has replaced the float colour by three bytes at the start of the
  // same array, so it must be read as bytes here.
  const auto *rgb = reinterpret_cast<const KtNat8 *>(zp(p)->colour);
  char *o = row_at(x0);
  for (KtInt32 x = x0; x <= x1; ++x, o += 3) std::memcpy(o, rgb, 3);
}
void flat_shade_span_rgb_float(KtScanLinePolygon *p, KtScanLineEdge *, KtScanLineEdge *, KtInt32 x0, KtInt32 x1) {
  char *o = row_at(x0);
  for (KtInt32 x = x0; x <= x1; ++x, o += 12) std::memcpy(o, zp(p)->colour, 12);
}
void flat_shade_span_rgba_float(KtScanLinePolygon *p, KtScanLineEdge *, KtScanLineEdge *, KtInt32 x0, KtInt32 x1) {
  auto *o = reinterpret_cast<KtColour4 *>(row_at(x0));
  const KtFloat *c = zp(p)->colour;
  for (KtInt32 x = x0; x <= x1; ++x) *o++ = KtColour4{c[0], c[1], c[2], 1.0f};
}

// The parameter of an edge at its current row.
KtFloat edge_t(const KtScanLineEdge *e) { return static_cast<KtFloat>(e->y - e->start_y) * e->reciprocal; }

KtColour lerp(const KtColour &a, const KtColour &b, KtFloat t) {
  return KtColour{t * b.r + (1 - t) * a.r, t * b.g + (1 - t) * a.g, t * b.b + (1 - t) * a.b};
}

// The per-pixel step and the first pixel's fraction of a span.
void span_steps(const KtScanLineEdge *l, const KtScanLineEdge *r, KtInt32 x0, KtFloat *step, KtFloat *f) {
  // Edge x is in 1/256 pixel and f is taken at a pixel centre. With l->x = 0, r->x = 1024 and x0 =
  // 0 the step is 0.25 and f is 128 * 0.25 / 256 = 0.125. Edges that meet in one x would divide by
  // zero, so they yield the left edge's value throughout.
  if (l->x == r->x) {
    *step = 0.0f;
    *f = 0.0f;
    return;
  }
  *step = 256.0f / static_cast<KtFloat>(r->x - l->x);
  *f = static_cast<KtFloat>(x0 * 256 + 128 - l->x) * *step / 256.0f;
}

void gouraud_shade_span(KtScanLinePolygon *, KtScanLineEdge *l, KtScanLineEdge *r, KtInt32 x0, KtInt32 x1) {
  // Two stages: first the colour of either edge at the current row, then a walk between the two.
  // x0 need not be the first pixel between the edges, since hidden pixels may have been skipped,
  // so the start colour is worked out from x0 and only then stepped.
  const KtColour cl = lerp(ze(l)->c0, ze(l)->c1, edge_t(l));
  const KtColour cr = lerp(ze(r)->c0, ze(r)->c1, edge_t(r));
  KtFloat step = 0, f = 0;
  span_steps(l, r, x0, &step, &f);
  KtColour c{cl.r + f * (cr.r - cl.r), cl.g + f * (cr.g - cl.g), cl.b + f * (cr.b - cl.b)};
  const KtColour d{(cr.r - cl.r) * step, (cr.g - cl.g) * step, (cr.b - cl.b) * step};
  KtSrPixelFunc pixel = state().pixel.load(std::memory_order_relaxed);
  void *o = row_at(x0);
  for (KtInt32 x = x0; x <= x1; ++x) {
    o = pixel(o, &c);
    c.r += d.r;
    c.g += d.g;
    c.b += d.b;
  }
}

struct Interp {
  KtFloat v[9];  // position, normal, colour
};

// Interpolates the vertex data along an edge to its current row. Groups that are not asked for
// stay zero, so the caller can step the nine values alike whether or not the vertices carry
// normals or colours.
Interp edge_values(const KtScanLineEdge *e, bool normals, bool colours) {
  const Offsets &o = state().offsets;
  const KtFloat t = edge_t(e);
  Interp r{};
  auto mix = [&](KtInt32 offset, int at) {
    const KtFloat *a = vertex_floats(e->start_vertex, offset), *b = vertex_floats(e->end_vertex, offset);
    for (int k = 0; k < 3; ++k) r.v[at + k] = t * b[k] + (1 - t) * a[k];
  };
  mix(o.world, 0);
  if (normals) mix(o.normal, 3);
  if (colours) mix(o.colour, 6);
  return r;
}

// Normalises a vector in place; a zero vector is left for the caller (false).
bool normalise(KtFloat *n) {
  const KtDouble l2 = double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2];
  // Refuses a zero length, not-a-number and an overflowed length alike. The vector is untouched
  // then, and callers have to supply a replacement.
  if (!(l2 > 0.0) || !std::isfinite(l2)) return false;
  const KtDouble k = KiReciprocalSqrtFast(l2);
  for (int i = 0; i < 3; ++i) n[i] = static_cast<KtFloat>(n[i] * k);
  return true;
}

// Shades pixel by pixel: position, normal and colour are interpolated between the edges, offered
// to the reflectance shader through the shader globals, and the colour it leaves in Co is
// converted into the row.
void phong_shade_span(KtScanLinePolygon *p, KtScanLineEdge *l, KtScanLineEdge *r, KtInt32 x0, KtInt32 x1) {
  State &s = state();
  KtShaderGlobals *g = globals();
  if (!g) return;
  g->xi = static_cast<KtFloat>((x0 + 0.5) / s.view.res_x);  // the span's first pixel, kept over the span
  KtMaterial *m = KiPrimitiveGetMaterial(p->prim);
  KtColour average{0, 0, 0};
  if (m) KiMaterialGetAverageColour(m, &average);
  KtShader *reflectance = m ? KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE) : nullptr;
  KiShadingInitialisePolygon(p->prim, p->poly);
  const Offsets &o = s.offsets;
  const bool normals = o.normal >= 0, colours = o.colour >= 0;
  Interp a = edge_values(l, normals, colours), b = edge_values(r, normals, colours);
  // Taken after the polygon has been initialised for shading and kept as a copy: it replaces
  // vertex normals of zero length here and interpolated ones in the pixel loop.
  const KtVector ng = g->Ng;
  for (Interp *e : {&a, &b}) {
    if (normals) {
      // The ends are brought to unit length before interpolation, so a long normal at one vertex
      // does not outweigh the other. Only normals that come from the vertices are turned round for
      // a reversed polygon; the plane's normal is used as it stands.
      if (!normalise(e->v + 3)) {
        e->v[3] = ng.x;
        e->v[4] = ng.y;
        e->v[5] = ng.z;
      } else if (g->reverse) {
        for (int k = 3; k < 6; ++k) e->v[k] = -e->v[k];
      }
    }
  }
  KtFloat step = 0, f = 0;
  span_steps(l, r, x0, &step, &f);
  Interp cur, d;
  for (int k = 0; k < 9; ++k) {
    cur.v[k] = a.v[k] + f * (b.v[k] - a.v[k]);
    d.v[k] = (b.v[k] - a.v[k]) * step;
  }
  // The globals are about to point at locals of this function. The old pointers must be put back
  // before returning, or later shading would read a dead stack frame.
  KtPoint *saved_p = g->P, *saved_pw = g->Pw;
  KtVector *saved_n = g->N;
  KtColour *saved_ci = g->Ci;
  KtPoint position{};
  KtVector normal{};
  KtColour colour{0, 0, 0};
  KtVector geometric = ng;
  g->P = g->Pw = &position;
  g->N = normals ? &normal : &geometric;
  g->Ci = &colour;
  const PassView &v = s.view;
  KtSrPixelFunc pixel = s.pixel.load(std::memory_order_relaxed);
  void *out = row_at(x0);
  for (KtInt32 x = x0; x <= x1; ++x) {
    position = KtPoint{cur.v[0], cur.v[1], cur.v[2]};
    if (colours) colour = KtColour{cur.v[6], cur.v[7], cur.v[8]};
    // Co is both the shader's starting colour and its result, so it is reset for each pixel;
    // otherwise a pixel would start from its neighbour's shaded colour.
    g->Co = average;
    if (v.perspective) {
      g->I = KtVector{position.x - g->E.x, position.y - g->E.y, position.z - g->E.z};
      KtFloat u[3] = {g->I.x, g->I.y, g->I.z};
      // A position that coincides with the eye has no direction, and unitI then keeps its previous
      // value.
      if (normalise(u)) g->unitI = KtVector{u[0], u[1], u[2]};
    }
    if (normals) {
      KtFloat nn[3] = {cur.v[3], cur.v[4], cur.v[5]};
      if (normalise(nn))
        normal = KtVector{nn[0], nn[1], nn[2]};
      else
        normal = ng;  // a normal that interpolates to nothing falls back to the plane's
    }
    KiShaderExecute(reflectance);
    out = pixel(out, &g->Co);
    for (int k = 0; k < 9; ++k) cur.v[k] += d.v[k];
  }
  g->P = saved_p;
  g->Pw = saved_pw;
  g->N = saved_n;
  g->Ci = saved_ci;
}

/* ---- z-buffer class call-backs ----------------------------------------------------------------------------- */

void zbuffer_init_poly(KtScanLinePolygon *p) {
  // The lists must be empty before the first edge is inserted, and the release code walks both of
  // them whatever became of the polygon.
  zp(p)->active = KtScanLineList{nullptr, nullptr};
  zp(p)->pending = KtScanLineList{nullptr, nullptr};
  zp(p)->left = zp(p)->right = nullptr;
}

// Keeps pending sorted by start row. The new edge goes behind the last one that starts earlier:
// with rows 2, 5, 5 waiting, another 5 lands right after the 2. after stays null when no edge
// starts earlier.
void zbuffer_insertion(KtScanLinePolygon *p, KtInt32 start_row, KtScanLineEdge *e) {
  ze(e)->start_row = start_row;
  KtScanLineList &l = zp(p)->pending;
  KtScanLineEdge *after = nullptr;
  for (auto *at = static_cast<KtScanLineEdge *>(l.head); at; at = at->next)
    if (ze(at)->start_row < start_row) after = at;
  KiScanLineEdgeInsertAfter(&l, after, e);
}

// Edges that share an x, as two leaving one vertex do, are ordered by slope, so that they stay in
// left-to-right order on the rows below. The pairing in zbuffer_scan_out relies on this order.
bool sorts_after(const KtScanLineEdge *a, const KtScanLineEdge *b) {
  return a->x > b->x || (a->x == b->x && a->slope > b->slope);
}
bool sorts_before(const KtScanLineEdge *a, const KtScanLineEdge *b) {
  return a->x < b->x || (a->x == b->x && a->slope < b->slope);
}

void release_edges(KtScanLinePolygon *p) {
  for (KtScanLineList *l : {&zp(p)->active, &zp(p)->pending})
    while (KtScanLineEdge *e = KiScanLineEdgeRemoveFirst(l)) release_edge(e);
}

// Takes over the polygons of the row's bucket, builds their edges, and then moves the edges that
// start by this row into the active lists. A failure is remembered in status but does not stop the
// remaining polygons.
KtStatus zbuffer_update(KtInt32 row, KtScanLinePolygon **bucket) {
  State &s = state();
  KtScanLineClass *cls = s.current;
  KtStatus status = 0;
  KtScanLinePolygon *p = *bucket;
  *bucket = nullptr;
  while (p) {
    // Read before the polygon is linked into the active list or freed, as either makes p->next
    // useless for walking the bucket.
    KtScanLinePolygon *next = p->next;
    const KtStatus e = KiScanLineCreateEdges(p);
    status |= e;
    if (e == 0 && p->edge_count >= 1) {
      KiScanLinePolygonInsertLast(&s.active, p);
    } else {
      release_edges(p);  // the edges made before a failure go with their polygon
      KiFreeListDeallocate(static_cast<KtFreeList>(cls->poly_list), p);
    }
    p = next;
  }
  for (auto *q = static_cast<KtScanLinePolygon *>(s.active.head); q; q = q->next) {
    KtScanLineList &pending = zp(q)->pending, &active = zp(q)->active;
    // pending is sorted by start row, so the loop can stop at the first edge that starts later.
    while (pending.head && ze(static_cast<KtScanLineEdge *>(pending.head))->start_row <= row) {
      KtScanLineEdge *e = KiScanLineEdgeRemoveFirst(&pending);
      auto *head = static_cast<KtScanLineEdge *>(active.head);
      if (!head || sorts_after(head, e)) {
        KiScanLineEdgeInsertFirst(&active, e);
        continue;
      }
      // The head is known not to sort after e, so the search starts behind it and stops at the
      // first edge that does not sort before e. This keeps active ordered by x, then slope.
      KtScanLineEdge *after = head;
      while (after->next && sorts_before(after->next, e)) after = after->next;
      KiScanLineEdgeInsertAfter(&active, after, e);
    }
  }
  return status;
}

// Picks the span function once for the whole pass. Gouraud and Phong go through the pixel
// converter and suit any format, while the flat spans copy the stored colour directly and
// therefore need one function per row layout.
KtStatus zbuffer_init() {
  State &s = state();
  KtScanLineClass *c = s.current;
  s.span = nullptr;
  if (c == s.gouraud) {
    s.span = gouraud_shade_span;
  } else if (c == s.phong) {
    s.span = phong_shade_span;
  } else {
    switch (s.format.load(std::memory_order_relaxed)) {
      case KI_SR_FORMAT_RGB_NAT8: s.span = flat_shade_span_rgb; break;
      case KI_SR_FORMAT_RGB_FLOAT:
      case KI_SR_FORMAT_RGB_FLOAT_CLAMP: s.span = flat_shade_span_rgb_float; break;
      case KI_SR_FORMAT_RGBA_FLOAT_CLAMP:
      case KI_SR_FORMAT_RGBA_FLOAT: s.span = flat_shade_span_rgba_float; break;
      default: s.span = flat_shade_span_rgb; break;  // the row is RGB 8-bit for other values
    }
  }
  s.active = KtScanLineList{nullptr, nullptr};
  try {
    // Allocation can throw; the exception is turned into a status here so that it does not pass
    // through the engine that calls this function.
    s.depth_row.assign(static_cast<size_t>(s.view.width), KI_SL_DEPTH_FAR);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  return 0;
}

void flat_post_shade_rgb(KtScanLinePolygon *p);
void flat_post_shade_rgb_float(KtScanLinePolygon *p);

// The form in which the flat colour is stored must match the span function zbuffer_init picks:
// packed bytes for three-byte pixels, floats for the others. Both are chosen here from the same
// format, at the start of a pass.
KtStatus flat_init() {
  State &s = state();
  const KtEnum format = s.format.load(std::memory_order_relaxed);
  s.flat->post_shade = format == KI_SR_FORMAT_RGB_NAT8 || format_bytes(format) == 3 ? flat_post_shade_rgb
                                                                                     : flat_post_shade_rgb_float;
  return zbuffer_init();
}

KtStatus zbuffer_term() {
  State &s = state();
  KtScanLineClass *cls = s.current;
  // Polygons can still be active when a pass ends early. Their edges go first, because the lists
  // that reach them lie inside the polygon record.
  while (KtScanLinePolygon *p = KiScanLinePolygonRemoveFirst(&s.active)) {
    release_edges(p);
    KiFreeListDeallocate(static_cast<KtFreeList>(cls->poly_list), p);
  }
  s.depth_row.clear();
  s.depth_row.shrink_to_fit();
  return 0;
}

// Moves the active edges down one row, which is 256 units of y, and gives back those that end
// above the new row centre. An edge that ends exactly on the centre stays for that row.
void step_edges(KtScanLinePolygon *p) {
  KtScanLineList &l = zp(p)->active;
  for (auto *e = static_cast<KtScanLineEdge *>(l.head); e;) {
    auto *next = e->next;
    e->y += 256;
    if (e->end_y < e->y) {
      KiScanLineEdgeRemove(&l, e);
      release_edge(e);
      --p->edge_count;
    } else {
      // Carries the division remainder so that x does not drift over a long edge. With dy 600, a
      // remainder of 500 and a step remainder of 200, t is 700: x moves one unit further and 100
      // is kept.
      const KtInt32 t = e->x_remainder + e->x_step_remainder;
      e->x += e->x_step + t / e->dy;
      e->x_remainder = t % e->dy;
      e->z += e->z_step;
    }
    e = next;
  }
}

KtStatus zbuffer_scan_out(KtInt32) {
  State &s = state();
  const PassView &v = s.view;
  const KtInt32 left = static_cast<KtInt32>(v.left);
  // The whole row is filled with background first; spans then overwrite what they cover. A row
  // without active polygons is finished at this point.
  flat_shade_background(left, left + v.width - 1);
  if (!s.active.head) return 0;
  std::fill(s.depth_row.begin(), s.depth_row.end(), KI_SL_DEPTH_FAR);
  // Shifted by the left column, so that depth can be indexed by image column like the spans.
  KtInt32 *depth = s.depth_row.data() - left;
  for (auto *p = static_cast<KtScanLinePolygon *>(s.active.head); p;) {
    auto *next = p->next;
    auto *l = static_cast<KtScanLineEdge *>(zp(p)->active.head);
    // Edges are taken in pairs from left to right, the inside lying between the two of a pair. An
    // edge left without a partner draws nothing.
    while (l && l->next) {
      KtScanLineEdge *r = l->next;
      const KtInt32 xl = l->x, xr = r->x;
      // A pixel is covered when its centre, at 128 of its 256 units, lies between the edges, ends
      // included. Edges at 640 and 1300 give first = 2, since 640 is exactly a centre, and last =
      // 5 - 1 = 4, since 1300 is only 20 units into pixel 5.
      const KtInt32 first = (xl % 256 <= 128) ? xl / 256 : xl / 256 + 1;
      const KtInt32 last = (xr % 256 < 128) ? xr / 256 - 1 : xr / 256;
      ze(l)->column = first;
      ze(r)->column = last;
      if (first <= last) {
        const std::int64_t dzx = p->depth_step_x;
        // Depth at the centre of the first pixel: with xl = 600 the centre is 640, so 40/256 of
        // the per-pixel step is added to the edge's depth. 64 bits keep the product and the
        // stepping past the last pixel from overflowing.
        std::int64_t z = (static_cast<std::int64_t>(first) * 256 + 128 - xl) * dzx / 256 + l->z;
        KtInt32 x = first;
        while (x <= last) {
          // Splits the range into visible runs and shades each with one call. If columns 5 and 6
          // of 2..9 are hidden, the span function gets 2..4 and then 7..9. Equal depth counts as
          // visible, so of two coinciding polygons the later one shows.
          while (x <= last && z > depth[x]) {
            z += dzx;
            ++x;
          }
          if (x > last) break;
          const KtInt32 start = x;
          while (x <= last && z <= depth[x]) {
            depth[x] = static_cast<KtInt32>(z);
            z += dzx;
            ++x;
          }
          zp(p)->left = l;
          zp(p)->right = r;
          s.span(p, l, r, start, x - 1);
        }
      }
      l = r->next;
    }
    step_edges(p);
    // The count covers pending edges too, so a polygon whose current edges have run out stays
    // alive while others are yet to start.
    if (p->edge_count == 0) {
      KiScanLinePolygonRemove(&s.active, p);
      KiFreeListDeallocate(static_cast<KtFreeList>(s.current->poly_list), p);
    }
    p = next;
  }
  return 0;
}

/* ---- flat and Gouraud shading -------------------------------------------------------------------------------- */

KtColour shade_vertex(KtPrim *prim, KtVert *v) {
  // The vertex shader call needs the incident ray of this vertex, so that is set up first. The
  // result is picked up from Co straight away, before another vertex overwrites it.
  setup_incident(prim, v);
  KiEyeVertexShade(prim, v, 1, 1.0, 1.0);
  KtShaderGlobals *g = globals();
  return g ? g->Co : KtColour{0, 0, 0};
}

void flat_pre_shade(KtScanLinePolygon *p) {
  KiShadingInitialisePolygon(p->prim, p->poly);
  zp(p)->colour[0] = zp(p)->colour[1] = zp(p)->colour[2] = 0.0f;
}

// Adds only the predecessor's colour. Neighbouring edges share a vertex, and adding both ends
// would count it twice; flat_post_shade_rgb_float divides the sum by the edge count.
void flat_shade(KtScanLineEdge *e, KtVert *previous, KtVert *) {
  KtScanLinePolygon *p = e->polygon;
  const KtColour c = shade_vertex(p->prim, previous);
  KtFloat *sum = zp(p)->colour;
  sum[0] += c.r;
  sum[1] += c.g;
  sum[2] += c.b;
}

void flat_post_shade_rgb_float(KtScanLinePolygon *p) {
  KtFloat *c = zp(p)->colour;
  const KtFloat n = static_cast<KtFloat>(p->edge_count);
  for (int k = 0; k < 3; ++k) c[k] /= n;
}

// After this the array holds bytes and must not be read as floats again.
void flat_post_shade_rgb(KtScanLinePolygon *p) {
  flat_post_shade_rgb_float(p);
  const KtColour mean{zp(p)->colour[0], zp(p)->colour[1], zp(p)->colour[2]};
  pixel_to_KtNat8(zp(p)->colour, &mean);
}

void gouraud_pre_shade(KtScanLinePolygon *p) {
  KiShadingInitialisePolygon(p->prim, p->poly);
  // Forgets the cached vertex, so that the first edge of this polygon does not take a colour
  // worked out under the preceding one.
  state().last_vertex = nullptr;
}

// The colours of the predecessor and of the current vertex, the current remembered.
void gouraud_pair(KtScanLineEdge *e, KtVert *previous, KtVert *current, KtColour *cp, KtColour *cc) {
  // Saves a shading call where edges follow one another. For a triangle A, B, C the first edge
  // shades A and B, the second reuses B and shades C, the third reuses C and shades A again: four
  // calls instead of six.
  State &s = state();
  KtPrim *prim = e->polygon->prim;
  *cp = previous == s.last_vertex && s.last_vertex ? s.last_colour : shade_vertex(prim, previous);
  *cc = shade_vertex(prim, current);
  s.last_vertex = current;
  s.last_colour = *cc;
}

// c0 belongs to the edge's start vertex and c1 to its end. Here the predecessor is the start; for
// a positive edge the roles are swapped, so gouraud_shade_positive passes the two slots the other
// way round.
void gouraud_shade_negative(KtScanLineEdge *e, KtVert *previous, KtVert *current) {
  gouraud_pair(e, previous, current, &ze(e)->c0, &ze(e)->c1);
}

void gouraud_shade_positive(KtScanLineEdge *e, KtVert *previous, KtVert *current) {
  gouraud_pair(e, previous, current, &ze(e)->c1, &ze(e)->c0);
}

KtStatus progress(KtDouble percent) {
  _data v = ki::data_double(percent);
  // The process number, counted from 1, goes into the bits from 8 up: flat rendering reports under
  // 0x100 | 0xC0005 = 0xC0105.
  const KtNat32 k = state().process - KI_PROCESS_RENDER_FLAT + 1;
  return KiProgress((k << 8) | 0xC0005u, &v);
}

KtScanLineClass *make_class(KtSlVoidFunc init) {
  State &s = state();
  KtScanLineClass *c = KiScanLineCreateClass();
  if (!c) return nullptr;
  c->poly_list = s.poly_list;
  c->edge_list = s.edge_list;
  // The class gets the address of the state's row pointer, not the buffer itself, so a buffer
  // exchanged later is seen without touching the classes.
  c->row_buffer = &s.row_buffer;
  c->shading_mode = 1;
  c->poly_init = zbuffer_init_poly;
  c->insert_edge = zbuffer_insertion;
  c->update = zbuffer_update;
  c->initialise = init;
  c->terminate = zbuffer_term;
  c->convert_row = zbuffer_scan_out;
  return c;
}

}  // namespace

KtStatus default_progress(KtDouble percent) { return progress(percent); }

void select_conversions() {
  State &s = state();
  KtSrPixelFunc pixel = pixel_to_KtNat8;
  KtSrBackgroundFunc background = background_to_KtNat8;
  switch (s.format.load(std::memory_order_relaxed)) {
    case KI_SR_FORMAT_RGB_FLOAT: pixel = pixel_to_KtFloat; background = background_to_KtFloat; break;
    case KI_SR_FORMAT_RGB_FLOAT_CLAMP: pixel = pixel_to_clamp_KtFloat; background = background_to_KtFloat; break;
    case KI_SR_FORMAT_RGBA_FLOAT_CLAMP:
      pixel = alpha_pixel_to_clamp_KtFloat;
      background = alpha_background_to_KtFloat;
      break;
    case KI_SR_FORMAT_RGBA_FLOAT: pixel = alpha_pixel_to_KtFloat; background = alpha_background_to_KtFloat; break;
    default: break;
  }
  s.pixel.store(pixel, std::memory_order_relaxed);
  s.background.store(background, std::memory_order_relaxed);
}

void setup_incident(KtPrim *, KtVert *vertex) {
  State &s = state();
  KtShaderGlobals *g = globals();
  const KtFloat *p = vertex_floats(vertex, s.offsets.world);
  if (!g || !p) return;
  const PassView &v = s.view;
  const KtDouble d[3] = {double(p[0]) - v.eye.x, double(p[1]) - v.eye.y, double(p[2]) - v.eye.z};
  if (v.perspective) {
    const KtDouble l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    g->I = KtVector{static_cast<KtFloat>(d[0]), static_cast<KtFloat>(d[1]), static_cast<KtFloat>(d[2])};
    g->modI = static_cast<KtFloat>(l);
    if (l > 0)
      g->unitI = KtVector{static_cast<KtFloat>(d[0] / l), static_cast<KtFloat>(d[1] / l), static_cast<KtFloat>(d[2] / l)};
  } else {
    g->unitI = v.direction;
    g->modI = static_cast<KtFloat>(d[0] * v.direction.x + d[1] * v.direction.y + d[2] * v.direction.z);
  }
}

void compute_background() {
  State &s = state();
  KtShaderGlobals *g = globals();
  // Black is the answer for the early returns below, so the byte colour is cleared before anything
  // can fail.
  std::memset(s.background_bytes, 0, sizeof s.background_bytes);
  if (!g) return;
  g->Cb = KtColour{0, 0, 0};
  KtShader *bg = KiBackgroundGet();
  if (!bg) return;
  KtShaderProto *proto = KiShaderGetShaderPrototype(bg);
  if (!proto) return;
  // Asks for the entry code in two ways, the second only if the first yields nothing. A shader
  // that has neither is not run, and the background stays black.
  _data code = ki::data_none();
  if (KiShaderPrototypeGetEntryCode(proto, 2, 0, &code) != 0 || code.type == KI_TYPE_NULL) {
    code = ki::data_none();
    if (KiShaderPrototypeGetEntryCode(proto, 2, 1, &code) != 0 || code.type == KI_TYPE_NULL) return;
  }
  // The shader runs once, at the centre of pixel 0, 0 and without a primitive; its one colour then
  // fills the background of the whole image.
  g->xi = g->yi = 0;
  g->xs = g->ys = 0.5f;
  g->xp = g->yp = 0;
  g->prim = g->poly = nullptr;
  KiShaderExecute(bg);
  const KtFloat k = static_cast<KtFloat>(s.background_scale);
  g->Co = KtColour{k * g->Cb.r, k * g->Cb.g, k * g->Cb.b};
  if (s.tone_list && !s.no_tone_background) {
    // The tone list is circular. Starting at the successor and stopping after tone_list itself
    // runs each node once, tone_list last; a single node that points to itself runs once too. The
    // shaders work on Co, which is why Cb is copied there and back.
    KtShaderReference node = s.tone_list;
    do {
      node = node->next;
      KiShaderExecute(static_cast<KtShader *>(node->datum));
    } while (node != s.tone_list);
  }
  g->Cb = g->Co;
  pixel_to_KtNat8(s.background_bytes, &g->Cb);
}

// The tone list of the run, and whether the background is toned: only when control
// 0x50011 leaves it to the background shader, whose flag word 4 asks for it (bit 0x4)
// without refusing it (bit 0x2). Without a tone list the flag keeps its value.
void set_tone_list(State &s) {
  s.tone_list = KiToneListGet();
  if (!s.tone_list) return;
  _data mode = ki::data_none();
  KtShader *bg = KiBackgroundGet();
  KtNat32 word = 0;
  const bool toned = KiControlGet(KI_CTL_SHADING_TONE_BACKGROUND, &mode) == 0 && mode.value.enumeration == 2 && bg &&
                     KiShaderGetFlags(bg, 4, &word) == 0 && !(word & 0x2u) && (word & 0x4u);
  s.no_tone_background = toned ? 0 : 1;
}

// On failure what has been made so far stays in the state; standard_destroy checks each pointer
// and can clear up a half-finished set.
KtStatus standard_create() {
  State &s = state();
  s.poly_list = KiFreeListCreate(KI_FREELIST_SR_POLYGONS, sizeof(ZPoly));
  s.edge_list = KiFreeListCreate(KI_FREELIST_SR_EDGES, sizeof(ZEdge));
  if (!s.poly_list || !s.edge_list) return KI_STATUS_NO_MEMORY;
  s.flat = make_class(flat_init);
  s.gouraud = make_class(zbuffer_init);
  s.phong = make_class(zbuffer_init);
  if (!s.flat || !s.gouraud || !s.phong) return KI_STATUS_NO_MEMORY;
  s.flat->vertex_normals = 0;
  s.flat->pre_shade = flat_pre_shade;
  s.flat->shade_positive = s.flat->shade_negative = flat_shade;
  s.gouraud->pre_shade = gouraud_pre_shade;
  s.gouraud->shade_positive = gouraud_shade_positive;
  s.gouraud->shade_negative = gouraud_shade_negative;
  // checks holds two numbers a class: entries 0 and 1 for flat, 2 and 3 for Gouraud, 4 and 5 for
  // Phong.
  KtScanLineClass *classes[3] = {s.flat, s.gouraud, s.phong};
  for (int k = 0; k < 3; ++k) {
    classes[k]->first_check = s.checks[2 * k];
    classes[k]->check_every = s.checks[2 * k + 1];
  }
  return 0;
}

// Classes go before the free lists they refer to. Clearing the pointers lets the function be
// called again without releasing anything twice.
void standard_destroy() {
  State &s = state();
  for (KtScanLineClass **c : {&s.flat, &s.gouraud, &s.phong}) {
    if (*c) KiScanLineDestroyClass(*c);
    *c = nullptr;
  }
  for (KtFreeList *l : {&s.poly_list, &s.edge_list}) {
    if (*l) KiFreeListDestroy(*l);
    *l = nullptr;
  }
}

KtStatus standard_execute(KtNat32 process) {
  State &s = state();
  KtScanLineClass *cls = process == KI_PROCESS_RENDER_FLAT      ? s.flat
                         : process == KI_PROCESS_RENDER_GOURAUD ? s.gouraud
                         : process == KI_PROCESS_RENDER_PHONG   ? s.phong
                                                                : nullptr;
  if (!cls) return KI_STATUS_BAD_ARG;
  if (s.status_word) __atomic_store_n(s.status_word, 0u, __ATOMIC_RELEASE);
  _data scale = ki::data_none();
  if (KiControlGet(KI_CTL_SHADING_BACKGROUND_SCALE, &scale) == 0) s.background_scale = scale.value.dbl;
  set_tone_list(s);
  constexpr KtNat32 kRayTracing = 0x880004u;
  _data ray = ki::data_none();
  // Ray tracing and shadows are switched off for the run. Each is put back only if its old value
  // could be read, so a failed read never writes an empty value into the control.
  const bool ray_saved = KiModuleIsInitialised(136, 0) == 0 && KiControlGet(kRayTracing, &ray) == 0;
  if (ray_saved) {
    _data off = ki::data_bool(0);
    KiControlSet(kRayTracing, &off);
  }
  _data shadows = ki::data_none();
  const bool shadows_saved = KiControlGet(KI_CTL_SHADING_SHADOWS, &shadows) == 0;
  if (shadows_saved) {
    _data off = ki::data_bool(0);
    KiControlSet(KI_CTL_SHADING_SHADOWS, &off);
  }
  // Has to be set before the engine starts, because progress() derives its message code from it.
  s.process = process;
  const KtNat32 k = process - KI_PROCESS_RENDER_FLAT + 1;
  _data none = ki::data_none();
  KiProgress((k << 8) | 0xC0003u, &none);
  const KtStatus status = KiScanLineExecute(cls);
  // The closing message and the restoring of the controls happen whatever status the run ended
  // with.
  KiProgress((k << 8) | 0xC0009u, &none);
  if (ray_saved) KiControlSet(kRayTracing, &ray);
  if (shadows_saved) KiControlSet(KI_CTL_SHADING_SHADOWS, &shadows);
  return status;
}

}  // namespace sr
