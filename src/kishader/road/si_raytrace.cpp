// Rays traced from shaders through the ray tracer the rendering hooks connected
// (reflection, refraction, transparency and general rays, each bracketed by its
// events and the environment stack), the medium a refracted ray travels in, and the
// eye ray of a pixel or of a surface point for perspective and parallel views.

#include <algorithm>
#include <cmath>

#include "road/si_road.h"
#include "si_internal.h"

namespace {

using si::kBad;

using RayShadeFunc = KtStatus (*)(KtColour *, KtInt32, const KtPoint *, const KtVector *, KtDouble);

// Parameters are numbered from 1, so number 1 is slot 0. The cast is unchecked: the type asked for
// must be the one stored. A slot may be null, which callers test before reading.
template <typename T> const T *view_value(const SiContext *c, int pointer) {
  return static_cast<const T *>(c->view_parameters[pointer - 1]);
}

// The world position of a vertex of the primitive, or null.
const KtPoint *world_of(KtShaderGlobals *g, KtPrim *prim, void *vertex) {
  if (!prim || !vertex) return nullptr;
  // The offsets must be set up for this primitive before slot 0 is read. The result points into
  // the vertex's own data and is not a copy.
  ks_si_initialise_offsets(prim, g);
  const KtInt32 o = g->vertex_offsets[0];
  return o >= 0 ? reinterpret_cast<const KtPoint *>(static_cast<const char *>(vertex) + o) : nullptr;
}

// A traced ray of one kind with its events, inside a push and a pop of the globals.
KtStatus traced(KtColour *out, const KtPoint *origin, const KtVector *direction, KtDouble weight, KtInt32 kind,
                KtNat32 begin, KtNat32 end) {
  SiContext *c = ks_si_context();
  if (!c || !c->globals) return kBad;
  KtRayEventData what{out, origin, direction, weight};
  // The begin event gets the ray's data, which lives on this stack frame, so a handler must not
  // keep the pointer. The end event is sent even when the push failed, which keeps the two paired,
  // while the pop happens only after a successful push.
  ks_si_event_signal(c, begin, &what);
  KtStatus s = ks_si_push_environment(c);
  if (!KI_FAILED(s)) {
    s = ks_si_raytrace(out, kind, origin, weight, direction, c);
    ks_si_pop_environment(c);
  }
  ks_si_event_signal(c, end, nullptr);
  return s;
}

}  // namespace

/* ---- start-up ----------------------------------------------------------------------------------- */

KtStatus ks_si_init_support_ray_trace(SiContext *c) {
  if (!c) return 0;
  c->support_ray_trace = 1;
  c->pixel_ray_function = ki::as_func(ks_si_pixel_ray_direction);
  return 0;
}

KtStatus ks_si_term_support_ray_trace(SiContext *) { return 0; }

KtStatus ks_si_set_support_ray_trace(SiContext *c, KtBoolean on) {
  if (!c) return kBad;
  c->support_ray_trace = on;
  return 0;
}

KtBoolean ks_si_get_support_ray_trace(const SiContext *c) { return c ? c->support_ray_trace : 0; }

/* ---- tracing -------------------------------------------------------------------------------------- */

KtStatus ks_si_raytrace(KtColour *out, KtInt32 kind, const KtPoint *origin, KtDouble weight,
                        const KtVector *direction, SiContext *c) {
  KtShaderGlobals *g = c->globals;
  // The sample type is not put back here. The callers in this file trace between a push and a pop
  // of the environment.
  g->sample_type = kind;
  // Saving the old value rather than setting a fixed one makes nesting work: a ray traced from
  // within a ray puts back 0, and only the outermost restores the original setting.
  const KtBoolean polygons = c->pixel_polygons;
  c->pixel_polygons = 0;  // no pixel polygon answers while a ray is out
  // The hook is stored under another type, so whatever is connected must have exactly the
  // RayShadeFunc signature. With no hook the default shading function runs.
  auto shade = reinterpret_cast<RayShadeFunc>(c->ray_shade_hook);
  const KtStatus s = shade ? shade(out, kind, origin, direction, weight) : default_ray_trace_shade(out, kind, origin,
                                                                                                  direction, weight);
  c->pixel_polygons = polygons;
  return s;
}

KI_API KtStatus KiRayTrace(KtColour *out, const KtPoint *origin, const KtVector *direction, KtDouble weight) {
  return traced(out, origin, direction, weight, KI_SAMPLE_GENERAL, KI_EVENT_SECONDARY_RAY_BEGIN,
                KI_EVENT_SECONDARY_RAY_END);
}

KI_API KtStatus KiRayTraceReflected(KtColour *out, const KtPoint *origin, const KtVector *direction,
                                    KtDouble weight) {
  return traced(out, origin, direction, weight, KI_SAMPLE_REFLECTED, KI_EVENT_REFLECTED_RAY_BEGIN,
                KI_EVENT_REFLECTED_RAY_END);
}

