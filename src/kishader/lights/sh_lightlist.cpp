// The light list and per-point lighting: setting the scene's lights (the module's
// default "eye" light until then), the image and thread brackets that reset,
// initialise and pre-render the lights of every group and gather the ambient colour,
// the lighting of a group's lights for a point into its sample lists, the direct
// entry points that light one point by one light, and the radiance of extended lights
// along a direction.

#include "kigeom.h"
#include "kishaddb.h"
#include "lights/si_lights.h"
#include "si_antialias.h"

// Drives lighting from the scene's list down to the samples of one shading point. Installing a
// list ends in a new sorting by KiLightGroupListSet, and the brackets and point calls work on the
// sorted lists of the groups. The calls nest: image begin, thread begin, then for each point a
// lighting call and KiShadingTerminateLights, then thread end and image end. Shared state sits in
// the context's light record and in the shader globals, which supply point, normal and primitive.
// The direct entry points bypass the groups' sample lists and answer for a single light.
struct _view_config;  // the view module's record (KtView)

namespace {

using PrimitiveFunc = KtStatus (*)(KtGenericLight *, void **);
using AppearanceFunc = KtStatus (*)(KtGenericLight *, const KtVector *, KtColour *);

constexpr KtNat32 kKindsAmbient = 0x1u;
constexpr KtNat32 kKindsPositional = 0x2u;
constexpr KtNat32 kKindsExtended = 0x4u;
constexpr KtNat32 kKindsRayTracer = 0x10000u;
constexpr KtStatus kNoRecord = KI_STATUS_WARNING | KI_COND_VM;  // 0x20000022
// An extended light the image's list could not take (its radiance is left out).
constexpr KtStatus kExtendedNotListed = 0x20000004u;
constexpr KtNat32 kViewEvaluate = 0x90400u;  // KiViewEvaluate of the view module
using ViewEvaluateFunc = KtStatus (*)(_view_config *);

// The groups of the thread in lighting order: the group list, then the default group.
template <typename F> void each_thread_group(SiLightState &l, F f) {
  ks_si_each_group(l.group_list, f);
  if (l.default_group) f(l.default_group);
}

template <typename F> void each_light(KtGenericLight *list, F f) {
  for (KtGenericLight *light = list; light; light = light->next) f(light);
}

template <typename F> void each_hidden(KtGenericLight *list, F f) {
  for (KtGenericLight *light = list; light; light = light->hidden_next) f(light);
}

KtShader *shader_of(const KtGenericLight *light) { return static_cast<KtShader *>(light->shader); }

// Samples form a ring entered through its last node. The loop steps first and ends after the
// handle, so each sample is multiplied once, in place. A sample (1, 0.5, 0) scaled by (2, 2, 2)
// becomes (2, 1, 0).
void scale_samples(KtLightSample *list, const KtColour &by) {
  if (!list) return;
  KtLightSample *s = list;
  do {
    s = s->next;
    s->colour.r *= by.r;
    s->colour.g *= by.g;
    s->colour.b *= by.b;
  } while (s != list);
}

// Initialises a light for the thread and runs its shader's prerender on it.
KtStatus prepare(KtGenericLight *light, KtShaderGlobals *g) {
  KtStatus s = KiLightGenericLightInitialise(light);
  light->globals = g;
  if (KtShader *shader = shader_of(light)) s |= KiShaderAliasPrerender(shader, light);
  return s;
}

bool is_ancestor(KtPrim *prim, void *candidate) {
  _pref *ancestors = KiPrimitiveGetAncestors(prim, 0);
  if (!ancestors) return false;
  _pref *n = ancestors;
  do {
    n = n->next;
    if (n->datum == candidate) return true;
  } while (n != ancestors);
  return false;
}

// Forgets the samples without freeing them and clears done, so the next lighting call for the
// group starts from nothing lit.
void clear_point(KtLightGroup *g) {
  g->list_a = g->list_b = g->list_c = nullptr;
  g->done = 0;
}

}  // namespace

/* ---- the light list ------------------------------------------------------------------------------- */

KI_API KtStatus KiLightListSet(KtShaderReference list) {
  SiContext *c = ks_si_context();
  if (!c) return si::kBad;
  // A null list is the default one, as `KiLightListGet` answers null while the
  // default is in force: a saved and restored light list keeps the default light.
  return ks_si_light_list_install(c, list ? list : c->light.default_list);
}

