// The "fog light" foreground: the glow of the scene's point and spot lights scattered
// by a thin uniform fog along each viewing ray. Nothing is dimmed; the sample's
// colour grows by the in-scattered light between the ray's origin and the shaded
// point, integrated in closed form with the inverse-square law, for spots over the
// part of the ray inside the cone. No shadows, no extinction.
//
// The lists of lights are built by the first prerender of an image from the lights
// that can illuminate ray segments. Every rendering thread prerenders and postrenders
// the instance (its copies share the instance's data), so the lists are counted: the
// last postrender of the image frees them, never one while other threads still shade.

#include <cmath>
#include <cstring>

#include "cs_internal.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "ki_light.h"
#include "ki_shader_frame.hpp"
#include "ki_shclas.hpp"
#include "kimemman.h"
#include "kishader.h"
#include "kishslte.h"

namespace {

using namespace ki::shframe;
using cs::FogPoint;
using cs::FogSpot;

enum : KtNat32 { kDensity = 0 };
enum : KtNat32 { kUPoints = 0, kUSpots, kULock, kUUsers };

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
FogPoint *&points_of(KtShaderData *d) { return reinterpret_cast<FogPoint *&>(d->uniforms[kUPoints].value.ptr); }
FogSpot *&spots_of(KtShaderData *d) { return reinterpret_cast<FogSpot *&>(d->uniforms[kUSpots].value.ptr); }
KtThreadLock lock_of(const KtShaderData *d) { return static_cast<KtThreadLock>(d->uniforms[kULock].value.ptr); }

KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KtVector minus(const KtPoint &a, const KtPoint &b) { return KtVector{a.x - b.x, a.y - b.y, a.z - b.z}; }
KtPoint along(const KtPoint &e, KtFloat t, const KtVector &d) { return KtPoint{e.x + t * d.x, e.y + t * d.y, e.z + t * d.z}; }
KtFloat length(const KtVector &v) { return std::sqrt(dot(v, v)); }

// A point is behind the apex (on the mirrored nappe's side) when it lies on the
// positive side of the plane through the apex normal to the axis.
bool PointInsidePlane(const KtPoint &p, const KtVector &normal, const KtPoint &on_plane) {
  auto product = [](KtFloat a, KtFloat b) { return static_cast<KtDouble>(a * b); };
  const KtDouble a = product(normal.x, p.x) + product(normal.y, p.y) + product(normal.z, p.z);
  const KtDouble b = product(normal.x, on_plane.x) + product(normal.y, on_plane.y) + product(normal.z, on_plane.z);
  return a - b >= 0.0;
}

// The light's colour as its shader left it, scaled by its group's colour and intensity.
KtColour cs_get_light_colour(const KtGenericLight *light) {
  KtColour c = light->colour;
  if (auto *group = static_cast<KtLightGroup *>(light->group)) {
    _data colour = ki::data_none(), scale = ki::data_none();
    if (KiLightGroupGetArg(group, 1, &colour) == 0 && KiLightGroupGetArg(group, 0, &scale) == 0) {
      const KtFloat k = scale.value.flt;
      c = KtColour{c.r * colour.value.colour.r * k, c.g * colour.value.colour.g * k, c.b * colour.value.colour.b * k};
    }
  }
  return c;
}

// The light's arguments, read through the build's scratch value.
KtPoint point_arg(KtShader *shader, const char *name, _data *v) {
  if (KiShaderGetArg(shader, name, v) != 0) return KtPoint{0, 0, 0};
  return v->value.point;
}
KtFloat float_arg(KtShader *shader, const char *name, _data *v) {
  if (KiShaderGetArg(shader, name, v) != 0) return 0;
  return v->value.flt;
}

template <class T> void free_chain(T *head) {
  while (head) {
    T *next = head->next;
    KiDeallocate(head);
    head = next;
  }
}

void build_lists(KtShaderData *d, KtShaderReference lights, _data *scratch) {
  KtGenericReference n = lights;
  do {
    n = n->next;
    auto *shader = static_cast<KtShader *>(n->datum);
    const KtGenericLight *light = shader ? KiLightAliasGetLight(shader) : nullptr;
    if (!light || !(light->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS)) continue;
    const char *name = nullptr;
    if (KiShaderEnquire(shader, nullptr, &name, nullptr, nullptr) != 0 || !name) continue;
    if (std::strcmp(name, "point") == 0) {
      auto *p = static_cast<FogPoint *>(KiAllocate(sizeof(FogPoint)));
      if (!p) continue;
      p->colour = cs_get_light_colour(light);
      p->position = point_arg(shader, "location", scratch);
      p->next = points_of(d);
      points_of(d) = p;
    } else if (std::strcmp(name, "spot") == 0) {
      auto *p = static_cast<FogSpot *>(KiAllocate(sizeof(FogSpot)));
      if (!p) continue;
      p->colour = cs_get_light_colour(light);
      p->apex = point_arg(shader, "location", scratch);
      p->target = point_arg(shader, "to", scratch);
      const KtVector axis = minus(p->apex, p->target);
      const KtFloat len = length(axis);
      const KtDouble r = 1.0 / static_cast<KtDouble>(len);
      p->axis = KtVector{static_cast<KtFloat>(axis.x * r), static_cast<KtFloat>(axis.y * r),
                         static_cast<KtFloat>(axis.z * r)};
      p->k = static_cast<KtFloat>(std::tan(0.5 * float_arg(shader, "cone angle", scratch) * 0.017453292519943295));
      p->radius = p->k * len;
      p->length = len;
      p->next = spots_of(d);
      spots_of(d) = p;
    }
  } while (n != lights);
}

}  // namespace

