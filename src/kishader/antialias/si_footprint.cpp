// Pixel footprints: the configurations of an anti-aliasing context (automatic, fixed,
// projection to the image, texture space) and how each finds the s/t area of the
// sample being shaded: as a polygon, or split into rectangles around the sample's
// (s, t). Projected footprints carry the pixel's corners onto the surface's tangent
// plane, through the chain of reflections and refractions a secondary ray went
// through, and express them in s/t with the surface derivatives.

#include <algorithm>
#include <cstring>

#include "antialias/si_configurations.h"
#include "kimemman.h"
#include "si_antialias.h"

namespace {

using si::kBad;
using si::kDegenerate;
using si::kNoMemory;
using si::kNotAvailable;
using si::V3;

using WorldToScreenFunc = KtStatus (*)(const KtPoint *, KtHPoint *);
using ScreenToWorldFunc = KtStatus (*)(const KtHPoint *, KtPoint *);

// The full width in s and in t; the half widths that the finders read start at 0.0025.
constexpr KtFloat kDefaultSize = 0.005f;
constexpr KtDouble kStepPerSoftness = 0.0005;
// The reciprocal of kStepPerSoftness, so a difference taken over the step for softness 1 becomes a
// full derivative. Another softness is not divided out: it stays as a factor in the result.
constexpr KtDouble kScreenScale = 2000.0;
// Softness scales the basis that the footprint is solved in, so 0.95 makes the half-diagonals
// about 1.05 times longer.
constexpr KtDouble kSecondarySoftness = 0.95;
// Just under one half, so a clamped rectangle spans at most 0.9998 of a unit in s or t unless the
// minimum asks for more.
constexpr KtFloat kMaxHalfWidth = 0.4999f;
// Compared with squared lengths in solve_parallelogram, where it stands for a length of 1e-6, and
// with plain dot products, determinants and w values elsewhere.
constexpr KtDouble kTiny = 1e-12;

// The state's own module comes first; the current context is the fallback when the state is null
// or has none.
SiContext *module_of(const KtAAState *s) { return s && s->module ? s->module : ks_si_context(); }
KtShaderGlobals *globals_of(const KtAAState *s) {
  SiContext *c = module_of(s);
  return c ? c->globals : nullptr;
}
KtAAState *current_state() {
  SiContext *c = ks_si_context();
  return c ? c->aa_state : nullptr;
}

// The minimum is tested first and wins even above the maximum. With a minimum of 0.01, a width of
// 0.001 becomes 0.01 and 0.7 becomes 0.4999.
inline KtFloat clamp_half(KtFloat w, KtFloat minimum) { return w < minimum ? minimum : std::min(w, kMaxHalfWidth); }

// The widths are half widths: a centre of 0.5 with 0.0025 gives 0.4975 to 0.5025. The bounds come
// out in order as long as the widths are not negative.
void one_rect(KtSTRect *r, KtDouble s, KtDouble t, KtDouble ws, KtDouble wt) {
  r->s0 = static_cast<KtFloat>(s - ws);
  r->s1 = static_cast<KtFloat>(s + ws);
  r->t0 = static_cast<KtFloat>(t - wt);
  r->t1 = static_cast<KtFloat>(t + wt);
}

/* ---- automatic and fixed ---------------------------------------------------------------------------- */

SiAAData *aa_data(KtAAContext *ctx) { return static_cast<SiAAData *>(ctx->data); }

// Clearing the data pointer makes a second call return at once instead of releasing the record
// twice.
KtStatus func_destroy_automatic(KtAAContext *ctx) {
  SiAAData *d = aa_data(ctx);
  if (!d) return 0;
  KiDeallocate(d->rects);
  ks_si_aac_spp_destroy(&d->spp);
  KiDeallocate(d);
  ctx->data = nullptr;
  return 0;
}

// Starts from a byte copy and then replaces everything the source owns. The state pointer stays
// shared, while the rectangle array is new and unfilled, because each decomposition writes it
// again.
void *func_aa_data_copy_automatic(KtAAContext *source, KtAAContext *) {
  const SiAAData *from = aa_data(source);
  auto *d = static_cast<SiAAData *>(KiAllocate(sizeof(SiAAData)));
  if (!d) return nullptr;
  std::memcpy(d, from, sizeof *d);
  // Until their own versions exist, the copy must not hold the source's pointers, or releasing it
  // would release the source's memory.
  d->rects = nullptr;
  ks_si_spp_forget(&d->spp);
  if (from->rect_capacity) {
    d->rects = static_cast<KtSTRect *>(KiAllocate(from->rect_capacity * sizeof(KtSTRect)));
    if (!d->rects) {
      KiDeallocate(d);
      return nullptr;
    }
  }
  // Polygons are created for the copy just when the source has them. A failure releases what was
  // allocated so far, so the caller gets a complete copy or null.
  if (from->spp.created && KI_FAILED(ks_si_aac_spp_create(&d->spp))) {
    KiDeallocate(d->rects);
    KiDeallocate(d);
    return nullptr;
  }
  return d;
}

// An axis-aligned box of the configured size around the sample's (s, t). The points belong to the
// record and the next call overwrites them; each takes three floats, of which the third is not
// written here.
KtStatus find_st_area_poly_automatic(KtAAContext *ctx, KtNat32, KtNat32 *count, KtFloat **points) {
  SiAAData *d = aa_data(ctx);
  const KtShaderGlobals *g = globals_of(d->state);
  if (!g) return kNotAvailable;
  const KtFloat s = g->s, t = g->t, hs = d->half_s, ht = d->half_t;
  // The corners run round the outline, so consecutive points share an edge.
  const KtFloat corners[4][2] = {{s - hs, t - ht}, {s - hs, t + ht}, {s + hs, t + ht}, {s + hs, t - ht}};
  for (int i = 0; i < 4; ++i) {
    d->points[i][0] = corners[i][0];
    d->points[i][1] = corners[i][1];
  }
  d->vertex_count = 4;
  *count = 4;
  *points = &d->points[0][0];
  return 0;
}

// One rectangle is produced whatever count was asked for, and the method and tolerance play no
// part. The context's half widths are clamped in local copies, so the configured size survives.
KtStatus func_st_decomp_automatic(KtAAContext *ctx, KtInt32, KtDouble, KtBoolean clamp, KtNat32 *count,
                                  KtSTRect **rectangles) {
  SiAAData *d = aa_data(ctx);
  const KtShaderGlobals *g = globals_of(d->state);
  if (!g || !d->rects) return kNotAvailable;
  KtFloat hs = d->half_s, ht = d->half_t;
  if (clamp) {
    const KtAAState *s = d->state;
    hs = clamp_half(hs, s ? s->min_half_width_s : 0.0f);
    ht = clamp_half(ht, s ? s->min_half_width_t : 0.0f);
  }
  one_rect(d->rects, g->s, g->t, hs, ht);
  d->rect_count = 1;
  *count = 1;
  *rectangles = d->rects;
  return 0;
}

// Nothing is computed from the sample: the polygon is whatever the record's point array and count
// hold at the time.
KtStatus find_st_area_poly_fixed(KtAAContext *ctx, KtNat32, KtNat32 *count, KtFloat **points) {
  SiAAData *d = aa_data(ctx);
  *count = d->vertex_count;
  *points = &d->points[0][0];
  return 0;
}

// The bounding box of the configured polygon, without clamping. Points (0.1, 0.2), (0.4, 0.1),
// (0.3, 0.5) give s from 0.1 to 0.4 and t from 0.1 to 0.5.
KtStatus func_st_decomp_fixed(KtAAContext *ctx, KtInt32, KtDouble, KtBoolean, KtNat32 *count,
                              KtSTRect **rectangles) {
  SiAAData *d = aa_data(ctx);
  // The scan below starts from point 0, so an empty polygon has to be refused first.
  if (!d->rects || d->vertex_count == 0) return kNotAvailable;
  KtFloat s0 = d->points[0][0], s1 = s0, t0 = d->points[0][1], t1 = t0;
  for (KtNat32 i = 1; i < d->vertex_count; ++i) {
    s0 = std::min(s0, d->points[i][0]);
    s1 = std::max(s1, d->points[i][0]);
    t0 = std::min(t0, d->points[i][1]);
    t1 = std::max(t1, d->points[i][1]);
  }
  *d->rects = KtSTRect{s0, s1, t0, t1};
  d->rect_count = 1;
  *count = 1;
  *rectangles = d->rects;
  return 0;
}

KtStatus set_size(KtFloat *size, KtFloat *half, const _data *value) {
  if (value->type != KI_TYPE_FLOAT) return kNotAvailable;
  if (value->value.flt < 0.0f) {
    *size = *half = 0.0f;
    return kDegenerate;
  }
  *size = value->value.flt;
  *half = value->value.flt * 0.5f;
  return 0;
}

KtStatus func_st_set_arg_automatic(KtAAContext *ctx, KtNat32 id, const _data *value) {
  SiAAData *d = aa_data(ctx);
  switch (id) {
    case 1: return set_size(&d->s_size, &d->half_s, value);
    case 2: return set_size(&d->t_size, &d->half_t, value);
    default: return kNotAvailable;
  }
}

KtStatus func_st_get_arg_automatic(KtAAContext *ctx, KtNat32 id, _data *value) {
  SiAAData *d = aa_data(ctx);
  switch (id) {
    case 1: return ki::answer(value, ki::data_float(d->s_size));
    case 2: return ki::answer(value, ki::data_float(d->t_size));
    default: return kNotAvailable;
  }
}

KtStatus func_pp_set_arg_automatic(KtAAContext *ctx, KtNat32 id, const _data *value) {
  SiAAData *d = aa_data(ctx);
  switch (id) {
    case 8:
      if (value->type != KI_TYPE_POINTER || !value->value.ptr) return kNotAvailable;
      // Copies six floats, so the caller's array must hold both half-diagonals in full.
      std::memcpy(d->half_diagonals, value->value.ptr, sizeof d->half_diagonals);
      return 0;
    case 9:
      if (value->type != KI_TYPE_VECTOR) return kNotAvailable;
      d->spp_normal = value->value.vector;
      // The flag is what makes the stored normal count; a zero normal could not be told from one
      // that was not set.
      d->spp_normal_set = 1;
      return 0;
    default: return kNotAvailable;
  }
}

KtStatus func_pp_get_arg_automatic(KtAAContext *ctx, KtNat32 id, _data *value) {
  SiAAData *d = aa_data(ctx);
  switch (id) {
    // Hands out the address of the record's own array, so it is valid while the record lives and
    // shows later changes.
    case 8: return ki::answer(value, ki::data_ptr(d->half_diagonals));
    case 9: {
      _data v = ki::data_none();
      v.type = KI_TYPE_VECTOR;
      v.value.vector = d->spp_normal;
      return ki::answer(value, v);
    }
    default: return kNotAvailable;
  }
}

// The cast drops const because the value's pointer member is not const; the arrays wrapped here
// belong to the context's record.
_data float_array(const KtFloat *p) {
  _data v = ki::data_none();
  v.type = KI_TYPE_FLOAT_PTR;
  v.value.ptr = const_cast<KtFloat *>(p);
  return v;
}

// The array arguments 4 to 7 read as many entries as the current vertex count, so the count,
// argument 3, has to be set before them. Raising it later exposes entries that those calls did not
// fill.
KtStatus func_set_arg_fixed(KtAAContext *ctx, KtNat32 id, const _data *value) {
  SiAAData *d = aa_data(ctx);
  const KtNat32 n = d->vertex_count;
  switch (id) {
    case 3:
      if (value->type != KI_TYPE_NAT32) return kNotAvailable;
      // The upper bound is the size of the fixed arrays in the record, which the loops and copies
      // below index by this count.
      if (value->value.nat32 < 1 || value->value.nat32 > si::kFootprintPoints) return kDegenerate;
      d->vertex_count = value->value.nat32;
      return 0;
    case 4:
    case 5: {
      const auto *f = static_cast<const KtFloat *>(value->value.ptr);
      if (value->type != KI_TYPE_FLOAT_PTR || !f) return kNotAvailable;
      // The id selects the column: 4 writes s and 5 writes t. With a count of 3, id 4 and {0.1,
      // 0.2, 0.3} set the s of the first three points.
      for (KtNat32 i = 0; i < n; ++i) d->points[i][id - 4] = f[i];
      return 0;
    }
    case 6:
    case 7: {
      const auto *f = static_cast<const KtFloat *>(value->value.ptr);
      if (value->type != KI_TYPE_POINTER || !f) return kNotAvailable;
      // Three floats for each vertex, packed without gaps, as the record's own arrays are.
      std::memcpy(id == 6 ? &d->positions[0][0] : &d->normals[0][0], f, n * 3 * sizeof(KtFloat));
      return 0;
    }
    default: return kNotAvailable;
  }
}

KtStatus func_get_arg_fixed(KtAAContext *ctx, KtNat32 id, _data *value) {
  SiAAData *d = aa_data(ctx);
  switch (id) {
    case 3: return ki::answer(value, ki::data_nat32(d->vertex_count));
    case 4:
    case 5: return ki::answer(value, float_array(&d->points[0][0]));
    case 6: return ki::answer(value, float_array(&d->positions[0][0]));
    case 7: return ki::answer(value, float_array(&d->normals[0][0]));
    default: return kNotAvailable;
  }
}

/* ---- projection to the image: the record ----------------------------------------------------------- */

SiTr2Scn *tr2scn(KtAAContext *ctx) { return static_cast<SiTr2Scn *>(ctx->data); }

// Secondary contexts that share a record have their destroy operation cleared, so the record is
// released through the one context that owns it.
KtStatus func_destroy_tr2scn_sample(KtAAContext *ctx) {
  SiTr2Scn *r = tr2scn(ctx);
  if (!r) return 0;
  KiDeallocate(r->rects);
  KiDeallocate(r->interactions);
  ks_si_aac_spp_destroy(&r->spp);
  KiDeallocate(r);
  ctx->data = nullptr;
  return 0;
}

// Like the automatic copy, but the ray chain is left out too: it describes rays in flight in the
// source. The copy starts with an empty chain, which the thread's initialise event allocates for
// secondary samples.
void *func_aa_data_copy(KtAAContext *source, KtAAContext *) {
  const SiTr2Scn *from = tr2scn(source);
  auto *r = static_cast<SiTr2Scn *>(KiAllocate(sizeof(SiTr2Scn)));
  if (!r) return nullptr;
  std::memcpy(r, from, sizeof *r);
  r->rects = nullptr;
  r->interactions = nullptr;
  r->interactions_used = r->interactions_allocated = 0;
  // The cached polygon belongs to the source's sample and is not shared.
  r->cached_polygon = nullptr;
  ks_si_spp_forget(&r->spp);
  if (from->rect_capacity) {
    r->rects = static_cast<KtSTRect *>(KiAllocate(from->rect_capacity * sizeof(KtSTRect)));
    if (!r->rects) {
      KiDeallocate(r);
      return nullptr;
    }
  }
  if (from->spp.created && KI_FAILED(ks_si_aac_spp_create(&r->spp))) {
    KiDeallocate(r->rects);
    KiDeallocate(r);
    return nullptr;
  }
  return r;
}

// The interactions of a chain, made to hold at least n.
KtStatus chain_reserve(SiTr2Scn *r, KtNat32 n) {
  if (n <= r->interactions_allocated) return 0;
  auto *grown = static_cast<SiRayInteraction *>(KiReallocate(r->interactions, n * sizeof(SiRayInteraction)));
  // The old array is still held by the record at this point, so a failed growth loses none of the
  // surfaces already recorded.
  if (!grown) return kNoMemory;
  r->interactions = grown;
  r->interactions_allocated = n;
  return 0;
}

/* ---- world to screen ------------------------------------------------------------------------------ */

KtStatus si_w2screen_tr2scn_primsample_persp(KtAAContext *ctx, const KtDouble *world, KtDouble *screen) {
  // Follows the line from the eye through the point to the image plane and expresses the hit along
  // the image's two axes. With the eye at the origin, image corner (-1,-1,1), U (2,0,0) and V
  // (0,2,0), n is (0,0,4) and d is 4. The point (1,0,2) gives lambda 0.5, the hit (0.5,0,1) and
  // the screen position (0.75, 0.5).
  const SiTr2Scn *r = tr2scn(ctx);
  const V3 w{world[0] - r->eye[0], world[1] - r->eye[1], world[2] - r->eye[2]};
  const V3 n{r->n[0], r->n[1], r->n[2]};
  const KtDouble nw = si::dot(n, w);
  if (std::fabs(nw) < kTiny) return kDegenerate;  // parallel to the image plane through the eye
  const KtDouble lambda = r->d / nw;
  // Adding eye minus origin makes the hit relative to the image's corner, from which the axes
  // measure.
  const V3 y = lambda * w + V3{r->eye_minus_origin[0], r->eye_minus_origin[1], r->eye_minus_origin[2]};
  screen[0] = si::dot(y, V3{r->x_axis[0], r->x_axis[1], r->x_axis[2]});
  screen[1] = si::dot(y, V3{r->y_axis[0], r->y_axis[1], r->y_axis[2]});
  return 0;
}

// si_w2screen_tr2scn_primsample_persp for three points.
KtStatus perspective_three(const SiTr2Scn *r, const V3 points[3], KtDouble screen[3][2]) {
  // Has to stay in step with the single-point version above, whose place it takes in
  // prim_find_starea_parallelogram.
  const V3 eye{r->eye[0], r->eye[1], r->eye[2]}, n{r->n[0], r->n[1], r->n[2]};
  const V3 eo{r->eye_minus_origin[0], r->eye_minus_origin[1], r->eye_minus_origin[2]};
  const V3 xa{r->x_axis[0], r->x_axis[1], r->x_axis[2]}, ya{r->y_axis[0], r->y_axis[1], r->y_axis[2]};
  V3 w[3];
  KtDouble nw[3];
  for (int i = 0; i < 3; ++i) {
    w[i] = points[i] - eye;
    nw[i] = si::dot(n, w[i]);
    // All three points are checked before one is projected, so a failure leaves screen unwritten.
    if (std::fabs(nw[i]) < kTiny) return kDegenerate;
  }
  for (int i = 0; i < 3; ++i) {
    const V3 y = (r->d / nw[i]) * w[i] + eo;
    screen[i][0] = si::dot(y, xa);
    screen[i][1] = si::dot(y, ya);
  }
  return 0;
}

// Works for any projection the view supplies, at the cost of passing through single precision.
KtStatus si_w2screen_tr2scn_primsample_common(KtAAContext *ctx, const KtDouble *world, KtDouble *screen) {
  SiContext *c = module_of(tr2scn(ctx)->state);
  auto project = c ? reinterpret_cast<WorldToScreenFunc>(c->view_world_to_screen) : nullptr;
  if (!project) return kNotAvailable;
  const KtPoint p{static_cast<KtFloat>(world[0]), static_cast<KtFloat>(world[1]), static_cast<KtFloat>(world[2])};
  KtHPoint h{};
  project(&p, &h);
  // Dividing by a w this close to zero would give meaningless coordinates.
  if (h.w >= -kTiny && h.w <= kTiny) return kDegenerate;
  screen[0] = static_cast<KtDouble>(h.x) / h.w;
  screen[1] = static_cast<KtDouble>(h.y) / h.w;
  return 0;
}

/* ---- the parallelogram ------------------------------------------------------------------------------- */

// a = [S T]^-1 A, b = [S T]^-1 B, with the degenerate bases handled; 0x2000000A (and
// the tiny fallback) when both S and T vanish.
KtStatus solve_parallelogram(SiTr2Scn *r, KtDouble S[2], KtDouble T[2], const KtDouble A[2], const KtDouble B[2]) {
  // S and T are the changes on screen, or on the tangent plane, for a step in s and in t. The
  // lengths are squared, so no root is needed for the test.
  const bool s_small = S[0] * S[0] + S[1] * S[1] < kTiny, t_small = T[0] * T[0] + T[1] * T[1] < kTiny;
  if (s_small && t_small) {
    // The record gets a tiny footprint even though the status is a failure, so its a and b do not
    // keep an earlier sample's values.
    r->a[0] = r->a[1] = 1e-5f;
    r->b[0] = 1e-5f;
    r->b[1] = -1e-5f;
    return kDegenerate;
  }
  if (s_small) {
    // A vanished direction is replaced by the other one turned through 90 degrees, which gives a
    // basis of equal lengths: T = (0, 2) makes S = (-2, 0).
    S[0] = -T[1];
    S[1] = T[0];
  } else if (t_small) {
    T[0] = -S[1];
    T[1] = S[0];
  }
  KtDouble det = S[0] * T[1] - T[0] * S[1];
  if (std::fabs(det) < kTiny) {
    // S and T are parallel here, so S is moved sideways by one percent of T's length, which lowers
    // the determinant by 0.01 times T squared. S = (1, 0) and T = (2, 0) become S = (1, 0.02) with
    // determinant -0.04.
    S[0] -= 0.01 * T[1];
    S[1] += 0.01 * T[0];
    det = S[0] * T[1] - T[0] * S[1];
  }
  const KtDouble k = 1.0 / det;
  // Cramer's rule for the two half-diagonals. With S = (4, 0), T = (0, 2), A = (0.5, 0.5) and B =
  // (0.5, -0.5), a is (0.125, 0.25) and b is (0.125, -0.25).
  r->a[0] = static_cast<KtFloat>((T[1] * A[0] - T[0] * A[1]) * k);
  r->a[1] = static_cast<KtFloat>((S[0] * A[1] - S[1] * A[0]) * k);
  r->b[0] = static_cast<KtFloat>((T[1] * B[0] - T[0] * B[1]) * k);
  r->b[1] = static_cast<KtFloat>((S[0] * B[1] - S[1] * B[0]) * k);
  return 0;
}

// Projects the shading point and a small step along each surface derivative, and takes the
// differences as S and T. The step comes from current_derivative_step, which the thread's
// initialise event sets, so that event must have run first.
KtStatus prim_find_starea_parallelogram(KtAAContext *ctx, SiTr2Scn *r) {
  const KtShaderGlobals *g = globals_of(r->state);
  const KtAAState *s = r->state;
  if (!g || !s || !ctx->world_to_screen || !g->Pw || !g->dPds || !g->dPdt) return kNotAvailable;
  const KtDouble h = ctx->current_derivative_step;
  const V3 pw = si::v3(&g->Pw->x);
  const V3 ends[3] = {pw, pw + (h * g->ds) * si::v3(*g->dPds), pw + (h * g->dt) * si::v3(*g->dPdt)};
  KtDouble screen[3][2];
  // Comparing the installed operation picks the joint version; another mapping is called point by
  // point through the context.
  if (ctx->world_to_screen == si_w2screen_tr2scn_primsample_persp) {
    // The same mapping for the three points at once, so that their divisions overlap.
    const KtStatus status = perspective_three(r, ends, screen);
    if (KI_FAILED(status)) return status;
  } else {
    for (int i = 0; i < 3; ++i) {
      const KtDouble world[3] = {ends[i].x, ends[i].y, ends[i].z};
      const KtStatus status = ctx->world_to_screen(ctx, world, screen[i]);
      if (KI_FAILED(status)) return status;
    }
  }
  KtDouble S[2] = {(screen[1][0] - screen[0][0]) * kScreenScale, (screen[1][1] - screen[0][1]) * kScreenScale};
  KtDouble T[2] = {(screen[2][0] - screen[0][0]) * kScreenScale, (screen[2][1] - screen[0][1]) * kScreenScale};
  // Half-diagonals of the sample's rectangle, to two neighbouring corners; the opposite corners
  // are their negatives.
  const KtDouble A[2] = {s->half_sample_width, s->half_sample_height};
  const KtDouble B[2] = {s->half_sample_width, -s->half_sample_height};
  return solve_parallelogram(r, S, T, A, B);
}

// A ray through the screen point (depth 0 origin, depth 1 minus depth 0 direction).
bool screen_ray(SiContext *c, KtDouble x, KtDouble y, KtDouble ray[2][3]) {
  auto unproject = reinterpret_cast<ScreenToWorldFunc>(c->view_screen_to_world);
  if (!unproject) return false;
  const KtHPoint near_point{static_cast<KtFloat>(x), static_cast<KtFloat>(y), 0.0f, 1.0f};
  const KtHPoint far_point{static_cast<KtFloat>(x), static_cast<KtFloat>(y), 1.0f, 1.0f};
  KtPoint p0{}, p1{};
  unproject(&near_point, &p0);
  unproject(&far_point, &p1);
  // Widened before subtracting, so the difference of two nearby floats is not rounded again. The
  // direction is not normalised, which the plane intersections allow for.
  ray[0][0] = static_cast<KtDouble>(p1.x) - p0.x;
  ray[0][1] = static_cast<KtDouble>(p1.y) - p0.y;
  ray[0][2] = static_cast<KtDouble>(p1.z) - p0.z;
  ray[1][0] = p0.x;
  ray[1][1] = p0.y;
  ray[1][2] = p0.z;
  return true;
}

// Sends the pixel's corners and centre from the screen through the recorded surfaces to the
// tangent plane at the shading point, where the offsets from the centre hit become the
// half-diagonals.
KtStatus secnd_find_starea_parallelogram(KtAAContext *ctx, SiTr2Scn *r) {
  SiContext *c = module_of(r->state);
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  const KtAAState *s = r->state;
  if (!g || !s || !g->Pw || !g->N || !g->dPds || !g->dPdt) return kNotAvailable;
  // a. Three rays through the screen.
  KtDouble x = 0, y = 0;
  ks_si_sample_screen_position(c, g, &x, &y);
  const KtDouble hw = s->half_sample_width, hh = s->half_sample_height;
  KtDouble rays[3][2][3];
  // Rays 0 and 1 go through two neighbouring corners and ray 2 through the centre, the order that
  // the differences A and B rely on.
  if (!screen_ray(c, x + hw, y + hh, rays[0]) || !screen_ray(c, x + hw, y - hh, rays[1]) ||
      !screen_ray(c, x, y, rays[2]))
    return kNotAvailable;
  // b. Through the surfaces the ray met, in order.
  for (KtNat32 i = 0; i < r->interactions_used; ++i) ks_si_backward_ray_transform(&r->interactions[i], rays);
  // c. Onto the tangent plane, in the two coordinates the normal leaves most room.
  const V3 n = si::v3(*g->N), pw = si::v3(&g->Pw->x);
  KtNat32 first = 0, second = 0;
  // Drops the axis along which the normal is largest, so the projected plane cannot collapse to a
  // line. Normal (0.1, 0.2, 0.9) drops z and leaves x and y.
  si::plane_axes(n, &first, &second);
  const KtDouble plane = si::dot(n, pw);
  KtDouble hits[3][2];
  for (int i = 0; i < 3; ++i) {
    const V3 dir{rays[i][0][0], rays[i][0][1], rays[i][0][2]}, o{rays[i][1][0], rays[i][1][1], rays[i][1][2]};
    const KtDouble nd = si::dot(n, dir);
    // A ray nearly parallel to the plane keeps its origin as the hit instead of dividing by a
    // value near zero.
    const KtDouble t = std::fabs(nd) < 1e-6 ? 0.0 : (plane - si::dot(n, o)) / nd;
    const V3 hit = o + t * dir;
    hits[i][0] = si::at(hit, first);
    hits[i][1] = si::at(hit, second);
  }
  const KtDouble A[2] = {hits[0][0] - hits[2][0], hits[0][1] - hits[2][1]};
  const KtDouble B[2] = {hits[1][0] - hits[2][0], hits[1][1] - hits[2][1]};
  // d. The basis of the surface derivatives.
  const KtDouble sigma = ctx->current_softness;
  // These are full steps in s and t rather than small differences, so kScreenScale is not applied.
  // S and T must use the same two axes as the hits.
  const V3 dS = (g->ds * sigma) * si::v3(*g->dPds), dT = (g->dt * sigma) * si::v3(*g->dPdt);
  KtDouble S[2] = {si::at(dS, first), si::at(dS, second)};
  KtDouble T[2] = {si::at(dT, first), si::at(dT, second)};
  return solve_parallelogram(r, S, T, A, B);
}

// The centre of the pixel polygon's (s, t) box and half-diagonals to its first two
// vertices (texture space).
KtStatus texspace_parallelogram(KtAAContext *ctx, SiTr2Scn *r);

/* ---- decompositions --------------------------------------------------------------------------------- */

KtStatus si_st_decomp_tr2scn_primsample(KtAAContext *ctx, KtInt32 method, KtDouble tolerance, KtBoolean clamp,
                                        KtNat32 *count, KtSTRect **rectangles) {
  SiTr2Scn *r = tr2scn(ctx);
  // Fills the record's a and b, or keeps them when they are still valid for this sample; the
  // decomposition reads them from there.
  const KtStatus s = ks_si_tr2scn_parallelogram(ctx, r);
  if (KI_FAILED(s)) return s;
  return ks_si_tr2scn_decompose(ctx, r, method, tolerance, clamp, count, rectangles);
}

KtStatus func_st_decomp_tr2scn_secnd_sample(KtAAContext *ctx, KtInt32 method, KtDouble tolerance,
                                            KtBoolean clamp, KtNat32 *count, KtSTRect **rectangles) {
  // The shared routine reaches the secondary path through the record's sample kind, not through
  // which of these two functions was installed.
  return si_st_decomp_tr2scn_primsample(ctx, method, tolerance, clamp, count, rectangles);
}

// Eye samples of a perspective view at the low qualities: one rectangle straight from
// the pixel's angular size, without the parallelogram.
KtStatus si_st_decomp_tr2scn_primsample_simple(KtAAContext *ctx, KtInt32 method, KtDouble tolerance,
                                               KtBoolean clamp, KtNat32 *count, KtSTRect **rectangles) {
  // More than one rectangle needs the parallelogram's shape, which this short way does not
  // compute.
  if (*count > 1) return si_st_decomp_tr2scn_primsample(ctx, method, tolerance, clamp, count, rectangles);
  SiTr2Scn *r = tr2scn(ctx);
  SiContext *c = module_of(r->state);
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  const KtAAState *st = r->state;
  SiViewPlane view{};
  if (!g || !st || !g->dPds || !g->dPdt || !ks_si_view_plane(c, &view)) return kNotAvailable;
  const KtStatus reserved = ks_si_rects_reserve(&r->rects, &r->rect_capacity, 1);
  if (KI_FAILED(reserved)) return reserved;
  const V3 I = si::v3(g->unitI), ng = si::v3(g->Ng);
  const V3 v{view.direction[0], view.direction[1], view.direction[2]};
  const V3 cv3 = si::cross(I, ng);
  // For unit vectors this is the sine of the angle between the ray and the normal; it approaches
  // zero when the surface is seen head-on.
  const KtDouble sigma = si::length(cv3);
  // A direction behind the eye has no footprint of its own: it is taken as seen edge-on.
  const KtDouble cv = std::max(si::dot(I, v), 0.0);
  const KtDouble dist = g->modI;
  KtDouble ws = 0, wt = 0;
  if (sigma > 0.0001) {
    // Dividing by sigma gives the cross product unit length, so a carries the footprint's radius
    // at this distance.
    const KtDouble a = std::sqrt(cv) * view.x_resolution * r->pixel_angle * st->half_sample_width * dist / sigma * cv;
    const V3 e1 = a * cv3;
    // e1 lies in the surface across its slope and e2 along it, stretched by the inverse cosine of
    // the viewing angle. Where that cosine is 0.5 in size, e2 is twice as long as e1.
    const V3 e2 = (1.0 / si::dot(ng, I)) * si::cross(ng, e1);
    const V3 ds = si::v3(*g->dPds), dt = si::v3(*g->dPdt);
    // The larger reach of the two vectors along each texture direction, so the rectangle covers
    // both.
    ws = std::max(std::fabs(si::dot(e1, ds)), std::fabs(si::dot(e2, ds)));
    wt = std::max(std::fabs(si::dot(e1, dt)), std::fabs(si::dot(e2, dt)));
  } else {
    // Head-on there is no slope direction to build e1 from, so one radius serves s and t.
    ws = wt = r->pixel_angle * dist * cv;
  }
  // Turns a world length into a step in s or t. A derivative length below 0.001 is not divided by,
  // which would blow the width up.
  if (std::fabs(g->ds) >= 0.001f) ws /= g->ds;
  if (std::fabs(g->dt) >= 0.001f) wt /= g->dt;
  if (r->softness_scaled) {
    ws *= r->softness_scale;
    wt *= r->softness_scale;
  }
  KtFloat hs = static_cast<KtFloat>(ws), ht = static_cast<KtFloat>(wt);
  if (clamp) {
    // The clamp comes after the softness scale, so the limits hold for the final widths.
    hs = clamp_half(hs, st->min_half_width_s);
    ht = clamp_half(ht, st->min_half_width_t);
  }
  one_rect(r->rects, g->s, g->t, hs, ht);
  r->rect_count = 1;
  *count = 1;
  *rectangles = r->rects;
  return 0;
}

KtStatus find_st_area_poly_proj_to_image(KtAAContext *ctx, KtNat32, KtNat32 *count, KtFloat **points) {
  SiTr2Scn *r = tr2scn(ctx);
  const KtStatus status = ks_si_tr2scn_parallelogram(ctx, r);
  if (KI_FAILED(status)) return status;
  const KtShaderGlobals *g = globals_of(r->state);
  if (!g) return kNotAvailable;
  const KtFloat s = g->s, t = g->t;
  // The order a, b, -a, -b walks round the parallelogram, because a and b lead to neighbouring
  // corners.
  const KtFloat v[4][2] = {
      {s + r->a[0], t + r->a[1]}, {s + r->b[0], t + r->b[1]}, {s - r->a[0], t - r->a[1]}, {s - r->b[0], t - r->b[1]}};
  for (int i = 0; i < 4; ++i) {
    r->points[i][0] = v[i][0];
    r->points[i][1] = v[i][1];
  }
  r->point_count = 4;
  *count = 4;
  *points = &r->points[0][0];
  return 0;
}

/* ---- texture space ---------------------------------------------------------------------------------- */

// The (s, t) of the renderer's pixel polygon into the record's points.
KtStatus read_texspace(SiTr2Scn *r) {
  // Absent and unusable polygons are treated alike, so the found flag is not asked for.
  KtSCref *ring = ks_si_renderer_polygon(nullptr);
  // The points are three floats apart in the record, which explains the stride; the limit is the
  // size of its array.
  r->point_count = ring ? ks_si_ring_st(ring, &r->points[0][0], 3, si::kFootprintPoints) : 0;
  // The ring is this function's to release, and its values are already copied. The return below
  // uses the pointer just as a flag.
  KiShadeContextPolygonDestroy(ring);
  return ring ? 0 : kNotAvailable;
}

KtStatus find_st_area_poly_texspace(KtAAContext *ctx, KtNat32, KtNat32 *count, KtFloat **points) {
  SiTr2Scn *r = tr2scn(ctx);
  const KtStatus s = read_texspace(r);
  if (KI_FAILED(s)) return s;
  *count = r->point_count;
  *points = &r->points[0][0];
  return 0;
}

KtStatus find_st_area_decomp_texspace(KtAAContext *ctx, KtInt32 method, KtDouble tolerance, KtBoolean clamp,
                                      KtNat32 *count, KtSTRect **rectangles) {
  SiTr2Scn *r = tr2scn(ctx);
  // Computed on each call without consulting the cached parallelogram, and without marking a and b
  // as a valid one.
  const KtStatus s = texspace_parallelogram(ctx, r);
  if (KI_FAILED(s)) return s;
  return ks_si_tr2scn_decompose(ctx, r, method, tolerance, clamp, count, rectangles);
}

KtStatus texspace_parallelogram(KtAAContext *, SiTr2Scn *r) {
  const KtStatus status = read_texspace(r);
  if (KI_FAILED(status)) return status;
  KtFloat s0 = r->points[0][0], s1 = s0, t0 = r->points[0][1], t1 = t0;
  for (KtNat32 i = 1; i < r->point_count; ++i) {
    s0 = std::min(s0, r->points[i][0]);
    s1 = std::max(s1, r->points[i][0]);
    t0 = std::min(t0, r->points[i][1]);
    t1 = std::max(t1, r->points[i][1]);
  }
  // For the vertices (0.2, 0.2), (0.4, 0.2), (0.4, 0.6), (0.2, 0.6) the centre is (0.3, 0.4),
  // which makes a (-0.1, -0.2) and b (0.1, -0.2).
  const KtFloat cs = 0.5f * (s0 + s1), ct = 0.5f * (t0 + t1);
  // A polygon of one vertex uses it twice, so the second half-diagonal does not read an entry that
  // was not filled.
  const KtNat32 second = r->point_count > 1 ? 1 : 0;
  r->a[0] = r->points[0][0] - cs;
  r->a[1] = r->points[0][1] - ct;
  r->b[0] = r->points[second][0] - cs;
  r->b[1] = r->points[second][1] - ct;
  return 0;
}

/* ---- events of the projected contexts ------------------------------------------------------------------ */

void view_cache(SiContext *c, SiTr2Scn *r) {
  SiViewPlane view{};
  if (!ks_si_view_plane(c, &view)) return;
  const V3 U{view.U[0], view.U[1], view.U[2]}, V{view.V[0], view.V[1], view.V[2]};
  const V3 origin{view.origin[0], view.origin[1], view.origin[2]}, eye{view.eye[0], view.eye[1], view.eye[2]};
  // Not normalised: n enters both d and the divisor of lambda in the mapping, so its length
  // cancels.
  const V3 n = si::cross(U, V);
  const V3 eo = eye - origin;
  const KtDouble uu = si::dot(U, U), vv = si::dot(V, V);
  // Divided by the squared length, so a dot product runs from 0 to 1 across the image. An axis of
  // zero length gives a zero vector instead of a division by zero.
  const V3 xa = uu > 0 ? (1.0 / uu) * U : V3{0, 0, 0}, ya = vv > 0 ? (1.0 / vv) * V : V3{0, 0, 0};
  const V3 values[5] = {n, eo, xa, ya, eye};
  KtDouble *into[5] = {r->n, r->eye_minus_origin, r->x_axis, r->y_axis, r->eye};
  for (int k = 0; k < 5; ++k) {
    into[k][0] = values[k].x;
    into[k][1] = values[k].y;
    into[k][2] = values[k].z;
  }
  // Equals n dotted with origin minus eye, the numerator of lambda in the perspective mapping.
  r->d = si::dot(n, origin) - si::dot(n, eye);
  r->centre_distance = si::length(eye - (origin + 0.5 * U + 0.5 * V));
  // A resolution of zero counts as one, to keep the divisions below defined.
  const KtDouble xres = view.x_resolution > 0 ? view.x_resolution : 1.0;
  const KtDouble yres = view.y_resolution > 0 ? view.y_resolution : 1.0;
  const KtDouble pixel = std::max(std::sqrt(uu) / xres, std::sqrt(vv) / yres);
  // Uses the larger side of a pixel over the distance to the image's centre. An image 2 wide with
  // 1000 pixels at distance 1 gives 0.002 * 0.5 * 2.2 = 0.0022.
  r->pixel_angle = r->centre_distance > 0 ? pixel * 0.5 * 2.2 / r->centre_distance : 0.0;
}

// Reads centre_distance, so view_cache has to run before it; at a distance of zero the full
// decomposition is installed.
void choose_eye_operations(SiContext *c, KtAAContext *ctx, SiTr2Scn *r) {
  SiViewPlane view{};
  const bool known = ks_si_view_plane(c, &view);
  const bool perspective = known && view.perspective;
  ctx->world_to_screen = perspective ? si_w2screen_tr2scn_primsample_persp : si_w2screen_tr2scn_primsample_common;
  // Without a state the quality counts as 2, which still permits the simple way.
  const KtEnum quality = r->state ? r->state->quality_level : 2;
  bool simple = false;
  if (perspective && (quality == 1 || quality == 2) && r->centre_distance > 0) {
    const KtDouble U = std::sqrt(view.U[0] * view.U[0] + view.U[1] * view.U[1] + view.U[2] * view.U[2]);
    const KtDouble V = std::sqrt(view.V[0] * view.V[0] + view.V[1] * view.V[1] + view.V[2] * view.V[2]);
    // Half the longer image side over the distance, a measure of how wide the view is. A side of 2
    // at distance 1 gives 1 and takes the simple way; a side of 4 gives 2 and takes the full one.
    simple = std::max(U, V) / (2.0 * r->centre_distance) < 1.73;
  }
  ctx->find_decomposed_st_area = simple ? si_st_decomp_tr2scn_primsample_simple : si_st_decomp_tr2scn_primsample;
}

void softness_from_module(SiContext *c, SiTr2Scn *r) {
  const KtFloat w = c ? c->wrapped_softness : 1.0f;
  // The flag lets the decompositions skip the multiplication when the factor is exactly 1.
  r->softness_scaled = w != 1.0f;
  r->softness_scale = w;
}

KtStatus func_event_notify_tr2scn_prim_sample(SiContext *c, KtAAContext *ctx, KtNat32 event, void *, KtNat32) {
  SiTr2Scn *r = tr2scn(ctx);
  if (!r) return 0;
  if (event == KI_EVENT_THREAD_INITIALISE) {
    if (!r->spp.created) {
      const KtStatus s = ks_si_aac_spp_create(&r->spp);
      if (KI_FAILED(s)) return s;
    }
    // The working values are set again from the configured ones for each thread start, so changes
    // made to them while rendering do not carry over.
    ctx->current_softness = ctx->softness;
    ctx->current_derivative_step = ctx->derivative_step;
    r->interactions_used = 0;
    softness_from_module(c, r);
    // Paired with the restore at the terminate event, which has to name the same mode.
    ks_si_aac_spp_set_mode(ctx, 1);
    // The choice of operations after this call depends on the distance it stores.
    view_cache(c, r);
    choose_eye_operations(c, ctx, r);
  } else if (event == KI_EVENT_THREAD_TERMINATE) {
    if (r->spp.created) ks_si_aac_spp_destroy(&r->spp);
    ks_si_aac_spp_restore_mode(ctx, 1);
  }
  return 0;
}

// Records the surface the ray leaves, from the globals of that surface.
void record(SiTr2Scn *r, const KtShaderGlobals *g, KtInt32 kind, const KtVector *direction) {
  // On failure the ray is counted as lost, so that its end event can be told from the end of a
  // recorded ray.
  if (KI_FAILED(chain_reserve(r, r->interactions_used + 1))) {
    ++r->interactions_lost;  // the chain stays as it was; the ray's end removes nothing
    return;
  }
  SiRayInteraction &i = r->interactions[r->interactions_used++];
  // Slots are reused as rays begin and end, so a stale direction from an earlier ray has to be
  // cleared.
  i = SiRayInteraction{};
  i.kind = kind;
  i.Pw = g->Pw ? *g->Pw : KtPoint{0, 0, 0};
  i.N = g->N ? *g->N : g->Ng;
  // The plane's offset along the normal; the backward transform intersects the rays with it
  // without needing the point again.
  i.plane = static_cast<KtFloat>(si::dot(si::v3(i.N), V3{i.Pw.x, i.Pw.y, i.Pw.z}));
  i.prim = static_cast<KtPrim *>(g->prim);
  i.poly = static_cast<KtPolygon *>(g->poly);
  // Refraction alone needs the incoming and outgoing directions, from which the backward transform
  // recovers the ratio of indices. Reflection follows from the normal.
  if (kind == 0) {
    i.unitI = g->unitI;
    if (direction) i.direction = *direction;
  }
}

// Keeps the chain of surfaces as a stack: a ray's begin event records the surface it leaves and
// its end event takes that surface off again. The parallelogram for a secondary sample walks the
// chain in recorded order.
KtStatus func_event_notify_tr2scn_secnd_sample(SiContext *c, KtAAContext *ctx, KtNat32 event, void *data,
                                               KtNat32 index) {
  SiTr2Scn *r = tr2scn(ctx);
  switch (event) {
    case KI_EVENT_THREAD_INITIALISE: {
      KtAAState *s = c ? c->aa_state : nullptr;
      KtAAContext *reflected = s ? s->contexts[KI_AA_INDEX_REFLECTED] : nullptr;
      // Sharing requires the reflected context to be a projection with a record of its own,
      // different from this one's; a second initialise therefore finds the pointers equal and
      // skips this.
      if ((index == KI_AA_INDEX_REFRACTED || index == KI_AA_INDEX_SECONDARY) && reflected && reflected != ctx &&
          reflected->data && reflected->data != ctx->data &&
          reflected->configuration_kind == KI_AA_ST_PROJECT) {
        // One record serves the three secondary kinds of the thread.
        if (ctx->destroy) ctx->destroy(ctx);
        ctx->data = reflected->data;
        // The reflected context remains the owner. A destroy operation left here would release the
        // shared record a second time.
        ctx->destroy = nullptr;
        r = tr2scn(ctx);
      }
      if (!r) return 0;
      // Ten entries beyond the render depth, so the chain seldom has to grow while rays are
      // traced.
      const auto wanted = static_cast<KtNat32>(ks_si_render_depth()) + 10;
      // An exact comparison, so a changed depth reallocates in either direction, and contexts
      // sharing the record reuse the first one's array.
      if (wanted != r->interactions_allocated) {
        KiDeallocate(r->interactions);
        r->interactions = nullptr;
        r->interactions_allocated = 0;
        r->interactions = static_cast<SiRayInteraction *>(KiAllocate(wanted * sizeof(SiRayInteraction)));
        if (!r->interactions) return kNoMemory;
        r->interactions_allocated = wanted;
      }
      r->interactions_used = r->interactions_lost = 0;
      softness_from_module(c, r);
      ctx->current_softness = ctx->softness;
      ctx->current_derivative_step = ctx->derivative_step;
      // With a shared record the first context creates the polygons and the others find them
      // present.
      if (!r->spp.created) {
        const KtStatus s2 = ks_si_aac_spp_create(&r->spp);
        if (KI_FAILED(s2)) return s2;
      }
      // One context sets the mode on behalf of the shared record, and the same index restores it
      // at termination.
      if (index == KI_AA_INDEX_REFLECTED) ks_si_aac_spp_set_mode(ctx, 2);
      return 0;
    }
    case KI_EVENT_THREAD_TERMINATE:
      if (!r) return 0;
      KiDeallocate(r->interactions);
      // Cleared because another context sharing this record may handle the same event afterwards.
      r->interactions = nullptr;
      r->interactions_used = r->interactions_allocated = r->interactions_lost = 0;
      if (r->spp.created) ks_si_aac_spp_destroy(&r->spp);
      if (index == KI_AA_INDEX_REFLECTED) ks_si_aac_spp_restore_mode(ctx, 2);
      return 0;
    case KI_EVENT_REFLECTED_RAY_BEGIN:
    case KI_EVENT_REFRACTED_RAY_BEGIN:
    case KI_EVENT_SECONDARY_RAY_BEGIN: {
      const KtShaderGlobals *g = c ? c->globals : nullptr;
      if (!r || !g) return 0;
      const auto *ray = static_cast<const SiAARayEvent *>(data);
      const KtVector *direction = ray ? ray->direction : nullptr;
      // Kind 0 marks a ray that passes through the surface and kind 1 one that is reflected, as
      // the backward transform expects.
      KtInt32 kind = event == KI_EVENT_REFRACTED_RAY_BEGIN ? 0 : 1;
      if (event == KI_EVENT_SECONDARY_RAY_BEGIN) {
        const V3 n = si::v3(g->N ? *g->N : g->Ng);
        // The product is positive when the new ray and the incoming one point to the same side of
        // the normal. For normal (0,0,1) and incoming (0,0,-1), a new ray (0,0,-1) gives 1 and
        // counts as refraction; (0,0,1) gives -1 and counts as reflection. Without a direction it
        // is taken as reflection.
        const KtDouble through = direction ? si::dot(n, si::v3(*direction)) * si::dot(n, si::v3(g->unitI)) : 0.0;
        kind = through > 0 ? 0 : 1;
      }
      record(r, g, kind, direction);
      return 0;
    }
    case KI_EVENT_REFLECTED_RAY_END:
    case KI_EVENT_REFRACTED_RAY_END:
    case KI_EVENT_SECONDARY_RAY_END:
      if (!r) return 0;
      // Lost rays are counted off first, so the end of a ray that was not recorded does not remove
      // the surface of a ray around it.
      if (r->interactions_lost) --r->interactions_lost;
      else if (r->interactions_used) --r->interactions_used;
      return 0;
    default: return 0;
  }
}

}  // namespace

