// The a-buffer's shading and resolve: each fragment of a pixel's list shaded at most
// once, at its pixel centre between its shading edges, inside its mask, or where its
// edge enters the pixel; the list resolved front to back under the coverage masks;
// and the pixel written, or a run of one polygon or of background.

#include <algorithm>
#include <cmath>

#include "ar_internal.h"
#include "ki_support.hpp"
#include "kishaddb.h"

namespace ar {

namespace {

// Resolves a depth-ordered fragment list into one pixel. shade_fragment_list_first links the
// background to the tail, pack_under_mask descends from the head and shades a fragment when it
// first needs it, and emit_pixel writes the result and moves on a column. single_shade_span
// handles a run of one polygon without a list. Shading leaves its result in the shader globals, so
// it is copied into the fragment before anything else is shaded. Depth and weight reach the
// shading calls through the shared Vars, and append_background clears kShaded so that each pixel
// is shaded anew.
constexpr KtInt32 kLayerEntry = 0, kAlphaEntry = 3, kRunEntry = 5;
constexpr KtInt32 kRunExhausted = 5;  // the depth-exhausted hook's kind for a run

KtFloat max3(const KtColour &c) { return std::max(c.r, std::max(c.g, c.b)); }
KtColour operator*(const KtColour &a, double k) {
  return KtColour{static_cast<KtFloat>(a.r * k), static_cast<KtFloat>(a.g * k), static_cast<KtFloat>(a.b * k)};
}
KtColour operator+(const KtColour &a, const KtColour &b) { return KtColour{a.r + b.r, a.g + b.g, a.b + b.b}; }
KtColour operator-(const KtColour &a, const KtColour &b) { return KtColour{a.r - b.r, a.g - b.g, a.b - b.b}; }

// The fourth float at the offset; a missing vertex or negative offset counts as 1, so two of them
// differ by 0.
KtFloat w_of(const KtVert *vertex, KtInt32 offset) {
  return vertex && offset >= 0
             ? reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(vertex) + offset)[3]
             : 1.0f;
}

// The sub-pixel row of a polygon's shading sample in `row`.
KtInt32 sample_row(const Poly *p, KtInt32 row) {
  // Edge coordinates are in 1/256 pixel: row 10 with sample_y 0.5 gives 2560 + 128 = 2688.
  return 256 * row + static_cast<KtInt32>(std::lround(256.0 * p->sample_y));
}

/* ---- placing the sample ------------------------------------------------------------------------ */

// Whether the edge's piece of the row reaches the sub-pixel row b.
bool spans(const Edge *e, KtInt32 b) { return e->row_top.y <= b && b <= e->row_bottom.y; }

// The two edges of the polygon's ring, from the fragment's edge on, that reach the
// sample's sub-pixel row; the one further left is the left shading edge. 2 when a
// whole turn of the ring finds none.
KtStatus find_shading_edges_for_fragment(Poly *p, KtInt32 row) {
  Edge *start = p->fragment_edge;
  if (!start) return KI_STATUS_FAIL;
  const KtInt32 b = sample_row(p, row);
  Edge *first = nullptr, *second = nullptr;
  Edge *e = start;
  // Tests the starting edge before comparing with it, so a ring of one edge is still examined; a
  // null link ends the walk too.
  do {
    if (spans(e, b)) first = e;
    e = e->ring_next;
  } while (!first && e && e != start);
  if (!first) return KI_STATUS_FAIL;
  e = first->ring_next;
  // Coming back round to first makes second the same edge, as does a null link below. Both shading
  // edges are then one, and the span step becomes 0.
  while (e && !second) {
    if (spans(e, b)) second = e;
    if (e == first) break;
    e = e->ring_next;
  }
  if (!second) second = first;
  const bool first_left = first->base.x < second->base.x;
  p->left_edge = first_left ? first : second;
  p->right_edge = first_left ? second : first;
  return 0;
}

// The polygon's point at x (pixels) between its shading edges into its scratch vertex.
bool poly_interpolate(Poly *p, double t) {
  KtVert *out = p->scratch;
  // The edges' scratch vertices must already hold this row's values from
  // initialise_polygon_interpolants; this only checks that they exist.
  if (!out || !p->left_edge || !p->right_edge || !p->left_edge->base.scratch || !p->right_edge->base.scratch)
    return false;
  interpolate(p->base.prim, p->left_edge->base.scratch, p->right_edge->base.scratch, p->screen_offset, t, out);
  return true;
}

// Below the top layer the layer numbers and weight are published before the shading call and put
// back to 1, 0 and weight 1 after it, so the next top-level shading finds the defaults.
KtStatus eye_vertex_shade(KtPrim *prim, KtVert *vertex, KtInt32 depth) {
  Vars &v = vars();
  KtShaderGlobals *g = globals();
  const bool top = depth == 0;
  if (!top) {
    v.render_data(kLayerEntry, v.depth[kLayerEntry] + 1, v.weight);
    v.render_data(kAlphaEntry, v.depth[kAlphaEntry], v.weight);
  }
  // The pipeline leaves alpha alone for a material that does not see through.
  g->alpha = 1.0f;
  const KtStatus s = KiEyeVertexShade(prim, vertex, top ? 1 : 0, 1.0, 1.0);
  if (!top) {
    v.render_data(kLayerEntry, 1, 1.0);
    v.render_data(kAlphaEntry, 0, 1.0);
  }
  return s;
}

// A whole-pixel fragment at its span parameter.
bool shade_interior_point(Poly *p, KtInt32 depth) {
  if (!poly_interpolate(p, p->span_param)) return false;
  eye_vertex_shade(p->base.prim, p->scratch, depth);
  return true;
}

// A partial fragment where its edge enters the pixel.
bool shade_edge_point(Poly *p, Edge *e, KtInt32 depth) {
  KtShaderGlobals *g = globals();
  const KtScanLineEdge &b = e->base;
  // A horizontal edge has no extent in y, so its parameter is measured along x.
  const double t = b.dy == 0 ? (b.x - b.start_x) * double(b.reciprocal)
                             : (b.y - b.start_y + (b.abs_dx ? double(b.zero_word) / b.abs_dx : 0.0)) * double(b.reciprocal);
  g->xs = static_cast<KtFloat>(b.x / 256.0);
  g->ys = static_cast<KtFloat>(b.y / 256.0);
  KtVert *out = p->scratch;
  if (!out || !b.start_vertex || !b.end_vertex) return false;
  // Clamping keeps the point between the edge's end vertices when the entry position falls
  // slightly outside them.
  interpolate(p->base.prim, b.start_vertex, b.end_vertex, p->screen_offset, std::clamp(t, 0.0, 1.0), out);
  eye_vertex_shade(p->base.prim, out, depth);
  return true;
}

void keep_shading(Poly *f, KtShaderGlobals *g) {
  f->colour = g->Co;
  f->transparency = g->To;
  f->alpha = g->alpha;
}

// With colour, transparency and alpha all 0, over() returns what lies underneath unchanged, so a
// fragment that failed to shade hides nothing.
void no_colour(Poly *f) {
  f->colour = f->transparency = KtColour{0, 0, 0};
  f->alpha = 0.0f;
}

}  // namespace

