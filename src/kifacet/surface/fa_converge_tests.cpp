// The convergence tests of the quad tree: levels and closed surfaces first, then
// the failure and interrupt checks, the view-dependent screen tests (flatness with
// its quarter points, minimum pixel area), the space tests (surface deviation,
// facet size, normal deviation), the aspect ratio and the random confirmation.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fa_converge.h"
#include "fa_sample.h"

namespace {

using namespace fa;

// The sampled tests read the face through the output builder's view of it and the
// corners as plain copies.
KtDouble screen_offset(void *, const KtFloat a[4], const KtFloat b[4]) {
  // A zero w cannot be divided by, so such a pair reports kUnmeasured. Otherwise the result is the
  // squared distance between the two divided points: (2, 0, 0, 2) and (0, 0, 0, 1) land at 1 and 0
  // in x and give 1.
  if (a[3] == 0 || b[3] == 0) return kUnmeasured;
  const KtDouble dx = a[0] / a[3] - b[0] / b[3], dy = a[1] / a[3] - b[1] / b[3];
  return dx * dx + dy * dy;
}
KtStatus recalc_normal(void *data, const KtDouble uv[2], KtDouble normal[3]) {
  return KsSurfaceDataRecalcNormal(static_cast<KtSurfaceData *>(data), uv, normal);
}
KtStatus recalc_deriv_normal(void *data, const KtDouble uv[2], KtDouble normal[3]) {
  return KsSurfaceDataRecalcDerivNormal(static_cast<KtSurfaceData *>(data), uv, normal);
}

}  // namespace

// The filled face mostly borrows from data and its root, so it must not outlive them; only the
// parameter window is copied by value. The root is read without a null check, and callers test it
// first where it may be absent.
void ks_fa_sample_face(KtSurfaceData *data, FaSampleFace *face) {
  KtSurfaceDataRoot *root = data->root;
  const FaFacetData &fd = root->facet;
  *face = FaSampleFace{};
  face->surface = data->surface;
  std::memcpy(face->window, data->range, sizeof face->window);
  face->transform = root->transform;
  face->refinement = root->criteria;
  face->samples = fd.surface_samples;
  face->sample_table = fd.sample_table;
  face->facet_flags = fd.content_flags;
  face->reversed = (root->sharing & kSdReversed) != 0;
  face->view = fd.view;
  face->project = fd.project;
  face->offset = screen_offset;
  face->surface_data = data;
  face->recalc_normal = recalc_normal;
  face->recalc_deriv_normal = recalc_deriv_normal;
}

namespace {

// The corners array points into this object's own corner member, so a copied SampleView would
// still point at the original. Build it in place as a local, as the functions below do.
struct SampleView {
  FaSampleFace face{};
  FaSampleCorner corner[4]{};
  FaSampleCorner *corners[4] = {&corner[0], &corner[1], &corner[2], &corner[3]};

