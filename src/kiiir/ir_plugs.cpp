// The module's light source and light collector, made when the module starts and
// plugged into the light evaluation for the length of a cache render or a
// regeneration: the collector stores what each reflectance class contributed at the
// current point, per light group.

#include "ir_cache.h"
#include "ir_changes.h"
#include "ir_layers.h"
#include "ir_store.h"
#include "ki_lighting.h"
#include "ki_support.hpp"

namespace ir {
namespace {

constexpr KtNat32 kSourceType = 0;
constexpr KtNat32 kCollectorContext = 1;
constexpr KtNat32 kSourceContext = 1;
constexpr KtNat32 kNoGroup = 0;
constexpr KtNat32 kPlugCallBacks[] = {KI_LIGHT_SOURCE_CB_IMAGE_BEGIN, KI_LIGHT_SOURCE_CB_IMAGE_END,
                                      KI_LIGHT_SOURCE_CB_EXECUTE, KI_LIGHT_SOURCE_CB_GROUP};

struct Plugs {
  KtLightSource *source = nullptr;
  KtLightCollector *collector = nullptr;
  bool plugged = false;
};
// The module's one pair; only the thread that runs a cache render or a regeneration
// plugs it in (the module's processes switch the worker threads off).
Plugs g_plugs;

// The source takes part in the images of the render it is plugged into: the shading
// module runs these at each image's start and end.
KtStatus enable_for_image(KtLightSource *source) { return KsLightSourceEnable(source, 1); }
KtStatus disable_after_image(KtLightSource *source) { return KsLightSourceEnable(source, 0); }

constexpr KtNat32 kAllSupplied = 0x47FFu;

// While regenerating, the cached contribution of the class at the current point, if any.
bool fetch(KtNat32 group, KtReflectanceClass *cls, KtContribution *contribution) {
  ShadeState &state = shade_state();
  Context *c = context();
  if (state.mode != kModeRegenerating || !state.layer || !cls || !contribution || !c || !c->store) return false;
  // A layer whose reflectances this pass dropped holds only what the pass computes.
  if (state.layer->state && (state.layer->state->flags & change::kReflectancesDropped)) return false;
  bool found = false;
  KtColour colour{};
  if (c->store->retrieve_reflectance(state.layer->reflectances, group, KiReflectanceClassGetId(cls), state.x, state.y,
                                     &colour, &found) != 0 || !found)
    return false;
  contribution->colour = colour;
  return true;
}

// Outside a regeneration the source supplies nothing: the light is evaluated as usual.
// Without light groups it supplies nothing either: the shading module adds what a
// plain execute gives to the light it evaluates all the same, so a cached colour
// handed over here would count the light twice.
KtStatus source_execute(KtLightSource *, _KtShaderGlobals *, KtReflectanceClass *, KtContribution *contribution) {
  if (contribution) contribution->mask = 0;
  return 0;
}
KtStatus source_group(KtLightSource *, _KtShaderGlobals *, KtLightGroup *group, KtReflectanceClass *cls,
                      KtContribution *contribution) {
  if (!contribution) return 0;
  contribution->mask = fetch(group ? KiLightGroupGetId(group) : kNoGroup, cls, contribution) ? kAllSupplied : 0;
  return 0;
}

KtStatus collect_into(KtNat32 group, KtReflectanceClass *cls, const KtContribution *contribution) {
  ShadeState &state = shade_state();
  Context *c = context();
  if ((state.mode != kModeCaching && state.mode != kModeRegenerating) || !state.layer || !cls || !contribution || !c || !c->store) return 0;
  return c->store->store_reflectance(state.layer->reflectances, group, KiReflectanceClassGetId(cls), state.x,
                                     state.y, contribution->colour);
}
KtStatus collect(KtLightCollector *, _KtShaderGlobals *, KtReflectanceClass *cls, KtContribution *contribution) {
  return collect_into(kNoGroup, cls, contribution);
}
KtStatus collect_group(KtLightCollector *, _KtShaderGlobals *, KtLightGroup *group, KtReflectanceClass *cls,
                       KtContribution *contribution) {
  return collect_into(group ? KiLightGroupGetId(group) : kNoGroup, cls, contribution);
}

}  // namespace

KtStatus light_plugs_start() {
  if (!g_plugs.source) g_plugs.source = KsLightSourceCreate();
  if (!g_plugs.collector) g_plugs.collector = KsLightCollectorCreate();
  return g_plugs.source && g_plugs.collector ? 0 : kNoMemory;
}

void light_plugs_stop() {
  light_plugs_end();
  if (g_plugs.source) KsLightSourceDestroy(g_plugs.source);
  if (g_plugs.collector) KsLightCollectorDestroy(g_plugs.collector);
  g_plugs.source = nullptr;
  g_plugs.collector = nullptr;
}

KtStatus light_plugs_begin(KtIIRObject *object) {
  if (g_plugs.plugged) return 0;
  // A start that could not make them is made good here.
  if (const KtStatus s = light_plugs_start()) return s;
  KtLightSource *src = g_plugs.source;
  KtLightCollector *col = g_plugs.collector;
  const bool per_group = object->use_light_groups && KiLightGroupListGet();
  const KtFunc none = nullptr;
  KsLightSourceSetCallBack(src, KI_LIGHT_SOURCE_CB_IMAGE_BEGIN, ki::as_func(enable_for_image));
  KsLightSourceSetCallBack(src, KI_LIGHT_SOURCE_CB_IMAGE_END, ki::as_func(disable_after_image));
  KsLightSourceSetCallBack(src, KI_LIGHT_SOURCE_CB_EXECUTE, per_group ? none : ki::as_func(source_execute));
  KsLightSourceSetCallBack(src, KI_LIGHT_SOURCE_CB_GROUP, per_group ? ki::as_func(source_group) : none);
  KsLightCollectorSetCallBack(col, KI_LIGHT_SOURCE_CB_EXECUTE, per_group ? none : ki::as_func(collect));
  KsLightCollectorSetCallBack(col, KI_LIGHT_SOURCE_CB_GROUP, per_group ? ki::as_func(collect_group) : none);
  KtStatus s = KsLightSourceRegister(src, kSourceType);
  s |= KsLightCollectorRegister(col, kCollectorContext);
  s |= KsLightSourceContextPush(kSourceContext);
  g_plugs.plugged = true;
  return s;
}

KtStatus light_plugs_end() {
  if (!g_plugs.plugged) return 0;
  g_plugs.plugged = false;
  KtStatus s = KsLightSourceUnregister(g_plugs.source, kSourceType);
  s |= KsLightCollectorUnregister(g_plugs.collector, kCollectorContext);
  for (KtNat32 kind : kPlugCallBacks) {
    KsLightSourceSetCallBack(g_plugs.source, kind, nullptr);
    KsLightCollectorSetCallBack(g_plugs.collector, kind, nullptr);
  }
  KsLightSourceContextPop();
  return s;
}

_KtLightSource *light_source() { return g_plugs.source; }

}  // namespace ir