void initialise_polygon_interpolants(Poly *p, KtInt32 row) {
  const KtInt32 b = sample_row(p, row);
  for (Edge *e : {p->left_edge, p->right_edge}) {
    if (!e) continue;
    const KtScanLineEdge &k = e->base;
    // With start_y 2560, b 2688 and a reciprocal of 1/512, t is 0.25; an edge from x 1024 to 2048
    // then crosses the sample row at 1280 / 256 = 5.0 pixels.
    const double t = (b - k.start_y) * double(k.reciprocal);
    e->shading_t = static_cast<KtFloat>(t);
    e->shading_x = static_cast<KtFloat>((t * (k.end_x - k.start_x) + k.start_x) / 256.0);
    interpolate(p->base.prim, k.start_vertex, k.end_vertex, p->screen_offset, t, k.scratch);
  }
  const Edge *l = p->left_edge, *r = p->right_edge;
  // Edges at 5.0 and 9.0 give a step of 0.25 a pixel. Coinciding or crossed edges give 0, which
  // avoids the division and makes each parameter 0.
  p->span_step = l && r && r->shading_x > l->shading_x ? 1.0f / (r->shading_x - l->shading_x) : 0.0f;
  p->span_wdiff = l && r ? w_of(r->base.scratch, p->screen_offset) - w_of(l->base.scratch, p->screen_offset) : 0.0f;
}