void cs::fog_point_glow(const FogPoint &p, const KtPoint &e, const KtVector &d, KtFloat s, KtFloat rho, KtColour *co) {
  const KtFloat t0 = dot(minus(p.position, e), d);
  const KtFloat h = length(minus(along(e, t0, d), p.position));
  // A ray through the light itself has no finite glow: that light is left out.
  if (!(h > 0.0f)) return;
  const KtFloat f = rho * (std::atan((s - t0) / h) + std::atan(t0 / h)) / h;
  co->r += f * p.colour.r;
  co->g += f * p.colour.g;
  co->b += f * p.colour.b;
}

void cs::fog_spot_glow(const FogSpot &p, const KtPoint &e, const KtVector &d, KtFloat s, KtFloat rho, KtColour *co) {
  const KtVector &A = p.axis;
  const KtVector W = minus(e, p.target);
  const KtFloat v = dot(W, A), u = dot(d, A);
  const KtVector Dp{d.x - u * A.x, d.y - u * A.y, d.z - u * A.z};
  const KtVector Wp{W.x - v * A.x, W.y - v * A.y, W.z - v * A.z};
  const KtFloat c1 = -u * p.k, r0 = p.radius - v * p.k;
  const KtFloat a = dot(Dp, Dp) - c1 * c1, b = 2.0f * (dot(Dp, Wp) - c1 * r0), c = dot(Wp, Wp) - r0 * r0;
  const KtFloat disc = b * b - 4.0f * a * c;
  if (disc < 0.0f || a == 0.0f || std::isnan(disc)) return;
  const KtFloat root = std::sqrt(disc);
  KtFloat tlo = (-b - root) / (2.0f * a), thi = (root - b) / (2.0f * a);
  if (tlo > thi) std::swap(tlo, thi);
  const bool lo_behind = PointInsidePlane(along(e, tlo, d), A, p.apex);
  const bool hi_behind = PointInsidePlane(along(e, thi, d), A, p.apex);
  if (lo_behind && hi_behind) return;
  const bool one = lo_behind || hi_behind;
  const KtFloat t1 = lo_behind ? thi : tlo;
  bool inside = false;
  if (!PointInsidePlane(e, A, p.apex)) {
    const KtFloat ea = dot(minus(e, p.apex), A);
    const KtVector off = minus(e, along(p.apex, ea, A));
    inside = (ea * p.k) * (ea * p.k) > dot(off, off);
  }
  KtFloat ts = 0, te = 0;
  if (!inside) {
    if (one) {
      if (!(t1 > 0.0f)) return;
      ts = t1;
      te = 1e20f;
    } else {
      if (!(tlo > 0.0f && thi > 0.0f)) return;
      ts = tlo;
      te = thi;
    }
  } else if (one) {
    ts = 0;
    if (t1 > 0.0f) te = t1;
    else if (t1 < 0.0f) te = 1e20f;
    else return;
  } else {
    if (!(tlo < 0.0f)) return;
    ts = 0;
    te = thi;
  }
  te = std::min(s, te);
  if (ts > s) return;
  const KtFloat t0 = dot(minus(p.apex, e), d);
  const KtFloat h = length(minus(along(e, t0, d), p.apex));
  if (!(h > 0.0f)) return;
  const KtFloat f = rho * (std::atan((te - t0) / h) - std::atan((ts - t0) / h)) / h;
  co->r += f * p.colour.r;
  co->g += f * p.colour.g;
  co->b += f * p.colour.b;
}