// Installs a list after checking that each entry is a light shader, linking the light records back
// to their shaders on the way. On a bad entry the former list and count return and the error is
// reported, so a failed call leaves the old lights in force.
KtStatus ks_si_light_list_install(SiContext *c, KtShaderReference list) {
  SiLightState &l = c->light;
  const SiLightState saved = l;
  l.list = list;
  KtNat32 count = 0;
  KtStatus s = 0;
  if (list) {
    KtShaderReference n = list;
    do {
      n = n->next;
      auto *shader = static_cast<KtShader *>(n->datum);
      if (!shader || ks_si_shader_get_class(shader) != KI_SHADER_CLASS_LIGHT) {
        s = ki::diagnostic(si::kBad, KI_DIAG_LIGHT_NOT_A_LIGHT, si::kModule, static_cast<const void *>(shader));
        break;
      }
      if (KtGenericLight *light = ks_si_shader_light(shader)) {
        light->shader = shader;
        ++count;
      }
    } while (n != list);
  }
  l.count = count;
  if (s) {
    l.count = saved.count;
    l.list = saved.list;
    l.default_list = saved.default_list;
    l.default_light = saved.default_light;
    l.contexts = saved.contexts;
    l.samples = saved.samples;
    l.references = saved.references;
  }
  // Runs on both paths, because the sorted lists have to match l.list, whether that is the new
  // list or the restored one. The installed group list is passed back unchanged.
  return s | KiLightGroupListSet(KiLightGroupListGet());
}

KI_API KtShaderReference KiLightListGet(void) {
  SiContext *c = ks_si_context();
  if (!c || c->light.list == c->light.default_list) return nullptr;
  return c->light.list;
}

KtStatus ks_si_init_lights(SiContext *c) {
  if (!c) return 0;
  c->shadow.bounds_set = 0;
  c->light.default_light = nullptr;
  c->light.default_list = nullptr;
  c->light.list = nullptr;
  c->light.count = 0;
  c->light.extended = nullptr;
  return 0;
}

KtStatus ks_si_term_lights(SiContext *c) {
  if (!c) return 0;
  SiLightState &l = c->light;
  KiShaderReferenceDestroy(l.extended, 0);
  l.extended = nullptr;
  // Cleared before the default list is freed, or the current list would dangle. A list set by a
  // caller is left alone.
  if (l.list == l.default_list) l.list = nullptr;
  const KtStatus s = KiShaderReferenceDestroy(l.default_list, 1);
  l.default_list = nullptr;
  l.default_light = nullptr;
  return s;
}

// Can be called again: once default_light is set it returns at once. Failure to create the shader
// is no error and leaves the scene without a default light, while failure to make its reference is
// reported.
KtStatus ks_si_update_lights(SiContext *c) {
  // The prototype comes with the basic light shaders; without them there is no default.
  if (!c || c->light.default_light || !KsShaderExists(KI_SHADER_CLASS_LIGHT, "eye")) return 0;
  KtShader *eye = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "eye");
  if (!eye) return 0;
  KtShaderReference list = KiShaderReferenceCreate(eye);
  if (!list) {
    KiShaderDestroy(eye);
    return si::kNoMemory;
  }
  c->light.default_light = eye;
  c->light.default_list = list;
  return KiLightListSet(list);
}

/* ---- image and thread brackets ------------------------------------------------------------------------ */

KtStatus ks_si_light_shading_begin(SiContext *c) {
  KtNat32 kinds = 0;
  return KiLightShadingBegin(0, &kinds) | (c ? 0 : si::kBad);
}