// Transparency filters the colour underneath by channel, and missing alpha adds more of it. Colour
// 0.2, transparency 0.5 and alpha 0.75 over 0.4 give 0.2 + 0.2 + 0.1 = 0.5.
KtColour over(const Poly *f, const KtColour &under) {
  KtColour c{f->colour.r + f->transparency.r * under.r, f->colour.g + f->transparency.g * under.g,
             f->colour.b + f->transparency.b * under.b};
  if (f->alpha < 1.0f) c = c + under * (1.0 - f->alpha);
  return c;
}

// The most transparent channel decides: transparency (0.2, 0.5, 0.1) with alpha 0.8 gives 0.4.
KtFloat opacity(const Poly *f) { return f->alpha * (1.0f - max3(f->transparency)); }

// The hook gets the addresses of this function's own copies, so writing to them does not reach the
// caller. Without a hook the colour is black.
KtColour depth_exhausted(KtInt32 kind, KtInt32 depth, KtDouble weight) {
  Vars &v = vars();
  KtColour out{0, 0, 0};
  if (v.depth_colour) v.depth_colour(&kind, &depth, &weight, nullptr, &out);
  return out;
}

void shade_background(Poly *f) {
  KtShaderGlobals *g = globals();
  f->flags |= kShaded;
  if (!g) return;
  // single_shade_span calls this between two pixels of a polygon, so the current primitive and
  // polygon are put back afterwards.
  void *prim = g->prim, *poly = g->poly;
  g->prim = g->poly = nullptr;
  g->modI = 1.0e20f;
  KiEmptyPixelShade(KI_EMPTY_PIXEL_EYE_RAY | KI_EMPTY_PIXEL_TONED);
  f->colour = g->Co;
  f->transparency = KtColour{0, 0, 0};
  f->alpha = 1.0f;
  f->shade_status = 0;
  g->prim = prim;
  g->poly = poly;
}

void shade_fragment(Poly *f, KtInt32 depth) {
  Vars &v = vars();
  KtShaderGlobals *g = globals();
  if (f->flags & kBackground) {
    shade_background(f);
    return;
  }
  // Set before shading, so that a fragment that fails is not tried again for this pixel.
  f->flags |= kShaded;
  if (!g) return;
  v.fragment = f;
  KtStatus s = KiShadingInitialisePolygon(f->base.prim, f->base.poly);
  bool shaded = false;
  if (!(f->flags & kPartial)) {
    g->xs = static_cast<KtFloat>(g->xp) + 0.5f;
    g->ys = static_cast<KtFloat>(g->yp) + 0.5f;
    shaded = shade_interior_point(f, depth);
  } else if (!(f->flags & kEdgePoint)) {
    // A partial fragment is sampled at its own point, whose row may meet other edges of the ring,
    // so the shading edges are found and interpolated afresh.
    g->xs = static_cast<KtFloat>(g->xp) + f->sample_x;
    g->ys = static_cast<KtFloat>(g->yp) + f->sample_y;
    s |= find_shading_edges_for_fragment(f, g->yp);
    if (!(s & KI_STATUS_FAIL)) {
      initialise_polygon_interpolants(f, g->yp);
      const double t = (g->xs - f->left_edge->shading_x) * double(f->span_step);
      shaded = poly_interpolate(f, t);
      if (shaded) eye_vertex_shade(f->base.prim, f->scratch, depth);
    }
  } else if (f->fragment_edge) {
    shaded = shade_edge_point(f, f->fragment_edge, depth);
  }
  // A missing vertex or edge counts as a failure too; the stored status later tells
  // pack_under_mask to look past this fragment.
  if (!shaded) s |= KI_STATUS_FAIL;
  if (s & KI_STATUS_FAIL)
    no_colour(f);
  else
    keep_shading(f, g);
  f->shade_status = s;
}