/* ---- shared steps ------------------------------------------------------------------------------------ */

bool ks_si_view_plane(const SiContext *c, SiViewPlane *out) {
  if (!c) return false;
  const auto *U = static_cast<const KtDouble *>(c->view_parameters[17]);
  const auto *V = static_cast<const KtDouble *>(c->view_parameters[18]);
  const auto *origin = static_cast<const KtDouble *>(c->view_parameters[19]);
  const auto *eye = static_cast<const KtFloat *>(c->view_parameters[0]);
  const auto *direction = static_cast<const KtFloat *>(c->view_parameters[2]);
  const auto *width = static_cast<const KtNat32 *>(c->view_parameters[6]);
  const auto *height = static_cast<const KtNat32 *>(c->view_parameters[7]);
  const auto *projection = static_cast<const KtEnum *>(c->view_parameters[4]);
  // The viewing direction is not among the required values; without it the plane is still
  // returned, with a zero direction.
  if (!U || !V || !origin || !eye || !width || !height || !projection) return false;
  for (int i = 0; i < 3; ++i) {
    out->U[i] = U[i];
    out->V[i] = V[i];
    out->origin[i] = origin[i];
    // The eye and direction are held as floats, whereas the image vectors are doubles, so the
    // element types above must match their slots.
    out->eye[i] = eye[i];
    out->direction[i] = direction ? direction[i] : 0.0;
  }
  out->x_resolution = *width;
  out->y_resolution = *height;
  out->perspective = *projection == 2;
  return true;
}

