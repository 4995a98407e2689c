// Filter shaders: shaders that wrap the evaluation of a surface class (colour,
// reflectance, displacement, transparency) or of the whole surface ("all") at a pixel
// sample, running it at sample points of their own through a sampler and combining
// the results. Filters are held per material and module-wide (for every material
// without filters of its own); the surface set-up of full-quality pixel samples
// installs them in the class slots of the globals, and the samplers below run the
// class shaders' own functions for each sample a filter takes.

#include "kishaddb.h"
#include "road/si_pipeline.hpp"
#include "road/si_road.h"
#include "si_antialias.h"

namespace {

using si::kBad;

using ExecuteFunc = KtStatus (*)(KtShaderProto *, void *, void *);
using SamplerFunc = KtStatus (*)(KtShadeContext *, void *);
// A filter shader's full entry: (private data, globals, the class shader or null, sampler).
using FilterFunc = KtStatus (*)(void *, KtShaderGlobals *, KtShader *, SamplerFunc);

// The inner slots of the globals, by class.
enum Inner : int { kInnerColour = 0, kInnerDisplacement, kInnerReflectance, kInnerTransparency };

// The class bits double as marks in filter_flags: under an all filter, a set class bit means the
// class is evaluated once per pixel.
constexpr KtBitfield kBitDisplacement = KI_MATERIAL_FILTER_DISPLACEMENT, kBitColour = KI_MATERIAL_FILTER_COLOUR,
                     kBitReflectance = KI_MATERIAL_FILTER_REFLECTANCE,
                     kBitTransparency = KI_MATERIAL_FILTER_TRANSPARENCY, kBitAll = KI_MATERIAL_FILTER_ALL;

// A null result is how the callers recognise a class code that cannot have a filter, so a new
// filterable class needs a case here as well as in bit_of.
KtShader **slot_of(KtMaterialFilters &f, KtNat32 class_id) {
  switch (class_id) {
    case KI_SHADER_CLASS_COLOUR: return &f.colour_filter;
    case KI_SHADER_CLASS_REFLECTANCE: return &f.reflectance_filter;
    case KI_SHADER_CLASS_TRANSPARENCY: return &f.transparency_filter;
    case KI_SHADER_CLASS_DISPLACEMENT: return &f.displacement_filter;
    case KI_SHADER_CLASS_ALL: return &f.all_filter;
    default: return nullptr;
  }
}

// The all class gives 0 here because its bit is set and cleared directly by set_filter and
// remove_filter.
KtBitfield bit_of(KtNat32 class_id) {
  switch (class_id) {
    case KI_SHADER_CLASS_COLOUR: return kBitColour;
    case KI_SHADER_CLASS_REFLECTANCE: return kBitReflectance;
    case KI_SHADER_CLASS_TRANSPARENCY: return kBitTransparency;
    case KI_SHADER_CLASS_DISPLACEMENT: return kBitDisplacement;
    default: return 0;
  }
}

// Gives up the reference that set_filter took for the slot and empties the slot, so a second drop
// does nothing.
KtStatus drop(KtShader *&shader) {
  const KtStatus s = shader ? KiShaderDestroy(shader) : 0;
  shader = nullptr;
  return s;
}

// Lookups test any_filter instead of the five slots, so it has to be refreshed after a slot
// changes; otherwise a new filter would be passed over or an empty record chosen.
void update_any(KtMaterialFilters &f) {
  f.any_filter =
      (f.all_filter || f.colour_filter || f.displacement_filter || f.reflectance_filter || f.transparency_filter) ? 1
                                                                                                                 : 0;
}

KtStatus remove_filter(KtMaterialFilters &f, KtNat32 class_id) {
  // Removing the all filter takes the class filters and their marks with it. Since set_filter
  // removes before it sets, installing an all filter also clears class filters set earlier; those
  // wanted beside it must be set afterwards.
  if (class_id == KI_SHADER_CLASS_ALL) {
    KtStatus s = drop(f.all_filter);
    f.filter_flags &= ~kBitAll;
    for (KtNat32 c : {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_DISPLACEMENT,
                      KI_SHADER_CLASS_TRANSPARENCY}) {
      s |= drop(*slot_of(f, c));
      f.filter_flags &= ~bit_of(c);
    }
    return s;
  }
  KtShader **slot = slot_of(f, class_id);
  if (!slot) return 0;
  const KtStatus s = drop(*slot);
  // A class filter replaced or removed under an all filter is marked: the all filter
  // then evaluates that class once per pixel.
  if (f.all_filter) f.filter_flags |= bit_of(class_id);
  else f.filter_flags &= ~bit_of(class_id);
  return s;
}

// Sets a filter of a record; the class code is known to be good.
KtStatus set_filter(KtMaterialFilters &f, KtNat32 class_id, KtShader *filter) {
  // Setting an all filter and then a colour filter leaves kBitAll and kBitColour in the flags. In
  // the opposite order the colour filter is dropped and kBitAll alone remains. A null class filter
  // under an all filter still marks its class, through remove_filter.
  KtShader **slot = slot_of(f, class_id);
  KtStatus s = 0;
  // Setting the same class filter again changes neither its reference count nor the marks. The all
  // class is left out of this shortcut because setting it must still clear the class filters.
  if (class_id != KI_SHADER_CLASS_ALL && *slot == filter && filter) {
    update_any(f);
    return 0;
  }
  if (filter) KiShaderIncrementReferenceCount(filter);  // before a removal that may drop the same one
  s = remove_filter(f, class_id);
  if (filter) {
    if (class_id == KI_SHADER_CLASS_ALL) f.filter_flags |= kBitAll;
    *slot = filter;
    KsShaderAdvanceTime();
  }
  update_any(f);
  return s;
}

// The pointer found here is stored in a slot by ks_si_install_filters and comes back as the
// filter's first argument. A filter without such an argument gets null.
void *private_data(KtShader *filter) {
  if (!filter) return nullptr;
  _data value = ki::data_none();
  KtBoolean found = 0;
  if (KiShaderGetPredefinedArg(filter, "shader private data", &value, &found) != 0 || !found) return nullptr;
  return value.value.ptr;
}

// A filter's full method is called with the FilterFunc signature, not that of an ordinary class
// shader. A null result means the filter cannot run, and the callers then skip it.
FilterFunc entry_of(KtShader *filter) {
  const KtShaderExecuteMethods *m = filter ? KsShaderGetExecuteMethods(filter) : nullptr;
  return m ? reinterpret_cast<FilterFunc>(m->full) : nullptr;
}

SiContext *context_of(KtShaderGlobals *g) { return g ? si_context_of(g) : nullptr; }

// The filter record in force for the surface's material.
const KtMaterialFilters *record_for(const KtShaderGlobals *g) {
  // A material's own record replaces the module-wide one as a whole; the two are not merged. A
  // material with just a colour filter therefore gets no module-wide reflectance filter.
  // ks_si_install_filters makes the same choice, and the two must agree.
  const auto *m = static_cast<const KtMaterial *>(g->material);
  if (m && m->filters.any_filter) return &m->filters;
  const KtMaterialFilters &module_wide = ks_si_module_filters();
  return module_wide.any_filter ? &module_wide : nullptr;
}

// The class marks of the surface's material's own record: the all filter evaluates
// the marked classes once per pixel (a material that takes the module's filters has
// none).
KtBitfield material_marks(const KtShaderGlobals *g) {
  const auto *m = static_cast<const KtMaterial *>(g->material);
  return m ? m->filters.filter_flags : 0;
}

// Runs the shader function that a class filter displaced. ks_si_install_filters puts it in the
// inner slots; the main slot now holds the filter method, and calling that from a sampler would
// start the filter again.
KtStatus run_inner(KtShaderGlobals *g, int inner) {
  auto f = reinterpret_cast<ExecuteFunc>(g->filter_inner[inner]);
  return f ? f(static_cast<KtShaderProto *>(g->filter_inner_prototypes[inner]), g, g->filter_inner_data[inner]) : 0;
}

// The thread's anti-aliasing contexts are off while a filter runs.
struct AntiAliasingOff {
  KtAAState *state;
  KtInt32 kept = 0;
  // The old value is kept rather than assumed to be 1, so nesting works: a class filter run inside
  // an all filter saves 0 and puts back 0, and the outer object restores the original.
  explicit AntiAliasingOff(SiContext *c) : state(c ? c->aa_state : nullptr) {
    if (state) {
      kept = state->aa_active;
      state->aa_active = 0;
    }
  }
  ~AntiAliasingOff() {
    if (state) state->aa_active = kept;
  }
};

// Moves the globals to the filter's sample point. Each sampler starts with this, so the shader it
// runs next sees the sample's values and not those of the previous one.
KtStatus begin_sample(KtShadeContext *sc, KtShaderGlobals *g) {
  return KiShadingInitialiseShadeContext(sc) | KiShadeContextToGlobals(sc, g);
}

/* ---- class samplers ------------------------------------------------------------------------------------------ */

KtStatus colour_sampler(KtShadeContext *sc, void *globals) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtStatus s = begin_sample(sc, g);
  run_inner(g, kInnerColour);
  return s | KiShadeContextSetCo(sc, &g->Co);
}