// Resolves the fragment list from f under the mask m (a: the area of f inside m) at
// transparency depth d with weight w.
Result pack_under_mask(Poly *f, KtNat32 m, double a, KtInt32 d, double w) {
  Vars &v = vars();
  Result r;
  // A non-zero answer ends the descent: nothing more is shaded, and the fragment's present colour
  // stands for all behind it.
  if (v.system_hook && v.system_hook() != 0) {
    r.coverage = a;
    r.c = f->colour;
    r.opacity = (1.0 - max3(f->transparency)) * f->alpha * a;
    return r;
  }
  if (!(f->flags & kShaded)) shade_fragment(f, d);
  const double o = opacity(f);
  const bool opaque = o >= 0.99;
  // The weight left for what lies behind, (1 - o) * w: transparency 0.5 and alpha 0.8 at weight 1
  // leave 0.4 + 0.2 = 0.6.
  const double wb = (max3(f->transparency) * f->alpha + 1.0 - f->alpha) * w;
  const bool negligible = wb <= v.min_contribution[kAlphaEntry];
  const bool exhausted = d >= v.max_depth[kLayerEntry] || d >= v.max_depth[kAlphaEntry];
  // An opaque fragment goes on despite a negligible weight, because later fragments can still show
  // outside its mask. At a depth limit the hook's colour replaces the fragment's; otherwise it is
  // seen through the fragment.
  if (exhausted || (negligible && !opaque)) {
    const KtColour x = depth_exhausted(3, d, wb);
    r.c = exhausted ? x : over(f, x);
    r.opacity = o * a;
    r.coverage = a + areaof(m & ~f->mask);
    return r;
  }
  Poly *n = f->next_fragment;
  if (!n) {
    r.c = f->colour;
    r.coverage = a;
    r.opacity = o * a;
    return r;
  }
  // For m 1111 and a fragment mask 0011, covered is 0011 and uncovered 1100; the two parts are
  // resolved separately and joined at the end.
  KtNat32 covered = m & f->mask, uncovered = m & ~f->mask;
  // Any non-zero status, not just the fail bit, hands the whole mask to the next fragment.
  if (f->shade_status != 0) {
    covered = 0;
    uncovered = m;
  }
  Result u;
  double U = 0;
  if (uncovered) {
    U = areaof(uncovered);
    // The fragment is not in front here, so depth and weight pass on unchanged.
    u = pack_under_mask(n, uncovered, areaof(n->mask & uncovered), d, w);
    // Averages over the whole uncovered area, gaps counting as black: coverage 0.25 of U 0.5
    // halves the colour.
    u.c = u.c * (u.coverage / U);
  }
  Result c;
  if (!covered) {
    c.c = f->colour;
  } else {
    const KtInt32 d1 = d + 1;
    v.depth[kLayerEntry] = v.depth[kAlphaEntry] = d1;
    v.weight = w;
    const double k = areaof(covered);
    // Neither end of this depth range lies behind the next fragment's, so plain front-to-back
    // order holds.
    if (f->zmin <= n->zmin && f->zmax <= n->zmax) {
      if (opaque) {
        c.c = f->colour;
        c.opacity = o * a;
      } else {
        const Result b = pack_under_mask(n, covered, areaof(n->mask & covered), d1, wb);
        // Only the part of the covered area where something was found behind lets it show: colour
        // 0.2, composite 0.6 and coverage 0.25 of 0.5 give 0.4.
        c.c = f->colour + (over(f, b.c) - f->colour) * (b.coverage / k);
        // Opacity behind counts in full and this fragment adds its share of the rest: a 1, o 0.5
        // and 0.4 behind give 0.3 + 0.4 = 0.7.
        c.opacity = (a - b.opacity) * o + b.opacity;
      }
      c.coverage = a;
    } else {
      // The depth ranges interleave.
      const KtNat32 cn = covered & ~n->mask, cb = covered & n->mask;
      // kn is the area where the next fragment is absent, kb the area where both lie and their
      // order is in doubt.
      const double kn = areaof(cn), kb = areaof(cb);
      KtColour seen{f->colour};
      double seen_opacity = o * kn;
      if (cn && !opaque) {
        // The next fragment has no samples in cn, hence the area 0; unless a limit stops it, the
        // call passes on to what follows.
        const Result x = pack_under_mask(n, cn, 0.0, d1, wb);
        seen_opacity += (1.0 - o) * x.opacity;
        seen = f->colour + (over(f, x.c) - f->colour) * (x.coverage / kn);
      }
      KtColour both{0, 0, 0};
      double both_opacity = 0;
      if (cb) {
        Poly *after = n->next_fragment;
        // Two polygons of one primitive are not blended with each other: n is unlinked while f is
        // resolved against what follows. The link must be restored, since the list is walked
        // again.
        if (f->base.prim == n->base.prim) {
          f->next_fragment = after;
          const Result y = pack_under_mask(f, cb, kb, d1, w);
          f->next_fragment = n;
          both = y.c * (y.coverage / kb);
          both_opacity = y.opacity + o * (kb - y.opacity);
        } else {
          // Both orders are worked out: n with what follows it seen through f, then, with n
          // unlinked, f with what follows seen through n.
          Result one = pack_under_mask(n, cb, kb, d1, w);
          one.c = one.c * (one.coverage / kb);
          f->next_fragment = after;
          const Result two = pack_under_mask(f, cb, kb, d1, w);
          f->next_fragment = n;
          const double k2 = two.coverage / kb;
          const KtColour x = over(f, one.c), y = over(n, two.c * k2);
          // Depths are worked out in double: their sums reach beyond 32 bits.
          const double den = (double(n->zmax) + double(f->zmax - f->zmin)) - double(n->zmin);
          // The share of the order with f in front. For f from 100 to 300 and n from 150 to 250 it
          // is 150 / 300 = 0.5; f wholly in front gives 1, wholly behind 0. Two flat ranges at one
          // depth give 0, so n is taken as in front.
          const double fr = den > 0 ? std::clamp((double(n->zmax) - double(f->zmin)) / den, 0.0, 1.0) : 0.0;
          both = y + (x - y) * fr;
          both_opacity = ((kb - one.opacity) * o + one.opacity) * (1 - fr) +
                         (opacity(n) * (kb - two.opacity) + two.opacity) * fr;
        }
      }
      c.coverage = kn + kb;
      c.c = c.coverage > 0 ? (seen * kn + both * kb) * (1.0 / c.coverage) : KtColour{0, 0, 0};
      c.opacity = seen_opacity + both_opacity;
    }
  }
  r.coverage = c.coverage + u.coverage;
  r.opacity = c.opacity + u.opacity;
  // A nearly empty result becomes exactly empty, which keeps the division below away from tiny
  // coverages.
  if (r.coverage < 1e-5) {
    r.coverage = 0;
    r.c = KtColour{0, 0, 0};
  } else {
    // The area-weighted sum is brought back to the colour of the covered part: 0.8 over 0.25 and
    // 0.4 over 0.25 sum to 0.3, and 0.3 / 0.5 = 0.6.
    r.c = c.c * a + u.c * U;
    if (r.coverage < 1) r.c = r.c * (1.0 / r.coverage);
  }
  return r;
}