bool ks_si_starea_cached(const SiTr2Scn *r) {
  const KtAAState *s = r->state;
  // The state has one valid flag for the records that use it, so the owner must match too;
  // otherwise one record would take another's result for its own.
  return s && s->st_area_valid && s->st_area_owner == r;
}

KtStatus ks_si_tr2scn_parallelogram(KtAAContext *ctx, SiTr2Scn *r) {
  if (ks_si_starea_cached(r)) return 0;
  // Sample kind 1 projects the surface to the screen; the other kinds carry the pixel's rays to
  // the surface.
  const KtStatus s = r->sample_kind == 1 ? prim_find_starea_parallelogram(ctx, r)
                                         : secnd_find_starea_parallelogram(ctx, r);
  if (KI_FAILED(s)) return s;
  if (r->state) {
    // Marked valid after success alone, so a failed attempt is repeated at the next request.
    r->state->st_area_valid = 1;
    r->state->st_area_owner = r;
  }
  return 0;
}

KtStatus ks_si_rects_reserve(KtSTRect **rects, KtNat32 *capacity, KtNat32 count) {
  if (*rects && count <= *capacity) return 0;
  // The old contents are dropped, not moved, so a caller must ask for room before it writes
  // rectangles. On failure the capacity drops to zero along with the array.
  KiDeallocate(*rects);
  *rects = static_cast<KtSTRect *>(KiAllocate(count * sizeof(KtSTRect)));
  *capacity = *rects ? count : 0;
  return *rects ? 0 : kNoMemory;
}

