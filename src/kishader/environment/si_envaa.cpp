// Environment lookups of the shading point: the reflected eye direction over a cone
// from the surface's curvature, the anti-aliased cube lookup over the footprint's
// reflected corners, the background lookup of eye rays (parallel views see the
// environment from the eye), and the surface curvature itself.

#include <cmath>

#include "environment/si_envmap.hpp"
#include "ki_shading_util.h"
#include "kigeom.h"
#include "si_antialias.h"

namespace {

using si::kBad;

constexpr KtNat32 kViewGetParameter = 0x90402u;
constexpr KtNat32 kViewGetResolution = 0x9041Du;
constexpr KtNat32 kViewParamEye = 4, kViewParamProjection = 11, kViewParamDimension = 24;
constexpr KtNat32 kRayTraceEyeSample = 0x880405u;  // the ray tracer: the current shade is an eye sample
using ViewGetParameter = KtStatus (*)(void *view, KtNat32 id, _data *value);
using ViewGetResolution = KtStatus (*)(void *view, KtNat32 *width, KtNat32 *height, KtDouble *aspect);

void black(KtColour *c) { c->r = c->g = c->b = 0.0f; }

// Mirrors the shared incident direction about the normal passed in. Since unitI is the same for
// each call, reflections taken with different corner normals differ only by how the surface bends.
KtVector reflected(const KtShaderGlobals *g, const KtVector &n) {
  KtVector r{0.0f, 0.0f, 0.0f};
  KiReflect(&r, &g->unitI, &n);
  return r;
}

KtDouble length(const KtDouble *v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The view answers a parameter with a pointer to its value: `count` components, floats
// or doubles as the value's type says; false when the read fails.
bool view_values(ViewGetParameter get, KtNat32 id, KtDouble *out, int count) {
  _data v = ki::data_none();
  // A zero status is not enough, because the pointer is dereferenced below. On failure out has not
  // been written, so the caller's initial values survive.
  if (get(nullptr, id, &v) != 0 || !v.value.ptr) return false;
  for (int i = 0; i < count; ++i)
    out[i] = v.type == KI_TYPE_DOUBLE_PTR ? static_cast<const KtDouble *>(v.value.ptr)[i]
                                          : static_cast<KtDouble>(static_cast<const KtFloat *>(v.value.ptr)[i]);
  return true;
}

// A view whose projection cannot be read counts as not parallel, so callers then take their
// ordinary path.
bool parallel_view(ViewGetParameter get) {
  _data v = ki::data_none();
  return get(nullptr, kViewParamProjection, &v) == 0 && v.value.ptr && *static_cast<const KtEnum *>(v.value.ptr) == 1;
}

// The footprint length at the shading point: the pixel's angle times the ray's path
// for perspective views, the pixel step for parallel ones.
KtDouble footprint_length(const SiContext *c, const KtShaderGlobals *g) {
  const SiRayParameters &r = c->rays;
  // Without ray parameters the length is 0, which makes the curvature, and the cone built from it,
  // 0 as well.
  if (!r.valid) return 0.0;
  const KtDouble step = length(r.du);
  if (!r.perspective) return step;
  KtDouble centre[3];
  // Moves from the base ray of pixel (x0, y0) to the middle of the image. With a width of 640 and
  // x0 = 0 that is 319.5 steps of du.
  for (int i = 0; i < 3; ++i)
    centre[i] = r.base[i] + (r.width / 2 - r.x0 - 0.5) * r.du[i] + (r.height / 2 - r.y0 - 0.5) * r.dv[i];
  const KtDouble distance = length(centre);
  // step / distance is the small angle one pixel covers. A step of 0.002 at distance 1 and a path
  // of 50 give a footprint of 0.1. The test keeps a zero distance out of the division.
  return distance > 0.0 ? step / distance * g->ray_path_length : 0.0;
}

// The colour of a face texture over a rectangle of the face.
void rectangle_colour(const KtEnvironment *e, KtTexture *t, KtFloat s0, KtFloat s1, KtFloat t0, KtFloat t1,
                      KtFloat *colour) {
  const KtFloat sc = 0.5f * (s0 + s1), tc = 0.5f * (t0 + t1);
  if (si::is_mip_kind(t->kind)) {
    // The longer side of the rectangle becomes a cone angle, taking a whole face (side 1) as 90
    // degrees; a side of 0.25 gives about 0.39 radians.
    const KtDouble w = std::max(s1 - s0, t1 - t0) * si::kHalfPiDouble;
    // A cone no wider than point_angle, which is a quarter turn divided by the map's resolution,
    // is passed as 0.
    ks_si_env_texture_colour(e, t, sc, tc, static_cast<KtFloat>(w <= e->point_angle ? 0.0 : w), colour);
    return;
  }
  SiContext *c = ks_si_context();
  // Textures without mip levels are handed the rectangle itself, with twice the sample budget of
  // the anti-aliasing state, or 2 when there is none.
  ks_si_env_rect_colour(t, s0, s1, t0, t1, 2 * (c && c->aa_state ? c->aa_state->sample_budget : 1u), colour);
}

// The anti-aliased lookup of a cube map over the footprint.
void aa_cube(KtColour *colour, KtEnvironment *e, SiContext *c, KtDouble k) {
  KtShaderGlobals *g = c->globals;
  KtAAContext *ctx = (e->flags & KI_ENV_FIXED) ? ks_si_aa_context_get(c) : KiAAContextGet();
  if (!ctx || !g || !g->Pw || !g->N) {
    black(colour);
    return;
  }
  // Two corners are enough: switch the option on for the call.
  SiTr2Scn *projected = ctx->configuration_kind == KI_AA_ST_PROJECT ? static_cast<SiTr2Scn *>(ctx->data) : nullptr;
  // The option lives in the configuration's own data, so its old value is put back straight after
  // the call and before the status is tested; no early return can leave it switched on.
  const KtInt32 saved = projected ? projected->reduced_footprint : 0;
  if (projected) projected->reduced_footprint = 1;
  KtNat32 count = 0;
  KtFloat *points = nullptr, *normals = nullptr;
  const KtStatus s = KiAAContextGetSPPCoordsPwN(ctx, &count, &points, &normals);
  if (projected) projected->reduced_footprint = saved;
  // Both arrays are packed x, y, z triples and the code below reads indices 0 to 5, so fewer than
  // two corners cannot be used.
  if (s != 0 || count < 2 || !points || !normals) {
    black(colour);
    return;
  }
  KtVector r0 = reflected(g, *g->N);
  KtVector r1 = reflected(g, KtVector{normals[0], normals[1], normals[2]});
  KtVector r2 = reflected(g, KtVector{normals[3], normals[4], normals[5]});
  KtPoint p0 = *g->Pw, p1{points[0], points[1], points[2]}, p2{points[3], points[4], points[5]};
  // An oriented map turns the footprint as the area lookup turns its ray.
  if ((e->flags & KI_ENV_ORIENTED) && e->orientation) {
    for (KtVector *r : {&r0, &r1, &r2}) {
      // The copy is needed because the result is written over the vector being transformed.
      const KtVector in = *r;
      KiTransformVector(r, &in, e->orientation);
    }
    // Only fixed maps look at positions; for an infinite map the direction alone chooses the
    // texel, so its points are left as they are.
    if (e->flags & KI_ENV_FIXED)
      for (KtPoint *p : {&p0, &p1, &p2}) {
        const KtPoint in = *p;
        KiTransformPoint(p, &in, e->orientation);
      }
  }
  KtNat32 face;
  KtFloat s0, t0, s1, t1, s2, t2;
  if (e->flags & KI_ENV_FIXED) {
    // The shading point's own ray chooses the face, and both corners are then projected onto that
    // same face. Were each corner to choose for itself, a footprint across a cube edge would
    // subtract coordinates of different faces.
    if (!ks_si_env_fixed_face(e, p0, r0, &face, &s0, &t0)) {
      black(colour);
      return;
    }
    ks_si_env_fixed_on_face(e, face, p1, r1, &s1, &t1);
    ks_si_env_fixed_on_face(e, face, p2, r2, &s2, &t2);
  } else {
    face = ks_si_env_infinite_face(r0, &s0, &t0);
    ks_si_env_infinite_on_face(face, r1, &s1, &t1);
    ks_si_env_infinite_on_face(face, r2, &s2, &t2);
  }
  // Half the width of the rectangle: the larger corner distance scaled by k, but at least 5e-4 so
  // it never collapses. With s0 = 0.5, s1 = 0.52, s2 = 0.49 and k = 1 it is 0.02, and the lookup
  // covers 0.48 to 0.52.
  const KtFloat hs = std::max(static_cast<KtFloat>(std::max(std::fabs(s0 - s1), std::fabs(s0 - s2)) * k), 5e-4f);
  const KtFloat ht = std::max(static_cast<KtFloat>(std::max(std::fabs(t0 - t1), std::fabs(t0 - t2)) * k), 5e-4f);
  KtTexture *t = e->textures[face];
  if (!t) return;
  rectangle_colour(e, t, s0 - hs, s0 + hs, t0 - ht, t0 + ht, &colour->r);
}

KtStatus aa_sample(KtColour *colour, KtEnvironment *e, KtDouble k) {
  if (!colour) return kBad;
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  // Having no map is not an error: the colour is black and the status 0. Only a null colour is
  // refused.
  if (!e || !g) {
    black(colour);
    return 0;
  }
  const bool anti_aliased = (c->antialiasing_mode & 0x80u) != 0;
  if (anti_aliased && si::env_is_cube(e->map_type)) {
    aa_cube(colour, e, c, k);
    return 0;
  }
  if (anti_aliased && !si::env_is_single(e->map_type)) return 0;
  if (!g->Pw || !g->N) {
    black(colour);
    return 0;
  }
  // Here the footprint is reduced to a cone angle: a curvature of 0.1 with a scale of 2 asks for a
  // cone of 0.2.
  const KtDouble cone = KiSurfaceCurvature() * k;
  return ks_si_env_area_sample(colour, e, *g->Pw, reflected(g, *g->N), cone);
}

// Sample type 5 counts at once. Type 3 is decided by the ray tracer's callback and counts as no
// eye sample when that callback is absent.
bool eye_sample(const KtShaderGlobals *g) {
  if (g->sample_type == 5) return true;
  if (g->sample_type != 3) return false;
  auto eye = ki::callback<KtBoolean (*)(void)>(kRayTraceEyeSample);
  return eye && eye();
}

}  // namespace

KI_API KtFloat KiSurfaceCurvature(void) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g || !g->prim || !g->poly) return 0.0f;
  auto *prim = static_cast<KtPrim *>(g->prim);
  auto *poly = static_cast<KtPolygon *>(g->poly);
  _data v = ki::data_none();
  if (KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_ANGLE, &v) != 0 || !v.value.ptr) return 0.0f;
  const KtFloat angle = *static_cast<const KtFloat *>(v.value.ptr);
  // Written as a negated test so that NaN also ends here. A polygon without an angle is flat and
  // has no curvature.
  if (!(angle > 0.0f)) return 0.0f;
  v = ki::data_none();
  if (KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_SQRTAREA, &v) != 0 || !v.value.ptr) return 0.0f;
  const KtFloat area = *static_cast<const KtFloat *>(v.value.ptr);
  const KtDouble facing = static_cast<KtDouble>(g->Ng.x) * g->unitI.x + static_cast<KtDouble>(g->Ng.y) * g->unitI.y +
                          static_cast<KtDouble>(g->Ng.z) * g->unitI.z;
  // A degenerate polygon or one seen exactly edge-on would divide by zero, so it gets the upper
  // limit, pi.
  if (!(area > 0.0f) || facing == 0.0) return 3.1415927f;
  // The footprint is stretched by the slant of the surface and multiplied by angle per unit
  // length; area holds the square root of the area, hence a length. The minus sign is there
  // because facing is negative where Ng points against the ray. Footprint 0.1, facing -0.5, angle
  // 0.2 and area 0.4 give 0.1.
  const KtDouble curvature = (-footprint_length(c, g) / facing) * angle / area;
  if (!(curvature < 3.1415927)) return 3.1415927f;
  return static_cast<KtFloat>(curvature);
}

