// The a-buffer class: every polygon that touches a pixel becomes a fragment with a
// coverage mask of 8 x 4 samples and a depth range; the pixel's fragments are sorted,
// merged, shaded at most once each and resolved front to back with coverage,
// transparency, interpenetration and a depth limit into one colour and one alpha.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "ar_internal.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"

namespace ar {

namespace {

constexpr KtInt32 kSampleTop = 32, kSampleStep = 64;  // sample rows in sub-pixel units
constexpr double kBackgroundDepth = 2.0;               // beyond every polygon (depths are 0..1)

struct Interval {
  double l, r;
  int row;
};

struct Entry {
  Poly *poly;
  KtNat32 mask;
};

struct Pass {
  std::vector<Interval> intervals;
  std::vector<std::vector<Entry>> columns;
  std::vector<char> touched;  // columns an edge of the row reaches
  std::vector<Poly *> fragments, run;
  Poly background{};
};
Pass g_pass;

KtFloat max3(const KtColour &c) { return std::max(c.r, std::max(c.g, c.b)); }
KtColour operator*(const KtColour &a, double k) {
  return KtColour{static_cast<KtFloat>(a.r * k), static_cast<KtFloat>(a.g * k), static_cast<KtFloat>(a.b * k)};
}
KtColour operator+(const KtColour &a, const KtColour &b) { return KtColour{a.r + b.r, a.g + b.g, a.b + b.b}; }
KtColour operator-(const KtColour &a, const KtColour &b) { return KtColour{a.r - b.r, a.g - b.g, a.b - b.b}; }
KtColour times(const KtColour &a, const KtColour &b) { return KtColour{a.r * b.r, a.g * b.g, a.b * b.b}; }

/* ---- shading ---------------------------------------------------------------------------------- */

// Where an edge enters pixel (column, row): the left end of its piece inside the
// pixel's column of the row, in sub-pixel units; false when it misses the column.
struct EdgePoint {
  double x, y, t;  // t: along the edge from its top vertex
};

bool edge_point(const KtScanLineEdge *e, KtInt32 column, KtInt32 row, EdgePoint *p) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!row_piece(e, row, &x0, &y0, &x1, &y1)) return false;
  const double left = 256.0 * column, right = left + 256.0;
  if (x1 < left || x0 > right) return false;
  p->x = x0;
  p->y = y0;
  if (x0 < left && x1 > x0) {
    p->x = left;
    p->y = y0 + (left - x0) * (y1 - y0) / (x1 - x0);
  }
  if (e->dy > 0)
    p->t = (p->y - e->start_y) / e->dy;
  else
    p->t = e->end_x != e->start_x ? (p->x - e->start_x) / (e->end_x - e->start_x) : 0.0;
  p->t = std::clamp(p->t, 0.0, 1.0);
  return true;
}

// Sets the sample's screen position and interpolates the polygon's point there into
// its scratch vertex: where the fragment's edge enters the pixel for a partial
// fragment shaded at its edge point, else at its sample inside the mask.
bool place_sample(Poly *f, KtShaderGlobals *g) {
  EdgePoint p{};
  if ((f->flags & (kPartial | kEdgePoint)) == (kPartial | kEdgePoint) && f->fragment_edge &&
      edge_point(f->fragment_edge, g->xp, g->yp, &p)) {
    g->xs = static_cast<KtFloat>(p.x / 256.0);
    g->ys = static_cast<KtFloat>(p.y / 256.0);
    KtVert *out = poly_scratch(f);
    interpolate(f->base.prim, f->fragment_edge->start_vertex, f->fragment_edge->end_vertex, f->screen_offset, p.t,
                out);
    return out && f->fragment_edge->start_vertex && f->fragment_edge->end_vertex;
  }
  g->xs = static_cast<KtFloat>(g->xp) + f->sample_x;
  g->ys = static_cast<KtFloat>(g->yp) + f->sample_y;
  return interpolate_at(f, 256.0 * g->xs, 256.0 * g->ys);
}

}  // namespace

