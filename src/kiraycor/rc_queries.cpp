// The ray questions of the rest of the system: the nearest polygon along a ray, the
// details of the last hit, shadow occlusion, the colour along a ray traced and shaded
// with its depth and weight bookkeeping, Phong-lobe directions, and the interrupt
// check of the passes.

#include <cmath>

#include "rc_internal.h"

namespace rc {

namespace {

// The far limit of rays whose caller gives none. It is finite as a float too, and clipping to the
// octree's box brings it down before the walk begins.
constexpr KtDouble kFar = 1e20;

// Rounds to the nearest float and widens again, so that a limit has the precision of the float
// points: 0.1 becomes about 0.1000000015.
inline KtDouble to_float(KtDouble v) { return static_cast<KtFloat>(v); }

// The hit's primitive and polygon, null for none.
KtPrim *primitive_of(Context &c) { return c.hit_code ? owner_of(c, c.hit_code >> 3) : nullptr; }
// A code is a record index above three low bits: code 42 is record 5 with low bits 2. Code 0 is
// kept for no hit.
KtPolygon *polygon_of(Context &c) { return c.hit_code ? cold(c, c.hit_code >> 3).polygon : nullptr; }

// Answers 1 when something blocks the segment and 0 when nothing does; a missing context or an
// unusable ray also gives 0. With `next` the ray reuses the stamp of the thread's latest ray, so
// polygons still holding that stamp are passed over; otherwise stamp 0 makes raytrace_vis draw a
// new one.
KtFloat shadow_query(const KtPoint *origin, const KtVector *direction, KtDouble start, KtDouble tmax,
                     KtPolygon *exclude, bool next) {
  Context *cp = context();
  if (!cp) return 0.0f;
  Context &c = *cp;
  Ray ray;
  if (!make_ray(ray, origin, direction, start, to_float(tmax))) {
    c.hit_code = 0;
    return 0.0f;
  }
  ray.exclude_polygon = exclude;
  ray.reject = Reject::shadow;
  // The next occluder along the same ray skips what this ray has ruled out already.
  ray.stamp = next ? c.stamp : 0;
  // The kind selects the walk that gives stamps back, and it switches self-hit tests off. It is
  // put back afterwards because a shadow query can come in the middle of shading a ray of another
  // kind.
  const KtInt32 kind = c.kind;
  c.kind = KI_RAY_KIND_SHADOW;
  const KtNat32 code = raytrace_vis(c, ray);
  // The shadow walk resets the stamps of the hits it accepts or finds too far, so that a following
  // query can meet them again. The occluder just reported is stamped here, or KsRayTraceShadowNext
  // would report it once more.
  if (code) stamp_of(c, code >> 3) = static_cast<KtNat16>(ray.stamp);
  c.kind = kind;
  return code ? 1.0f : 0.0f;
}

// The eye-sample record of a shading ray of the kind.
KtRayTraceEyeInfo eye_of(const Context &c, KtInt32 kind, bool tracked, KtDouble *tmax) {
  if (kind == KI_RAY_KIND_EYE) return KtRayTraceEyeInfo{1, 1, 0.0, 0.0};
  // A transparency ray still belongs to the eye sample while no reflection or refraction ray is
  // open on the thread.
  if (kind == KI_RAY_KIND_TRANSPARENCY && c.counters[KI_RAY_KIND_REFLECTION] == 0 &&
      c.counters[KI_RAY_KIND_REFRACTION] == 0) {
    // The ray gets what is left of the eye ray's range. An eye ray with tmax 100 that hits at 30
    // leaves 70; if the next surface lies 20 further on, 50 remain.
    if (tracked && c.depth_tracking) *tmax = c.tracked_depth;
    return KtRayTraceEyeInfo{1, 0, 0.0, 0.0};
  }
  return KtRayTraceEyeInfo{0, 0, 0.0, 0.0};
}

// The ray step: the bookkeeping of depth and weight around KsRayTrace.
KtStatus raytrace_shade(Context &c, KtColour *colour, const KtPoint *origin, const KtVector *direction,
                        KtDouble weight, KtDouble tmin, KtDouble tmax, const KtRayTraceEyeInfo &eye) {
  // The thread's ray tracer starts first, so that its depth and weight tables are the
  // scan-line renderer's already for the thread's first ray.
  if (!c.built && c.enabled && c.build_status == 0) KiRayTraceInitialise();
  // Kept in a local because shading may trace rays that set c.kind anew, and the counter lowered
  // at the end must be the one raised here.
  const KtInt32 kind = c.kind;
  const KtNat32 before = c.counters[kind]++;
  const KtFloat w = static_cast<KtFloat>(c.weight * weight);
  KtStatus hit = 0;
  // The kind's counter already includes this ray, while the total is raised only inside
  // KsRayTrace. A limit of 3 therefore allows two nested rays of one kind, but three nested rays
  // in all.
  if (c.enabled && c.build_status == 0 && c.counters[KI_RAY_KIND_TOTAL] < c.max_depth[KI_RAY_KIND_TOTAL] &&
      c.counters[kind] < c.max_depth[kind] && w > c.min_weight[kind]) {
    // The product becomes the context's weight while the ray is shaded, so nested rays multiply
    // onto it: 0.5 followed by 0.4 gives 0.2. KsRayTrace ignores its own weight argument.
    const KtFloat saved = c.weight;
    c.weight = w;
    KtShaderGlobals *g = c.globals;
    KtColour out{0, 0, 0};
    hit = KsRayTrace(&out, origin, direction, tmin, tmax, g ? static_cast<KtPrim *>(g->prim) : nullptr,
                     g ? static_cast<KtPolygon *>(g->poly) : nullptr, weight, &eye);
    c.weight = saved;
    *colour = out;
  } else if (c.ray_miss) {
    // The scan-line renderer decides what a ray not traced gives.
    KtInt32 k = kind, depth = static_cast<KtInt32>(before);
    // The call-back is given the depth without this ray and the weight the ray would have had.
    // Without a call-back the caller's colour stays as it was.
    KtDouble wd = w;
    c.ray_miss(&k, &depth, &wd, nullptr, colour);
  }
  --c.counters[kind];
  return hit;
}

KtStatus shade(KtColour *colour, KtInt32 kind, const KtPoint *origin, const KtVector *direction, KtDouble tmin,
               KtDouble tmax, KtDouble weight, bool tracked) {
  // The kind is checked before anything else since it indexes the counters and the limit tables.
  if (!colour || !origin || !direction || kind < 0 || kind >= KI_RAY_KINDS) return kBad;
  Context *cp = context();
  if (!cp) return kBad;
  Context &c = *cp;
  if (!c.globals) c.globals = KiShaderGetGlobals();
  const KtRayTraceEyeInfo eye = eye_of(c, kind, tracked, &tmax);
  // Shading rays use their own self-hit factor, which scales the primitive's diagonal into the
  // distance within which a hit may count as a self-hit; the former factor returns afterwards.
  const KtFloat factor = c.self_hit_factor;
  c.self_hit_factor = c.self_hit_shading;
  c.kind = kind;
  const KtStatus hit = raytrace_shade(c, colour, origin, direction, weight, tmin, tmax, eye);
  c.self_hit_factor = factor;
  return hit;
}

}  // namespace

}  // namespace rc