KtStatus reflectance_sampler(KtShadeContext *sc, void *globals) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  SiContext *c = context_of(g);
  KtStatus s = begin_sample(sc, g);
  // Light samples belong to one shading point, so those of the previous sample are cleared before
  // the reflectance shader gathers its own.
  ks_si_clear_light_samples(c);
  // The reflectance shader reads the normal, which begin_sample has just set for this point, so
  // displacement is run again first. This goes through the main slot, and so through a
  // displacement filter if there is one.
  if (g->execute[kSlotDisplacement]) si_run(g, kSlotDisplacement);
  run_inner(g, kInnerReflectance);
  s |= KiShadeContextSetCo(sc, &g->Co);
  // The lights are ended after the colour has been stored in the shade context, and before the
  // filter can ask for another sample.
  ks_si_shading_terminate_lights(c);
  return s;
}

KtStatus displacement_sampler(KtShadeContext *sc, void *globals) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtStatus s = begin_sample(sc, g);
  run_inner(g, kInnerDisplacement);
  // The globals may carry no normal; the sample's context is then left without a displaced one.
  return s | (g->N ? KiShadeContextSetN(sc, g->N) : 0);
}

KtStatus transparency_sampler(KtShadeContext *sc, void *globals) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtStatus s = begin_sample(sc, g);
  run_inner(g, kInnerTransparency);
  // Transparency has two results, the colour To and alpha, and both must go back for the filter to
  // combine them.
  return s | KiShadeContextSetTo(sc, &g->To) | KiShadeContextSetAlpha(sc, g->alpha);
}