KtColour over(const Poly *f, const KtColour &under) {
  KtColour c = f->colour + times(f->transparency, under);
  if (f->alpha < 1.0f) c = c + under * (1.0 - f->alpha);
  return c;
}

KtFloat opacity(const Poly *f) { return f->alpha * (1.0f - max3(f->transparency)); }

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
  void *prim = g->prim, *poly = g->poly;
  g->prim = g->poly = nullptr;
  g->modI = 1.0e20f;
  vars().initialised = nullptr;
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
  f->flags |= kShaded;
  if (!g) return;
  v.fragment = f;
  KtPrim *prim = f->base.prim;
  // Consecutive shadings of one polygon share its set-up.
  if (v.initialised != f) {
    v.initialised_status = KiShadingInitialisePolygon(prim, f->base.poly);
    v.initialised = f;
  }
  KtStatus s = v.initialised_status;
  if (!place_sample(f, g)) s |= KI_STATUS_FAIL;
  if (s & KI_STATUS_FAIL) {
    f->colour = KtColour{0, 0, 0};
    f->transparency = KtColour{0, 0, 0};
    f->alpha = 0.0f;
  } else {
    const bool top = depth == 0;
    if (!top) v.render_data(0, v.depth[0] + 1, v.weight);
    g->alpha = 1.0f;
    KiEyeVertexShade(prim, f->scratch, 1, 1.0, 1.0);
    if (!top) v.render_data(0, 1, 1.0);
    f->colour = g->Co;
    f->transparency = g->To;
    f->alpha = g->alpha;
  }
  f->shade_status = s;
}

