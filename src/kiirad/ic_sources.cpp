// The two light sources that hand final-gather light to the shading core: the
// diffuse irradiance source answers diffuse reflectance terms from the irradiance
// cache; the specular source gathers indirect light for the other terms by tracing
// the directions the material's reflectance scatters into. Also the debug point
// store that records where final gathering has worked.

#include <cmath>
#include <new>

#include "ic_internal.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"

namespace ic {

namespace {

constexpr KtNat32 kCbSaturate = 0x4C0449u;
constexpr KtNat32 kClassReflectance = 0x50002u, kClassPipeline = 0x5000Eu;
constexpr KtNat32 kTypeDiffuse = 2, kTypeSpecular = 5, kContextGather = 4;
constexpr KtNat32 kEntryScatter = 20, kEntryScatterIntegral = 23;
constexpr KtNat32 kScatterStart = 11, kReflected = 0x40000, kTransmitted = 0x80000, kWeighted = 0x20000;
constexpr KtNat32 kRayFlags = 0x60;
constexpr KtFloat kSaturationFloor = 0.0001f;

inline KtFloat dot3(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The point moved onto the polygon's plane (when it has one); the plane read's status.
KtStatus onto_plane(KtShaderGlobals *g, KtPoint *p) {
  if (!g->poly || !g->prim) return 0;
  _data plane = ki::data_none();
  const KtStatus s = KiPolygonGetProperty(static_cast<KtPrim *>(g->prim), static_cast<KtPolygon *>(g->poly),
                                          KI_POLY_PROPERTY_PLANE, &plane);
  if (s != 0 || !plane.value.ptr) return s;
  const auto *e = static_cast<const KtFloat *>(plane.value.ptr);
  const KtFloat d = e[0] * p->x + e[1] * p->y + e[2] * p->z + e[3];
  if (d != 0) {
    p->x -= d * e[0];
    p->y -= d * e[1];
    p->z -= d * e[2];
  }
  return 0;
}

// Ng turned to the side of the interpolated normal.
KtVector facing_ng(const KtShaderGlobals *g) {
  KtVector n = g->Ng;
  if (dot3(n, g->Ni) < 0) n = KtVector{-n.x, -n.y, -n.z};
  return n;
}

// Scale, saturation and channel scales applied to a gathered colour.
void adjust(KtFloat *c, KtFloat multiplier, KtICSaturateFunc saturate, KtFloat amount, const KtFloat *scale) {
  for (int k = 0; k < 3; ++k) c[k] *= multiplier;
  if (saturate && std::fabs(amount) > kSaturationFloor) {
    KtColour colour{c[0], c[1], c[2]};
    saturate(&colour, amount, &colour);
    c[0] = colour.r, c[1] = colour.g, c[2] = colour.b;
  }
  for (int k = 0; k < 3; ++k) c[k] *= scale[k];
}

bool prototype_has_code(KtShaderProto *proto, KtNat32 entry) {
  for (KtNat32 kind : {0u, 1u}) {
    _data d = ki::data_none();
    if (KiShaderPrototypeGetEntryCode(proto, entry, kind, &d) == 0 && d.value.ptr) return true;
  }
  return false;
}

/* ---- the diffuse source ---------------------------------------------------------------------------------- */

// The cache's irradiance at a shading point, in the gathering context the source's
// execute has pushed. Interpolation is the common answer; a new sample shoots a
// hemisphere from inside this point's shading, whose hits are lit in that context,
// which this source does not serve: one bounce, not a sample within a sample at every
// hit.
//
// A store the view-dependent set-up filled is only read: a point it does not cover
// measures a sample of its own and keeps it to itself. Were it stored, the points
// near it would take it or measure their own by which thread shaded first, and the
// picture would change from run to run.
KtStatus irradiance_at(Context *c, KcIrradianceCache *cache, const KtPoint &p, const KtVector &n1, const KtVector &n2,
                       const KtVector &n3, KtPolygon *poly, KtFloat *irradiance, KtInt32 *fresh) {
  *fresh = 0;
  irradiance[0] = irradiance[1] = irradiance[2] = 0;
  if (!(dot3(n1, n1) > 0) || !(dot3(n2, n2) > 0)) return kBadArg;
  const KtStatus interpolated = cache->GetInterpolatedIrradiance(c, &p.x, &n1.x, &n2.x, &n3.x, irradiance);
  if (interpolated == 1) return 0;
  if (interpolated != 0) return interpolated;
  if (cache->filled_from_view.load(std::memory_order_relaxed)) {
    if (KcIrradianceSample *own = cache->Measure(c, &p.x, &n1.x, &n2.x, poly)) {
      own->CalculateIrradiance(&p.x, &n3.x, irradiance);
      delete own;
      *fresh = 1;
    }
  } else {
    *fresh = cache->SampleAndStore(c, &p.x, &n1.x, &n2.x, &n3.x, poly, irradiance);
  }
  return *fresh ? 0 : kNothing;
}

// Adds the diffuse final-gather light at the shading point to the colour.
KtStatus feed_fun(KtLightSource *source, KtShaderGlobals *g, KtReflectanceClass *cls, KtColour *colour) {
  const KtNat32 id = KiReflectanceClassGetId(cls);
  if (id != 0 && id != 9) return 0;
  KtICGatherData *d = gather_data(source);
  if (!d || !d->cache || !g) return 0;
  Context *c = context();
  if (!c) return 0;
  auto *material = static_cast<struct _KtMaterial *>(g->material);
  if (material != c->last_material || !material) {
    KtBoolean diffuse = 0;
    // A material that could not be analysed for want of memory would take no gathered
    // light: told, and not remembered.
    const KtStatus analysed = ks_ic_analyse_material(c, material, &diffuse, nullptr, nullptr);
    if (short_of_memory(analysed)) {
      tell_no_memory(c);
      return 0;
    }
    c->last_material = material;
    c->last_diffuse = diffuse;
  }
  if (!c->last_diffuse) return 0;
  KtPoint p = g->Pw ? *g->Pw : KtPoint{0, 0, 0};
  const KtVector n3 = g->N ? *g->N : g->Ni, n2 = g->Ni, n1 = facing_ng(g);
  KtStatus s = onto_plane(g, &p);
  KtFloat irradiance[3] = {0, 0, 0};
  KtInt32 fresh = 0;
  s |= irradiance_at(c, d->cache, p, n1, n2, n3, static_cast<KtPolygon *>(g->poly), irradiance, &fresh);
  if (fresh && d->debug)
    ks_ic_debug_store_add_point(d->debug, g->xi, g->yi, 1);
  adjust(irradiance, d->multiplier, d->saturate, d->saturation, d->scale);
  colour->r += irradiance[0];
  colour->g += irradiance[1];
  colour->b += irradiance[2];
  return s;
}

// The diffuse source's contribution: what it feeds from nothing, whatever the caller
// left in the record (the shading core hands every source of a context one record).
KtStatus light_source_execute(KtLightSource *source, KtShaderGlobals *g, KtReflectanceClass *cls, KtContribution *k) {
  if (!k) return 0;
  k->mask = 0;
  k->colour = KtColour{0, 0, 0};
  // Every look-up runs in the gathering context; a push that failed is not popped,
  // which would take the caller's context off the stack.
  const KtStatus pushed = KsLightSourceContextPush(kContextGather);
  const KtStatus fed = feed_fun(source, g, cls, &k->colour);
  if (pushed == 0) KsLightSourceContextPop();
  return pushed | fed;
}

/* ---- the specular source --------------------------------------------------------------------------------- */

KtStatus specular_execute(KtLightSource *source, KtShaderGlobals *g, KtReflectanceClass *cls, KtContribution *k) {
  const KtNat32 id = KiReflectanceClassGetId(cls);
  // Every answer without a contribution writes none, whatever the caller left there.
  auto zero = [k] {
    if (!k) return;
    k->mask = 0;
    k->colour = KtColour{0, 0, 0};
  };
  if (id == 0 || id == 9 || !g || !k) {
    zero();
    return 0;
  }
  KtStatus s = KsLightSourceContextPush(kContextGather);
  KtICSpecularData *d = specular_data(source);
  auto pop = [] { KsLightSourceContextPop(); };
  if (!d || !d->ray || !d->enabled) {
    pop();
    zero();
    return 0;
  }
  auto *material = static_cast<KtMaterial *>(g->material);
  KtShader *r = material ? KiMaterialGetShader(material, kClassReflectance) : nullptr;
  KtPoint p = g->Pw ? *g->Pw : KtPoint{0, 0, 0};
  s |= onto_plane(g, &p);
  const KtVector ng = facing_ng(g), n = g->N ? *g->N : g->Ni;
  bool can_scatter = false, integral = false;
  KtNat32 flags = 0;
  if (r) {
    KtShaderProto *proto = KsShaderPrototypeFromShader(r);
    can_scatter = proto && prototype_has_code(proto, kEntryScatter);
    integral = proto && prototype_has_code(proto, kEntryScatterIntegral);
    KiShaderGetFlags(r, 8, &flags);
  }
  if (!can_scatter || !(flags & 0x1)) {
    pop();
    zero();
    return s;
  }
  if (integral) {
    KtFloat result[3] = {0, 0, 0};
    s |= KiShaderScatterIntegral(r, g, id, &g->unitI, result);
  }
  KtFloat sum[3] = {0, 0, 0};
  KtNat32 accepted = 0;
  for (KtNat32 i = 0; i < d->samples; ++i) {
    KtVector l{0, 0, 0};
    KtNat32 scatter_flags = kScatterStart;
    KtColour weight{1, 1, 1};
    s |= KiShaderScatter(r, g, nullptr, id, &g->unitI, &l, &scatter_flags, &weight);
    if (s != 0) {
      pop();
      zero();
      return s;
    }
    const KtFloat cosine = dot3(ng, l);
    if (!((scatter_flags & kReflected) && cosine > 0) && !((scatter_flags & kTransmitted) && cosine < 0)) {
      s = 0;
      continue;
    }
    ++accepted;
    KtFloat distance = 0;
    KtColour radiance{0, 0, 0};
    s = d->ray(&p, &l, 1.0f, static_cast<KtPolygon *>(g->poly), nullptr, d->pipeline, kRayFlags, &distance,
               &radiance);
    if (scatter_flags & kWeighted) {
      radiance.r *= weight.r;
      radiance.g *= weight.g;
      radiance.b *= weight.b;
    }
    const KtFloat f = std::fabs(dot3(n, l));
    sum[0] += radiance.r * f;
    sum[1] += radiance.g * f;
    sum[2] += radiance.b * f;
  }
  pop();
  if (accepted == 0 || s != 0) {
    zero();
    return s;
  }
  // Every sample counts, accepted or not.
  const KtFloat share = 1.0f / static_cast<KtFloat>(d->samples);
  for (KtFloat &v : sum) v *= share;
  adjust(sum, d->multiplier, d->saturate, d->saturation, d->scale);
  k->colour = KtColour{sum[0], sum[1], sum[2]};
  k->mask = 0;
  return s;
}

// The reflectance shaders of the render list's materials, each given the step.
KtStatus each_reflectance(KtStatus (*step)(KtShader *)) {
  _pref *list = KiRenderPrimitiveListGet();
  if (!list) return 0;
  KtStatus s = 0;
  _pref *r = list;
  do {
    r = KiPrimitiveReferenceGetNext(r);
    if (!r) break;
    KtPrim *prim = KiPrimitiveReferenceGetPrim(r);
    KtMaterial *m = prim ? KiPrimitiveGetMaterial(prim) : nullptr;
    if (KtShader *shader = m ? KiMaterialGetShader(m, kClassReflectance) : nullptr) s |= step(shader);
  } while (r != list);
  return s | KiRenderPrimitiveListRelease();
}

KtICSaturateFunc saturate_function() { return reinterpret_cast<KtICSaturateFunc>(KiCallBackGet(kCbSaturate)); }

void *record_of(KtLightSource *source) { return source && source->data ? source->data->data : nullptr; }

}  // namespace

KtICGatherData *gather_data(KtLightSource *source) { return static_cast<KtICGatherData *>(record_of(source)); }
KtICSpecularData *specular_data(KtLightSource *source) { return static_cast<KtICSpecularData *>(record_of(source)); }

KcIrradianceCache *plug_cache(KtLightSource *source) {
  KtICGatherData *d = gather_data(source);
  return d ? d->cache : nullptr;
}

}  // namespace ic

using namespace ic;

/* ---- debug points ------------------------------------------------------------------------------------------- */

namespace {
void destroy_point(void *item) {
  if (item) KiDeallocate(item);
}
}  // namespace

KI_INNER KtICDebugStore *ks_ic_debug_store_create(void) {
  auto *store = static_cast<KtICDebugStore *>(KiAllocate(sizeof(KtICDebugStore)));
  if (!store) return nullptr;
  store->init = store->render = nullptr;
  store->lock = KiThreadLockCreate();
  if (!store->lock) {
    KiDeallocate(store);
    return nullptr;
  }
  return store;
}

KI_INNER KtStatus ks_ic_debug_store_destroy(KtICDebugStore *store) {
  if (!store) return kCondBad;
  KtStatus s = 0;
  if (store->init) s |= KiGenericReferenceDestroy(store->init, destroy_point);
  if (store->render) s |= KiGenericReferenceDestroy(store->render, destroy_point);
  s |= KiThreadLockDestroy(store->lock);
  return s | KiDeallocate(store);
}

KI_INNER KtStatus ks_ic_debug_store_add_point(KtICDebugStore *store, KtFloat x, KtFloat y, KtInt32 list) {
  if (!store) return kCondBad;
  auto *point = static_cast<KtICDebugPoint *>(KiAllocate(sizeof(KtICDebugPoint)));
  KtGenericReference node = point ? KiGenericReferenceCreate(point) : nullptr;
  if (!node) {
    if (point) KiDeallocate(point);
    return kNoMemory;
  }
  point->x = x;
  point->y = y;
  KtStatus lock_status = 0;
  KiThreadDebugLock(store->lock, &lock_status);
  KtGenericReference &target = list ? store->render : store->init;
  target = KiGenericReferenceAppend(target, node);
  KiThreadDebugUnlock(store->lock, &lock_status);
  return 0;
}

KI_INNER KtStatus ks_ic_debug_store_point_callback(KtFloat x, KtFloat y, const KtFloat *, KtInt32 flag, void *store) {
  if (flag && store) ks_ic_debug_store_add_point(static_cast<KtICDebugStore *>(store), x, y, 0);
  return 0;
}

/* ---- the diffuse source ------------------------------------------------------------------------------------- */

KI_INNER KtLightSource *ks_ic_init_plug(void) {
  KtLightSource *source = KsLightSourceCreate();
  if (!source) return nullptr;
  KsLightSourceSetCallBack(source, KI_LIGHT_SOURCE_CB_EXECUTE, ki::as_func(light_source_execute));
  auto *d = static_cast<KtICGatherData *>(KiAllocate(sizeof(KtICGatherData)));
  if (!d) return source;  // a source without a record contributes nothing
  d->cache = KiIrradianceCacheCreate(KI_IC_CACHE_BUMP, ks_ic_one_bounce_func);
  d->multiplier = 1;
  d->saturation = 0;
  d->scale[0] = d->scale[1] = d->scale[2] = 1;
  d->debug = nullptr;
  d->saturate = saturate_function();
  source->data->data = d;
  return source;
}

KI_INNER KtStatus ks_ic_term_plug(KtLightSource *source) {
  if (!source) return kCondBad;
  if (KtICGatherData *d = gather_data(source)) {
    if (d->cache) KiIrradianceCacheDestroy(d->cache);
    if (d->debug) ks_ic_debug_store_destroy(d->debug);
    KiDeallocate(d);
    source->data->data = nullptr;
  }
  return KsLightSourceDestroy(source);
}

KI_INNER KtStatus ks_ic_plug_image_begin(KtLightSource *source) {
  if (!source) return kCondBad;
  // Materials may have changed since the last image.
  if (Context *c = context()) c->last_material = nullptr;
  return KsLightSourceRegister(source, kTypeDiffuse);
}

KI_INNER KtStatus ks_ic_plug_image_end(KtLightSource *source) {
  return source ? KsLightSourceUnregister(source, kTypeDiffuse) : kCondBad;
}

/* ---- the specular source ------------------------------------------------------------------------------------ */

KI_INNER KtLightSource *ks_ic_init_specular_light_source(void) {
  KtLightSource *source = KsLightSourceCreate();
  if (!source) return nullptr;
  KsLightSourceSetCallBack(source, KI_LIGHT_SOURCE_CB_EXECUTE, ki::as_func(specular_execute));
  auto *d = static_cast<KtICSpecularData *>(KiAllocate(sizeof(KtICSpecularData)));
  if (!d) return source;
  d->ray = ks_ic_one_bounce_func;
  d->pipeline = KiShaderCreate(kClassPipeline, "final gather");
  d->saturate = saturate_function();
  d->scale[0] = d->scale[1] = d->scale[2] = 1;
  d->saturation = 0;
  d->multiplier = 1;
  d->samples = 100;
  d->enabled = 0;
  source->data->data = d;
  return source;
}

KI_INNER KtStatus ks_ic_term_specular_light_source(KtLightSource *source) {
  if (!source) return kCondBad;
  KtStatus s = 0;
  if (KtICSpecularData *d = specular_data(source)) {
    if (d->pipeline) s |= KiShaderDestroy(d->pipeline);
    s |= KiDeallocate(d);
    source->data->data = nullptr;
  }
  return s | KsLightSourceDestroy(source);
}

KI_INNER KtStatus ks_ic_specular_perform_prescatter(void) { return each_reflectance(KiShaderPrescatter); }
KI_INNER KtStatus ks_ic_specular_perform_postscatter(void) { return each_reflectance(KiShaderPostscatter); }

KI_INNER KtStatus ks_ic_specular_source_image_begin(KtLightSource *source) {
  if (!source) return kCondBad;
  return KsLightSourceRegister(source, kTypeSpecular) | ks_ic_specular_perform_prescatter();
}

KI_INNER KtStatus ks_ic_specular_source_image_end(KtLightSource *source) {
  if (!source) return kCondBad;
  return KsLightSourceUnregister(source, kTypeSpecular) | ks_ic_specular_perform_postscatter();
}