/* ---- class filter methods --------------------------------------------------------------------------------------- */

struct ClassFilter {
  KtNat32 class_id;
  SamplerFunc sampler;
  // True where moving the globals between sample points must not leave a changed normal behind for
  // the classes that run later.
  bool keeps_normal;
};

KtStatus class_filter_method(const ClassFilter &k, KtShaderGlobals *g, void *data) {
  if (!g) return 0;
  SiContext *c = context_of(g);
  AntiAliasingOff off(c);
  // Copied before the filter runs, since its samples write through g->N. The zero vector is a
  // filler and is not written back when there is no normal.
  const KtVector normal = g->N ? *g->N : KtVector{0, 0, 0};
  const KtMaterialFilters *f = record_for(g);
  auto *m = static_cast<KtMaterial *>(g->material);
  // The const_cast is there to reuse slot_of; the slot is read and not changed.
  KtShader *filter = f ? *slot_of(const_cast<KtMaterialFilters &>(*f), k.class_id) : nullptr;
  KtShader *shader = nullptr;
  if (m) {
    switch (k.class_id) {
      case KI_SHADER_CLASS_COLOUR: shader = m->colour; break;
      case KI_SHADER_CLASS_REFLECTANCE: shader = m->reflectance; break;
      case KI_SHADER_CLASS_DISPLACEMENT: shader = m->displacement; break;
      default: shader = m->transparency; break;
    }
  }
  KtStatus s = 0;
  // Without a filter entry nothing runs here, not even the class shader. The class shader is
  // handed over for information, while the sampler is what evaluates it.
  if (FilterFunc run = entry_of(filter)) s = run(data, g, shader, k.sampler);
  if (k.keeps_normal && g->N) *g->N = normal;
  return s;
}