// Opens an image: brings the view into the globals, resets the shaders of the sorted and hidden
// lights, reports which kinds exist and collects the extended lights for radiance queries. It
// belongs before the workers' copies are made, since ks_si_lights_copy_context takes the extended
// list from here.
KI_API KtStatus KiLightShadingBegin(KtNat32, KtNat32 *kinds) {
  if (kinds) *kinds = 0;
  SiContext *c = ks_si_context();
  if (!c) return si::kBad;
  // The current view is evaluated so that the eye values are the image's.
  KtStatus s = 0;
  if (auto evaluate = ki::callback<ViewEvaluateFunc>(kViewEvaluate)) s |= evaluate(nullptr);
  s |= ks_si_enquire_view_configuration(c);
  if (KtShaderGlobals *g = c->globals) {
    ks_si_view_into_globals(c, g);
    g->sample_type = 5;
  }
  SiLightState &l = c->light;
  KtNat32 found = 0;
  auto reset = [](KtGenericLight *light) {
    if (KtShader *shader = shader_of(light)) KiShaderReset(shader);
  };
  each_thread_group(l, [&](KtLightGroup *g) {
    each_hidden(g->hidden, reset);
    for (KtGenericLight *list : {g->ambient, g->other, g->positional, g->extended}) each_light(list, reset);
    if (g->ambient || g->other) found |= kKindsAmbient;
    if (g->positional) found |= kKindsPositional;
    if (g->extended) found |= kKindsExtended;
  });
  KiShaderReferenceDestroy(l.extended, 0);
  l.extended = nullptr;
  // KiLightListGet answers null while the default list is in force, so the default light is not
  // entered here.
  if (KtShaderReference list = KiLightListGet()) {
    KtShaderReference n = list;
    do {
      n = n->next;
      auto *shader = static_cast<KtShader *>(n->datum);
      const KtGenericLight *light = ks_si_shader_light(shader);
      if (!light || !(light->kind & KI_LIGHT_KIND_EXTENDED)) continue;
      KtShaderReference r = KiShaderReferenceCreate(shader);
      if (!r) s |= kExtendedNotListed;
      l.extended = KiShaderReferenceAppend(l.extended, r);
    } while (n != list);
  }
  using ConnectFunc = KtStatus (*)(SiContext *);
  if (auto connect = reinterpret_cast<ConnectFunc>(c->connect_ray_tracer_hook)) s |= connect(c);
  if (kinds) *kinds = found;
  return s;
}

KtStatus ks_si_light_shading_end(SiContext *) { return KiLightShadingEnd(); }

KI_API KtStatus KiLightShadingEnd(void) {
  SiContext *c = ks_si_context();
  if (!c) return 0;
  KiShaderReferenceDestroy(c->light.extended, 0);
  c->light.extended = nullptr;
  return 0;
}

// Opens a thread's share of the image in a fixed order: hidden, ambient, other, positional and
// extended lights, then the sources and collectors. kinds gets a bit for each kind that has a
// light, even one in an inactive group.
KtStatus ks_si_light_shading_thread_begin(SiContext *c, KtNat32 *kinds) {
  if (kinds) *kinds = 0;
  if (!c) return si::kBad;
  SiLightState &l = c->light;
  KtShaderGlobals *g = c->globals;
  KtNat32 found = 0;
  KtStatus s = 0;
  // Hidden lights are arguments of other light shaders, so they are prepared before the lights
  // whose prerender may ask for them.
  each_thread_group(l, [&](KtLightGroup *group) { each_hidden(group->hidden, [&](KtGenericLight *h) { s |= prepare(h, g); }); });
  // The ambient colour sums the ambient lights of every active group, each scaled by
  // its group's effective colour.
  KtColour ambient{0, 0, 0};
  each_thread_group(l, [&](KtLightGroup *group) {
    if (group->ambient) found |= kKindsAmbient;
    each_light(group->ambient, [&](KtGenericLight *light) {
      light->globals = g;
      const auto *owner = static_cast<const KtLightGroup *>(light->group);
      if (!owner || !owner->active) return;
      s |= prepare(light, g);
      KtColour colour = light->colour;
      // A light of colour (0.2, 0.2, 0.2) in a group with effective colour (2, 1, 0) adds (0.4,
      // 0.2, 0). The test spares neutral groups the multiplication.
      if (ks_si_light_group_scale_in_effect(owner)) {
        colour.r *= owner->effective.r;
        colour.g *= owner->effective.g;
        colour.b *= owner->effective.b;
      }
      ambient.r += colour.r;
      ambient.g += colour.g;
      ambient.b += colour.b;
    });
  });
  if (g) {
    // Points of the thread's render are shaded with shadows until a caller that sets
    // up its own points says otherwise.
    SiLightGlobals *lg = ks_si_light_globals(g);
    lg->ambient = ambient;
    lg->shadows_wanted = 1;
  }
  const bool ray_tracing = ks_si_lights_ray_tracing(c);
  auto start = [&](KtGenericLight *light) {
    prepare(light, g);
    if (ray_tracing && light->shadows &&
        (light->shadow_kind == KI_LIGHT_SHADOW_RAY_TRACED || (light->context.transparency & 1)))
      found |= kKindsRayTracer;
  };
  each_thread_group(l, [&](KtLightGroup *group) {
    if (group->other) found |= kKindsAmbient;
    each_light(group->other, start);
  });
  each_thread_group(l, [&](KtLightGroup *group) {
    if (group->positional) found |= kKindsPositional;
    each_light(group->positional, start);
  });
  each_thread_group(l, [&](KtLightGroup *group) {
    if (group->extended) found |= kKindsExtended;
    each_light(group->extended, start);
  });
  s |= ks_si_prerender_sources_and_collectors(c);
  l.started = 1;
  if (kinds) *kinds = found;
  return s;
}