namespace {

KtStatus ki_shader_function_fog_light_foreground(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtShaderData *d = data_of(data);
  const KtFloat rho = d->args[kDensity].value.flt;
  for (const FogPoint *p = points_of(d); p; p = p->next) cs::fog_point_glow(*p, g->E, g->unitI, g->modI, rho, &g->Co);
  for (const FogSpot *p = spots_of(d); p; p = p->next) cs::fog_spot_glow(*p, g->E, g->unitI, g->modI, rho, &g->Co);
  return 0;
}

KtStatus ki_uniforms_function_fog_light_foreground(void *) { return 0; }

KtStatus ki_load_function_fog_light_foreground(void *data) {
  KtShaderData *d = data_of(data);
  d->flags[KI_SHADER_FLAG_CHAIN] = 6;
  d->uniforms[kULock].value.ptr = KiThreadLockCreate();
  points_of(d) = nullptr;
  spots_of(d) = nullptr;
  d->uniforms[kUUsers].value.nat32 = 0;
  return 0;
}

KtStatus ki_unload_function_fog_light_foreground(void *data) {
  KtShaderData *d = data_of(data);
  free_chain(points_of(d));
  free_chain(spots_of(d));
  points_of(d) = nullptr;
  spots_of(d) = nullptr;
  if (KtThreadLock lock = lock_of(d)) KiThreadLockDestroy(lock);
  d->uniforms[kULock].value.ptr = nullptr;
  return 0;
}

// The first prerender of an image builds the lists; every prerender counts one user.
// Without a scratch value or a light list the image has no glow.
KtStatus ki_prerender_function_fog_light_foreground(void *data) {
  KtShaderData *d = data_of(data);
  KtThreadLock lock = lock_of(d);
  if (!lock) return 0;
  KtStatus held = 0;
  KiThreadDebugLock(lock, &held);
  if (d->uniforms[kUUsers].value.nat32++ == 0) {
    _data *scratch = KiDataCreate();
    KtShaderReference lights = KiLightListGet();
    if (scratch && lights) build_lists(d, lights, scratch);
    if (scratch) KiDataDestroy(scratch);
  }
  KiThreadDebugUnlock(lock, &held);
  return 0;
}

// The last postrender of the image frees the lists.
KtStatus ki_postrender_function_fog_light_foreground(void *data) {
  KtShaderData *d = data_of(data);
  KtThreadLock lock = lock_of(d);
  if (!lock) return 0;
  KtStatus held = 0;
  KiThreadDebugLock(lock, &held);
  KtNat32 &users = d->uniforms[kUUsers].value.nat32;
  if (users > 0 && --users == 0) {
    free_chain(points_of(d));
    free_chain(spots_of(d));
    points_of(d) = nullptr;
    spots_of(d) = nullptr;
  }
  KiThreadDebugUnlock(lock, &held);
  return 0;
}

constexpr KtNat32 kForegroundKind = 5;
inline constexpr KtNat32 kForegrounds[] = {kForegroundKind};

const Param kParams[] = {
    {.name = "fog density", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0.01),
     .version = KI_VERSION_RAVD56, .uid = 49, .range = at_least(0), .hint = between(0, 100)},
};
constexpr Param unnamed(KtType type) {
  return {.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
const Param kUniforms[] = {unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_POINTER),
                           unnamed(KI_TYPE_NAT32)};
constexpr const char *kGlobals[] = {"Co", "E", "unitI", "modI"};

}  // namespace

KtStatus kss_fog_light_foreground(void) {
  return register_shader({.name = "fog light",
                          .class_id = KI_SHADER_CLASS_FOREGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = {3, 0, 4, 35, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_fog_light_foreground,
                                    .full = ki_shader_function_fog_light_foreground,
                                    .uniforms = ki_uniforms_function_fog_light_foreground,
                                    .prerender = ki_prerender_function_fog_light_foreground,
                                    .postrender = ki_postrender_function_fog_light_foreground,
                                    .load = ki_load_function_fog_light_foreground,
                                    .unload = ki_unload_function_fog_light_foreground},
                          .capabilities = kForegrounds});
}