  SampleView(KtSurfaceData *data, KtSurfaceVertex *const v[4]) {
    ks_fa_sample_face(data, &face);
    for (int k = 0; k < 4; ++k) {
      FaSampleCorner &c = corner[k];
      c.u = v[k]->uv[0], c.v = v[k]->uv[1];
      std::memcpy(c.position, v[k]->position, sizeof c.position);
      std::memcpy(c.normal, v[k]->normal, sizeof c.normal);
      std::memcpy(c.pu, v[k]->du, sizeof c.pu);
      std::memcpy(c.pv, v[k]->dv, sizeof c.pv);
    }
  }
};

// Nonzero means the quad is accepted. With no criteria there is nothing to confirm against, so it
// also answers 1; a caller that gets 0 splits with the default code.
KtInt32 random_convergence(KtSurfaceData *data, KtSurfaceVertex *const corners[4], KtNat32 criteria) {
  if (!data->root || !data->root->criteria) return 1;
  SampleView s(data, corners);
  return KsRandomSurfaceConvergence(&s.face, s.corners, criteria);
}

// If a face's criteria hold none of these bits, check_convergence skips the geometric tests and
// uses the default code.
constexpr KtNat32 kGeometricCriteria = 0xbf;
// Edge k joins corners k and k + 1, wrapping at 3. Edges 0 and 2 run in u and edges 1 and 3 in v;
// each four-entry table of edges below keeps this order.
constexpr KtNat8 kEdgeBit[4] = {0x1, 0x2, 0x4, 0x8};

FaContext *context() { return KsFacetGetContext(); }

KtDouble tolerance2() { return ks_fa_get_precision_tols()[1]; }

KtDouble dot(const KtDouble *a, const KtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

KtDouble distance2(const KtDouble *a, const KtDouble *b) {
  const KtDouble d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  return dot(d, d);
}

void cross(const KtDouble *a, const KtDouble *b, KtDouble *out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// The step is linear in parameter space, so t = 0.5 need not give the point halfway along the
// surface curve.
void mid_uv(const KtSurfaceVertex *a, const KtSurfaceVertex *b, KtDouble t, KtDouble *uv) {
  uv[0] = a->uv[0] + t * (b->uv[0] - a->uv[0]);
  uv[1] = a->uv[1] + t * (b->uv[1] - a->uv[1]);
}

KtHPoint projected_of(const KtSurfaceVertex *v) {
  return {v->projected[0], v->projected[1], v->projected[2], v->projected[3]};
}

// Averaging before the divide by w gives the image of the chord's true midpoint, not the middle of
// its image. With x 0, w 1 and x 4, w 3 the mean is x 2, w 2, which lands at 1, while the mean of
// the two divided points would be 2/3.
KtHPoint halfway(const KtHPoint &a, const KtHPoint &b) {
  return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2, (a.w + b.w) / 2};
}

// The surface point at uv in the space the corners are in.
void surface_point(KtSurfaceData *data, const KtDouble *uv, KtDouble *out) {
  KtSurfaceObject *s = data->surface;
  // Cleared first so that a surface offering neither evaluator still yields a defined point.
  out[0] = out[1] = out[2] = 0;
  if (s->table->point) {
    s->table->point(s, uv, out);
  } else if (s->table->derivs1) {
    KtDouble du[3], dv[3];
    s->table->derivs1(s, uv, out, du, dv);
  }
  if (KtTransform t = data->root->transform) {
    const KtDoublePoint in = {out[0], out[1], out[2]};
    KtDoublePoint moved{};
    KiTransformDoublePoint(&moved, &in, t);
    out[0] = moved.x, out[1] = moved.y, out[2] = moved.z;
  }
}

void transform_vector(KtTransform t, KtDouble *d) {
  const KtDoubleVector in = {d[0], d[1], d[2]};
  KtDoubleVector out{};
  KiTransformDoubleVector(&out, &in, t);
  d[0] = out.x, d[1] = out.y, d[2] = out.z;
}

// A code passed through the aspect test when the criteria ask for it.
KtNat8 with_aspect(KtSurfaceVertex *const corners[4], KtNat8 code, const KtUsableFacetRefinement *c) {
  // Without the aspect flag the code passes through unchanged.
  return (c->r.flags & kFrAspectRatio) ? check_aspect_ratio(corners, code, c->r.aspect_ratio) : code;
}

// The box around the quad that the view classifies: the surface's own bound of the
// rectangle where it has one, else the corners and the sample points widened.
void quad_bound(KtSurfaceData *data, KtSurfaceVertex *const corners[4], KtFloat *box) {
  KtSurfaceObject *s = data->surface;
  if ((s->flags & kSfHasBound) && s->table->bound) {
    // Corners 0 and 2 are diagonally opposite, so they alone give the rectangle, in the order u,
    // u, v, v.
    const KtDouble rect[4] = {corners[0]->uv[0], corners[2]->uv[0], corners[0]->uv[1], corners[2]->uv[1]};
    KtFloat b[6] = {0, 0, 0, 0, 0, 0};
    // Only a zero result is taken as a usable bound; anything else falls through to the sampled
    // box.
    if (s->table->bound(s, rect, b) == 0) {
      KtTransform t = data->root->transform;
      if (!t) {
        std::memcpy(box, b, sizeof b);
        return;
      }
      // A rotated box is no longer aligned with the axes, so all eight corners are moved and
      // bounded again. The bits of k choose the low or high entry for each axis: k = 5 takes high
      // x, low y and high z. Corner 0 seeds the box and the others widen it.
      for (int k = 0; k < 8; ++k) {
        const KtDoublePoint in = {b[k & 1], b[2 + (k >> 1 & 1)], b[4 + (k >> 2)]};
        KtDoublePoint p{};
        KiTransformDoublePoint(&p, &in, t);
        const KtFloat q[3] = {static_cast<KtFloat>(p.x), static_cast<KtFloat>(p.y), static_cast<KtFloat>(p.z)};
        for (int i = 0; i < 3; ++i) {
          box[2 * i] = k ? std::min(box[2 * i], q[i]) : q[i];
          box[2 * i + 1] = k ? std::max(box[2 * i + 1], q[i]) : q[i];
        }
      }
      return;
    }
  }
  KtDouble samples[kMaxSampleCount * kMaxSampleCount][3];
  KtInt32 n = 0;
  if (data->root && data->root->criteria) {
    SampleView s(data, corners);
    // The clamp keeps the loop below inside the samples array whatever count comes back.
    n = std::clamp(KsCalcSamplePoints(&s.face, s.corners, samples), 0, KtInt32(kMaxSampleCount * kMaxSampleCount));
  }
  KtDouble lo[3], hi[3];
  for (int i = 0; i < 3; ++i) lo[i] = hi[i] = corners[0]->position[i];
  auto grow = [&](const KtDouble *p) {
    for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], p[i]), hi[i] = std::max(hi[i], p[i]);
  };
  for (int k = 1; k < 4; ++k) grow(corners[k]->position);
  for (int k = 0; k < n; ++k) grow(samples[k]);
  // Each side moves out by 0.6 of the extent, since samples can miss a bulge: 0 to 10 becomes -6
  // to 16. An axis with no extent gets no margin.
  for (int i = 0; i < 3; ++i) {
    box[2 * i] = static_cast<KtFloat>(1.6 * lo[i] - 0.6 * hi[i]);
    box[2 * i + 1] = static_cast<KtFloat>(1.6 * hi[i] - 0.6 * lo[i]);
  }
}