// Count works both ways: it comes in as the number of rectangles allowed and goes out as the
// number produced. The record's a and b must already be set.
KtStatus ks_si_tr2scn_decompose(KtAAContext *, SiTr2Scn *r, KtInt32 method, KtDouble tolerance, KtBoolean clamp,
                                KtNat32 *count, KtSTRect **rectangles) {
  const KtShaderGlobals *g = globals_of(r->state);
  if (!g) return kNotAvailable;
  const KtNat32 asked = *count;
  const KtStatus reserved = ks_si_rects_reserve(&r->rects, &r->rect_capacity, asked > 1 ? asked : 1);
  if (KI_FAILED(reserved)) return reserved;
  if (asked <= 1) {
    // The corners lie at plus and minus a and b, so these are the half widths of the bounding box:
    // a = (0.125, 0.25) and b = (0.125, -0.25) give 0.125 and 0.25.
    KtDouble ws = std::max(std::fabs(r->a[0]), std::fabs(r->b[0]));
    KtDouble wt = std::max(std::fabs(r->a[1]), std::fabs(r->b[1]));
    if (r->softness_scaled) {
      ws *= r->softness_scale;
      wt *= r->softness_scale;
    }
    KtFloat hs = static_cast<KtFloat>(ws), ht = static_cast<KtFloat>(wt);
    if (clamp) {
      const KtAAState *s = r->state;
      hs = clamp_half(hs, s ? s->min_half_width_s : 0.0f);
      ht = clamp_half(ht, s ? s->min_half_width_t : 0.0f);
    }
    one_rect(r->rects, g->s, g->t, hs, ht);
    r->rect_count = 1;
  } else {
    // The approximations receive no sample, so the centre, the limit and the clamp flag reach them
    // through the record, and the number produced is read back from rect_count.
    r->centre[0] = g->s;
    r->centre[1] = g->t;
    r->rect_count = asked;
    r->clamp = clamp ? 1 : 0;
    if (method == 1) rectangular_approx(r, tolerance, 0.5);
    else square_approx(r, tolerance, 0.2);
  }
  *count = r->rect_count;
  *rectangles = r->rects;
  return 0;
}

