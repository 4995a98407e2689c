// Backgrounds and foregrounds: the colour of a sample no primitive covers (the
// background shader behind the scene, the foreground shader laid over it, brought
// into the colour space the caller asks for), and the polygon and primitive that a
// renderer keeps per pixel.
//
// The module takes no reference to the background and the foreground: whoever sets
// one keeps it alive while it is set, and puts it aside with its own reference when
// it swaps another in for a while.

#include "kishaddb.h"
#include "road/si_road.h"
#include "si_internal.h"

namespace {

using si::kBad;

using MethodFunc = KtStatus (*)(SiContext *, KtShaderGlobals *, bool toned, bool keep);
using PixelRayFunc = void (*)(KtPrim *, void *);
using PixelLookupFunc = void *(*)(void);

// With a null tone list the shading functions below skip their colour space conversions, so
// neither the tone_setup entries nor the caller's toned request has an effect.
inline bool tone_list_empty(const SiContext *c) { return c->tone_list == nullptr; }
inline KtBoolean background_toned(const SiContext *c) { return c->tone_setup[0]; }
inline KtBoolean foreground_toned(const SiContext *c) { return c->tone_setup[1]; }

inline void scale(KtColour &c, KtDouble k) {
  const auto f = static_cast<KtFloat>(k);
  c.r *= f;
  c.g *= f;
  c.b *= f;
}

// The thread's own instance of a layer.
inline KtShader *layer(SiContext *c, KtShader *shared) { return ks_si_thread_get_shader_func(&c->thread_tables, shared); }

// A null shader clears the slot without a class check. A shader of another class is reported with
// the class that was found, and the slot keeps what it held.
KtStatus set_layer(KtShader **slot, KtShader *shader, KtNat32 class_id, KtNat32 diagnostic) {
  if (shader) {
    const KtNat32 found = ks_si_shader_get_class(shader);
    if (found != class_id)
      return ki::diagnostic(kBad, diagnostic, KI_MODULE_SHADER, static_cast<const void *>(shader),
                            static_cast<KtInt32>(found));
  }
  *slot = shader;
  return 0;
}

// The background shader leaves its colour in Cb. Co takes a copy and the scale applies to that
// copy alone: with Cb red 0.5 and a scale of 2, Co red is 1.0 while Cb red stays 0.5.
KtStatus background_into_co(SiContext *c, KtShaderGlobals *g) {
  const KtStatus s = ks_si_shader_execute(c, layer(c, c->background), g);
  g->Co = g->Cb;
  scale(g->Co, c->background_scale);
  return s;
}

// The foreground shader works on whatever Co already holds, so the scale covers what lies beneath
// as well. A background red of 0.4 that the shader leaves alone comes out as 0.2 at a foreground
// scale of 0.5.
KtStatus foreground_over_co(SiContext *c, KtShaderGlobals *g) {
  const KtStatus s = ks_si_shader_execute(c, layer(c, c->foreground), g);
  scale(g->Co, c->foreground_scale);
  return s;
}

// From the space of one layer (toned or not) into another's.
KtStatus convert(SiContext *c, bool from_toned, bool to_toned) {
  // Equal spaces need no work. Otherwise one step is run on the context's current sample, and its
  // status goes back to the caller.
  if (from_toned && !to_toned) return ks_si_inverse_tone(c);
  if (!from_toned && to_toned) return ks_si_tone_and_clamp(c);
  return 0;
}

// A layer that reads unitI needs the eye ray set up before it runs; ks_si_setup_empty_pixel_shade
// turns this answer into background_flags.
bool uses_unit_i(KtShader *shader) {
  return shader && KiShaderGetGlobalUse(KsShaderPrototypeFromShader(shader), "unitI");
}

}  // namespace

KtStatus ks_si_pixel_shade_back(SiContext *c, KtShaderGlobals *g, bool toned, bool) {
  KtStatus s = background_into_co(c, g);
  if (!tone_list_empty(c)) s |= ks_si_background_tone(c, background_toned(c), toned);
  return s;
}