// The code of a quad wholly outside the view.
KtNat8 outside_rule(KtSurfaceData *data) {
  // A surface with its own bound converges at once. Otherwise a direction counts as done when it
  // is linear or strictly past its minimum level, because the sampled box is only an estimate:
  // with minimum levels 2 and 2 on a surface curved both ways, levels 3 and 3 give kConverged but
  // 2 and 2 give kConvergedLeaf.
  const KtSurfaceDataRoot *root = data->root;
  const KtNat32 sf = data->surface->flags;
  if (sf & kSfHasBound) return kConverged;
  const bool u_done = root->level_u > root->min_level_u || (sf & KI_SURF_FLAG_U_LINEAR);
  const bool v_done = root->level_v > root->min_level_v || (sf & KI_SURF_FLAG_V_LINEAR);
  if (u_done && v_done) return kConverged;
  if (root->level_u < root->min_level_u || root->level_v < root->min_level_v) return root->default_code;
  return kConvergedLeaf;
}

// The code of a quad crossing the eye's plane: the edges at corners behind it are
// split, or the whole quad when its middle is in front.
KtNat8 eye_plane_rule(KtSurfaceData *data, KtSurfaceVertex *const corners[4]) {
  // Entry k holds the two edges that meet at corner k.
  static constexpr KtNat8 kCornerEdges[4] = {0x1 | 0x8, 0x1 | 0x2, 0x2 | 0x4, 0x4 | 0x8};
  const KtFacetView *view = data->root->output.view;
  KtNat8 code = 0;
  // The exclusive or cancels an edge whose two ends are both behind, leaving the edges that really
  // cross the plane. With corners 0 and 1 behind, 0x9 ^ 0x3 = 0xa, which is edges 1 and 3.
  for (int k = 0; k < 4; ++k)
    if (corners[k]->projected[3] <= view->near_threshold) code ^= kCornerEdges[k];
  if (code) return code | kConvergeFinal;
  // A zero code means the corners are all in front or all behind, so the surface point at the
  // middle of the rectangle decides.
  KtDouble uv[2], p[3];
  mid_uv(corners[0], corners[2], 0.5, uv);
  surface_point(data, uv, p);
  KtHPoint h{};
  KsFacetViewProjectPoint(view, p, &h);
  return h.w > view->near_threshold ? kConvergeFourWay : kConverged;
}

// The squared image-space length of an edge; one with an end not in front counts large.
KtDouble image_length2(const KtFacetView *view, const KtSurfaceVertex *a, const KtSurfaceVertex *b) {
  const KtDouble wa = a->projected[3], wb = b->projected[3];
  if (wa <= view->near_threshold || wb <= view->near_threshold) return kUnmeasured;
  const KtDouble dx = b->projected[0] / wb - a->projected[0] / wa;
  const KtDouble dy = b->projected[1] / wb - a->projected[1] / wa;
  return dx * dx + dy * dy;
}

// The derivatives of the corners, evaluated now unless the corners hold them.
void corner_derivatives(KtSurfaceData *data, KtSurfaceVertex *const corners[4]) {
  // The results are written into the corner vertices themselves. The caller must already know that
  // derivs1 exists.
  if (data->root->output.requirements & kSdReqDerivs) return;
  KtSurfaceObject *s = data->surface;
  const KtDouble t2 = tolerance2();
  for (int k = 0; k < 4; ++k) {
    KtSurfaceVertex *v = corners[k];
    KtDouble p[3];
    s->table->derivs1(s, v->uv, p, v->du, v->dv);
    for (KtDouble *d : {v->du, v->dv}) {
      // A vanishing derivative has no usable direction. Setting it to zero makes the length
      // product in check_angles zero, so that edge is passed over instead of comparing noise.
      if (std::sqrt(dot(d, d)) < t2) d[0] = d[1] = d[2] = 0;
      if (KtTransform t = data->root->transform) transform_vector(t, d);
    }
  }
}