// Moves each ray to the recorded surface and turns it there as the original ray was turned. On
// return the origins lie on that surface and the directions lead to the next one in the chain.
void ks_si_backward_ray_transform(const SiRayInteraction *it, KtDouble rays[3][2][3]) {
  const V3 n0 = si::v3(it->N);
  V3 origins[3], normals[3];
  for (int i = 0; i < 3; ++i) {
    const V3 dir{rays[i][0][0], rays[i][0][1], rays[i][0][2]}, o{rays[i][1][0], rays[i][1][1], rays[i][1][2]};
    const KtDouble nd = si::dot(n0, dir);
    // A ray nearly parallel to the surface stays where it is rather than being thrown far away by
    // a tiny divisor.
    const KtDouble t = std::fabs(nd) < 1e-6 ? 0.0 : (it->plane - si::dot(n0, o)) / nd;
    origins[i] = o + t * dir;
    // The surface's single normal is the default, kept where no vertex normal can be interpolated.
    normals[i] = n0;
  }
  // Vertex normals of the surface at the new origins, when it has them.
  KtPrim *prim = it->prim;
  const KtInt32 world = prim ? KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_WORLD) : -1;
  const KtInt32 normal = prim ? KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_NORMAL) : -1;
  if (world >= 0 && normal >= 0 && it->poly) {
    KtNat32 first = 0, second = 0;
    si::plane_axes(n0, &first, &second);
    KtVert *v[4];
    if (ks_si_point_weight_polygon(&it->Pw, prim, it->poly, second, first, v) == 0)
      for (int i = 0; i < 3; ++i) ks_si_interpolate_normal(v, world, normal, first, second, origins[i], &normals[i]);
  }
  for (int i = 0; i < 3; ++i) {
    V3 dir{rays[i][0][0], rays[i][0][1], rays[i][0][2]};
    const KtVector nv = si::vec(normals[i]);
    if (it->kind == 1) {
      const KtVector in = si::vec(dir);
      KtVector out{};
      KiReflect(&out, &in, &nv);
      dir = si::v3(out);
    } else {
      // The direction the ray really took, used to find the ratio and as the fallback for the
      // result.
      V3 nd = si::v3(it->direction);
      const KtDouble l = si::length(nd);
      if (l > 0) nd = (1.0 / l) * nd;
      // Squared sines of the outgoing and incoming angles against the normal, whose ratio gives
      // the refractive ratio by Snell's law. Squares of 0.36 above and 0.16 below give 1.5.
      const KtDouble below = si::dot(si::cross(nd, n0), si::cross(nd, n0));
      const KtDouble above = si::dot(si::cross(si::v3(it->unitI), n0), si::cross(si::v3(it->unitI), n0));
      // An outgoing ray along the normal has no usable sine to divide by, so the ratio is taken as
      // 1.
      KtDouble ratio = below < 1e-6 ? 1.0 : std::sqrt(above / below);
      if (std::isnan(ratio)) ratio = 1.0;
      // A ratio below 1 is turned over, so 0.667 becomes 1.5 and KiRefract receives a value of at
      // least 1.
      if (ratio < 1.0) ratio = 1.0 / ratio;
      const KtDouble dl = si::length(dir);
      const KtVector in = si::vec(dl > 0 ? (1.0 / dl) * dir : dir);
      KtVector out{};
      // Where the side ray cannot be refracted, it takes the recorded ray's direction, so the
      // chain still continues.
      dir = KiRefract(&out, &in, &nv, ratio) ? si::v3(out) : nd;
    }
    rays[i][0][0] = dir.x;
    rays[i][0][1] = dir.y;
    rays[i][0][2] = dir.z;
    rays[i][1][0] = origins[i].x;
    rays[i][1][1] = origins[i].y;
    rays[i][1][2] = origins[i].z;
  }
}

