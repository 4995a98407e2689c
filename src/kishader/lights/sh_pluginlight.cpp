// Plug-in lights: lights supplied from outside the module as call-backs, each owning
// a light source and a light collector; the registered list of the module context,
// reference lists of plug-in lights with their counts, and the image steps that would
// activate registered lights for a render (nothing in the system runs them, so a
// plug-in light never takes part in an image).
//
// A light is freed when it is destroyed and no reference holds it any longer: a light
// destroyed while lists still hold it is detached, and the last reference frees it.

#include <cstring>

#include "kimemman.h"
#include "lights/si_shadow.h"
#include "si_internal.h"

namespace {

using si::kBad;
using si::kNoMemory;

// Answers null when the module has no context, so the registration functions test the result
// before they touch the list.
SiShadowState *state() {
  SiContext *c = ks_si_context();
  return c ? &c->shadow : nullptr;
}

// Frees the light with its source and collector.
KtStatus free_light(KtPluginLight *light) {
  // Statuses are joined and the record goes even if a destroy fails. Either half may be null,
  // because KiShadingPluginLightCreate also comes here with a half-built light. References are not
  // looked at: callers first make sure that the count is zero.
  KtStatus s = 0;
  if (light->source) s |= KsLightSourceDestroy(light->source);
  if (light->collector) s |= KsLightCollectorDestroy(light->collector);
  KiDeallocate(light);
  return s;
}

// Compares by address and answers the first match, or null when the walk reaches the end of the
// null-terminated list.
KtPluginLightReference find(KtPluginLightReference list, const KtPluginLight *light) {
  for (KtPluginLightReference r = list; r; r = r->next)
    if (r->light == light) return r;
  return nullptr;
}

// Kind picks the call-back slot at compile time. Any non-zero active value lets the call-back run,
// and the statuses are joined, so one failing light does not keep the rest from their turn. The
// next link is read after the call, so a call-back must leave the reference it was reached through
// in place.
template <KtInt32 Kind> KtStatus run_each(KtPluginLightReference list) {
  KtStatus s = 0;
  for (KtPluginLightReference r = list; r; r = r->next)
    if (KtPluginLight *l = r->light)
      if (auto f = reinterpret_cast<KtPluginLightFunc>(l->callbacks[Kind]); f && l->active) s |= f(l);
  return s;
}

}  // namespace

/* ---- lights -------------------------------------------------------------------------------------------- */

KI_API KtPluginLight *KiShadingPluginLightCreate(void) {
  auto *light = static_cast<KtPluginLight *>(KiAllocate(sizeof(KtPluginLight)));
  if (!light) return nullptr;
  // Zeroing gives a light with no references, no call-backs, not active and not detached; the
  // other functions rely on this starting state.
  std::memset(light, 0, sizeof *light);
  light->source = KsLightSourceCreate();
  // The collector is tried only once there is a source, so on failure free_light finds null for
  // whatever was not made.
  light->collector = light->source ? KsLightCollectorCreate() : nullptr;
  if (!light->source || !light->collector) {
    free_light(light);
    return nullptr;
  }
  return light;
}

KI_API KtStatus KiShadingPluginLightDestroy(KtPluginLight *light) {
  if (!light) return kBad;
  // Unregistering first gives up the registered list's own reference, so the count tested next is
  // that of other holders. For a light that is registered and in one other list, the count goes
  // from 2 to 1 and the light is detached instead of freed.
  const KtStatus s = KiShadingPluginLightUnregister(light);
  // Lists that still hold the light keep it until their last reference goes.
  if (light->reference_count > 0) {
    // KiPluginLightReferenceDestroy looks at this mark when the count reaches zero and then frees
    // the light.
    light->detached = 1;
    return s;
  }
  return s | free_light(light);
}

KI_API KtStatus KiShadingPluginLightSetData(KtPluginLight *light, void *data) {
  if (!light) return kBad;
  // The pointer is kept as it is and free_light leaves it alone, so whoever set it stays
  // responsible for what it points to.
  light->data = data;
  return 0;
}