void derivative_angles(KtSurfaceVertex *const c[4], KtDouble limit, KtInt32 *count, KtNat8 *code) {
  // Each edge compares the derivative along its own direction at its two ends: du for edges 0 and
  // 2, dv for edges 1 and 3.
  const KtDouble *const v[4][2] = {
      {c[0]->du, c[1]->du}, {c[1]->dv, c[2]->dv}, {c[3]->du, c[2]->du}, {c[0]->dv, c[3]->dv}};
  check_angles(v, 0, limit, count, code);
}

// Steps 9 to 11 of the test: the screen and space tests and the aspect ratio. The
// answer is the code before the random confirmation.
KtNat8 geometric_tests(KsQuad *quad, KtSurfaceData *data, KtSurfaceVertex *corners[4], KtNat32 mode) {
  KtSurfaceDataRoot *root = data->root;
  const KtUsableFacetRefinement *c = root->criteria;
  const KtNat32 cf = c->r.flags, sf = data->surface->flags;
  KtFacetView *view = root->output.view;
  // The tighter boundary limits apply only to faces without trim loops, and below only when the
  // boundary factor is asked for.
  const bool boundary = !data->loops && KsBoundaryQuad(quad);
  const bool bdy = boundary && (cf & kFrBdyFactor);
  KtInt32 count = 0;
  KtNat8 code = 0;

  // A primitive wholly outside the view gets only the space tests: its quads' bounds
  // are not looked at.
  bool screen = (cf & kFrViewDependent) && view && mode != 2;
  // Mode 1 keeps the screen tests but skips the box. Of the modes that classify the box, only mode
  // 0 applies the eye plane rule. When view-independent criteria are also present, a quad outside
  // the view or crossing the eye's plane drops the screen tests and goes on to the space tests.
  if (screen && mode != 1) {
    KtFloat box[6];
    quad_bound(data, corners, box);
    const KtInt32 where = KsFacetViewClassifyBound(view, box);
    const bool view_independent = cf & kFrViewIndependent;
    if (where == kFvOutside) {
      if (view_independent)
        screen = false;
      else
        return outside_rule(data);
    } else if (mode == 0 && where == kFvCrossingEye) {
      if (view_independent)
        screen = false;
      else
        return eye_plane_rule(data, corners);
    }
  }

  if (screen) {
    if (cf & kFrFlatness) {
      KtDouble limit;
      // At a silhouette the silhouette tolerance replaces the flatness limit, and on a boundary
      // the smaller of it and the boundary limit is used.
      if ((cf & kFrSilTol) && quad_is_at_silhouette(view, corners))
        limit = bdy ? std::min(c->r.sil_tol, c->bdy_flatness) : c->r.sil_tol;
      else
        limit = bdy ? c->bdy_flatness : c->r.flatness;
      if (check_deviation(data, corners, !(sf & KI_SURF_FLAG_PLANAR), limit, 0, get_chord_deviation, &count, &code))
        return kConvergeFourWay;
      // Every edge is already marked, so later tests could add nothing.
      if (code == kConvergeFourWay || count == 4) return code | kConvergeFinal;
      // With one edge over the limit, splitting it gives two half chords. The surface is checked
      // at 0.25 and 0.75 against them; if either is still over, the code is made final, and if
      // both fit, it stays open so that the random confirmation can still judge it.
      if (count == 1 && !(code & kConvergeFinal)) {
        FaContext *ctx = context();
        const int k = code & 1 ? 0 : code & 2 ? 1 : code & 4 ? 2 : 3;
        const KtSurfaceVertex *a = corners[k], *b = corners[(k + 1) & 3];
        // check_deviation has just left this edge's projected middle here, so it need not be
        // evaluated again. Diagonals write to slot 4 and leave the edge slots alone.
        const KtHPoint middle = ctx->convergence.projected[k];
        KtDouble uv[2];
        KtHPoint surface{};
        mid_uv(a, b, 0.25, uv);
        KtHPoint chord = halfway(projected_of(a), middle);
        if (calculate_projected_deviation(data, uv, &chord, &surface) >= limit) {
          code |= kConvergeFinal;
        } else {
          mid_uv(a, b, 0.75, uv);
          chord = halfway(middle, projected_of(b));
          if (calculate_projected_deviation(data, uv, &chord, &surface) >= limit) code |= kConvergeFinal;
        }
      }
    }
    if (cf & kFrMinPixelArea) {
      const KtDouble v_len = std::max(image_length2(view, corners[0], corners[3]), image_length2(view, corners[1], corners[2]));
      const KtDouble u_len = std::max(image_length2(view, corners[0], corners[1]), image_length2(view, corners[3], corners[2]));
      // The longer of the two opposite edges stands for each direction, and the lengths are
      // squared, so the limit is compared with a squared length. If either direction is under it,
      // refinement returns with the edges found so far and the space tests are skipped.
      if (v_len < c->r.min_pixel_area || u_len < c->r.min_pixel_area) {
        if (!(count == 1 && !(code & kConvergeFinal))) code |= kConvergeFinal;
        return code;
      }
    }
  }

  if (cf & kFrSurfDev) {
    const KtDouble limit = bdy ? c->bdy_surf_dev : c->r.surf_dev;
    // The count and code carry on from the flatness test. An edge that fails both is counted
    // twice, which makes the code final at the end and keeps the derivative check from running.
    if (check_deviation(data, corners, 0, limit, 0, get_surface_deviation, &count, &code)) return kConvergeFourWay;
  }
  if (cf & kFrMinFacetSize) {
    KtDouble sum[3] = {0, 0, 0}, n[3];
    for (int k = 0; k < 4; ++k) {
      KtDouble x[3];
      cross(corners[k]->position, corners[(k + 1) & 3]->position, x);
      for (int i = 0; i < 3; ++i) sum[i] += x[i];
    }
    cross(corners[3]->position, corners[0]->position, n);
    const KtDouble len = std::sqrt(dot(n, n));
    for (KtDouble &x : n) x = len > 0 ? static_cast<KtFloat>(x / len) : 0;
    const KtDouble a = 0.5 * dot(n, sum);
    // This answer replaces any edges marked by the earlier tests.
    if (std::fabs(a) >= tolerance2() && a < c->r.min_facet_size) return kConvergedLeaf;
  }
  if (cf & kFrNormDev) {
    const KtDouble limit = bdy ? c->bdy_norm_dev : c->r.norm_dev;
    // The normal is constant on a plane and would show nothing, so the derivatives are compared
    // instead.
    if (sf & KI_SURF_FLAG_PLANAR) {
      derivative_angles(corners, limit, &count, &code);
    } else {
      const KtDouble *const n[4][2] = {{corners[0]->normal, corners[1]->normal},
                                       {corners[1]->normal, corners[2]->normal},
                                       {corners[3]->normal, corners[2]->normal},
                                       {corners[0]->normal, corners[3]->normal}};
      check_angles(n, 1, limit, &count, &code);
      // The costlier derivative check runs only while at most one failure has been found.
      if (code <= kConvergeFinal && count < 2 && (sf & kSfCanDerivs) && data->surface->table->derivs1) {
        corner_derivatives(data, corners);
        derivative_angles(corners, limit, &count, &code);
      }
    }
  }

  // The aspect ratio only adjusts a partial split; with no edge marked, or all of them, there is
  // nothing to balance.
  if ((cf & kFrAspectRatio) && (code & ~kConvergeFinal) && (code | kConvergeFinal) != kConvergeFourWay)
    code = check_aspect_ratio(corners, code, c->r.aspect_ratio);
  // Only a code from a single failure may stay open. It then goes to the random confirmation in
  // check_convergence.
  if (!(code <= kConvergeFinal && count == 1)) code |= kConvergeFinal;
  return code;
}