/* ---- configurations ------------------------------------------------------------------------------------- */

KtStatus ks_si_aac_conf_st_automatic(KtAAContext *ctx) {
  // Automatic and fixed use the same record type, so switching between them keeps the allocation
  // and the points stored in it. A record of another kind has to be released first.
  const bool keep = (ctx->configuration_kind == KI_AA_ST_AUTOMATIC || ctx->configuration_kind == KI_AA_ST_FIXED) &&
                    ctx->data;
  SiAAData *d = keep ? aa_data(ctx) : nullptr;
  if (!keep) {
    // Runs while the context still holds the operation that matches its old data; it is replaced
    // further down.
    if (ctx->destroy) ctx->destroy(ctx);
    ctx->data = nullptr;
    d = static_cast<SiAAData *>(KiAllocate(sizeof(SiAAData)));
    if (!d) return kNoMemory;
    // Zeroed, so the polygons count as not created and the vertex count starts at zero.
    std::memset(d, 0, sizeof *d);
    d->rects = static_cast<KtSTRect *>(KiAllocate(sizeof(KtSTRect)));
    if (!d->rects) {
      KiDeallocate(d);
      return kNoMemory;
    }
    d->rect_capacity = 1;
    // Attached after both allocations have succeeded, so a failure leaves the context without data
    // rather than with half a record.
    ctx->data = d;
  }
  // The operations are set even for a kept record, because a fixed configuration may have
  // installed its own.
  ctx->destroy = func_destroy_automatic;
  ctx->copy = func_aa_data_copy_automatic;
  ctx->event = nullptr;
  ctx->find_st_area_poly = find_st_area_poly_automatic;
  ctx->find_decomposed_st_area = func_st_decomp_automatic;
  ctx->st_set_arg = func_st_set_arg_automatic;
  ctx->st_get_arg = func_st_get_arg_automatic;
  d->s_size = d->t_size = kDefaultSize;
  d->half_s = d->half_t = kDefaultSize * 0.5f;
  ctx->configuration_kind = KI_AA_ST_AUTOMATIC;
  d->state = current_state();
  // The minimum half widths live in the shared state, so configuring one context resets them for
  // the others that use it.
  if (d->state) d->state->min_half_width_s = d->state->min_half_width_t = 0.0f;
  return 0;
}