KI_API KtStatus KiShadingPluginLightGetData(KtPluginLight *light, void **data) {
  if (!light) return kBad;
  if (data) *data = light->data;
  return 0;
}

KI_API KtStatus KiShadingPluginLightCallBackSet(KtPluginLight *light, KtInt32 kind, KtFunc function) {
  if (!light || kind < 0 || kind >= static_cast<KtInt32>(KI_PLUGIN_LIGHT_CALLBACKS)) return kBad;
  // A null function empties the slot, since the call sites test for null. The pointer is cast back
  // to the slot's own type when called, so the image-query function must have the query signature
  // and the others run here the plain light signature.
  light->callbacks[kind] = function;
  return 0;
}

KI_API KtStatus KiShadingPluginLightCallBackGet(KtPluginLight *light, KtInt32 kind, KtFunc *function) {
  if (!light || kind < 0 || kind >= static_cast<KtInt32>(KI_PLUGIN_LIGHT_CALLBACKS)) return kBad;
  if (function) *function = light->callbacks[kind];
  return 0;
}

/* ---- registration ------------------------------------------------------------------------------------------ */

KI_API KtStatus KiShadingPluginLightRegister(KtPluginLight *light) {
  SiShadowState *st = state();
  if (!light || !st) return kBad;
  // Registering twice succeeds without a second reference, so the light keeps its place in the
  // list.
  if (find(st->registered, light)) return 0;
  KtPluginLightReference r = KiPluginLightReferenceCreate(light);
  if (!r) return kNoMemory;
  st->registered = KiPluginLightReferenceAppend(st->registered, r);
  return 0;
}

KI_API KtStatus KiShadingPluginLightRegisterAsFirst(KtPluginLight *light) {
  SiShadowState *st = state();
  if (!light || !st) return kBad;
  KtStatus s = 0;
  // A light already in the list is moved: taking it out runs its unregistered call-back, then a
  // new reference goes to the front.
  if (find(st->registered, light)) s = KiShadingPluginLightUnregister(light);
  KtPluginLightReference r = KiPluginLightReferenceCreate(light);
  // By now the old entry is gone, so a light that was registered before ends up unregistered when
  // memory runs out.
  if (!r) return s | kNoMemory;
  r->next = st->registered;
  st->registered = r;
  return s;
}

KI_API KtStatus KiShadingPluginLightUnregister(KtPluginLight *light) {
  SiShadowState *st = state();
  if (!light || !st) return kBad;
  // A light that is not registered is no error, which lets KiShadingPluginLightDestroy call this
  // for any light.
  if (!st->registered || !find(st->registered, light)) return 0;
  // The call-back runs while the light is still in the list and still holds that reference.
  if (auto gone = reinterpret_cast<KtPluginLightFunc>(light->callbacks[KI_PLUGIN_LIGHT_CB_UNREGISTERED])) gone(light);
  // The call-back may have changed the list: look the light up again.
  KtPluginLightReference previous = nullptr;
  for (KtPluginLightReference r = st->registered; r; previous = r, r = r->next)
    if (r->light == light) {
      if (previous) previous->next = r->next;
      else st->registered = r->next;
      r->next = nullptr;
      // Passing 0 keeps an undetached light alive at count zero, so it can be registered again.
      KiPluginLightReferenceDestroy(r, 0);
      break;
    }
  return 0;
}

KI_API KtStatus KiShadingPluginLightIsRegistered(KtPluginLight *light, KtBoolean *registered) {
  SiShadowState *st = state();
  if (!light || !st) return kBad;
  if (registered) *registered = find(st->registered, light) ? 1 : 0;
  return 0;
}

KI_API KtPluginLightReference KiShadingPluginLightListGet(void) {
  SiShadowState *st = state();
  // This is the list itself and not a copy: changing its links changes the registration.
  return st ? st->registered : nullptr;
}

KI_API void KiShadingPluginLightListSet(KtPluginLightReference list) {
  // The former list is not released and no counts change. The references handed in become the ones
  // that unregistering and the module's end destroy.
  if (SiShadowState *st = state()) st->registered = list;
}

