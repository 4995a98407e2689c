// The final-gather object that a final-gather controller owns and the session
// manager's final-gather phase drives through call-backs 0xA30400 to 0xA30406: its
// two light sources around an image, the cache pass through the controller's
// interface shaders, the debug points of that pass and the cache-initialising flag.

#include "ic_internal.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"

namespace ic {

// The system generator starts its sequence again; the thread's own generator goes on
// (each sample point seeds it afresh from its position).
KtStatus seed_render() { return KiRandomInitialise(0x12345678); }

namespace {

// The point call-back of the one cache pass that runs at a time, and the record
// InitPointFunc reads.
struct InitPointData {
  KtICProgressFunc progress;
  void *progress_data;
  KtICInitPointFunc debug;
  KtICDebugStore *store;
};
InitPointData g_init_point;
KtICPointCallBack g_point_callback;

// Reads an argument the shader has; 2 without reading when it has none.
KtStatus interface_get_arg(KtShader *shader, const char *name, _data *value) {
  KtBoolean has = 0;
  if (!shader || KsShaderHasArg(shader, name, &has) != 0 || !has) return 2;
  return KiShaderGetArg(shader, name, value);
}

KtShader *shader_arg(KtShader *shader, const char *name) {
  _data d = ki::data_none();
  return interface_get_arg(shader, name, &d) == 0 ? static_cast<KtShader *>(d.value.ptr) : nullptr;
}

// Clears the calling thread's cache-initialising flag when the pass ends.
struct InitialisingFlag {
  explicit InitialisingFlag(Context *c) : ctx(c) {
    if (ctx) ctx->cache_initialising = 1;
  }
  ~InitialisingFlag() {
    if (ctx) ctx->cache_initialising = 0;
  }
  Context *ctx;
};

}  // namespace
}  // namespace ic

using namespace ic;

KI_INNER KtStatus InitPointFunc(KtFloat x, KtFloat y, const KtFloat *irradiance, KtInt32 flag, void *data) {
  auto *d = static_cast<InitPointData *>(data);
  if (!d) return kCondBad;
  KtNat32 sub[4] = {0, 0, 0, 0};
  if (const KtStatus s = KiViewGetSubImage(KiViewGet(), sub); s != 0) return s;
  const KtFloat w = static_cast<KtFloat>(sub[1]) - static_cast<KtFloat>(sub[0]) + 1;
  const KtFloat h = static_cast<KtFloat>(sub[3]) - static_cast<KtFloat>(sub[2]) + 1;
  if (d->debug) {
    const KtStatus s = d->debug(x / w, y / h, irradiance, flag, d->store);
    if (KI_FAILED(s)) return s;
  }
  return d->progress ? d->progress(x, y, irradiance, flag, d->progress_data) : 0;
}

KI_API KtICFGObject *KsICFGObjectInit(void) {
  auto *o = static_cast<KtICFGObject *>(KiAllocate(sizeof(KtICFGObject)));
  if (!o) return nullptr;
  o->diffuse = ks_ic_init_plug();
  o->specular = ks_ic_init_specular_light_source();
  o->specular_enabled = 0;
  // The diffuse source knows its object: an interface that holds the source finds the
  // object it made even when its arguments were copied from another instance.
  if (o->diffuse) o->diffuse->owner = o;
  return o;
}

KI_API KtStatus KsICFGObjectTerm(KtICFGObject *o) {
  if (!o) return kCondBad;
  KtStatus s = 0;
  if (o->diffuse) s |= ks_ic_term_plug(o->diffuse);
  if (o->specular) s |= ks_ic_term_specular_light_source(o->specular);
  o->diffuse = o->specular = nullptr;
  KiDeallocate(o);
  return s;
}

KI_API KtStatus KsICFGObjectEnable(KtICFGObject *o, KtNat32 flag) {
  if (!o) return kCondBad;
  o->specular_enabled = flag;
  return 0;
}

KI_API KtStatus KsICFGObjectInitialiseFromInterface(KtICFGObject *o, KtShader *shader) {
  const _data v = ki::data_ptr(o);
  const KtStatus s = KiShaderSetArg(shader, "interface data", &v);
  if (KI_FAILED(s)) return s;
  return KiShaderReset(shader);
}