using namespace rc;

/* ---- visibility and the last hit ------------------------------------------------------------------ */

KI_API KtPolygon *KiRayTraceVisibility(const KtPoint *origin, const KtVector *direction, KtDouble tmin, KtDouble tmax,
                                       KtPolygon *exclude) {
  Context *cp = context();
  if (!cp) return nullptr;
  Context &c = *cp;
  Ray ray;
  // A non-finite coordinate, a zero direction or a NaN limit makes no ray. The last hit is
  // cleared, so that later questions about it do not answer for an earlier ray.
  if (!make_ray(ray, origin, direction, to_float(tmin), to_float(tmax))) {
    c.hit_code = 0;
    return nullptr;
  }
  ray.exclude_polygon = exclude;
  ray.reject = Reject::view;
  return raytrace_vis(c, ray) ? polygon_of(c) : nullptr;
}

// Reads what the thread's latest ray left. After a miss both pointers are null but the point is
// still that of an earlier hit, so test the pointers before using it.
KI_API KtStatus KiRayTraceIntersect(KtPrim **primitive, KtPolygon **polygon, KtPoint *point) {
  Context *c = context();
  if (!c || !primitive || !polygon || !point) return kBad;
  *primitive = primitive_of(*c);
  *polygon = polygon_of(*c);
  *point = c->hit_point;
  return 0;
}