// Returns the last real fragment, or null for an empty list, whose head then becomes the
// background. The background fragment is shared, so the caller cuts the link after resolving.
Poly *append_background(Vars &v, Poly *&head) {
  Poly *bg = &background_fragment();
  const bool has_background = v.background || v.foreground;
  bg->colour = bg->transparency = KtColour{0, 0, 0};
  Poly *last = nullptr;
  for (Poly *f = head; f; f = f->next_fragment) {
    // A run uses the same fragments for pixel after pixel; without this they would keep the first
    // pixel's colours.
    f->flags &= ~KtNat32{kShaded};
    last = f;
  }
  if (!has_background) {
    bg->flags = kBackground | kShaded;
    bg->alpha = 0.0f;
    if (KtShaderGlobals *g = globals()) g->alpha = 0.0f;
    return last;
  }
  bg->flags = kBackground;
  bg->alpha = 1.0f;
  bg->next_fragment = nullptr;
  if (last)
    last->next_fragment = bg;
  else
    head = bg;
  return last;
}

// Also sets each whole-pixel fragment's span parameter, which shade_run then steps along. With
// with_area set the colour is weighted by coverage, otherwise the list is taken to cover the
// pixel.
char *shade_fragment_list_first(Vars &v, Poly *head, KtInt32 x, bool with_area, char *out) {
  KtShaderGlobals *g = globals();
  if (!g) return out;
  g->xp = x;
  g->xi = image_x(v, x);
  for (Poly *f = head; f; f = f->next_fragment) {
    if (f->flags & kPartial) continue;
    const KtFloat xs = static_cast<KtFloat>(x) + f->sample_x;
    f->span_param = f->left_edge ? (xs - f->left_edge->shading_x) * f->span_step : 0.0f;
  }
  Poly *last = append_background(v, head);
  KtColour colour{0, 0, 0};
  // Read after append_background, which zeroes it when there is no background; an empty list is
  // written with this value.
  KtFloat alpha = g->alpha;
  if (head) {
    v.weight = 1.0;
    v.depth[kLayerEntry] = v.depth[kAlphaEntry] = 0;
    const double a = with_area ? head->area : 1.0;
    const Result r = pack_under_mask(head, kFullMask, a, 0, 1.0);
    colour = with_area ? r.c * r.coverage : r.c;
    alpha = static_cast<KtFloat>(r.opacity);
  }
  if (last) last->next_fragment = nullptr;
  v.fragment = nullptr;
  return emit_pixel(v, g, colour, alpha, out);
}