KtStatus ks_si_aac_conf_st_fixed(KtAAContext *ctx, KtNat32) {
  const KtStatus s = ks_si_aac_conf_st_automatic(ctx);
  if (KI_FAILED(s)) return s;
  // Must follow the automatic configuration, which writes the same fields with its own values.
  ctx->configuration_kind = KI_AA_ST_FIXED;
  ctx->find_st_area_poly = find_st_area_poly_fixed;
  ctx->find_decomposed_st_area = func_st_decomp_fixed;
  ctx->st_set_arg = func_set_arg_fixed;
  ctx->st_get_arg = func_get_arg_fixed;
  return 0;
}

KtStatus ks_si_aac_conf_pp_automatic(KtAAContext *ctx, KtNat32) {
  const KtStatus s = ks_si_aac_conf_st_automatic(ctx);
  if (KI_FAILED(s)) return s;
  ctx->pp_set_arg = func_pp_set_arg_automatic;
  ctx->pp_get_arg = func_pp_get_arg_automatic;
  // The pixel polygon finders are added to a complete texture configuration, whose kind stays
  // automatic.
  ks_si_spp_install_automatic(ctx);
  return 0;
}

KtStatus ks_si_aac_conf_pp_fixed(KtAAContext *ctx, KtNat32 arg) {
  // The failure is passed on before finders are installed, since they would have no record to work
  // on.
  const KtStatus s = ks_si_aac_conf_st_fixed(ctx, arg);
  if (KI_FAILED(s)) return s;
  ks_si_spp_install_fixed(ctx);
  return 0;
}