KI_API KtPolygon *KiRayTraceIntersectPolygon(void) {
  Context *c = context();
  return c ? polygon_of(*c) : nullptr;
}

KI_API KtPrim *KiRayTraceIntersectPrimitive(void) {
  Context *c = context();
  return c ? primitive_of(*c) : nullptr;
}

// This is the ray parameter of the last accepted hit, a true distance only for a unit direction. A
// miss does not reset it.
KI_API KtDouble KiRayTraceIntersectDistance(void) {
  Context *c = context();
  return c ? c->hit_distance : 0.0;
}

/* ---- shadows ------------------------------------------------------------------------------------------ */

KI_API KtFloat KsRayTraceShadow(const KtPoint *origin, const KtVector *direction, KtDouble tmin, KtDouble tmax,
                                KtPolygon *exclude) {
  Context *c = context();
  // The walk accepts hits up to epsilon before the start. Moving the start forward by epsilon
  // cancels that, so occluders before tmin do not count.
  const KtDouble eps = c ? c->epsilon : 0.0;
  return shadow_query(origin, direction, to_float(tmin + eps), tmax, exclude, false);
}

KI_API KtFloat KsRayTraceShadowNext(const KtPoint *origin, const KtVector *direction, KtDouble tmin, KtDouble tmax,
                                    KtPolygon *exclude) {
  // Must follow a shadow query on the same ray with no other ray traced on this thread in between,
  // since each new ray draws a new stamp.
  return shadow_query(origin, direction, to_float(tmin), tmax, exclude, true);
}

/* ---- traced and shaded rays ----------------------------------------------------------------------------- */

KI_API KtStatus KiRayTraceShade(KtColour *colour, KtInt32 kind, const KtPoint *origin, const KtVector *direction,
                                KtDouble weight) {
  Context *c = context();
  const KtDouble eps = c ? c->epsilon : 0.0;
  // With epsilon 0.0001 the start is 0.00021, and the walk's tolerance lowers it to 0.00011, still
  // beyond a surface at the origin itself.
  return shade(colour, kind, origin, direction, 2 * eps + 1e-5, kFar, weight, true);
}

KI_API KtStatus KsRayTraceShade(KtColour *colour, KtInt32 kind, const KtPoint *origin, const KtVector *direction,
                                KtDouble tmin, KtDouble tmax, KtDouble weight) {
  return shade(colour, kind, origin, direction, tmin, tmax, weight, false);
}