constexpr ClassFilter kColour{KI_SHADER_CLASS_COLOUR, colour_sampler, true};
constexpr ClassFilter kReflectance{KI_SHADER_CLASS_REFLECTANCE, reflectance_sampler, false};
// A displacement filter's result is the normal itself, so restoring the old one would throw its
// work away.
constexpr ClassFilter kDisplacement{KI_SHADER_CLASS_DISPLACEMENT, displacement_sampler, false};
constexpr ClassFilter kTransparency{KI_SHADER_CLASS_TRANSPARENCY, transparency_sampler, true};

KtStatus colour_filter_method(KtShaderProto *, void *g, void *data) {
  return class_filter_method(kColour, static_cast<KtShaderGlobals *>(g), data);
}
KtStatus reflectance_filter_method(KtShaderProto *, void *g, void *data) {
  return class_filter_method(kReflectance, static_cast<KtShaderGlobals *>(g), data);
}
KtStatus displacement_filter_method(KtShaderProto *, void *g, void *data) {
  return class_filter_method(kDisplacement, static_cast<KtShaderGlobals *>(g), data);
}
KtStatus transparency_filter_method(KtShaderProto *, void *g, void *data) {
  return class_filter_method(kTransparency, static_cast<KtShaderGlobals *>(g), data);
}

/* ---- the all filter ---------------------------------------------------------------------------------------------- */

void run_pipeline(SiContext *c, KtShaderGlobals *g) {
  // The pipeline slot of the globals takes precedence, and the context's own pipeline is the
  // fallback. With neither, nothing is shaded.
  if (g->execute[kSlotPipeline]) si_run(g, kSlotPipeline);
  else if (c && c->shading_pipeline.function)
    reinterpret_cast<ExecuteFunc>(c->shading_pipeline.function)(c->shading_pipeline.prototype, g,
                                                                  c->shading_pipeline.data);
}

// Copies the four results of a whole surface (Co, N, To and alpha) from the globals to the
// sample's context, where the filter reads them.
KtStatus write_back(KtShadeContext *sc, KtShaderGlobals *g) {
  KtStatus s = KiShadeContextSetCo(sc, &g->Co);
  if (g->N) s |= KiShadeContextSetN(sc, g->N);
  return s | KiShadeContextSetTo(sc, &g->To) | KiShadeContextSetAlpha(sc, g->alpha);
}

KtStatus all_sampler(KtShadeContext *sc, void *globals) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  SiContext *c = context_of(g);
  KtStatus s = begin_sample(sc, g);
  run_pipeline(c, g);
  s |= write_back(sc, g);
  // all_filter_method reads this count to learn whether the filter took a sample; a sampler that
  // did not count would cause the surface to be shaded again.
  if (c) ++c->filter_caches.samples;
  ks_si_shading_terminate_lights(c);
  return s;
}

inline void scale(KtColour &a, KtFloat k) {
  a.r *= k;
  a.g *= k;
  a.b *= k;
}