KtStatus ks_si_pixel_shade_fore(SiContext *c, KtShaderGlobals *g, bool toned, bool keep) {
  // The foreground has nothing behind it here, so Cb is black. With keep, Co stays as the caller
  // left it and the foreground is laid over that colour; otherwise it starts from black.
  g->Cb = KtColour{0, 0, 0};
  if (!keep) g->Co = KtColour{0, 0, 0};
  KtStatus s = foreground_over_co(c, g);
  if (!tone_list_empty(c)) s |= ks_si_background_tone(c, foreground_toned(c), toned);
  return s;
}

KtStatus ks_si_pixel_shade_blank(SiContext *, KtShaderGlobals *g, bool, bool keep) {
  if (!keep) g->Co = KtColour{0, 0, 0};
  g->alpha = 0.0f;
  g->Cb = KtColour{0, 0, 0};
  g->To = KtColour{0, 0, 0};
  return 0;
}

// Co passes through up to three spaces: the background's, the foreground's and the one the caller
// wants. With an untoned background, a toned foreground and an untoned request, Co is toned before
// the foreground runs and inverted after it. A failure at any step returns at once, with Co left
// as that step had it.
KtStatus ks_si_pixel_shade_both(SiContext *c, KtShaderGlobals *g, bool toned, bool) {
  KtStatus s = background_into_co(c, g);
  if (KI_FAILED(s)) return s;
  const bool lists = !tone_list_empty(c);
  const bool back = background_toned(c) != 0, fore = foreground_toned(c) != 0;
  if (lists) {
    const KtStatus t = convert(c, back, fore);
    if (KI_FAILED(t)) return t;
  }
  s = foreground_over_co(c, g);
  if (KI_FAILED(s)) return s;
  return lists ? convert(c, fore, toned) : s;
}

/* ---- start-up and shut-down ---------------------------------------------------------------------- */

KtStatus ks_si_init_backgrounds(SiContext *c) {
  if (!c) return 0;
  c->background_flags = 0;
  // The blank method stands in until ks_si_setup_empty_pixel_shade picks one to suit the layers,
  // so an early call still finds a function to run.
  c->pixel_shade_function = ki::as_func(ks_si_pixel_shade_blank);
  return 0;
}

KtStatus ks_si_init_foregrounds(SiContext *) { return 0; }

KtStatus ks_si_term_backgrounds(SiContext *) { return 0; }
KtStatus ks_si_term_foregrounds(SiContext *) { return 0; }

/* ---- the layers ---------------------------------------------------------------------------------------- */

KI_API KtStatus KiBackgroundSet(struct _KtShader *shader) {
  // Setting a layer does not choose the shading method again. The earlier choice stays in force
  // until ks_si_setup_empty_pixel_shade runs, for instance through KI_EMPTY_PIXEL_SETUP.
  SiContext *c = ks_si_context();
  if (!c) return kBad;
  return set_layer(&c->background, shader, KI_SHADER_CLASS_BACKGROUND, KI_DIAG_BACKGROUND_CLASS);
}

KI_API struct _KtShader *KiBackgroundGet(void) {
  SiContext *c = ks_si_context();
  return c ? c->background : nullptr;
}

KI_API KtStatus KiForegroundSet(struct _KtShader *shader) {
  SiContext *c = ks_si_context();
  if (!c) return kBad;
  return set_layer(&c->foreground, shader, KI_SHADER_CLASS_FOREGROUND, KI_DIAG_FOREGROUND_CLASS);
}

KI_API struct _KtShader *KiForegroundGet(void) {
  SiContext *c = ks_si_context();
  return c ? c->foreground : nullptr;
}

/* ---- empty pixels ------------------------------------------------------------------------------------------ */

KtStatus ks_si_setup_empty_pixel_shade(SiContext *c) {
  // One flag serves both layers: a single eye ray is enough if either of them reads unitI.
  c->background_flags = uses_unit_i(c->background) || uses_unit_i(c->foreground) ? 1 : 0;
  MethodFunc method = ks_si_pixel_shade_blank;
  if (c->background && c->foreground) method = ks_si_pixel_shade_both;
  else if (c->background) method = ks_si_pixel_shade_back;
  else if (c->foreground) method = ks_si_pixel_shade_fore;
  c->pixel_shade_function = ki::as_func(method);
  return 0;
}