KI_API KtStatus KsICFGObjectImageBegin(KtICFGObject *o) {
  if (!o) return kCondBad;
  KtStatus s = 0;
  if (o->diffuse) s |= ks_ic_plug_image_begin(o->diffuse) | KsLightSourceEnable(o->diffuse, 1);
  if (o->specular && o->specular_enabled)
    s |= ks_ic_specular_source_image_begin(o->specular) | KsLightSourceEnable(o->specular, 1);
  return s;
}

KI_API KtStatus KsICFGObjectImageEnd(KtICFGObject *o) {
  if (!o) return kCondBad;
  KtStatus s = 0;
  if (o->diffuse) s |= KsLightSourceEnable(o->diffuse, 0) | ks_ic_plug_image_end(o->diffuse);
  if (o->specular && o->specular_enabled)
    s |= KsLightSourceEnable(o->specular, 0) | ks_ic_specular_source_image_end(o->specular);
  return s;
}

KI_API KtStatus KsICFGObjectResetCache(KtICFGObject *o) {
  KtICGatherData *d = o ? gather_data(o->diffuse) : nullptr;
  if (!d) return kCondBad;
  return ks_ic_cache_reset(d->cache);
}

KI_API KtStatus KsICFGObjectInitialiseCache(KtICFGObject *o, KtShader *shader, KtICProgressFunc progress,
                                            void *progress_data) {
  const InitialisingFlag flag(context());
  KtICGatherData *d = o ? gather_data(o->diffuse) : nullptr;
  if (!d || !d->cache) return kCondBad;
  if (shader)
    if (const KtStatus s = KiShaderReset(shader); KI_FAILED(s)) return s;
  if (const KtStatus s = seed_render(); s != 0) return s;
  KtShader *parameters = shader_arg(shader, "final gather parameters");
  KtShader *initialisation = parameters ? shader_arg(parameters, "initialisation") : nullptr;
  if (!initialisation) return 0;
  // "show cache" names the debug post-process; set means a shader is given.
  const KtShader *show = shader_arg(shader, "show cache");
  if (d->debug) {
    ks_ic_debug_store_destroy(d->debug);
    d->debug = nullptr;
  }
  if (show) d->debug = ks_ic_debug_store_create();
  const KtICPointCallBack *record = nullptr;
  if (d->debug && progress) {
    g_init_point = InitPointData{progress, progress_data, ks_ic_debug_store_point_callback, d->debug};
    g_point_callback = KtICPointCallBack{InitPointFunc, &g_init_point};
    record = &g_point_callback;
  } else if (d->debug) {
    g_point_callback = KtICPointCallBack{ks_ic_debug_store_point_callback, d->debug};
    record = &g_point_callback;
  }
  const _data v = ki::data_ptr(record);
  if (const KtStatus s = KiShaderSetArg(initialisation, "callback", &v); KI_FAILED(s)) return s;
  KiShaderReset(initialisation);
  // The set-up's failure comes by the cache: the shaders' own answers are not handed on.
  d->cache->set_up_status.store(0, std::memory_order_release);
  if (const KtStatus s = KiShaderExecute(parameters); s != 0) return s;
  if (const KtStatus s = d->cache->set_up_status.exchange(0, std::memory_order_acq_rel); KI_FAILED(s)) return s;
  KtShader *specular = shader_arg(shader, "specular term");
  return specular ? KiShaderExecute(specular) : 0;
}

KI_API KtStatus KsICFGObjectInitialiseShowCache(KtICFGObject *o, KtShader *shader) {
  KtICGatherData *d = o ? gather_data(o->diffuse) : nullptr;
  if (!shader || !d || !d->debug) return kCondBad;
  const _data init = ki::data_ptr(d->debug->init), render = ki::data_ptr(d->debug->render);
  return KiShaderSetArg(shader, "init point list", &init) | KiShaderSetArg(shader, "render point list", &render);
}

KI_API KtStatus KsICFGObjectHasCache(KtICFGObject *o, KtInt32 *answer) {
  if (answer) *answer = 0;
  KtICGatherData *d = o ? gather_data(o->diffuse) : nullptr;
  if (!d) return kCondBad;
  if (answer && d->cache && ks_ic_cache_has_data(d->cache)) *answer = 1;
  return 0;
}