// The all filter's sampler when classes have filters of their own: those classes
// (marked in the record's flags) are evaluated once per pixel and their results
// reused for the all filter's later samples.
KtStatus all_overridden_sampler(KtShadeContext *sc, void *globals) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  SiContext *c = context_of(g);
  if (!c) return kBad;
  SiFilterCaches &k = c->filter_caches;
  // The marks come from the material's own record. An unmarked class runs for every sample; a
  // marked one runs for the first sample that needs it and is then taken from the caches.
  const KtBitfield flags = material_marks(g);
  KtStatus s = begin_sample(sc, g);
  ks_si_clear_light_samples(c);
  // The texture spaces.
  si_execute_texture_space(g);
  si_execute_material_texture_space(g);
  // Displacement.
  if (g->execute[kSlotDisplacement]) {
    if (!(flags & kBitDisplacement)) {
      si_run(g, kSlotDisplacement);
    } else if (k.displacement_valid) {
      // begin_sample has overwritten the normal with that of the new sample point, so the cached
      // one is put back before the later classes read it.
      if (g->N) *g->N = k.normal;
    } else {
      si_run(g, kSlotDisplacement);
      if (g->N) k.normal = *g->N;
      k.displacement_valid = 1;
    }
  }
  auto colour = [&] {
    if (!(flags & kBitColour)) {
      si_run(g, kSlotColour);
    } else if (k.colour_valid) {
      g->Co = k.colour;
    } else {
      si_run(g, kSlotColour);
      k.colour = g->Co;
      k.colour_valid = 1;
    }
  };
  auto reflectance = [&] {
    if (!(flags & kBitReflectance)) {
      si_run(g, kSlotReflectance);
    } else if (k.reflectance_valid) {
      // The cached multiplier is applied to this sample's own colour. No light was started on this
      // path, so it returns before the lights are ended.
      g->Co = KtColour{g->Co.r * k.multiplier.r, g->Co.g * k.multiplier.g, g->Co.b * k.multiplier.b};
      return;
    } else {
      const KtColour kept = g->Co;
      // Running the reflectance on white gives a factor that does not depend on this sample's
      // colour and can be reused. With a kept red of 0.5 and a result of 0.8, this sample gets
      // 0.4; a later sample with red 0.25 gets 0.2 without running the shader.
      g->Co = KtColour{1, 1, 1};
      si_run(g, kSlotReflectance);
      k.multiplier = g->Co;
      k.reflectance_valid = 1;
      g->Co = KtColour{kept.r * k.multiplier.r, kept.g * k.multiplier.g, kept.b * k.multiplier.b};
    }
    ks_si_shading_terminate_lights(c);
  };
  auto foreground = [&] {
    if (!g->execute[kSlotForeground]) return;
    si_run(g, kSlotForeground);
    scale(g->Co, static_cast<KtFloat>(c->foreground_scale));
  };
  // Opaque defaults, set before the transparency shader so that one which writes nothing leaves
  // the sample opaque.
  g->alpha = 1.0f;
  g->To = KtColour{0, 0, 0};
  if (g->execute[kSlotTransparency]) {
    if (!(flags & kBitTransparency)) {
      si_run(g, kSlotTransparency);
    } else if (k.transparency_valid) {
      g->To = k.transparency;
      // Alpha is cached together with To, because the branch below and the final scaling depend on
      // it for later samples too.
      g->alpha = k.alpha;
    } else {
      si_run(g, kSlotTransparency);
      k.transparency = g->To;
      k.alpha = g->alpha;
      k.transparency_valid = 1;
    }
    if (g->alpha <= 0.0f) {
      // A fully transparent sample skips colour and reflectance. The foreground still runs, as it
      // may write more than Co, and Co is then cleared again so that the surface adds no colour.
      g->Co = g->To = KtColour{0, 0, 0};
      if (g->execute[kSlotForeground]) si_run(g, kSlotForeground);
      g->Co = KtColour{0, 0, 0};
    } else {
      colour();
      reflectance();
      foreground();
      // Partial coverage is multiplied in last, after the foreground, so that layer is weighted
      // too: with alpha 0.25, a Co red of 0.8 becomes 0.2. At alpha 1 the step is skipped.
      if (g->alpha < 1.0f) {
        scale(g->Co, g->alpha);
        scale(g->To, g->alpha);
      }
    }
  } else {
    if (g->Ti) *g->Ti = KtColour{0, 0, 0};
    g->To = KtColour{0, 0, 0};
    colour();
    // The light point is opened after the colour is known and closed straight after the
    // reflectance run; the two calls must stay paired around it.
    ks_si_plug_in_light_point_begin(c);
    si_run(g, kSlotReflectance);
    ks_si_plug_in_light_point_end(c);
    foreground();
  }
  s |= write_back(sc, g);
  ++k.samples;
  return s;
}