KI_API KtStatus KiRayTraceRefracted(KtColour *out, const KtPoint *origin, const KtVector *direction,
                                    KtDouble weight) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g) return kBad;
  // The steps are those of traced(), spelled out because the medium has to be set between the push
  // and the trace.
  KtRayEventData what{out, origin, direction, weight};
  ks_si_event_signal(c, KI_EVENT_REFRACTED_RAY_BEGIN, &what);
  // The medium of the refracted ray: leaving a solid, the first different medium of
  // the enclosing levels (none when they all share it); entering, the surface's.
  void *medium = g->medium_material;
  // With the solid inside test on, no medium is chosen and the globals keep the one they have.
  const bool choose = !c->solid_inside_test;
  if (choose) {
    if (g->inside_solid) {
      void *outside = nullptr;
      // The search goes outwards through the saved levels, before the push adds to them. With
      // glass as the current medium and glass, then water saved, it passes the first level and
      // picks water.
      for (const KtShaderGlobals *level = g->saved; level; level = level->saved)
        if (level->medium_material != g->medium_material) {
          outside = level->medium_material;
          break;
        }
      medium = outside;
    } else {
      medium = g->material;
    }
  }
  KtStatus s = ks_si_push_environment(c);
  if (!KI_FAILED(s)) {
    // Set after the push, so that the change belongs to the ray's level and not to the surface
    // being shaded.
    if (choose) g->medium_material = medium;
    s = ks_si_raytrace(out, KI_SAMPLE_REFRACTED, origin, weight, direction, c);
    ks_si_pop_environment(c);
  }
  ks_si_event_signal(c, KI_EVENT_REFRACTED_RAY_END, nullptr);
  return s;
}

KI_API KtStatus KiRayTraceAlpha(KtColour *out, const KtPoint *origin, const KtVector *direction) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g || !out) return kBad;
  const KtFloat m = std::max(g->To.r, std::max(g->To.g, g->To.b));
  const KtFloat a = g->alpha;
  // An opaque surface that transmits nothing hides whatever is behind it, so no ray is traced and
  // no event is sent.
  if (a >= 1.0f && m <= 0.0f) {
    *out = g->Co;
    return 0;
  }
  // The weight is the share of light coming through: the uncovered part plus the transmitted part
  // of the covered one. With a = 0.5 and m = 0.5 it is 0.5 + 0.25 = 0.75.
  const KtDouble weight = std::min(1.0, 1.0 - a + static_cast<KtDouble>(m) * a);
  const bool events = !g->prim_flag_40000000;
  KtInt32 kind = KI_SAMPLE_ALPHA;
  // With the flag set the ray goes on under the current sample type and sends no events; only a
  // pixel sample becomes an alpha one.
  if (g->prim_flag_40000000) kind = g->sample_type == KI_SAMPLE_PIXEL ? KI_SAMPLE_ALPHA : g->sample_type;
  KtRayEventData what{out, origin, direction, weight};
  if (events) ks_si_event_signal(c, KI_EVENT_ALPHA_RAY_BEGIN, &what);
  KtColour behind{0, 0, 0};
  // These starting values stand if the push fails: black and an alpha of 0 behind, and the depth
  // unchanged.
  KtFloat alpha_behind = 0.0f, depth = g->alpha_depth;
  KtStatus s = ks_si_push_environment(c);
  if (!KI_FAILED(s)) {
    s = ks_si_raytrace(&behind, kind, origin, weight, direction, c);
    // The ray's alpha and depth are read from the globals before the pop. The depth is then
    // written back after it, so it outlasts the ray's level.
    alpha_behind = g->alpha;
    depth = g->alpha_depth;
    ks_si_pop_environment(c);
  }
  g->alpha_depth = depth;
  const KtColour add = a < 1.0f ? KtColour{(1 - a) * behind.r + behind.r * g->To.r, (1 - a) * behind.g + behind.g * g->To.g,
                                           (1 - a) * behind.b + behind.b * g->To.b}
                                : KtColour{behind.r * g->To.r, behind.g * g->To.g, behind.b * g->To.b};
  // At an alpha of 0 the surface's own colour is dropped and only what lies behind remains.
  g->Co = a > 0.0f ? KtColour{g->Co.r + add.r, g->Co.g + add.g, g->Co.b + add.b} : add;
  // Transmission lowers the surface's coverage before the two alphas are combined. With m = 0.5, a
  // = 0.8 and 0.5 behind: a2 = 0.4, and the result is 0.4 + 0.6 * 0.5 = 0.7.
  const KtFloat a2 = (1 - m) * a;
  g->alpha = a2 + (1 - a2) * alpha_behind;
  *out = g->Co;
  if (events) ks_si_event_signal(c, KI_EVENT_ALPHA_RAY_END, nullptr);
  return s;
}

/* ---- eye rays ----------------------------------------------------------------------------------------- */