KtSurfaceData *current_data() {
  FaContext *c = context();
  return c ? static_cast<KtSurfaceData *>(c->convergence.data) : nullptr;
}

}  // namespace

// Failures stick: once the sign bit of the failure word is set, later calls answer 1 at once.
// Memory trouble is read from two status words and recorded in the same place as an interrupt.
KtBoolean ks_fa_surface_stopped(KtSurfaceDataRoot *root) {
  KtFacetOutputWords &out = root->output;
  if (static_cast<KtInt32>(out.failure) < 0) return 1;
  const bool no_memory = (out.memory_status & 0x4u) || (root->facet.status_word && (*root->facet.status_word & 0x4u));
  if (no_memory) {
    out.failure |= kSdFailMemory;
    return 1;
  }
  if (out.interrupt) {
    // The mask thins out the calls to the interrupt function: with mask 0xf it is asked on counts
    // 0, 16, 32 and so on, and with mask 0 on every call.
    const KtNat32 previous = root->facet.counter++;
    if ((previous & root->facet.mask) == 0 && out.interrupt(out.primitive)) {
      out.failure |= kSdFailInterrupted;
      return 1;
    }
  }
  return 0;
}

// This must run before a tree is tested, since converged_surface and converged_trimmed_surface
// receive only quads and find their surface through the context. The pointer is stored, not owned.
void ks_fa_convergence_begin(KtSurfaceData *data) {
  FaContext *c = context();
  if (!c) return;
  c->convergence.data = data;
  for (int k = 0; k < 4; ++k) c->convergence.edge_bits[k] = kEdgeBit[k];
  c->convergence.trim_segments = nullptr;
}