KtStatus all_filter_method(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  SiContext *c = context_of(g);
  if (!g || !c) return 0;
  KtStatus s = 0;
  {
    AntiAliasingOff off(c);
    // The count starts at zero for each surface point, since the test after the filter relies on
    // it alone.
    c->filter_caches.samples = 0;
    const KtMaterialFilters *f = record_for(g);
    KtShader *filter = f ? f->all_filter : nullptr;
    SamplerFunc sampler = all_sampler;
    if (material_marks(g) > kBitAll) {
      // Results cached for the previous pixel must not be reused here. Clearing the valid flags is
      // enough, because the cached values are read just when their flag is set. The plain sampler
      // uses none of these caches.
      c->filter_caches.colour_valid = c->filter_caches.transparency_valid = 0;
      c->filter_caches.displacement_valid = c->filter_caches.reflectance_valid = 0;
      sampler = all_overridden_sampler;
    }
    if (FilterFunc run = entry_of(filter)) s = run(data, g, nullptr, sampler);
  }
  // A filter that took no sample: the surface is shaded once all the same.
  if (c->filter_caches.samples == 0) run_pipeline(c, g);
  return s;
}

/* ---- installation ------------------------------------------------------------------------------------------- */

struct Installed {
  int slot;
  int inner;
  KtShader *KtMaterial::*shader;
  KtShader *KtMaterialFilters::*filter;
  ExecuteFunc method;
};
// Each row ties together the main slot, the inner slot, the material's shader, the filter's place
// in the record and the method to install. ks_si_install_filters handles the classes through this
// table alone.
constexpr Installed kClasses[] = {
    {kSlotColour, kInnerColour, &KtMaterial::colour, &KtMaterialFilters::colour_filter, colour_filter_method},
    {kSlotDisplacement, kInnerDisplacement, &KtMaterial::displacement, &KtMaterialFilters::displacement_filter,
     displacement_filter_method},
    {kSlotReflectance, kInnerReflectance, &KtMaterial::reflectance, &KtMaterialFilters::reflectance_filter,
     reflectance_filter_method},
    {kSlotTransparency, kInnerTransparency, &KtMaterial::transparency, &KtMaterialFilters::transparency_filter,
     transparency_filter_method},
};

KtMaterialFilters g_idle_filters{};  // answers while the module is down

}  // namespace

// The record lives in the main context, so all threads share one set of module-wide filters. The
// idle record is empty, which makes lookups find no filter while there is no main context.
KtMaterialFilters &ks_si_module_filters(void) {
  SiContext *main = ks_si_module().main.load(std::memory_order_acquire);
  return main ? main->shader_filters : g_idle_filters;
}

KtStatus ks_si_filters_release(KtMaterialFilters *f) {
  if (!f) return 0;
  // Removing the all class empties all five slots, so this one call gives up every reference the
  // record holds.
  const KtStatus s = remove_filter(*f, KI_SHADER_CLASS_ALL);
  f->filter_flags = 0;
  update_any(*f);
  return s;
}