KtStatus ks_si_aac_conf_st_project_to_image(KtAAContext *ctx, KtNat32 arg) {
  // The kind tells what type the data has, so it must be checked before the cast; a record of
  // another type is destroyed and replaced.
  SiTr2Scn *r = ctx->configuration_kind == KI_AA_ST_PROJECT ? tr2scn(ctx) : nullptr;
  if (!r) {
    if (ctx->destroy) ctx->destroy(ctx);
    ctx->data = nullptr;
    r = static_cast<SiTr2Scn *>(KiAllocate(sizeof(SiTr2Scn)));
    if (!r) return kNoMemory;
    std::memset(r, 0, sizeof *r);
    // From here the context owns the record, so an error return further down leaves it attached
    // instead of leaking it.
    ctx->data = r;
    ctx->destroy = func_destroy_tr2scn_sample;
  }
  ctx->configuration_kind = KI_AA_ST_PROJECT;
  ctx->destroy = func_destroy_tr2scn_sample;
  ctx->find_st_area_poly = find_st_area_poly_proj_to_image;
  ctx->copy = func_aa_data_copy;
  // Arguments other than 1 and 5 are treated as secondary samples.
  r->sample_kind = arg == 1 || arg == 5 ? static_cast<KtInt32>(arg) : 2;
  SiContext *c = ks_si_context();
  r->state = c ? c->aa_state : nullptr;
  if (arg == 1) {
    ctx->world_to_screen = si_w2screen_tr2scn_primsample_persp;
    SiViewPlane view{};
    // A first choice from the view as it stands now; the thread's initialise event chooses again
    // from the view at that time.
    if (!ks_si_view_plane(c, &view) || !view.perspective) ctx->world_to_screen = si_w2screen_tr2scn_primsample_common;
    ctx->event = func_event_notify_tr2scn_prim_sample;
    ctx->find_decomposed_st_area = si_st_decomp_tr2scn_primsample;
    ctx->softness = 1.0;
  } else if (arg == 5) {
    const KtStatus s = ks_si_aac_conf_transp_shadow(ctx);
    if (KI_FAILED(s)) return s;
  } else {
    ctx->event = func_event_notify_tr2scn_secnd_sample;
    ctx->find_decomposed_st_area = func_st_decomp_tr2scn_secnd_sample;
    ctx->softness = kSecondarySoftness;
  }
  // Room for one rectangle is made in advance for kinds other than 5; a request for more grows the
  // array when it comes.
  if (arg != 5 && KI_FAILED(ks_si_rects_reserve(&r->rects, &r->rect_capacity, 1))) return kNoMemory;
  r->rect_count = 0;
  // A reused record may hold a chain from its earlier configuration; secondary samples get a new
  // one at the thread's initialise event.
  KiDeallocate(r->interactions);
  r->interactions = nullptr;
  r->interactions_used = r->interactions_allocated = r->interactions_lost = 0;
  if (r->state) r->state->min_half_width_s = r->state->min_half_width_t = 0.0f;
  ks_si_aac_spp_destroy(&r->spp);
  r->cached_polygon = nullptr;
  r->reduced_footprint = 0;
  // Comes after the branches because they set the softness: 1.0 gives a step of 0.0005 and 0.95
  // gives 0.000475.
  ctx->derivative_step = kStepPerSoftness * ctx->softness;
  return 0;
}

KtStatus ks_si_aac_conf_st_use_texspace(KtAAContext *ctx, KtNat32 arg) {
  const KtStatus s = ks_si_aac_conf_st_project_to_image(ctx, arg);
  if (KI_FAILED(s)) return s;
  // The record, events and softness stay those of the projection; the two finders alone are
  // replaced, so they must be set after it.
  ctx->find_st_area_poly = find_st_area_poly_texspace;
  ctx->find_decomposed_st_area = find_st_area_decomp_texspace;
  return 0;
}

// Accepted with success but without effect: the context keeps whatever configuration it had.
KtStatus ks_si_aac_conf_st_use_derivatives(KtAAContext *, KtNat32) { return 0; }

KtStatus ks_si_aac_conf_pp_project_to_image(KtAAContext *ctx, KtNat32 arg) {
  // An existing projection is kept as it is, so its texture space settings and finders survive
  // adding the pixel polygon side.
  if (ctx->configuration_kind != KI_AA_ST_PROJECT) {
    const KtStatus s = ks_si_aac_conf_st_project_to_image(ctx, arg);
    if (KI_FAILED(s)) return s;
  }
  // Kind 5 installs its own operations and does not take the projected finders below.
  if (arg == 5) return ks_si_aac_conf_transp_shadow(ctx);
  ks_si_spp_install_projected(ctx);
  return 0;
}