void ks_si_setup_ray_param(SiContext *c) {
  SiRayParameters &r = c->rays;
  // Cleared first, so a view that lacks one of the parameters leaves nothing of an earlier view
  // behind.
  r = SiRayParameters{};
  const auto *width = view_value<KtNat32>(c, 7), *height = view_value<KtNat32>(c, 8);
  const auto *x0 = view_value<KtNat32>(c, 9), *y0 = view_value<KtNat32>(c, 11);
  const auto *axis_x = view_value<KtDouble>(c, 18), *axis_y = view_value<KtDouble>(c, 19);
  const auto *origin = view_value<KtDouble>(c, 20);
  const auto *eye = view_value<KtFloat>(c, 1), *direction = view_value<KtFloat>(c, 3);
  const auto *projection = view_value<KtEnum>(c, 5);
  if (!width || !height || !x0 || !y0 || !axis_x || !axis_y || !origin || !eye || !direction || !projection) return;
  r.valid = 1;
  r.width = *width;
  r.height = *height;
  r.x0 = *x0;
  r.y0 = *y0;
  r.perspective = *projection == 2;
  for (int i = 0; i < 3; ++i) {
    // The image axes become steps per pixel: an axis component of 4 over a width of 400 gives
    // 0.01. An empty image gives steps of 0 instead of a division by zero.
    r.du[i] = r.width > 0 ? axis_x[i] / r.width : 0.0;
    r.dv[i] = r.height > 0 ? axis_y[i] / r.height : 0.0;
    r.direction[i] = direction[i];
    // In perspective the base is the vector from the eye to the centre of the first pixel. In a
    // parallel view it is a position, that pixel's centre moved back by the view direction.
    const KtDouble from = r.perspective ? eye[i] : direction[i];
    r.base[i] = origin[i] - from + (r.x0 + 0.5) * r.du[i] + (r.y0 + 0.5) * r.dv[i];
  }
}

void ks_si_pixel_ray_direction(KtPrim *prim, void *vertex) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g) return;
  // An eye ray runs from the view's eye, whatever a ray shaded since the image began
  // left in E.
  if (const auto *eye = view_value<KtFloat>(c, 1)) g->E = KtPoint{eye[0], eye[1], eye[2]};
  const KtPoint &e = g->E;
  if (const KtPoint *p = world_of(g, prim, vertex)) {
    const KtDouble d[3] = {p->x - e.x, p->y - e.y, p->z - e.z};
    const KtDouble l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A vertex lying exactly at the eye gets a zero direction rather than a division by zero.
    const KtDouble k = l > 0 ? 1.0 / l : 0.0;
    g->unitI = KtVector{static_cast<KtFloat>(d[0] * k), static_cast<KtFloat>(d[1] * k), static_cast<KtFloat>(d[2] * k)};
    g->modI = static_cast<KtFloat>(l);
    return;
  }
  const auto *axes = view_value<KtFloat>(c, 13), *origin = view_value<KtFloat>(c, 15);
  if (!axes || !origin) return;
  const KtDouble xi = g->xi, yi = g->yi;
  KtDouble d[3];
  // Without a vertex the ray aims at a point on the image: xi and yi scale the two axes, stored as
  // six floats in a row, so 0.5 and 0.5 reach half way along both.
  for (int i = 0; i < 3; ++i) d[i] = xi * axes[i] + yi * axes[3 + i] + origin[i] - (&e.x)[i];
  const KtDouble l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const KtDouble k = l > 0 ? 1.0 / l : 0.0;
  g->unitI = KtVector{static_cast<KtFloat>(d[0] * k), static_cast<KtFloat>(d[1] * k), static_cast<KtFloat>(d[2] * k)};
  // No surface point is known, so a very large distance stands in for the length.
  g->modI = 1e20f;
}

void ks_si_pixel_ray_origin(KtPrim *prim, void *vertex) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g) return;
  const SiRayParameters &r = c->rays;
  if (!r.valid) return;  // no view to aim by
  // A negative position means it has not been set; it is then worked out from the fraction, so a
  // width of 640 and xi = 0.25 give 160.
  if (g->xs < 0) g->xs = static_cast<KtFloat>(r.width * g->xi);
  if (g->ys < 0) g->ys = static_cast<KtFloat>(r.height * g->yi);
  // All rays of a parallel view share one direction; what differs from pixel to pixel is the
  // origin E.
  g->unitI = KtVector{static_cast<KtFloat>(r.direction[0]), static_cast<KtFloat>(r.direction[1]),
                      static_cast<KtFloat>(r.direction[2])};
  // The base is the centre of the sub-image's first pixel, and xs and ys are
  // positions on the image whose pixel centres lie at whole numbers and a half.
  KtDouble e[3];
  // With x0 = 10, an xs of 10.5 gives 0 steps, the base itself, and 12.5 gives 2.
  for (int i = 0; i < 3; ++i) e[i] = r.base[i] + (g->xs - 0.5 - r.x0) * r.du[i] + (g->ys - 0.5 - r.y0) * r.dv[i];
  g->E = KtPoint{static_cast<KtFloat>(e[0]), static_cast<KtFloat>(e[1]), static_cast<KtFloat>(e[2])};
  if (const KtPoint *p = world_of(g, prim, vertex)) {
    // The distance is taken from the double precision origin, before its rounding to the floats in
    // E. The direction stays the view's and is not turned towards the vertex.
    const KtDouble d[3] = {p->x - e[0], p->y - e[1], p->z - e[2]};
    g->modI = static_cast<KtFloat>(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
  } else {
    g->modI = 1e20f;
  }
}