KI_API KtStatus KiLightShadingThreadBegin(KtNat32 *kinds) { return ks_si_light_shading_thread_begin(ks_si_context(), kinds); }

// Mirrors the thread begin: sources and collectors were prerendered last and are postrendered
// first.
KtStatus ks_si_light_shading_thread_end(SiContext *c) {
  if (!c) return si::kBad;
  KtStatus s = ks_si_postrender_sources_and_collectors(c);
  auto finish = [&](KtGenericLight *light) {
    if (KtShader *shader = shader_of(light)) s |= KiShaderAliasPostrender(shader, light);
  };
  each_thread_group(c->light, [&](KtLightGroup *g) {
    for (KtGenericLight *list : {g->ambient, g->other, g->positional, g->extended}) each_light(list, finish);
    each_hidden(g->hidden, finish);
  });
  c->light.started = 0;
  return s;
}

KI_API KtStatus KiLightShadingThreadEnd(void) { return ks_si_light_shading_thread_end(ks_si_context()); }

// Opens image and thread in one call. Any non-zero status of the image step, warnings included,
// closes the image again and skips the thread step. The kinds are joined because the ray tracer
// bit comes from the thread step alone.
KI_API KtStatus KiLightShadingInitialise(KtNat32 ignored, KtNat32 *kinds) {
  KtNat32 image = 0, thread = 0;
  KtStatus s = KiLightShadingBegin(ignored, &image);
  if (s) {
    KiLightShadingEnd();
    if (kinds) *kinds = image;
    return s;
  }
  s = KiLightShadingThreadBegin(&thread);
  if (kinds) *kinds = image | thread;
  return s;
}

KI_API KtStatus KiLightShadingTerminate(void) { return KiLightShadingThreadEnd() | KiLightShadingEnd(); }

/* ---- per-point lighting ------------------------------------------------------------------------------- */

KI_API void KiShadingInitialisePoint(KtPoint *point, KtVector *normal) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return;
  // A null normal or point leaves the former value in the globals. N and Pw are pointers that may
  // be unset, while Ng is stored in place. Samples of the previous point stay until
  // KiShadingTerminateLights drops them.
  if (normal) {
    if (g->N) *g->N = *normal;
    g->Ng = *normal;
  }
  if (point && g->Pw) *g->Pw = *point;
  SiLightGlobals *lg = ks_si_light_globals(g);
  lg->shadows_wanted = 1;
  lg->modI = g->modI;
}