/* ---- reference lists ------------------------------------------------------------------------------------------- */

KI_API KtPluginLightReference KiPluginLightReferenceCreate(KtPluginLight *light) {
  auto *r = static_cast<KtPluginLightReference>(KiAllocate(sizeof(_KtPluginLightReference)));
  if (!r) return nullptr;
  r->next = nullptr;
  r->light = light;
  // The count equals the number of references to the light, so every new reference must raise it;
  // a reference without a light is allowed.
  if (light) ++light->reference_count;
  return r;
}

KI_API KtPluginLightReference KiPluginLightReferenceCopy(KtPluginLightReference reference) {
  if (!reference) return nullptr;
  auto *r = static_cast<KtPluginLightReference>(KiAllocate(sizeof(_KtPluginLightReference)));
  if (!r) return nullptr;
  *r = *reference;
  // The record copy also takes over the next link, so the new reference still leads into the
  // original's list until the caller resets it.
  if (r->light) ++r->light->reference_count;
  return r;
}

KI_API KtPluginLightReference KiPluginLightReferenceAppend(KtPluginLightReference list, KtPluginLightReference other) {
  // The result is the head to store, since an empty list is replaced by the other one. The other
  // may be a whole list, but must not share references with the first, or the links would form a
  // loop.
  if (!list) return other;
  if (!other) return list;
  KtPluginLightReference last = list;
  while (last->next) last = last->next;
  last->next = other;
  return list;
}

KI_API KtPluginLightReference KiPluginLightReferenceRemove(KtPluginLightReference reference) {
  if (!reference) return nullptr;
  // Cuts the first reference off and answers the rest. The count stays, because the caller still
  // owns the reference that was cut off.
  KtPluginLightReference next = reference->next;
  reference->next = nullptr;
  return next;
}

KI_API KtPluginLightReference KiPluginLightReferenceDestroy(KtPluginLightReference reference, KtBoolean destroy_lights) {
  if (!reference) return nullptr;
  if (KtPluginLight *light = reference->light) {
    // At count zero there are three outcomes: a detached light is freed, an undetached one is
    // destroyed if asked for, and otherwise it lives on unreferenced. The next link is not
    // followed, so callers must save it first.
    if (light->reference_count > 0) --light->reference_count;
    if (light->reference_count == 0) {
      if (light->detached)
        free_light(light);
      else if (destroy_lights)
        KiShadingPluginLightDestroy(light);
    }
  }
  KiDeallocate(reference);
  return nullptr;
}

KI_API KtPluginLightReference KiPluginLightListRemove(KtPluginLightReference list, KtPluginLight *light,
                                                      KtBoolean destroy_lights) {
  if (!light) return list;
  KtPluginLightReference previous = nullptr;
  // Takes out the first reference to the light and stops. The answer is the new head, which
  // differs from the old one when the first entry went.
  for (KtPluginLightReference r = list; r; previous = r, r = r->next)
    if (r->light == light) {
      if (previous) previous->next = r->next;
      else list = r->next;
      r->next = nullptr;
      KiPluginLightReferenceDestroy(r, destroy_lights);
      break;
    }
  return list;
}

// A copy that cannot be made whole is given up: what was copied goes again.
KI_API KtPluginLightReference KiPluginLightListCopy(KtPluginLightReference list) {
  KtPluginLightReference head = nullptr, tail = nullptr;
  for (KtPluginLightReference r = list; r; r = r->next) {
    KtPluginLightReference c = KiPluginLightReferenceCopy(r);
    if (!c) {
      // Gives back the counts raised so far; the lights stay, as the original list still holds
      // them. Null therefore means either an empty list or a failed copy.
      KiPluginLightListDestroy(head, 0);
      return nullptr;
    }
    c->next = nullptr;
    if (tail) tail->next = c;
    else head = c;
    tail = c;
  }
  return head;
}