// Finds the nearest surface, fills the shader globals and has the surface or the background
// shaded. Returns 1 for a hit, 0 for a miss and kBad for an unusable ray, which still receives the
// background colour.
KI_API KtStatus KsRayTrace(KtColour *colour, const KtPoint *origin, const KtVector *direction, KtDouble tmin,
                           KtDouble tmax, KtPrim *exclude_primitive, KtPolygon *exclude_polygon, KtDouble,
                           const KtRayTraceEyeInfo *eye) {
  if (!colour || !origin || !direction) return kBad;
  Context *cp = context();
  if (!cp) return kBad;
  Context &c = *cp;
  if (!c.globals) c.globals = KiShaderGetGlobals();
  KtShaderGlobals *g = c.globals;
  const KtRayTraceEyeInfo plain{0, 0, 0.0, 0.0};
  const KtRayTraceEyeInfo &e = eye ? *eye : plain;
  // 1.
  Ray ray;
  const bool usable = make_ray(ray, origin, direction, tmin, tmax);
  KtNat32 code = 0;
  if (usable) {
    ray.exclude_primitive = exclude_primitive;
    ray.exclude_polygon = exclude_polygon;
    ray.reject = Reject::view;
    code = raytrace_vis(c, ray);
  } else {
    c.hit_code = 0;
  }
  // Raised before shading, so that rays started by the shaders are measured against the total
  // limit with this one counted.
  ++c.counters[KI_RAY_KIND_TOTAL];
  if (!g) {
    *colour = KtColour{0, 0, 0};
  } else if (code) {
    // 2. The hit.
    struct {
      // Both pointers are taken now because a ray traced during shading replaces the context's
      // last hit.
      KtPrim *primitive;
      KtPolygon *polygon;
    } const hit{owner_of(c, code >> 3), cold(c, code >> 3).polygon};
    const KtDouble dist = std::fabs(c.hit_distance);
    // A hit practically at the origin has no usable length to divide by, so the other branch keeps
    // the direction already in the globals and gives it a tiny length.
    if (dist >= 1e-20) {
      g->modI = static_cast<KtFloat>(dist);
      const bool perspective = !c.projection || *c.projection == 2 || !c.projection_direction;
      if (perspective) {
        g->I = KtVector{c.hit_point.x - origin->x, c.hit_point.y - origin->y, c.hit_point.z - origin->z};
        const KtFloat k = 1.0f / g->modI;
        g->unitI = KtVector{g->I.x * k, g->I.y * k, g->I.z * k};
      } else {
        const KtDouble *p = c.projection_direction;
        g->I = KtVector{static_cast<KtFloat>(p[0]), static_cast<KtFloat>(p[1]), static_cast<KtFloat>(p[2])};
        const KtDouble l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const KtDouble k = l > 0 ? 1.0 / l : 0.0;
        g->unitI = KtVector{static_cast<KtFloat>(p[0] * k), static_cast<KtFloat>(p[1] * k), static_cast<KtFloat>(p[2] * k)};
      }
    } else {
      g->modI = 1e-10f;
      g->I = KtVector{g->unitI.x * 1e-10f, g->unitI.y * 1e-10f, g->unitI.z * 1e-10f};
    }
    g->Pw = &c.hit_point;
    // Reaches two epsilons past the hit, so a hit at 5 with epsilon 0.001 continues from 5.002. It
    // is computed before shading, which may change c.hit_distance.
    const KtDouble step = c.epsilon + c.hit_distance + c.epsilon;
    if (!e.eye) {
      KiRayShade(origin, direction, hit.primitive, hit.polygon);
    } else {
      if (c.depth_tracking) {
        if (!e.front)
          c.tracked_depth = c.tracked_depth - dist;
        else if (c.hit_distance < 0)
          c.tracked_depth = std::fabs(step) + tmax;
        else
          c.tracked_depth = tmax - dist;
      }
      KiEyeRayShade(origin, direction, hit.primitive, hit.polygon, e.front, e.value1, e.value2);
    }
    if (g->alpha < 1.0f || g->To.r > 0 || g->To.g > 0 || g->To.b > 0) {
      // The ray goes on behind a surface that lets light through.
      g->prim = hit.primitive;
      // raytrace_shade excludes the primitive and polygon named in the globals, which keeps the
      // continuing ray from meeting this surface again.
      g->poly = hit.polygon;
      const KtVector u = g->unitI;
      const KtPoint from{static_cast<KtFloat>(origin->x + step * u.x), static_cast<KtFloat>(origin->y + step * u.y),
                         static_cast<KtFloat>(origin->z + step * u.z)};
      KiRayTraceAlpha(colour, &from, &u);
    } else {
      *colour = g->Co;
    }
  } else {
    // 3. Nothing hit: the background.
    g->modI = 1e20f;
    g->prim = nullptr;
    g->poly = exclude_polygon;
    g->unitI = *direction;
    g->E = *origin;
    KiEmptyPixelShade(e.eye ? 5u : 0u);
    *colour = g->Co;
    g->alpha = 0.0f;
  }
  // 4.
  --c.counters[KI_RAY_KIND_TOTAL];
  if (!usable) return kBad;
  return code ? 1 : 0;
}

