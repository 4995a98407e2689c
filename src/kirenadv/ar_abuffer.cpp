
// The a-buffer class: every polygon that touches a pixel becomes a fragment with a
// coverage mask of 8 x 4 samples and a depth range; the pixel's fragments are sorted,
// merged, shaded at most once each and resolved front to back with coverage,
// transparency, interpenetration and a depth limit into one colour and one alpha.
//
// A row is walked pixel by pixel along its edges in fixed point: each edge's piece of
// the row is cut at the column boundaries into segments, from the point where it
// enters a pixel (its in-point) to where it leaves it (its out-point), and each segment
// adds one lattice mask to its polygon's coverage there (ar_masks.cpp). A polygon's
// outside flag follows whether the lower-left corner of the current pixel lies inside
// it; between two of its edges it covers whole pixels and sits in the inside list.
// Stretches that no edge reaches are shaded without fragment lists where they can.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "ar_internal.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"
#include "kiview.h"

namespace ar {

namespace {

constexpr std::int64_t kFar = KI_SL_DEPTH_FAR;
constexpr std::size_t kFragmentsAtFirst = 32;
// Where the shading core may keep filters: a filter on any of them keeps fragments from
// merging, as the filter then shades the pieces apart.
constexpr KtNat32 kFilterClasses[] = {KI_SHADER_CLASS_ALL, KI_SHADER_CLASS_DISPLACEMENT,
                                      KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_COLOUR,
                                      KI_SHADER_CLASS_REFLECTANCE};

// Depths stay within the engine's range: a corner beyond the polygon's own points may
// lie beyond the far end (or before the near one).
KtInt32 clamp_depth(std::int64_t z) { return static_cast<KtInt32>(std::clamp<std::int64_t>(z, 0, kFar)); }

struct Pass {
  Edge *pixel_head = nullptr, *pixel_tail = nullptr;  // edges that cross the current pixel
  Poly *inside = nullptr;                             // polygons over the whole current pixel
  std::vector<Poly *> fragments, run;
  Poly background{};
};
Pass g_pass;

/* ---- edges --------------------------------------------------------------------------------------- */

EdgePoint in_point(const Edge *e) {
  return EdgePoint{e->base.x, e->base.x_remainder, e->base.y, e->base.zero_word, e->base.z};
}

void set_in_point(Edge *e, const EdgePoint &p) {
  e->base.x = p.x;
  e->base.x_remainder = p.xr;
  e->base.y = p.y;
  e->base.zero_word = p.yr;
  e->base.z = p.z;
}

// An edge falling to the left (dx/dy < 0) meets the row's bottom at its left end.
const EdgePoint &left_end(const Edge *e) { return e->base.slope < 0 ? e->row_bottom : e->row_top; }
const EdgePoint &right_end(const Edge *e) { return e->base.slope < 0 ? e->row_top : e->row_bottom; }

// The edge's piece of the row from its row-top and row-bottom points: the in-point at
// its left end, its first and last columns.
void enter_row(Edge *e) {
  EdgePoint in = left_end(e);
  in.yr = 0;
  set_in_point(e, in);
  e->first_col = left_end(e).x / 256;
  e->last_col = right_end(e).x / 256;
}

// The edge's first row: its steps along x, its ends in that row. dx and the per-unit
// step come from the engine; the row is the one its top vertex lies in.
void abuffer_init_edge(KtScanLineEdge *base, KtInt32 *start_row, const KtInt32 *delta, const KtInt32 *per_unit) {
  Edge *e = edge_of(base);
  const std::int64_t dx = delta[0], dy = delta[1], dz = delta[2];
  e->degenerate = false;
  e->pixel_next = e->ring_next = e->crossing_next = nullptr;
  if (dx == 0) {
    e->ystep = KI_SL_NO_X_STEP;
    e->ystep_rem = 0;
    e->zstep_col = 0;
  } else {
    // 256 dy / dx as a floor quotient and a remainder in [0, |dx|).
    std::int64_t q = 256 * dy / dx, r = 256 * dy % dx;
    if (dx < 0 && r > 0) {
      --q;
      r = -dx - r;
    }
    e->ystep = static_cast<KtInt32>(q);
    e->ystep_rem = static_cast<KtInt32>(r);
    e->zstep_col = std::fabs(static_cast<double>(dz) / static_cast<double>(dx)) > 8388608.0
                       ? KI_SL_NO_X_STEP
                       : static_cast<KtInt32>(std::clamp<std::int64_t>(256 * dz / dx, -kFar, kFar));
  }
  const KtInt32 row = *start_row;
  e->row_top = EdgePoint{base->start_x, 0, base->start_y, 0, base->start_z};
  if (base->end_y / 256 == row) {
    e->row_bottom = EdgePoint{base->end_x, 0, base->end_y, 0, base->end_z};
  } else {
    const std::int64_t k = 256 - base->start_y % 256, kr = k * per_unit[1];
    e->row_bottom.x = static_cast<KtInt32>(base->start_x + k * per_unit[0] + kr / dy);
    e->row_bottom.xr = static_cast<KtInt32>(kr % dy);
    e->row_bottom.y = 256 * row + 256;
    e->row_bottom.yr = 0;
    e->row_bottom.z = clamp_depth(base->start_z + static_cast<std::int64_t>(std::trunc(k * double(base->z_step) / 256.0)));
  }
  enter_row(e);
}

// At the row's end an edge that reaches below the next row's top steps its ends down
// a row.
void step_row(Edge *e, KtInt32 y) {
  KtScanLineEdge &b = e->base;
  e->row_top = e->row_bottom;
  if (b.end_y / 256 == y + 1) {
    e->row_bottom = EdgePoint{b.end_x, 0, b.end_y, 0, b.end_z};
  } else {
    EdgePoint &p = e->row_bottom;
    std::int64_t x = static_cast<std::int64_t>(p.x) + b.x_step, xr = static_cast<std::int64_t>(p.xr) + b.x_step_remainder;
    if (xr >= b.dy) {
      ++x;
      xr -= b.dy;
    }
    p.x = static_cast<KtInt32>(x);
    p.xr = static_cast<KtInt32>(xr);
    p.y += 256;
    p.z = clamp_depth(static_cast<std::int64_t>(p.z) + b.z_step);
  }
  enter_row(e);
}

// The next pixel of an edge already in the pixel edge list: its out-point becomes the
// in-point and the new out-point is the next column boundary, or its right end.
void step_column(Edge *e, KtInt32 x) {
  set_in_point(e, e->out);
  if (x == e->last_col) {
    e->out = right_end(e);
    e->degenerate = e->out.x == e->base.x && e->out.y == e->base.y;
    return;
  }
  EdgePoint &o = e->out;
  o.x += 256;
  o.y += e->ystep;
  o.yr += e->ystep_rem;
  if (o.yr >= e->base.abs_dx) {
    ++o.y;
    o.yr -= e->base.abs_dx;
  }
  o.z = clamp_depth(static_cast<std::int64_t>(o.z) + e->zstep_col);
  e->degenerate = false;
}

/* ---- the inside list ------------------------------------------------------------------------------ */

void leave_inside(Pass &pass, Poly *p) {
  if (p->inside_prev)
    p->inside_prev->inside_next = p->inside_next;
  else
    pass.inside = p->inside_next;
  if (p->inside_next) p->inside_next->inside_prev = p->inside_prev;
  p->inside_prev = p->inside_next = nullptr;
  p->inside = false;
}

void enter_inside(Pass &pass, Poly *p) {
  p->inside_prev = nullptr;
  p->inside_next = pass.inside;
  if (pass.inside) pass.inside->inside_prev = p;
  pass.inside = p;
  p->inside = true;
}

// An edge reaching its first column: it joins the pixel edge list (its polygon leaves
// the inside list), with the point where it leaves that column.
void enter_pixel(Pass &pass, Edge *e) {
  e->pixel_next = nullptr;
  if (pass.pixel_tail)
    pass.pixel_tail->pixel_next = e;
  else
    pass.pixel_head = e;
  pass.pixel_tail = e;
  Poly *p = poly_of(e->base.polygon);
  if (p->inside) leave_inside(pass, p);
  ++p->edges_in_pixel;
  const EdgePoint in = in_point(e);
  if (e->first_col == e->last_col) {
    e->out = right_end(e);
    e->degenerate = e->out.x == in.x && e->out.y == in.y;
    return;
  }
  const KtScanLineEdge &b = e->base;
  const std::int64_t boundary = (static_cast<std::int64_t>(in.x) / 256 + 1) * 256;
  const std::int64_t along = std::llabs(boundary - b.start_x) * b.dy;
  e->out.x = static_cast<KtInt32>(boundary);
  e->out.xr = 0;
  e->out.y = static_cast<KtInt32>(b.start_y + along / b.abs_dx);
  e->out.yr = static_cast<KtInt32>(along % b.abs_dx);
  e->out.z = clamp_depth(b.start_z + static_cast<std::int64_t>(std::trunc((boundary - b.start_x) * double(e->zstep_col) / 256.0)));
  e->degenerate = false;
}

// The background of columns first..last, its eye rays through the row's centre: the
// shadings of partial fragments leave their samples' ys behind.
char *background_run(KtInt32 first, KtInt32 last, KtFloat row_ys, char *out) {
  if (KtShaderGlobals *g = globals()) g->ys = row_ys;
  background_span(first, last, out);
  return out;
}

// Whether the edge's piece of the row holds the row centre (its top included).
bool holds_centre(const Edge *e, KtInt32 centre) { return e->row_top.y <= centre && centre < e->row_bottom.y; }

Edge *of_polygon(KtScanLineEdge *k, const Poly *p) { return k && k->polygon == &p->base ? edge_of(k) : nullptr; }

// The edges that bound a polygon over the pixels after edge e: the nearest edge of
// the polygon at or before e in the active list that holds the row centre (else the
// first after it), and the first after that one holding it at an x not to its left.
void find_inside_edges(Poly *p, Edge *e, KtInt32 y) {
  const KtInt32 centre = 256 * y + 128;
  Edge *left = nullptr, *right = nullptr;
  for (KtScanLineEdge *k = &e->base; k && !left; k = k->prev)
    if (Edge *c = of_polygon(k, p); c && holds_centre(c, centre)) left = c;
  for (KtScanLineEdge *k = e->base.next; k && !left; k = k->next)
    if (Edge *c = of_polygon(k, p); c && holds_centre(c, centre)) left = c;
  for (KtScanLineEdge *k = left ? left->base.next : nullptr; k && !right; k = k->next)
    if (Edge *c = of_polygon(k, p); c && holds_centre(c, centre) && c->base.x >= left->base.x) right = c;
  p->left_edge = left;
  p->right_edge = right;
}

// A polygon whose last edge in the pixel has left and that lies over the next pixel:
// it covers whole pixels until its next edge arrives.
void become_inside(Pass &pass, Poly *p, Edge *e, KtInt32 y) {
  enter_inside(pass, p);
  find_inside_edges(p, e, y);
  p->sample_x = p->sample_y = 0.5f;
  p->flags &= ~KtNat32{kPartial};
  if (globals()) KiShadingInitialisePolygon(p->base.prim, p->base.poly);
  initialise_polygon_interpolants(p, y);
}

/* ---- the class's records -------------------------------------------------------------------------- */

// Whether the shading core keeps a filter for the material (or for every material) on
// any of the classes that take part in merging.
bool filtered(const Vars &v, KtMaterial *m) {
  for (KtNat32 cls : kFilterClasses) {
    if (m && v.material_filter && v.material_filter(m, cls)) return true;
    if (!m && v.class_filter && v.class_filter(cls)) return true;
  }
  return false;
}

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

void read_plane(Vars &v, Poly *q) {
  const KtInt32 at = v.plane_at.find(KiPrimitiveGetContents(q->base.prim), KI_POLY_PROPERTY_PLANE);
  if (at >= 0 && q->base.poly) {
    std::memcpy(q->plane, reinterpret_cast<const char *>(q->base.poly) + at, sizeof q->plane);
    return;
  }
  _data plane = ki::data_none();
  if (q->base.poly && KiPolygonGetProperty(q->base.prim, q->base.poly, KI_POLY_PROPERTY_PLANE, &plane) == 0 &&
      plane.value.ptr)
    std::memcpy(q->plane, plane.value.ptr, sizeof q->plane);
}

void abuffer_init_poly(KtScanLinePolygon *p) {
  Vars &v = vars();
  init_poly(p);
  Poly *q = poly_of(p);
  // A pixel's depth range from its lower-left corner: the depths of its other corners.
  const std::int64_t gx = p->depth_step_x, gy = p->depth_step_y;
  q->offset_min = std::min<std::int64_t>(0, gx) + std::min<std::int64_t>(0, -gy);
  q->offset_max = std::max<std::int64_t>(0, gx) + std::max<std::int64_t>(0, -gy);
  read_plane(v, q);
  KtMaterial *m = KiPrimitiveGetMaterial(p->prim);
  if (!v.material_cached || v.material != m) {
    v.material = m;
    v.material_flags = m && KiMaterialIsOpaque(m) ? KtNat32{kOpaque} : 0u;
    if (shades_at_edge_points(v, p->prim)) v.material_flags |= kEdgePoint;
    if (m && v.merging && !filtered(v, m) && varies_per_sample(m)) v.material_flags |= kNoMerge;
    v.material_cached = true;
  }
  q->flags = v.material_flags;
}

/* ---- the pass ------------------------------------------------------------------------------------- */

// The eye-ray steps a column and a row and the direction through the window's first
// pixel centre, from the view's image plane.
void setup_ray_param(Vars &v) {
  _data d = ki::data_none();
  const KtDouble *axes = KiViewParamGet(KI_VIEW_PARAM_WINDOW_XY_D, &d) == 0 ? static_cast<const KtDouble *>(d.value.ptr)
                                                                            : nullptr;
  const KtDouble *origin =
      KiViewParamGet(KI_VIEW_PARAM_WINDOW_ORIGIN_D, &d) == 0 ? static_cast<const KtDouble *>(d.value.ptr) : nullptr;
  const KtFloat *from = v.perspective ? &v.eye.x : &v.direction.x;
  for (int k = 0; k < 3; ++k) {
    v.column_step[k] = axes ? axes[k] / v.res_x : 0.0;
    v.row_step[k] = axes ? axes[3 + k] / v.res_y : 0.0;
    v.ray_origin[k] = (origin ? origin[k] : 0.0) - from[k] + (v.x0 + 0.5) * v.column_step[k] +
                      (v.y0 + 0.5) * v.row_step[k];
  }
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
  if ((s = init_buckets(v)) != 0) {
    free_row_buffer(v);
    return s;
  }
  v.active = KtScanLineList{nullptr, nullptr};
  Poly &bg = g_pass.background;
  bg = Poly{};
  bg.mask = kFullMask;
  bg.area = 1.0f;
  bg.flags = kOpaque;
  bg.zmin = bg.zmax = bg.zmin2 = bg.zmax2 = kFar;
  bg.order = 0xFFFFFFFFu;
  setup_ray_param(v);
  v.material_cached = false;
  v.plane_at = OffsetCache{};
  v.world_at = OffsetCache{};
  v.merging = v.coplanarity >= 0.0f && !filtered(v, nullptr);
  _data d = ki::data_none();
  if (KiControlGet(KI_CTL_SHADING_SCAN_SAMPLE_METHOD, &d) == 0) v.sampling = d.value.int32;
  if (KiControlGet(KI_CONTROL_SR_MAX_DEPTH, &d) == 0) v.max_depth[0] = static_cast<KtInt32>(d.value.nat32);
  if (KiControlGet(KI_CONTROL_SR_ALPHA_DEPTH, &d) == 0) v.max_depth[3] = static_cast<KtInt32>(d.value.nat32);
  if (KiControlGet(KI_CONTROL_SR_MIN_CONTRIBUTION, &d) == 0) v.min_contribution[0] = d.value.flt;
  if (KiControlGet(KI_CONTROL_SR_ALPHA_CONTRIBUTION, &d) == 0) v.min_contribution[3] = d.value.flt;
  try {
    g_pass.fragments.clear();
    g_pass.fragments.reserve(kFragmentsAtFirst);
    g_pass.run.clear();
  } catch (...) {
    term_buckets(v, v.a_polys, v.a_edges);
    free_row_buffer(v);
    return KI_STATUS_NO_MEMORY;
  }
  return 0;
}

KtStatus full_terminate() {
  Vars &v = vars();
  term_buckets(v, v.a_polys, v.a_edges);
  free_row_buffer(v);
  g_pass = Pass{};
  return 0;
}

/* ---- fragments ---------------------------------------------------------------------------------------- */

// A fragment that finds no room is left out of this pixel.
void insert_fragment(Pass &pass, Poly *f) {
  f->next_fragment = nullptr;
  try {
    pass.fragments.push_back(f);
  } catch (const std::bad_alloc &) {
  }
}

const KtFloat *normal_of(const Poly *p) { return p->plane; }

double dot3(const KtFloat *n, const KtDouble *d) { return n[0] * d[0] + n[1] * d[1] + n[2] * d[2]; }

// The eye-ray direction through pixel x, for the merging of fragments that face it.
void pixel_ray(Vars &v, KtInt32 x) {
  if (!v.perspective) {
    v.pixel_ray[0] = v.direction.x;
    v.pixel_ray[1] = v.direction.y;
    v.pixel_ray[2] = v.direction.z;
    return;
  }
  double d[3], l = 0;
  for (int k = 0; k < 3; ++k) {
    d[k] = v.row_ray[k] + (x - v.x0) * v.column_step[k];
    l += d[k] * d[k];
  }
  l = l > 0 ? 1.0 / std::sqrt(l) : 0.0;
  for (int k = 0; k < 3; ++k) v.pixel_ray[k] = d[k] * l;
}

// A polygon whose edges in the pixel left it a mask there: a partial fragment with
// its shading sample, the edge that finished it and whether it may merge.
void make_partial(Vars &v, Poly *p, Edge *e) {
  bool middle = false;
  fragment_sample(p->mask, &middle, &p->sample_x, &p->sample_y);
  p->fragment_edge = e;
  p->flags |= kPartial;
  p->area = areaof(p->mask);
  if (!v.merging || (p->flags & kNoMerge)) {
    p->flags &= ~KtNat32{kMayMerge};
  } else {
    const double nd = dot3(normal_of(p), v.pixel_ray);
    if (nd > v.edge_on || nd < -v.edge_on)
      p->flags |= kMayMerge;
    else
      p->flags &= ~KtNat32{kMayMerge};
  }
}

}  // namespace

void evaluate_depth_range(Poly *p, KtInt32 column, KtInt32 row, std::int64_t *zmin, std::int64_t *zmax) {
  const Edge *l = p->left_edge;
  if (!l) {
    *zmin = *zmax = kFar;
    return;
  }
  const EdgePoint &b = l->row_bottom;
  const std::int64_t z = static_cast<std::int64_t>(std::trunc((256.0 * column - b.x) * p->base.depth_step_x / 256.0)) +
                         b.z +
                         static_cast<std::int64_t>(std::trunc((256.0 * row - b.y + 256.0) * p->base.depth_step_y / 256.0));
  *zmin = std::clamp<std::int64_t>(z + p->offset_min, 0, kFar);
  *zmax = std::clamp<std::int64_t>(z + p->offset_max, 0, kFar);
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
    const KtFloat *np = prev->plane, *nf = f->plane;
    const double d = double(np[0]) * nf[0] + double(np[1]) * nf[1] + double(np[2]) * nf[2];
    if (merge && prev->base.prim == f->base.prim && (prev->flags & kMayMerge) && (f->flags & kMayMerge) &&
        prev->zmax > f->zmin) {
      if (d >= v.coplanarity) {
        Poly *keep = prev->area < f->area ? f : prev;
        keep->mask = prev->mask | f->mask;
        keep->area = areaof(keep->mask);
        keep->zmin = std::min(prev->zmin, f->zmin);
        keep->zmax = std::max(prev->zmax, f->zmax);
        frags[kept - 1] = keep;
        continue;
      }
      frags[kept++] = f;
      continue;
    }
    const double dp = np[3], df = nf[3], tol = 1e-6 * (1 + std::fabs(dp) + std::fabs(df));
    const bool coincident = (d >= 0.99 && std::fabs(dp - df) < tol) || (d <= -0.99 && std::fabs(dp + df) < tol);
    if ((prev->mask & f->mask) && coincident) {
      // The shared samples go to the first of the two in the fixed order.
      Poly *loser = prev->order < f->order ? f : prev, *winner = loser == f ? prev : f;
      loser->mask &= ~winner->mask;
      loser->area = areaof(loser->mask);
      if (!loser->mask) {
        if (loser == prev) frags[kept - 1] = f;
        continue;
      }
    }
    frags[kept++] = f;
  }
  frags.resize(kept);
  for (size_t i = 0; i < kept; ++i) frags[i]->next_fragment = i + 1 < kept ? frags[i + 1] : nullptr;
  return frags.empty() ? nullptr : frags.front();
}