// Lights a group for the point in the globals, doing just the work not yet done for this point.
// done remembers the kinds already lit, so several shaders can ask in turn: after a positional
// request, one for positional and extended lights runs the extended part alone.
KI_API KtStatus KiShadingInitialiseLightsFromLightGroup(KtLightGroup *group, KtBitfield needed) {
  SiContext *c = ks_si_context();
  if (!c || !group) return si::kBad;
  KtBitfield work = needed & ~group->done & KI_LIGHT_MASK_ALL;
  if (!work) return 0;
  KtShaderGlobals *g = c->globals;
  const KtBoolean shadows = g && ks_si_light_globals(g)->shadows_wanted && c->shadow_status ? 1 : 0;
  void *prim = g ? g->prim : nullptr;
  void *poly = g ? g->poly : nullptr;
  KtPoint *point = g ? g->Pw : nullptr;
  KtVector *normal = g ? g->N : nullptr;
  KtStatus s = ks_si_event_signal(c, KI_EVENT_LIGHTS_BEGIN, nullptr);
  if (work & KI_LIGHT_MASK_POSITIONAL)
    each_light(group->positional, [&](KtGenericLight *light) {
      KtLightSample *list = nullptr;
      ks_si_starea_invalidate(c);
      s |= ks_si_light_illuminate(light, shadows, prim, poly, point, normal, 0.0f, 1.0f, 0.1f, &list);
      group->list_a = KiLightSampleVisibleAppend(group->list_a, list);
    });
  if (work & KI_LIGHT_MASK_EXTENDED) {
    const KtNat32 context = KsLightSourceContextGet();
    each_light(group->extended, [&](KtGenericLight *light) {
      ks_si_starea_invalidate(c);
      const KtNat32 serves = KsLightSourceContextSupportsLight(context, light);
      // A light that serves nothing in this context adds no samples. The others go to one list by
      // what they serve: all classes to list_a, diffuse alone to list_b, the rest to list_c.
      if (serves == KI_LIGHT_SERVES_NONE) return;
      KtLightSample *list = nullptr;
      s |= ks_si_light_illuminate(light, shadows, prim, poly, point, normal, 0.0f, 1.0f, 0.1f, &list);
      KtLightSample **into = serves == KI_LIGHT_SERVES_ALL       ? &group->list_a
                             : serves == KI_LIGHT_SERVES_DIFFUSE ? &group->list_b
                                                                 : &group->list_c;
      *into = KiLightSampleVisibleAppend(*into, list);
    });
    // The pass above went through all extended lights, so a request for own-primitive lights is
    // covered too. Marking it done keeps a later request from adding the same samples again.
    work |= KI_LIGHT_MASK_OWN_PRIMITIVE;
  } else if (work & KI_LIGHT_MASK_OWN_PRIMITIVE) {
    // Restricts the work to extended lights whose geometry is the primitive being shaded or one of
    // its ancestors. Without a primitive in the globals none qualifies.
    each_light(group->extended, [&](KtGenericLight *light) {
      auto get = reinterpret_cast<PrimitiveFunc>(light->methods[KI_LIGHT_METHOD_GET_PRIMITIVE]);
      if (!get) return;
      ks_si_starea_invalidate(c);
      void *own = nullptr;
      get(light, &own);
      if (!own || !prim || (own != prim && !is_ancestor(static_cast<KtPrim *>(prim), own))) return;
      KtLightSample *list = nullptr;
      s |= ks_si_light_illuminate(light, shadows, prim, poly, point, normal, 0.0f, 1.0f, 0.1f, &list);
      group->list_a = KiLightSampleVisibleAppend(group->list_a, list);
    });
  }
  group->done |= work;
  s |= ks_si_event_signal(c, KI_EVENT_LIGHTS_END, nullptr);
  return s;
}

// Walks the active list, so groups without lights or with a zero scale or colour cost nothing
// here. Groups already lit for this point return at once through their done mask.
KI_API KtStatus KiShadingInitialiseLights(void) {
  SiContext *c = ks_si_context();
  if (!c) return si::kBad;
  KtStatus s = 0;
  ks_si_each_group(c->light.active, [&](KtLightGroup *g) { s |= KiShadingInitialiseLightsFromLightGroup(g, KI_LIGHT_MASK_ALL); });
  return s;
}

KtStatus ks_si_shading_terminate_lights(SiContext *c) {
  if (!c) return 0;
  if (c->light.group_list)
    ks_si_each_group(c->light.active, clear_point);
  else if (c->light.default_group)
    clear_point(c->light.default_group);
  return 0;
}

// A reflectance shader starts from groups whose lights are not lit for the point yet.
void ks_si_clear_light_samples(SiContext *c) { ks_si_shading_terminate_lights(c); }

KI_API void KiShadingTerminateLights(void) { ks_si_shading_terminate_lights(ks_si_context()); }

KI_API KtStatus KiShadingGetVisibleSamples(KtLightSample **list) {
  if (list) *list = nullptr;
  return KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;
}