char *emit_pixel(Vars &v, KtShaderGlobals *g, const KtColour &colour, KtFloat alpha, char *out) {
  // Colour and alpha go into the globals first, as the pixel function is given only an address
  // there; the column advances after the write.
  g->Co = colour;
  g->alpha = alpha;
  out = static_cast<char *>(v.pixel(out, &g->Co));
  ++g->xp;
  g->xi = image_x(v, g->xp);
  return out;
}

namespace {

// Co + X x To: the depth-exhausted colour X seen through a kept shading.
KtColour through(const Poly *f, const KtColour &x) {
  return KtColour{f->colour.r + x.r * f->transparency.r, f->colour.g + x.g * f->transparency.g,
                  f->colour.b + x.b * f->transparency.b};
}

// A see-through polygon whose layers end at a depth limit below 2: each pixel gets
// the depth-exhausted colour through the colour and transparency the polygon kept
// from its last shading, and none is shaded.
char *exhausted_span(Vars &v, KtShaderGlobals *g, const Poly *f, KtInt32 first, KtInt32 last, char *out) {
  for (KtInt32 x = first; x <= last; ++x) {
    const KtColour behind = depth_exhausted(kRunExhausted, 1, v.min_contribution[kRunEntry]);
    out = emit_pixel(v, g, through(f, behind), opacity(f), out);
    g->xs += 1.0f;
  }
  return out;
}

}  // namespace

char *single_shade_span(Vars &v, Poly *f, KtInt32 first, KtInt32 last, char *out) {
  KtShaderGlobals *g = globals();
  if (!g) return out;
  g->xp = first;
  g->xi = image_x(v, first);
  const bool opaque = f->flags & kOpaque;
  // With fewer than two layers allowed, nothing behind a see-through polygon may be shaded.
  if (!opaque && std::min(v.max_depth[kLayerEntry], v.max_depth[kAlphaEntry]) < 2)
    return exhausted_span(v, g, f, first, last, out);
  KiShadingInitialisePolygon(f->base.prim, f->base.poly);
  g->xs = static_cast<KtFloat>(first) + 0.5f;
  g->ys = static_cast<KtFloat>(g->yp) + 0.5f;
  // The parameter at the first pixel centre: left edge 5.0, step 0.25 and first 6 give 0.375, and
  // the next pixel 0.625.
  f->span_param = f->left_edge ? (g->xs - f->left_edge->shading_x) * f->span_step : 0.0f;
  const bool has_background = v.background || v.foreground;
  Poly &background = background_fragment();
  v.fragment = f;
  for (KtInt32 x = first; x <= last; ++x) {
    if (!shade_interior_point(f, 0)) {
      no_colour(f);
      v.fragment = nullptr;
      out = emit_pixel(v, g, f->colour, 0.0f, out);
      v.fragment = f;
    } else {
      // Must come before the background is shaded, which overwrites the colour in the globals.
      keep_shading(f, g);
      KtColour colour = f->colour;
      if (!opaque) {
        KtColour under = g->Cb;
        if (has_background) {
          // Assigning the flags drops kShaded as well; the background is shaded for each
          // see-through pixel, as it can vary along the run.
          background.flags = kBackground;
          shade_background(&background);
          under = background.colour;
        }
        colour = over(f, under);
      }
      out = emit_pixel(v, g, colour, opacity(f), out);
    }
    f->span_param += f->span_step;
    g->xs += 1.0f;
  }
  v.fragment = nullptr;
  return out;
}

}  // namespace ar