Poly *order_fragments(std::vector<Poly *> &frags, bool merge) {
  if (frags.empty()) return nullptr;
  if (frags.size() > 1) std::sort(frags.begin(), frags.end(), nearer);
  return link_fragments(frags, merge);
}

Poly &background_fragment() { return g_pass.background; }

namespace {

/* ---- the row ---------------------------------------------------------------------------------------- */

// Ends the list behind the first opaque whole-pixel fragment that lies in front of
// the next one.
void cut_behind_opaque(Pass &pass, Poly *head) {
  std::size_t count = 0;
  for (Poly *f = head; f; f = f->next_fragment) {
    ++count;
    if ((f->flags & kOpaque) && !(f->flags & kPartial) && f->next_fragment && f->zmax <= f->next_fragment->zmin) {
      f->next_fragment = nullptr;
      break;
    }
  }
  pass.fragments.resize(std::min(count, pass.fragments.size()));
}

// A pixel that edges cross: the polygons they leave a mask to as partial fragments,
// the inside list as whole-pixel ones.
char *edge_pixel(Vars &v, Pass &pass, KtInt32 x, KtInt32 y, char *out) {
  pass.fragments.clear();
  for (Edge *e = pass.pixel_head; e; e = e->pixel_next) {
    Poly *p = poly_of(e->base.polygon);
    if (fragment_edge(x, y, e) == 1) {
      make_partial(v, p, e);
      insert_fragment(pass, p);
    } else {
      p->flags &= ~KtNat32{kPartial};
    }
  }
  for (Poly *p = pass.inside; p; p = p->inside_next) {
    evaluate_depth_range(p, x, y, &p->zmin, &p->zmax);
    p->mask = kFullMask;
    p->area = 1.0f;
    p->flags &= ~KtNat32{kPartial};
    insert_fragment(pass, p);
  }
  Poly *head = order_fragments(pass.fragments, v.merging);
  cut_behind_opaque(pass, head);
  return shade_fragment_list_first(v, head, x, true, out);
}

// After the pixel: polygons whose edges cross its bottom line flip; edges whose last
// column it was leave the list, and a polygon left without edges that lies over the
// next pixel covers it whole.
void leave_pixel(Pass &pass, KtInt32 x, KtInt32 y) {
  Edge *prev = nullptr;
  for (Edge *e = pass.pixel_head; e;) {
    Edge *next = e->pixel_next;
    Poly *p = poly_of(e->base.polygon);
    if (e->row_bottom.x / 256 == x && e->row_bottom.y / 256 > y) p->outside = !p->outside;
    if (x == e->last_col) {
      if (prev)
        prev->pixel_next = next;
      else
        pass.pixel_head = next;
      if (pass.pixel_tail == e) pass.pixel_tail = prev;
      e->pixel_next = nullptr;
      if (--p->edges_in_pixel == 0 && !p->outside) become_inside(pass, p, e, y);
    } else {
      prev = e;
    }
    e = next;
  }
}

// Columns x..last that no edge reaches: background, one polygon over them all, or
// several.
char *edge_free_run(Vars &v, Pass &pass, KtInt32 x, KtInt32 last, KtInt32 y, KtFloat row_ys, char *out) {
  if (!pass.inside) return background_run(x, last, row_ys, out);
  if (!pass.inside->inside_next) return single_shade_span(v, pass.inside, x, last, out);
  pass.run.clear();
  for (Poly *p = pass.inside; p; p = p->inside_next) pass.run.push_back(p);
  return shade_run(v, pass.run, x, last, y, out);
}

// Row end: every edge that reaches the next row moves its ends down; the others leave
// with their polygons' last.
void end_row(Vars &v, KtInt32 y) {
  for (auto *k = static_cast<KtScanLineEdge *>(v.active.head); k;) {
    auto *next = k->next;
    Edge *e = edge_of(k);
    poly_of(k->polygon)->ring_head = nullptr;
    if (k->end_y > 256 * y + 256) {
      step_row(e, y);
    } else {
      KiScanLineEdgeRemove(&v.active, k);
      release_edge(k, v.a_polys, v.a_edges);
    }
    k = next;
  }
}

KtStatus full_convert_row(KtInt32 y) {
  Vars &v = vars();
  Pass &pass = g_pass;
  KtShaderGlobals *g = globals();
  const KtInt32 last = v.x0 + v.width - 1;
  KtInt32 x = v.x0;
  // The engine moves ys on a row at a time: the row's is put back at its end.
  const KtFloat row_ys = g ? g->ys : 0.0f;
  if (g) {
    g->yp = y;
    g->xp = x;
    g->xi = image_x(v, x);
  }
  Poly &bg = pass.background;
  bg.flags = kBackground;
  bg.colour = bg.transparency = KtColour{0, 0, 0};
  if (v.merging && v.perspective)
    for (int k = 0; k < 3; ++k) v.row_ray[k] = v.ray_origin[k] + (y - v.y0) * v.row_step[k];
  char *out = static_cast<char *>(v.row_buffer);
  pass.pixel_head = pass.pixel_tail = nullptr;
  pass.inside = nullptr;
  auto *next_edge = static_cast<KtScanLineEdge *>(v.active.head);
  while ((next_edge || pass.pixel_head) && x <= last) {
    for (Edge *e = pass.pixel_head; e; e = e->pixel_next) step_column(e, x);
    for (; next_edge && edge_of(next_edge)->first_col <= x; next_edge = next_edge->next) enter_pixel(pass, edge_of(next_edge));
    if (v.merging) pixel_ray(v, x);
    if (pass.pixel_head) {
      out = edge_pixel(v, pass, x, y, out);
      leave_pixel(pass, x, y);
      ++x;
      continue;
    }
    // Up to the next edge's first column; pixel by pixel through the fragment path
    // when the run paths are off.
    const KtInt32 nx = next_edge ? std::min(edge_of(next_edge)->first_col, last + 1) : last + 1;
    const KtInt32 end = v.runs ? nx - 1 : x;
    if (v.runs || !pass.inside)
      out = edge_free_run(v, pass, x, end, y, row_ys, out);
    else
      out = edge_pixel(v, pass, x, y, out);
    x = end + 1;
  }
  if (x <= last) out = background_run(x, last, row_ys, out);
  if (g) g->ys = row_ys;
  // The lists are empty at a row's end; polygons a sub-image cuts may be left in them.
  for (Edge *e = pass.pixel_head; e; e = e->pixel_next) poly_of(e->base.polygon)->edges_in_pixel = 0;
  while (pass.inside) leave_inside(pass, pass.inside);
  pass.pixel_head = pass.pixel_tail = nullptr;
  end_row(v, y);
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