KI_API KtBoolean KsRayTraceShadingEyeSample(void) {
  Context *c = context();
  // Without a context no secondary ray can be open, so the answer is yes.
  if (!c) return 1;
  return c->counters[KI_RAY_KIND_REFLECTION] == 0 && c->counters[KI_RAY_KIND_REFRACTION] == 0 ? 1 : 0;
}

KI_API KtFloat KsRayTracePhongDirection(const KtVector *r, KtFloat n, KtVector *out) {
  if (!r || !out) return 0.0f;
  const KtDouble phi = 2.0 * M_PI * KiShadeRandomFloat();
  // A larger exponent draws the lobe closer to r: a random 0.25 gives a cosine of 0.25 for n = 0,
  // 0.5 for n = 1 and about 0.986 for n = 99.
  const KtDouble cos_theta = std::pow(KiShadeRandomDouble(), 1.0 / (KtDouble(n) + 1.0));
  const KtDouble sin_theta = std::sin(std::acos(cos_theta));
  const KtDouble R[3] = {r->x, r->y, r->z};
  // The auxiliary axis: the smaller of |x| and |y| (y when equal), z when |z| is no greater.
  int axis = std::fabs(R[0]) < std::fabs(R[1]) ? 0 : 1;
  // An axis along a small component of r keeps the cross product well away from zero. For r = (0,
  // 0, 1) the y axis is chosen, giving T = (-1, 0, 0) and B = (0, 1, 0).
  if (std::fabs(R[2]) <= std::fabs(R[axis])) axis = 2;
  const KtDouble a[3] = {axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0};
  KtDouble T[3] = {R[1] * a[2] - R[2] * a[1], R[2] * a[0] - R[0] * a[2], R[0] * a[1] - R[1] * a[0]};
  const KtDouble l = std::sqrt(T[0] * T[0] + T[1] * T[1] + T[2] * T[2]);
  if (l > 0)
    for (KtDouble &t : T) t /= l;
  // B has unit length only if r has, so r must be normalised for the result to be a unit vector
  // and the returned cosine to be its angle to r.
  const KtDouble B[3] = {T[1] * R[2] - T[2] * R[1], T[2] * R[0] - T[0] * R[2], T[0] * R[1] - T[1] * R[0]};
  const KtDouble cp = std::cos(phi) * sin_theta, sp = std::sin(phi) * sin_theta;
  *out = KtVector{static_cast<KtFloat>(T[0] * cp + B[0] * sp + R[0] * cos_theta),
                  static_cast<KtFloat>(T[1] * cp + B[1] * sp + R[1] * cos_theta),
                  static_cast<KtFloat>(T[2] * cp + B[2] * sp + R[2] * cos_theta)};
  return static_cast<KtFloat>(cos_theta);
}

/* ---- passes ------------------------------------------------------------------------------------------------ */

KI_API KtStatus KsRayTraceCheckInterrupt(void) {
  Context *c = context();
  if (!c || !c->check_interrupt || c->check_interrupt() == 0) return 0;
  // The flag also goes into the system status word, which the passes read at the start of their
  // rows.
  system_status_or(*c, KI_STATUS_INTERRUPTED);
  return KI_STATUS_INTERRUPTED;
}