KI_API KtStatus KiPluginLightListDestroy(KtPluginLightReference list, KtBoolean destroy_lights) {
  while (list) {
    KtPluginLightReference next = list->next;
    KiPluginLightReferenceDestroy(list, destroy_lights);
    list = next;
  }
  return 0;
}

/* ---- module and image steps ------------------------------------------------------------------------------------- */

// Every plug-in light that only the registered list holds goes (its unregistered
// call-back does not run: the list is detached first).
KtStatus ks_si_term_plugin_lights(SiContext *c) {
  if (!c) return 0;
  KtPluginLightReference list = c->shadow.registered;
  c->shadow.registered = nullptr;
  // The active list goes first so that the registered reference can be the last one. A light in
  // both goes from 2 to 1 here and to 0 below, where the flag 1 destroys it.
  KiPluginLightListDestroy(c->shadow.active, 0);
  c->shadow.active = nullptr;
  return KiPluginLightListDestroy(list, 1);
}

KtStatus ks_si_plug_in_light_image_init(SiContext *c) {
  if (!c) return 0;
  SiShadowState &st = c->shadow;
  st.plugin_lights_active = 0;
  KiPluginLightListDestroy(st.active, 0);
  st.active = nullptr;
  KtStatus s = 0;
  for (KtPluginLightReference r = st.registered; r; r = r->next) {
    KtPluginLight *light = r->light;
    if (!light) continue;
    // A light without a query call-back counts as wanting to take part.
    KtInt32 want = 1;
    if (auto query = reinterpret_cast<KtPluginLightQueryFunc>(light->callbacks[KI_PLUGIN_LIGHT_CB_IMAGE_QUERY]))
      s |= query(light, &want);
    // Only an answer of 1 puts the light into the active list. An answer of 2, say, is still
    // stored in the light and still sets plugin_lights_active, but adds no reference.
    if (want == 1) {
      KtPluginLightReference a = KiPluginLightReferenceCreate(light);
      // Lights before this one stay activated, and those after it are not asked.
      if (!a) return s | kNoMemory;
      st.active = KiPluginLightReferenceAppend(st.active, a);
    }
    light->active = static_cast<KtNat32>(want);
    if (want) st.plugin_lights_active = 1;
  }
  return s;
}

KtStatus ks_si_plugin_lights_prerender(KtPluginLightReference list) {
  return run_each<KI_PLUGIN_LIGHT_CB_PRERENDER>(list);
}

KtStatus ks_si_plugin_lights_postrender(KtPluginLightReference list) {
  return run_each<KI_PLUGIN_LIGHT_CB_POSTRENDER>(list);
}

KtStatus ks_si_plug_in_light_image_end(SiContext *c) {
  if (!c) return 0;
  // The active references go before the call-backs run. Each registered light with an end
  // call-back is then told, whatever its active value.
  KiPluginLightListDestroy(c->shadow.active, 0);
  c->shadow.active = nullptr;
  KtStatus s = 0;
  for (KtPluginLightReference r = c->shadow.registered; r; r = r->next)
    if (r->light)
      if (auto end = reinterpret_cast<KtPluginLightFunc>(r->light->callbacks[KI_PLUGIN_LIGHT_CB_IMAGE_END]))
        s |= end(r->light);
  return s;
}

// The per-point hooks of plug-in lights do nothing.
void ks_si_plug_in_light_point_begin(SiContext *) {}
void ks_si_plug_in_light_point_end(SiContext *) {}

// The feed and collect steps answer success and leave their arguments untouched.
KtStatus ks_si_plug_in_refl_feed_no_groups(SiContext *, KtReflectanceClass *, KtBitfield *, KtColour *) { return 0; }
KtStatus ks_si_plug_in_refl_feed_groups(SiContext *, KtReflectanceClass *, KtLightGroup *, KtBitfield *, KtColour *) {
  return 0;
}
KtStatus ks_si_plug_in_refl_collect_no_groups(SiContext *, KtReflectanceClass *, const KtColour *) { return 0; }
KtStatus ks_si_plug_in_refl_collect_groups(SiContext *, KtReflectanceClass *, KtLightGroup *, const KtColour *) {
  return 0;
}