KI_API KtStatus KiAAEnvironmentSample(KtColour *colour, KtEnvironment *map, KtDouble scale) {
  return aa_sample(colour, map ? map : KiEnvironmentGet(), scale);
}

KI_API KtStatus KiAASampleGlobalEnvironment(KtColour *colour, KtDouble scale) {
  return aa_sample(colour, KiEnvironmentGet(), scale);
}

KI_API KtStatus KsBackgroundSampleEnvironment(KtColour *colour, KtEnvironment *map, KtPoint origin, KtVector direction,
                                              KtDouble cone) {
  if (!colour) return kBad;
  if (!map) map = KiEnvironmentGet();
  if (!map) {
    black(colour);
    return 0;
  }
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  // Fixed maps keep the real origin, since their lookup depends on it. If a callback is absent or
  // a view value cannot be read, the given origin and direction are used unchanged.
  if (g && eye_sample(g) && !(map->flags & KI_ENV_FIXED)) {
    auto get = ki::callback<ViewGetParameter>(kViewGetParameter);
    auto resolution = ki::callback<ViewGetResolution>(kViewGetResolution);
    KtDouble eye[3] = {0.0, 0.0, 0.0}, dimension = 0.0;
    KtNat32 w = 0, h = 0;
    KtDouble aspect = 1.0;
    if (get && resolution && parallel_view(get) && view_values(get, kViewParamEye, eye, 3) &&
        view_values(get, kViewParamDimension, &dimension, 1) && resolution(nullptr, &w, &h, &aspect) == 0 && w > 0 &&
        h > 0) {
      const KtDouble ratio = static_cast<KtDouble>(std::max(w, h)) / std::min(w, h);
      // Half the diagonal of the image, with dimension as its shorter side. For 640 by 480 and a
      // dimension of 3 the ratio is 4/3 and rho is 2.5, half the diagonal of a 4 by 3 rectangle.
      const KtDouble rho = dimension * std::sqrt(ratio * ratio + 1.0) * 0.5;
      const KtPoint e{static_cast<KtFloat>(eye[0]), static_cast<KtFloat>(eye[1]), static_cast<KtFloat>(eye[2])};
      KtDouble t1, t2;
      if (!ks_si_env_ray_sphere(&t1, &t2, e, rho, origin, direction)) {
        black(colour);
        return 0;
      }
      // Parallel rays share one direction and would all find the same texel. Taking the direction
      // from the eye to the ray's t2 point on the sphere spreads them over the map.
      const KtDouble q[3] = {origin.x + t2 * direction.x - e.x, origin.y + t2 * direction.y - e.y,
                             origin.z + t2 * direction.z - e.z};
      const KtDouble m = length(q);
      if (m > 0.0)
        direction = KtVector{static_cast<KtFloat>(q[0] / m), static_cast<KtFloat>(q[1] / m),
                             static_cast<KtFloat>(q[2] / m)};
      origin = KtPoint{0.0f, 0.0f, 0.0f};
    }
  }
  return ks_si_env_area_sample(colour, map, origin, direction, cone);
}