KtNat8 check_convergence(KsQuad *quad, KtSurfaceData *data, KtSurfaceVertex *corners[4]) {
  if (!quad || !data || !data->root || !corners) return kConverged;
  for (int k = 0; k < 4; ++k)
    if (!corners[k]) return kConverged;
  KtSurfaceDataRoot *root = data->root;
  const KtUsableFacetRefinement *c = root->criteria;
  const KtNat32 sf = data->surface->flags;
  const KtNat32 cf = c ? c->r.flags : 0;

  // The levels are kept on the root because outside_rule reads them from there.
  root->level_u = static_cast<KtInt16>(KsCurrentQuadLongitudinalLevel(quad));
  root->level_v = static_cast<KtInt16>(KsCurrentQuadLatitudinalLevel(quad));
  if (root->level_u > root->max_level_u || root->level_v > root->max_level_v) {
    root->max_level_u = std::max(root->max_level_u, root->level_u);
    root->max_level_v = std::max(root->max_level_v, root->level_v);
    // Both maxima can be zero here only if one was below zero before, so this block handles the
    // first, undivided quad.
    if (root->max_level_u == 0 && root->max_level_v == 0) {
      // On a closed direction the opposite corners coincide and their normals agree, so the corner
      // tests would learn little. The quad is split that way without being measured.
      const bool closed_u = sf & KI_SURF_FLAG_U_CLOSED, closed_v = sf & KI_SURF_FLAG_V_CLOSED;
      if (closed_u && closed_v) return kConvergeFourWay;
      if (closed_u) return c ? with_aspect(corners, kConvergeSplitU, c) : kConvergeSplitU;
      if (closed_v) return c ? with_aspect(corners, kConvergeSplitV, c) : kConvergeSplitV;
      if (!random_convergence(data, corners, cf))
        return c ? with_aspect(corners, root->default_code, c) : root->default_code;
    }
  }

  // Answering kConverged for every further quad lets the subdivision run out quickly after a
  // failure or interrupt.
  if (ks_fa_surface_stopped(root)) return kConverged;
  if (!c) return root->default_code;

  // Reaching the maximum in either direction ends both: with a maximum of 5, levels 3 and 5 give a
  // leaf.
  if (root->level_u == c->r.max_level || root->level_v == c->r.max_level) return kConvergedLeaf;
  if (!(cf & kGeometricCriteria)) return with_aspect(corners, root->default_code, c);

  // Below a minimum level the split is forced without measuring. With minimums 2 and 2, levels 1
  // and 2 ask for a split in u only, to which the aspect test may add v.
  KtNat8 code = kConvergedLeaf;
  if (root->level_u < root->min_level_u) code |= kConvergeSplitU;
  if (root->level_v < root->min_level_v) code |= kConvergeSplitV;
  if (code == kConvergeFourWay) return code;
  if (code != kConvergedLeaf) return with_aspect(corners, code, c);

  const KtNat32 mode = (cf & kFrViewDependent) ? (data->flags & kSdVisibility) >> kSdVisibilityShift : 1;
  code = geometric_tests(quad, data, corners, mode);

  // Only a clean leaf or an open single-edge code is confirmed; final codes stand as they are.
  const bool confirm = code == kConvergedLeaf || (code && !(code & kConvergeFinal));
  if (confirm) {
    KtNat32 samples = 0, limit = 0;
    KsGetFacetSubdivisionSampling(0, &samples, &limit);
    // Past the sampling limit in either direction the random test is skipped and the geometric
    // answer is kept.
    if (root->level_u <= static_cast<KtInt32>(limit) && root->level_v <= static_cast<KtInt32>(limit) &&
        !random_convergence(data, corners, cf))
      return with_aspect(corners, root->default_code, c);
  }
  return code;
}

KtNat8 converged_surface(KsQuad *quad, KsQuad *) {
  KtSurfaceData *data = current_data();
  void *corners[4] = {nullptr, nullptr, nullptr, nullptr};
  if (!data || KsGetQuadCorners(quad, corners) != 0) return kConverged;
  KtSurfaceVertex *v[4];
  for (int k = 0; k < 4; ++k) v[k] = static_cast<KtSurfaceVertex *>(corners[k]);
  return check_convergence(quad, data, v);
}

KtNat8 converged_trimmed_surface(KsQuad *quad, KsQuad *) {
  KtSurfaceData *data = current_data();
  void *corners[4] = {nullptr, nullptr, nullptr, nullptr};
  if (!data || !data->root->criteria || KsGetQuadCorners(quad, corners) != 0) return kConverged;
  KtSurfaceVertex *v[4];
  // Trimmed quads hold segments at their corners, with the surface vertex in the segment's data. A
  // missing corner stays null, and check_convergence then answers kConverged.
  for (int k = 0; k < 4; ++k) v[k] = corners[k] ? static_cast<KtSurfaceVertex *>(static_cast<KtSegment *>(corners[k])->data) : nullptr;
  KtUsableFacetRefinement *c = data->root->criteria;
  const KtDouble aspect = c->r.aspect_ratio;
  const bool quality = KsGetQuadData(quad) && KsFacetGetQuality() != 0;
  // The criteria are shared through the root, so the override lasts for this one call and is
  // undone below. A new return between the two would leave the changed ratio for later quads.
  if (quality) c->r.aspect_ratio = kQualityAspect;
  const KtNat8 code = check_convergence(quad, data, v);
  c->r.aspect_ratio = aspect;
  return code;
}