// Lights one point by one light and leaves the group's sample lists alone. The samples are scaled
// here by the group's effective colour. A light of an inactive group succeeds with an empty list,
// while a light without a group, such as a hidden one, is lit unscaled.
KI_API KtStatus KiLightIlluminatePoint(KtShader *shader, KtBoolean shadows, void *primitive, void *polygon,
                                       KtPoint *point, KtVector *normal, KtFloat r0, KtFloat r1, KtFloat r2,
                                       KtLightSample **list) {
  KtLightSample *samples = nullptr;
  if (list) *list = nullptr;
  KtGenericLight *light = KiLightAliasGetLight(shader);
  if (!light) return si::kBad;
  // A point of no primitive is not filtered: the thread's context is off for the call.
  KtAAContext *footprint = primitive ? nullptr : KiAAContextGet();
  const KtInt32 enabled = footprint ? KiAAContextSetEnabled(footprint, 0) : 0;
  const auto *group = static_cast<const KtLightGroup *>(light->group);
  KtStatus s = 0;
  if (!group || group->active) {
    s = ks_si_light_illuminate(light, shadows, primitive, polygon, point, normal, r0, r1, r2, &samples);
    if (group && ks_si_light_group_scale_in_effect(group)) scale_samples(samples, group->effective);
  }
  if (footprint) KiAAContextSetEnabled(footprint, enabled);
  if (list) *list = samples;
  return s;
}

KI_API KtStatus KiShadingInitLightsShadingPoint(KtShader *shader, KtPoint *point, KtVector *normal) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return si::kBad;
  SiLightGlobals *lg = ks_si_light_globals(g);
  // Without a normal, the primitive, the polygon, xs and ys are reset so that values of an earlier
  // point take no part. This precedes the shader test, so a call with a null shader still changes
  // the globals.
  if (!normal) {
    g->prim = g->poly = nullptr;
    g->xs = g->ys = -1.0f;
    lg->shadows_wanted = 1;
  }
  if (!shader) return si::kBad;
  return KiLightIlluminatePoint(shader, lg->shadows_wanted, g->prim, g->poly, point, normal, 0.0f, 1.0f, 0.1f,
                                nullptr);
}

KI_API KtStatus KiLightGetIntensity(KtShader *shader, KtBoolean *lit, KtFloat *transmission, KtColour *colour) {
  // The light this thread lit (its alias while farming), so that the answer is the
  // calling thread's own.
  const KtGenericLight *light = KiLightAliasGetLight(shader);
  const KtLightSample *handle = light ? light->context.samples : nullptr;
  // The handle names the last sample of the ring, so its next is the first. The answer describes
  // that sample alone, even if the light made several.
  const KtLightSample *first = handle ? handle->next : nullptr;
  if (!first) {
    if (lit) *lit = 0;
    if (transmission) *transmission = 0.0f;
    return 0;
  }
  if (lit) *lit = first->transmission > 0 ? 1 : 0;
  if (transmission) *transmission = first->transmission;
  if (colour) *colour = first->colour;
  return 0;
}

// Sums cosine times colour over the samples. Cosine 0.5 with colour (1, 1, 1) plus cosine 1 with
// colour (0.2, 0, 0) gives (0.7, 0.5, 0.5). On failure the result is black and not lit, while a
// warning still counts as a result.
KI_API KtStatus KiLightIrradianceAtPoint(KtShader *shader, KtBoolean shadows, void *primitive, void *polygon,
                                         KtPoint *point, KtVector *normal, KtFloat r0, KtFloat r1, KtFloat r2,
                                         KtColour *irradiance, KtBoolean *lit) {
  KtLightSample *list = nullptr;
  const KtStatus s = KiLightIlluminatePoint(shader, shadows, primitive, polygon, point, normal, r0, r1, r2, &list);
  KtColour sum{0, 0, 0};
  if (!KI_FAILED(s) && list) {
    const KtLightSample *at = list;
    do {
      at = at->next;
      sum.r += at->cosine * at->colour.r;
      sum.g += at->cosine * at->colour.g;
      sum.b += at->cosine * at->colour.b;
    } while (at != list);
  }
  if (irradiance) *irradiance = sum;
  if (lit) *lit = !KI_FAILED(s) && (sum.r > 0 || sum.g > 0 || sum.b > 0) ? 1 : 0;
  return s;
}