// Resolves the fragment list from f under the mask m (a: the area of f inside m) at
// transparency depth d with weight w.
Result pack_under_mask(Poly *f, KtNat32 m, double a, KtInt32 d, double w) {
  Vars &v = vars();
  Result r;
  if (!(f->flags & kShaded)) shade_fragment(f, d);
  const double o = opacity(f);
  const bool opaque = o >= 0.99;
  const double wb = (max3(f->transparency) * f->alpha + 1.0 - f->alpha) * w;
  const bool negligible = wb <= v.min_contribution[3];
  if (d >= v.max_depth[0] || d >= v.max_depth[3] || (negligible && !opaque)) {
    const KtColour x = depth_exhausted(3, d, wb);
    r.c = d >= v.max_depth[0] || d >= v.max_depth[3] ? x : over(f, x);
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
  KtNat32 covered = m & f->mask, uncovered = m & ~f->mask;
  if (f->shade_status & KI_STATUS_FAIL) {
    covered = 0;
    uncovered = m;
  }
  Result u;
  double U = 0;
  if (uncovered) {
    U = areaof(uncovered);
    u = pack_under_mask(n, uncovered, areaof(n->mask & uncovered), d, w);
    u.c = u.c * (u.coverage / U);
  }
  Result c;
  if (!covered) {
    c.c = f->colour;
  } else {
    const KtInt32 d1 = d + 1;
    v.depth[0] = v.depth[3] = d1;
    v.weight = w;
    const double k = areaof(covered);
    if (f->zmin <= n->zmin && f->zmax <= n->zmax) {
      if (opaque) {
        c.c = f->colour;
        c.opacity = o * a;
      } else {
        const Result b = pack_under_mask(n, covered, areaof(n->mask & covered), d1, wb);
        c.c = f->colour + (over(f, b.c) - f->colour) * (b.coverage / k);
        c.opacity = (a - b.opacity) * o + b.opacity;
      }
      c.coverage = a;
    } else {
      // The depth ranges interleave.
      const KtNat32 cn = covered & ~n->mask, cb = covered & n->mask;
      const double kn = areaof(cn), kb = areaof(cb);
      KtColour seen{f->colour};
      double seen_opacity = o * kn;
      if (cn && !opaque) {
        const Result x = pack_under_mask(n, cn, 0.0, d1, wb);
        seen_opacity += (1.0 - o) * x.opacity;
        seen = f->colour + (over(f, x.c) - f->colour) * (x.coverage / kn);
      }
      KtColour both{0, 0, 0};
      double both_opacity = 0;
      if (cb) {
        Poly *after = n->next_fragment;
        if (f->base.prim == n->base.prim) {
          f->next_fragment = after;
          const Result y = pack_under_mask(f, cb, kb, d1, w);
          f->next_fragment = n;
          both = y.c * (y.coverage / kb);
          both_opacity = y.opacity + o * (kb - y.opacity);
        } else {
          Result one = pack_under_mask(n, cb, kb, d1, w);
          one.c = one.c * (one.coverage / kb);
          f->next_fragment = after;
          const Result two = pack_under_mask(f, cb, kb, d1, w);
          f->next_fragment = n;
          const double k2 = two.coverage / kb;
          const KtColour x = over(f, one.c), y = over(n, two.c * k2);
          const double den = (n->zmax + (f->zmax - f->zmin)) - n->zmin;
          const double fr = den > 0 ? std::clamp((n->zmax - f->zmin) / den, 0.0, 1.0) : 0.0;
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
  if (r.coverage < 1e-5) {
    r.coverage = 0;
    r.c = KtColour{0, 0, 0};
  } else {
    r.c = c.c * a + u.c * U;
    if (r.coverage < 1) r.c = r.c * (1.0 / r.coverage);
  }
  return r;
}


namespace {

/* ---- fragments ---------------------------------------------------------------------------------- */

// The plane of a polygon in screen space, normalised: its normal and constant, worked
// out once a polygon.
void unit_plane(Poly *p, double n[3], double *delta) {
  if (!p->unit_ready) {
    const KtFloat *q = p->base.plane;
    const double l = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2]);
    const double k = l > 0 ? 1.0 / l : 0.0;
    for (int i = 0; i < 4; ++i) p->unit_plane[i] = q[i] * k;
    p->unit_ready = true;
  }
  for (int i = 0; i < 3; ++i) n[i] = p->unit_plane[i];
  *delta = p->unit_plane[3];
}

// The last of the polygon's edges (in active-list order) whose piece of the row lies
// in the column: the one that closes its mask there.
KtScanLineEdge *closing_edge(const Vars &v, const Poly *p, KtInt32 column, KtInt32 row) {
  KtScanLineEdge *found = nullptr;
  for (KtNat32 i = 0; i < p->edges_count; ++i) {
    KtScanLineEdge *e = v.row_edges[p->edges_at + i];
    KtInt32 first = 0, last = 0;
    if (row_columns(e, row, &first, &last) && first <= column && column <= last) found = e;
  }
  return found;
}

}  // namespace

bool row_piece(const KtScanLineEdge *e, KtInt32 row, double *x0, double *y0, double *x1, double *y1) {
  const double top = 256.0 * row, bottom = top + 256.0;
  const double ya = std::max<double>(e->start_y, top), yb = std::min<double>(e->end_y, bottom);
  if (ya > yb) return false;
  double xa = e->start_x, xb = e->end_x;
  if (e->dy > 0) {
    const double k = static_cast<double>(e->end_x - e->start_x) / e->dy;
    xa = e->start_x + (ya - e->start_y) * k;
    xb = e->start_x + (yb - e->start_y) * k;
  }
  const double ta = e->dy > 0 ? ya : e->start_y, tb = e->dy > 0 ? yb : e->start_y;
  if (xa <= xb) {
    *x0 = xa, *y0 = ta, *x1 = xb, *y1 = tb;
  } else {
    *x0 = xb, *y0 = tb, *x1 = xa, *y1 = ta;
  }
  return true;
}

bool row_columns(const KtScanLineEdge *e, KtInt32 row, KtInt32 *first, KtInt32 *last) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!row_piece(e, row, &x0, &y0, &x1, &y1)) return false;
  *first = static_cast<KtInt32>(std::floor(x0 / 256.0));
  *last = static_cast<KtInt32>(std::floor(x1 / 256.0));
  return true;
}

// The depth range of a polygon over a pixel, from its screen plane (0 near, 1 far).
void depth_range(Vars &v, Poly *p, KtInt32 column, KtInt32 row) {
  const KtFloat *q = p->base.plane;
  double lo = 1e300, hi = -1e300;
  if (std::fabs(q[2]) > 1e-12) {
    for (int k = 0; k < 4; ++k) {
      const double x = (column + (k & 1)) / static_cast<double>(v.res_x);
      const double y = (row + (k >> 1)) / static_cast<double>(v.res_y);
      const double z = -(q[0] * x + q[1] * y + q[3]) / q[2];
      lo = std::min(lo, z);
      hi = std::max(hi, z);
    }
  } else {
    for (KtNat32 i = 0; i < p->edges_count; ++i) {
      const KtScanLineEdge *e = v.row_edges[p->edges_at + i];
      lo = std::min({lo, e->start_z / 2147483647.0, e->end_z / 2147483647.0});
      hi = std::max({hi, e->start_z / 2147483647.0, e->end_z / 2147483647.0});
    }
  }
  p->zmin = std::clamp(lo, 0.0, 1.0);
  p->zmax = std::clamp(hi, 0.0, 1.0);
}

double depth_step(const Vars &v, const Poly *p) {
  const KtFloat *q = p->base.plane;
  return std::fabs(q[2]) > 1e-12 ? -q[0] / (q[2] * static_cast<double>(v.res_x)) : 0.0;
}

void prepare_fragment(Vars &v, Poly *f, KtNat32 mask, KtInt32 column, KtInt32 row) {
  f->mask = mask;
  f->area = areaof(mask);
  f->flags &= kMaterialFlags;
  f->fragment_edge = nullptr;
  if (mask != kFullMask) {
    f->flags |= kPartial;
    bool middle = false;
    fragment_sample(mask, &middle, &f->sample_x, &f->sample_y);
    if (f->flags & kEdgePoint) f->fragment_edge = closing_edge(v, f, column, row);
  } else {
    f->sample_x = f->sample_y = 0.5f;
  }
  if (v.merging && !(f->flags & kNoMerge)) {
    double n[3], delta = 0;
    unit_plane(f, n, &delta);
    if (n[2] > v.edge_on || n[2] < -v.edge_on) f->flags |= kMayMerge;
  }
  depth_range(v, f, column, row);
}

// Links the sorted fragments, merging those of one primitive that face the eye and
// overlap in depth, and giving samples shared by coincident planes to the first in
// the fixed order. The head of the list.
Poly *link_fragments(std::vector<Poly *> &frags, bool merge) {
  Vars &v = vars();
  // The kept fragments replace the sorted ones in place, in order.
  size_t kept = 1;
  for (size_t i = 1; i < frags.size(); ++i) {
    Poly *f = frags[i], *prev = frags[kept - 1];
    double np[3], nf[3], dp = 0, df = 0;
    unit_plane(prev, np, &dp);
    unit_plane(f, nf, &df);
    const double d = np[0] * nf[0] + np[1] * nf[1] + np[2] * nf[2];
    if (merge && prev->base.prim == f->base.prim && (prev->flags & kMayMerge) && (f->flags & kMayMerge) &&
        prev->zmax > f->zmin && d >= v.coplanarity) {
      Poly *keep = prev->area < f->area ? f : prev;
      keep->mask = prev->mask | f->mask;
      keep->area = areaof(keep->mask);
      keep->zmin = std::min(prev->zmin, f->zmin);
      keep->zmax = std::max(prev->zmax, f->zmax);
      if (keep->mask == kFullMask) keep->flags &= ~kPartial;
      frags[kept - 1] = keep;
      continue;
    }
    const double tol = 1e-6 * (1 + std::fabs(dp) + std::fabs(df));
    const bool coincident = (d >= 0.99 && std::fabs(dp - df) < tol) || (d <= -0.99 && std::fabs(dp + df) < tol);
    if ((prev->mask & f->mask) && coincident) {
      // The shared samples go to the first of the two in the fixed order.
      Poly *loser = prev->order < f->order ? f : prev, *winner = loser == f ? prev : f;
      loser->mask &= ~winner->mask;
      loser->area = areaof(loser->mask);
      loser->flags |= kPartial;
      if (!loser->mask) {
        if (loser == f) continue;
        frags[kept - 1] = f;  // prev is gone
        continue;
      }
    }
    frags[kept++] = f;
  }
  frags.resize(kept);
  for (size_t i = 0; i < kept; ++i) frags[i]->next_fragment = i + 1 < kept ? frags[i + 1] : nullptr;
  return frags.front();
}


Poly *order_fragments(std::vector<Poly *> &frags, bool merge) {
  if (frags.empty()) return nullptr;
  std::sort(frags.begin(), frags.end(), nearer);
  Poly *head = link_fragments(frags, merge);
  // An opaque fragment over the whole pixel in front of the next ends the list.
  for (Poly *f = head; f && f->next_fragment; f = f->next_fragment)
    if ((f->flags & kOpaque) && f->mask == kFullMask && f->zmax <= f->next_fragment->zmin) {
      f->next_fragment = nullptr;
      break;
    }
  return head;
}

Poly &background_fragment() { return g_pass.background; }

char *write_pixel(Vars &v, Poly *head, bool with_area, char *out) {
  KtShaderGlobals *g = globals();
  Poly *bg = &g_pass.background;
  const bool has_background = v.background || v.foreground;
  bg->flags = has_background ? KtNat32{kBackground} : KtNat32{kBackground | kShaded};
  bg->colour = KtColour{0, 0, 0};
  bg->transparency = KtColour{0, 0, 0};
  bg->alpha = has_background ? 1.0f : 0.0f;
  Poly *last = nullptr;
  for (Poly *f = head; f; f = f->next_fragment) {
    f->flags &= ~kShaded;
    last = f;
  }
  if (has_background) {
    if (last)
      last->next_fragment = bg;
    else
      head = bg;
  }
  KtColour colour{0, 0, 0};
  KtFloat alpha = 0;
  if (head) {
    v.weight = 1.0;
    v.depth[0] = v.depth[3] = 0;
    const double a = with_area ? head->area : 1.0;
    const Result r = pack_under_mask(head, kFullMask, a, 0, 1.0);
    colour = with_area ? r.c * r.coverage : r.c;
    alpha = static_cast<KtFloat>(r.opacity);
  }
  if (last) last->next_fragment = nullptr;
  v.fragment = nullptr;
  return g ? emit_pixel(v, g, colour, alpha, out) : out;
}

char *emit_pixel(Vars &v, KtShaderGlobals *g, const KtColour &colour, KtFloat alpha, char *out) {
  g->Co = colour;
  g->alpha = alpha;
  out = static_cast<char *>(v.pixel(out, &g->Co));
  ++g->xp;
  g->xi = image_x(v, g->xp);
  return out;
}

namespace {

/* ---- the class ----------------------------------------------------------------------------------- */

// Whether a shader of the material varies from sample to sample (flag word 4, bit 0),
// which keeps the material's fragments from merging; a shader whose word 0 is 1
// does not count while the analytic anti-aliasing features hold bit 0x8.
bool varies_per_sample(KtMaterial *m) {
  _data features = ki::data_none();
  const bool analytic = KiControlGet(KI_CTL_SHADING_ANTIALIASING_MODE, &features) == 0 && (features.value.bits & 0x8u);
  for (KtNat32 cls : {KI_SHADER_CLASS_DISPLACEMENT, KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_COLOUR,
                      KI_SHADER_CLASS_REFLECTANCE}) {
    KtShader *shader = KiMaterialGetShader(m, cls);
    KtNat32 word4 = 0, word0 = 0;
    if (!shader || KiShaderGetFlags(shader, 4, &word4) != 0 || !(word4 & 1u)) continue;
    KiShaderGetFlags(shader, 0, &word0);
    if (!(word0 == 1 && analytic)) return true;
  }
  return false;
}

// Partial fragments are shaded at their edge point in sampling mode 0, inside their
// mask in mode 1, and by what the shading core says of the material otherwise: inside
// the mask only when a shader of the material asks for samples inside polygons.
bool shades_at_edge_points(const Vars &v, KtPrim *prim) {
  if (v.sampling == 0) return true;
  if (v.sampling == 1) return false;
  return KiScanSampleMethod(prim) != 1;
}

void abuffer_init_poly(KtScanLinePolygon *p) {
  Vars &v = vars();
  init_poly(p);
  Poly *q = poly_of(p);
  KtMaterial *m = KiPrimitiveGetMaterial(p->prim);
  if (!v.material_cached || v.material != m) {
    v.material = m;
    v.material_flags = m && KiMaterialIsOpaque(m) ? KtNat32{kOpaque} : 0u;
    if (m && v.merging && varies_per_sample(m)) v.material_flags |= kNoMerge;
    if (shades_at_edge_points(v, p->prim)) v.material_flags |= kEdgePoint;
    v.material_cached = true;
  }
  q->flags = v.material_flags;
}

// The edge keeps its first row (the row of its top vertex); its x is the top's.
void abuffer_init_edge(KtScanLineEdge *e, KtInt32 *, const KtInt32 *, const KtInt32 *) {
  e->x = e->start_x;
  e->y = e->start_y;
  e->z = e->start_z;
}

KtStatus full_initialise() {
  Vars &v = vars();
  read_view(v);
  KtStatus s = alloc_row_buffer(v, format_bytes());
  if (s) return s;
  if (!v.pixel) {
    free_row_buffer(v);
    return KI_STATUS_NO_MEMORY;
  }
  _data d = ki::data_none();
  if (KiControlGet(KI_CONTROL_SR_MAX_DEPTH, &d) == 0) v.max_depth[0] = static_cast<KtInt32>(d.value.nat32);
  if (KiControlGet(KI_CONTROL_SR_ALPHA_DEPTH, &d) == 0) v.max_depth[3] = static_cast<KtInt32>(d.value.nat32);
  if (KiControlGet(KI_CONTROL_SR_MIN_CONTRIBUTION, &d) == 0) v.min_contribution[0] = d.value.flt;
  if (KiControlGet(KI_CONTROL_SR_ALPHA_CONTRIBUTION, &d) == 0) v.min_contribution[3] = d.value.flt;
  v.merging = v.coplanarity >= 0.0f;
  v.material_cached = false;
  try {
    g_pass.columns.assign(static_cast<size_t>(v.width), {});
    g_pass.touched.assign(static_cast<size_t>(v.width), 0);
    g_pass.intervals.clear();
    g_pass.fragments.clear();
    g_pass.run.clear();
  } catch (...) {
    free_row_buffer(v);
    return KI_STATUS_NO_MEMORY;
  }
  g_pass.background = Poly{};
  g_pass.background.mask = kFullMask;
  g_pass.background.area = 1.0f;
  g_pass.background.zmin = g_pass.background.zmax = kBackgroundDepth;
  g_pass.background.zmin2 = g_pass.background.zmax2 = kBackgroundDepth;
  g_pass.background.order = 0xFFFFFFFFu;
  if ((s = init_buckets(v)) != 0) free_row_buffer(v);
  return s;
}

KtStatus full_terminate() {
  Vars &v = vars();
  term_buckets(v, v.a_polys, v.a_edges);
  free_row_buffer(v);
  g_pass = Pass{};
  return 0;
}

// The covered x intervals of a polygon in the four sample rows of row y.
void row_intervals(Vars &v, Poly *p, KtInt32 y) {
  Pass &pass = g_pass;
  p->intervals_at = static_cast<KtNat32>(pass.intervals.size());
  double lo = 1e300, hi = -1e300;
  for (int j = 0; j < 4; ++j) {
    const double ys = 256.0 * y + kSampleTop + kSampleStep * j;
    double xs[16];
    int n = 0;
    for (KtNat32 i = 0; i < p->edges_count; ++i) {
      const KtScanLineEdge *e = v.row_edges[p->edges_at + i];
      if (e->dy <= 0 || ys < e->start_y || ys >= e->end_y) continue;
      if (n < 16) xs[n++] = e->start_x + (ys - e->start_y) * (e->end_x - e->start_x) / e->dy;
    }
    std::sort(xs, xs + n);
    p->intervals_count[j] = 0;
    for (int k = 0; k + 1 < n; k += 2) {
      pass.intervals.push_back(Interval{xs[k], xs[k + 1], j});
      ++p->intervals_count[j];
      lo = std::min(lo, xs[k]);
      hi = std::max(hi, xs[k + 1]);
    }
  }
  if (lo > hi) {
    p->first_column = 1;
    p->last_column = 0;
    return;
  }
  p->first_column = std::max(static_cast<KtInt32>(std::floor(lo / 256.0)), v.x0);
  p->last_column = std::min(static_cast<KtInt32>(std::floor(hi / 256.0)), v.x1);
}

// The row's polygons in order of their first active edge, each with its edges side
// by side in the row's edge array.
void gather_row_polygons(Vars &v) {
  v.row_polys.clear();
  KtNat32 edges = 0;
  for (auto *e = static_cast<KtScanLineEdge *>(v.active.head); e; e = e->next, ++edges) {
    Poly *p = poly_of(e->polygon);
    if (!p->listed) {
      p->listed = true;
      p->edges_count = 0;
      v.row_polys.push_back(p);
    }
    ++p->edges_count;
  }
  v.row_edges.resize(edges);
  KtNat32 at = 0;
  for (Poly *p : v.row_polys) {
    p->edges_at = at;
    at += p->edges_count;
    p->edges_count = 0;
  }
  for (auto *e = static_cast<KtScanLineEdge *>(v.active.head); e; e = e->next) {
    Poly *p = poly_of(e->polygon);
    v.row_edges[p->edges_at + p->edges_count++] = e;
  }
}

// Every column of the window that some edge's piece of row y reaches, its ends
// included: a column no edge reaches is covered wholly or not at all by each polygon.
void mark_touched_columns(Vars &v, KtInt32 y) {
  std::fill(g_pass.touched.begin(), g_pass.touched.end(), 0);
  for (auto *e = static_cast<KtScanLineEdge *>(v.active.head); e; e = e->next) {
    KtInt32 first = 0, last = 0;
    if (!row_columns(e, y, &first, &last)) continue;
    first = std::max(first, v.x0);
    last = std::min(last, v.x1);
    for (KtInt32 c = first; c <= last; ++c) g_pass.touched[static_cast<size_t>(c - v.x0)] = 1;
  }
}

// Whether the polygon covers a column that no edge reaches: then it covers all of it
// or none, and one sample (the middle of the first sample row) tells which.
bool covers_whole_column(const Pass &pass, const Poly *p, KtInt32 c) {
  const double middle = 256.0 * c + 128.0;
  for (KtNat32 k = 0; k < p->intervals_count[0]; ++k) {
    const Interval &iv = pass.intervals[p->intervals_at + k];
    if (iv.l <= middle && middle < iv.r) return true;
  }
  return false;
}

KtNat32 column_mask(const Pass &pass, const Poly *p, KtInt32 c) {
  KtNat32 mask = 0;
  const double base = 256.0 * c;
  const KtNat32 n = p->intervals_count[0] + p->intervals_count[1] + p->intervals_count[2] + p->intervals_count[3];
  for (KtNat32 k = 0; k < n && k < 4 * 4 && p->intervals_at + k < pass.intervals.size(); ++k) {
    const Interval &iv = pass.intervals[p->intervals_at + k];
    mask |= row_mask(iv.row, iv.l - base, iv.r - base);
  }
  return mask;
}

// The masks of the row's polygons in the columns they cover; with the run paths on,
// a column no edge reaches is covered wholly or not at all.
void cover_columns(Vars &v, KtInt32 y) {
  Pass &pass = g_pass;
  pass.intervals.clear();
  for (auto &c : pass.columns) c.clear();
  for (Poly *p : v.row_polys) {
    p->listed = false;
    row_intervals(v, p, y);
    for (KtInt32 c = p->first_column; c <= p->last_column; ++c) {
      const size_t i = static_cast<size_t>(c - v.x0);
      const KtNat32 mask = v.runs && !pass.touched[i] ? (covers_whole_column(pass, p, c) ? kFullMask : 0u)
                                                      : column_mask(pass, p, c);
      if (mask) pass.columns[i].push_back(Entry{p, mask});
    }
  }
}

// One pixel through its fragment list.
char *fragment_pixel(Vars &v, KtInt32 x, KtInt32 y, char *out) {
  Pass &pass = g_pass;
  KtShaderGlobals *g = globals();
  if (g) {
    g->xp = x;
    g->xi = image_x(v, x);
  }
  pass.fragments.clear();
  bool partial = false;
  for (const Entry &e : pass.columns[static_cast<size_t>(x - v.x0)]) {
    prepare_fragment(v, e.poly, e.mask, x, y);
    partial |= e.mask != kFullMask;
    pass.fragments.push_back(e.poly);
  }
  return write_pixel(v, order_fragments(pass.fragments, v.merging), partial, out);
}

// The last column of the run of edge-free covered columns from x.
KtInt32 run_end(const Vars &v, KtInt32 x) {
  const Pass &pass = g_pass;
  KtInt32 end = x;
  while (end < v.x1 && !pass.touched[static_cast<size_t>(end + 1 - v.x0)] &&
         !pass.columns[static_cast<size_t>(end + 1 - v.x0)].empty())
    ++end;
  return end;
}

KtStatus full_convert_row(KtInt32 y) {
  Vars &v = vars();
  Pass &pass = g_pass;
  KtShaderGlobals *g = globals();
  if (g) g->yp = y;
  gather_row_polygons(v);
  mark_touched_columns(v, y);
  cover_columns(v, y);
  char *out = static_cast<char *>(v.row_buffer);
  for (KtInt32 x = v.x0; x <= v.x1;) {
    const std::vector<Entry> &here = pass.columns[static_cast<size_t>(x - v.x0)];
    if (here.empty()) {
      KtInt32 end = x;
      while (end < v.x1 && pass.columns[static_cast<size_t>(end + 1 - v.x0)].empty()) ++end;
      background_span(x, end, out);
      x = end + 1;
    } else if (v.runs && !pass.touched[static_cast<size_t>(x - v.x0)]) {
      const KtInt32 end = run_end(v, x);
      pass.run.clear();
      for (const Entry &e : here) pass.run.push_back(e.poly);
      out = shade_run(v, pass.run, x, end, y, out);
      x = end + 1;
    } else {
      out = fragment_pixel(v, x, y, out);
      ++x;
    }
  }
  // Row end: edges without a sample row below this row leave.
  const double next = 256.0 * (y + 1) + kSampleTop;
  for (auto *e = static_cast<KtScanLineEdge *>(v.active.head); e;) {
    auto *after = e->next;
    if (e->end_y <= next) {
      KiScanLineEdgeRemove(&v.active, e);
      release_edge(e, v.a_polys, v.a_edges);
    }
    e = after;
  }
  return 0;
}

// A row whose work arrays cannot grow stops the render.
KtStatus full_convert(KtInt32 y) {
  try {
    return full_convert_row(y);
  } catch (const std::bad_alloc &) {
    return KI_STATUS_NO_MEMORY;
  }
}

}  // namespace

KtStatus init_abuffer(Vars &v) {
  const ClassCallBack callbacks[] = {
      {KI_SL_CB_INITIALISE, ki::as_func(full_initialise)}, {KI_SL_CB_TERMINATE, ki::as_func(full_terminate)},
      {KI_SL_CB_POLY_INIT, ki::as_func(abuffer_init_poly)},  {KI_SL_CB_POLY_TERM, ki::as_func(term_poly)},
      {KI_SL_CB_EDGE_INIT, ki::as_func(abuffer_init_edge)},  {KI_SL_CB_CONVERT_ROW, ki::as_func(full_convert)},
  };
  return make_class(v.abuffer, v.a_polys, v.a_edges, callbacks, 3, false, &v.row_buffer);
}

void term_abuffer(Vars &v) { destroy_class(v.abuffer, v.a_polys, v.a_edges); }

}  // namespace ar