// Returns false, with the globals untouched, when no filter applies; the caller can then set the
// slots in its usual way. The method, data and prototype of the all filter are cleared when there
// is none, so that those of an earlier surface do not stay in force.
bool ks_si_install_filters(SiContext *c, KtShaderGlobals *g, KtMaterial *m) {
  if (!c || !g || !m) return false;
  const KtMaterialFilters &module_wide = ks_si_module_filters();
  const KtMaterialFilters *f = m->filters.any_filter ? &m->filters : module_wide.any_filter ? &module_wide : nullptr;
  if (!f) return false;
  const bool shared = f == &module_wide;
  if (f->all_filter) {
    g->filter_method = ki::as_func(all_filter_method);
    g->filter_data = private_data(f->all_filter);
    g->filter_prototype = KiShaderGetShaderPrototype(f->all_filter);
  } else {
    g->filter_method = nullptr;
    g->filter_data = g->filter_prototype = nullptr;
  }
  for (const Installed &k : kClasses) {
    const SiShaderEntry e = ks_si_shader_entry(m->*k.shader);
    KtShader *filter = f->*k.filter;
    // A module-wide filter leaves a shader alone that has a full function of its own,
    // and that function runs, all filter or not.
    if (filter && shared && e.first != e.second) {
      ks_si_set_slot(g, k.slot, e.second, e.data, e.prototype);
    } else if (filter) {
      // The filter method takes the main slot and the class shader's own function moves to the
      // inner one, where the sampler finds it. The prototype is null because the filter methods
      // ignore that argument.
      ks_si_set_slot(g, k.slot, ki::as_func(k.method), private_data(filter), nullptr);
      g->filter_inner[k.inner] = e.first;
      g->filter_inner_data[k.inner] = e.data;
      g->filter_inner_prototypes[k.inner] = e.prototype;
    } else {
      // Under an all filter an unfiltered class gets its plain function, as the filter does the
      // sampling. Without one it gets the full function. A material with just a colour filter thus
      // keeps the full functions of its other three classes.
      ks_si_set_slot(g, k.slot, g->filter_method ? e.first : e.second, e.data, e.prototype);
    }
  }
  return true;
}

// Does nothing unless ks_si_install_filters has stored an all filter; class filters run from their
// own slots instead.
KtStatus ks_si_filter_shading(SiContext *, KtShaderGlobals *g) {
  auto f = reinterpret_cast<ExecuteFunc>(g->filter_method);
  return f ? f(static_cast<KtShaderProto *>(g->filter_prototype), g, g->filter_data) : 0;
}

/* ---- the filter call-backs ---------------------------------------------------------------------------------------- */

KtShader *ks_si_material_get_filter(KtMaterial *m, KtNat32 class_id) {
  if (!m) {
    ki::diagnostic(kBad, KI_DIAG_MATERIAL_GET_NULL, KI_MODULE_SHADER, static_cast<const void *>(m));
    return nullptr;
  }
  KtShader **slot = slot_of(m->filters, class_id);
  // Null is returned both for an empty slot and for a bad class code, but the bad code is also
  // reported.
  if (!slot) {
    ki::diagnostic(kBad, KI_DIAG_MATERIAL_BAD_CLASS, KI_MODULE_SHADER, static_cast<KtInt32>(class_id),
                   static_cast<const void *>(m));
    return nullptr;
  }
  return *slot;
}

KtStatus ks_si_material_set_filter(KtMaterial *m, KtNat32 class_id, KtShader *filter) {
  if (!m) return ki::diagnostic(kBad, KI_DIAG_MATERIAL_SET_NULL, KI_MODULE_SHADER, static_cast<const void *>(m));
  if (!slot_of(m->filters, class_id))
    return ki::diagnostic(kBad, KI_DIAG_MATERIAL_BAD_SHADER, KI_MODULE_SHADER, static_cast<const void *>(filter),
                          static_cast<const void *>(m));
  set_filter(m->filters, class_id, filter);
  return 0;
}

KtShader *ks_si_shader_get_filter(KtNat32 class_id) {
  // Here a bad class code gives null without a report, unlike the lookup on a material.
  KtShader **slot = slot_of(ks_si_module_filters(), class_id);
  return slot ? *slot : nullptr;
}

KtStatus ks_si_shader_set_filter(KtNat32 class_id, KtShader *filter) {
  // Without a main context the record would be the idle one, which has to stay empty, so the call
  // is refused before anything is written.
  if (!ks_si_module().main.load(std::memory_order_acquire)) return kBad;
  KtMaterialFilters &f = ks_si_module_filters();
  if (!slot_of(f, class_id))
    return ki::diagnostic(kBad, KI_DIAG_MATERIAL_BAD_SHADER, KI_MODULE_SHADER, static_cast<const void *>(filter),
                          static_cast<const void *>(nullptr));
  set_filter(f, class_id, filter);
  return 0;
}