// Returns 1 when a diagonal forces a four-way split; otherwise it adds failing edges to count and
// code and returns 0. The fallback is stored for edges that are straight and so not measured.
KtInt32 check_deviation(KtSurfaceData *data, KtSurfaceVertex *corners[4], KtBoolean silhouette_diagonals,
                        KtDouble limit, KtDouble fallback, KtDeviationFunc deviation, KtInt32 *count, KtNat8 *code) {
  FaContext *ctx = context();
  if (!ctx) return 0;
  KtDouble *d = ctx->convergence.deviation;
  const KtNat32 sf = data->surface->flags;
  auto edge = [&](int k, const KtSurfaceVertex *a, const KtSurfaceVertex *b) {
    d[k] = deviation(data, a, b, k);
    if (d[k] >= limit) {
      ++*count;
      *code |= kEdgeBit[k];
    }
  };
  // Either diagonal at or over the limit divides the quad in four.
  auto diagonals = [&](KtDouble *first, KtDouble *second) {
    *first = deviation(data, corners[0], corners[2], 4);
    *second = deviation(data, corners[1], corners[3], 4);
    return *first >= limit || *second >= limit;
  };
  if (sf & KI_SURF_FLAG_V_LINEAR) {
    d[1] = d[3] = fallback;
  } else {
    edge(1, corners[1], corners[2]);
    edge(3, corners[0], corners[3]);
  }
  if (sf & KI_SURF_FLAG_U_LINEAR) {
    // With only u linear, edges 1 and 3 have already told everything, and a plane linear both ways
    // has no deviation. A surface linear both ways but not planar is twisted: its edges are
    // straight and only its diagonals show the bend.
    if (!(sf & KI_SURF_FLAG_V_LINEAR) || (sf & KI_SURF_FLAG_PLANAR)) {
      d[0] = d[2] = fallback;
      return 0;
    }
    if (diagonals(&d[0], &d[1])) {
      *code = kConvergeFourWay;
      return 1;
    }
    d[2] = d[0];
    d[3] = d[1];
    return 0;
  }
  edge(0, corners[0], corners[1]);
  edge(2, corners[3], corners[2]);
  // Locals are used here so the edge deviations in the context survive. The extra check is made
  // only when the edges alone have found at most one failure.
  if (silhouette_diagonals && !(sf & kSfFailed) && *code <= kConvergeFinal && *count < 2 &&
      quad_is_at_silhouette(data->root->output.view, corners)) {
    KtDouble first, second;
    if (diagonals(&first, &second)) {
      *code = kConvergeFourWay;
      return 1;
    }
  }
  return 0;
}

KtDouble get_chord_deviation(KtSurfaceData *data, const KtSurfaceVertex *a, const KtSurfaceVertex *b, KtInt32 index) {
  FaContext *ctx = context();
  KtDouble uv[2];
  mid_uv(a, b, 0.5, uv);
  const KtHPoint chord = halfway(projected_of(a), projected_of(b));
  // The projected middle is kept in the context for the quarter-point check in geometric_tests.
  return calculate_projected_deviation(data, uv, &chord, &ctx->convergence.projected[index]);
}

KtDouble get_surface_deviation(KtSurfaceData *data, const KtSurfaceVertex *a, const KtSurfaceVertex *b, KtInt32) {
  KtDouble uv[2], m[3];
  mid_uv(a, b, 0.5, uv);
  surface_point(data, uv, m);
  const KtDouble d[3] = {m[0] - a->position[0], m[1] - a->position[1], m[2] - a->position[2]};
  const KtDouble e[3] = {b->position[0] - a->position[0], b->position[1] - a->position[1],
                         b->position[2] - a->position[2]};
  const KtDouble ee = dot(e, e), dd = dot(d, d);
  // With coincident ends there is no line to measure from, and the division below would fail, so
  // the squared distance to a is used.
  if (ee < tolerance2()) return dd;
  const KtDouble de = dot(d, e);
  // The squared distance from the surface point to the line through a and b, by Pythagoras, so the
  // limit must be squared too. With a at the origin, b = (4, 0, 0) and m = (1, 3, 0), this is 10 -
  // 16 / 16 = 9.
  return dd - de * de / ee;
}