// Adds up what the extended lights show along a direction, using the list gathered by
// KiLightShadingBegin; without that list the sum is black. A mask of 0 accepts any light,
// otherwise the light's capability bits decide.
KI_API KtStatus KsShadingSampleExtendedLightRadiance(const KtVector *direction, KtBitfield mask,
                                                     KtBoolean all_required, KtColour *colour) {
  if (!direction || !colour) return si::kBad;
  SiContext *c = ks_si_context();
  if (!c) return kNoRecord;
  KtColour sum{0, 0, 0};
  if (KtShaderReference list = c->light.extended) {
    KtShaderReference n = list;
    do {
      n = n->next;
      KtGenericLight *light = KiLightAliasGetLight(static_cast<KtShader *>(n->datum));
      if (!light) continue;
      if (mask) {
        KtBitfield caps = 0;
        if (light->flags & 0x800) {
          caps = c->light_contribution_flags;
        } else {
          if (light->flags & 0x80) caps |= 0x10;
          if (light->flags & 0x100) caps |= 0x20;
          if (light->flags & 0x200) caps |= 0x40;
          if (light->flags & 0x400) caps |= 0x08;
        }
        // Flags 0x80 and 0x200 give caps 0x50. A mask of 0x30 shares 0x10 with that, which is
        // enough when one bit will do and too little when all are required, as 0x20 is missing.
        if (all_required ? (mask & caps) != mask : !(mask & caps)) continue;
      }
      auto appearance = reinterpret_cast<AppearanceFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_APPEARANCE));
      if (!appearance) continue;
      KtColour part{0, 0, 0};
      const KtStatus s = appearance(light, direction, &part);
      // The sum of the lights before the failing one is still handed out with the error; the
      // lights after it are not asked.
      if (KI_FAILED(s)) {
        *colour = sum;
        return s;
      }
      // The factor is the same product that KiLightGroupSetArg stores as effective. A light
      // without a group adds its part unscaled.
      if (const auto *g = static_cast<const KtLightGroup *>(light->group)) {
        part.r *= g->scale * g->colour.r;
        part.g *= g->scale * g->colour.g;
        part.b *= g->scale * g->colour.b;
      }
      sum.r += part.r;
      sum.g += part.g;
      sum.b += part.b;
    } while (n != list);
  }
  *colour = sum;
  return 0;
}

void ks_si_sample_extended_light_radiance(SiContext *, const KtVector *direction, KtColour *out) {
  *out = KtColour{0, 0, 0};
  KsShadingSampleExtendedLightRadiance(direction, 0, 0, out);
}

/* ---- a worker's copies -------------------------------------------------------------------------------- */

KtStatus ks_si_lights_copy_context(SiContext *source, SiContext *copy) {
  // Nothing the copy holds from the byte copy is its own until made here.
  SiLightState &l = copy->light;
  // A step below may fail and return early. With these cleared first, ks_si_lights_destroy_context
  // on the half-made copy finds null instead of pointers that belong to the source.
  l.contexts = l.samples = l.references = nullptr;
  l.group_list = l.active = nullptr;
  l.group_free_list = nullptr;
  l.default_group = nullptr;
  l.own_groups = 0;
  l.classes = nullptr;
  l.extended = nullptr;
  l.sources.contribution = nullptr;
  l.sources.default_oracle = nullptr;
  for (KtLightingOracle *&slot : l.sources.slots) slot = nullptr;
  KtStatus s = ks_si_glight_copy_context(source, copy);
  if (KI_FAILED(s)) return s;
  s |= ks_si_refcl_copy_context(source, copy);
  if (KI_FAILED(s)) return s;
  s |= ks_si_ligrp_copy_context(source, copy);
  if (KI_FAILED(s)) return s;
  l.extended = KiShaderReferenceCopy(source->light.extended, 0);
  if (source->light.extended && !l.extended) s |= si::kNoMemory;
  return s;
}

// Undoes the steps of the copy in reverse, so the groups' aliases are gone before the generic
// light step is undone.
KtStatus ks_si_lights_destroy_context(SiContext *c) {
  KiShaderReferenceDestroy(c->light.extended, 0);
  c->light.extended = nullptr;
  KtStatus s = ks_si_ligrp_destroy_context(c);
  s |= ks_si_refcl_destroy_context(c);
  s |= ks_si_glight_destroy_context(c);
  return s;
}

// Has to follow ks_si_lights_copy_context, which sets pointers of the sources record to null and
// would wipe what is made here.
KtStatus ks_si_copy_image_state(SiContext *source, SiContext *copy) {
  return ks_si_light_source_copy_context(&source->light.sources, &copy->light.sources);
}

KtStatus ks_si_delete_image_state(SiContext *c) { return ks_si_light_source_destroy_context(&c->light.sources); }