// The order matters: the reset comes before anything writes the globals, and the set-up comes
// before the ray test, which reads the background_flags it computes. The shading method runs last,
// when the ray is in place.
KtStatus ks_si_empty_pixel_shade(KtShaderGlobals *g, SiContext *c, KtBitfield flags) {
  if (!g || !c) return kBad;
  KtStatus s = 0;
  if (flags & KI_EMPTY_PIXEL_RESET) s = ks_si_shader_globals_reset(c, g);
  if (flags & KI_EMPTY_PIXEL_SETUP) ks_si_setup_empty_pixel_shade(c);
  if ((flags & KI_EMPTY_PIXEL_EYE_RAY) && (c->background_flags || (flags & KI_EMPTY_PIXEL_ALWAYS_RAY)) &&
      c->pixel_ray_function) {
    // The ray function may write modI, so the caller's value is saved first and put back on
    // request.
    const KtFloat mod_i = g->modI;
    reinterpret_cast<PixelRayFunc>(c->pixel_ray_function)(nullptr, nullptr);
    if (flags & KI_EMPTY_PIXEL_KEEP_MODI) g->modI = mod_i;
  }
  auto method = reinterpret_cast<MethodFunc>(c->pixel_shade_function);
  if (method) s |= method(c, g, (flags & KI_EMPTY_PIXEL_TONED) != 0, (flags & KI_EMPTY_PIXEL_KEEP_CO) != 0);
  // An uncovered sample has no opacity, whatever alpha a layer's shader may have written.
  g->alpha = 0.0f;
  return s;
}

KI_API KtStatus KiEmptyPixelShade(KtBitfield flags) {
  SiContext *c = ks_si_context();
  if (!c || !c->globals || !c->empty_pixel_shade_hook) return kBad;
  using HookFunc = KtStatus (*)(KtShaderGlobals *, SiContext *, KtBitfield);
  // The call goes through the context's hook, so a replacement must take the globals, the context
  // and the flags in this order.
  return reinterpret_cast<HookFunc>(c->empty_pixel_shade_hook)(c->globals, c, flags);
}

// At most one conversion runs: a toned layer is inverted for an untoned request, an untoned one is
// toned for a toned request, and matching spaces leave Co alone.
KtStatus ks_si_background_tone(SiContext *c, KtBoolean layer_toned, KtBoolean toned_wanted) {
  if (layer_toned && !toned_wanted) ks_si_inverse_tone(c);
  else if (!layer_toned && toned_wanted) ks_si_tone_and_clamp(c);
  return 0;
}

/* ---- pixel polygons ------------------------------------------------------------------------------------------ */

KI_API KtBoolean KiPixelPolygonAvailable(void) {
  SiContext *c = ks_si_context();
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  return g && g->sample_type == KI_SAMPLE_PIXEL && c->polygon_lookup && c->pixel_polygons &&
                 c->pixel_polygon_get
             ? 1
             : 0;
}

KI_API void *KiPixelPolygonGet(void) {
  SiContext *c = ks_si_context();
  // The availability test comes first because it also covers a null context; the later tests can
  // then read c.
  if (!KiPixelPolygonAvailable() || !c->pixel_polygon_ready || !c->pixel_polygon_function) return nullptr;
  c->pixel_polygon_ready = 0;  // a lookup that asks again gets nothing
  void *poly = reinterpret_cast<PixelLookupFunc>(c->pixel_polygon_function)();
  c->pixel_polygon_ready = 1;
  return poly;
}

KI_API void *KiPixelPrimitiveGet(void) {
  // Unlike the polygon lookup, this one does not test the sample type or the ready flag.
  SiContext *c = ks_si_context();
  if (!c || !c->pixel_polygons || !c->pixel_primitive_function) return nullptr;
  return reinterpret_cast<PixelLookupFunc>(c->pixel_primitive_function)();
}