KtDouble calculate_projected_deviation(KtSurfaceData *data, const KtDouble uv[2], const KtHPoint *chord,
                                       KtHPoint *surface) {
  const KtFacetView *view = data->root->output.view;
  KtDouble p[3];
  surface_point(data, uv, p);
  KsFacetViewProjectPoint(view, p, surface);
  if (chord->w <= view->near_threshold || surface->w <= view->near_threshold) return kUnmeasured;
  return KsCalculateOffset(view, chord, surface);
}

void check_angles(const KtDouble *const vectors[4][2], KtBoolean unit, KtDouble limit, KtInt32 *count, KtNat8 *code) {
  static constexpr int kOrder[4] = {0, 2, 3, 1};
  const KtDouble t2 = tolerance2();
  for (int k : kOrder) {
    // An edge marked by an earlier test is not counted again.
    if (*code & kEdgeBit[k]) continue;
    const KtDouble *a = vectors[k][0], *b = vectors[k][1];
    KtDouble product = 1;
    if (!unit) {
      product = std::sqrt(dot(a, a)) * std::sqrt(dot(b, b));
      if (product <= t2) continue;
    }
    // The limit is on one minus the cosine, not on an angle: vectors 60 degrees apart give 0.5,
    // and opposite ones give 2.
    if (std::fabs(dot(a, b) / product - 1) >= limit) {
      ++*count;
      *code |= kEdgeBit[k];
    }
  }
}

KtNat8 check_aspect_ratio(KtSurfaceVertex *const corners[4], KtNat8 code, KtDouble limit) {
  const KtDouble t2 = tolerance2();
  auto length = [&](int a, int b) {
    const KtDouble l2 = distance2(corners[a]->position, corners[b]->position);
    return l2 > t2 ? std::sqrt(l2) : 0.0;
  };
  const KtDouble u = std::max(length(0, 1), length(3, 2));
  const KtDouble v = std::max(length(0, 3), length(1, 2));
  // A side of almost no length cannot be usefully divided, so the other direction is split even if
  // no edge was marked. The u side is tested first and wins when both are short.
  if (u < kShortSide) return code | kConvergeSplitV;
  if (v < kShortSide) return code | kConvergeSplitU;
  // Splitting u when v is already much longer would make the facets thinner, so v is split too.
  // With limit 3, u = 1 and v = 4, a marked u edge gains the v split; with v = 2 the code is
  // unchanged.
  if (code & (0x1 | 0x4)) return v > limit * u ? code | kConvergeSplitV : code;
  if ((code & (0x2 | 0x8)) && u > limit * v) return code | kConvergeSplitU;
  return code;
}

KtInt32 quad_is_at_silhouette(KtFacetView *view, KtSurfaceVertex *const corners[4]) {
  if (!view) return 0;
  KtInt32 seen = 0;
  for (int k = 0; k < 4; ++k) {
    // Visibility held in the vertex flags is used first and computed only when those two bits are
    // zero. The bits of all corners are joined, so 3 means that both kinds occur among them: a
    // corner with 1 and another with 2 are enough.
    const KtInt32 own = corners[k]->flags & 3;
    seen |= own ? own : KsSurfaceVertexCalcVisibility(view, corners[k]);
    if (seen == 3) return 1;
  }
  return 0;
}

void *merge_vertices(void *quad_vertex, KtNat32) {
  FaContext *ctx = context();
  auto *vertex = static_cast<KtSegment *>(quad_vertex);
  if (!ctx || !vertex) return nullptr;
  const KtDouble tolerance = ctx->convergence.share_tolerance;
  for (auto *loop = static_cast<KtSegmentLoop *>(ctx->convergence.trim_segments); loop; loop = loop->next)
    for (KtSegment *s = loop->first; s; s = s->next) {
      ks_fa_segment_vertex_merge(s, vertex, tolerance);
      // The loop may be a closed ring or end in null, so it stops at the last segment or before
      // coming back to the first.
      if (s == loop->last || s->next == loop->first) break;
    }
  return nullptr;
}

KtNat32 merge_trimcurve_vertices(KsQuad *quad) {
  FaContext *ctx = context();
  auto *trim = static_cast<KtTrimQuadData *>(KsGetQuadData(quad));
  if (!ctx || !trim || KsGetQuadSubdivisionMethod(quad) == 0 || trim->merge != 1) return 0;
  // merge_vertices receives only a vertex, so the segments and tolerance must be in the context
  // before the walk. The segment pointer is cleared afterwards so it does not outlive this quad.
  ctx->convergence.trim_segments = trim->segments;
  ctx->convergence.share_tolerance = ks_fa_share_tolerance();
  KsApplyToQuadVertices(quad, merge_vertices);
  ctx->convergence.trim_segments = nullptr;
  return 0;
}
