// Generic lights around their methods: the fall-off laws, Initialise with its
// defaults and cached shadow methods, the illuminate-point drivers and the light
// transfer of one sample, aliases, light contexts and samples with their pools, the
// visible-sample lists, and a light's power and primitive.

#include <cmath>
#include <cstring>

#include "kigeom.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "lights/si_lights.h"
#include "si_internal.h"

namespace {

using CreateContextFunc = KtStatus (*)(KtGenericLight *, KtLightContext **);
using EndContextFunc = KtStatus (*)(KtLightContext *);
using RefineFunc = KtStatus (*)(KtLightContext *, KtFloat, KtFloat, KtFloat, KtInt32, KtBoolean *, KtNat32 *);
using PowerFunc = KtStatus (*)(KtGenericLight *, KtColour *, KtBoolean *);
using PrimitiveFunc = KtStatus (*)(KtGenericLight *, void **);
using ShadowFunc = KtStatus (*)(KtGenericLight *, KtLightContext *, KtLightSample *, KtBoolean *);
using ApproximateFunc = KtStatus (*)(KtGenericLight *, KtLightContext *, KtLightSample *, KtBoolean *, KtBoolean *);
using FallOffFunc = KtDouble (*)(KtInt32, void *, KtDouble, KtDouble);
using IlluminateFunc = KtStatus (*)(KtGenericLight *, KtBoolean, void *, void *, KtPoint *, KtVector *, KtFloat,
                                    KtFloat, KtFloat, KtLightSample **);

constexpr KtStatus kNotAvailable = KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;  // 0x20000102
// Returned by KiLightGetPrimitive and KiLightEvaluatePower when KiLightAliasGetLight finds no
// light for the shader.
constexpr KtStatus kNoLight = KI_STATUS_ERROR | KI_COND_BAD_ARG;               // 0x40000012

// Methods below 23 sit in their own slot.
template <typename F> F method(const KtGenericLight *light, KtNat32 n) { return reinterpret_cast<F>(light->methods[n]); }

// The product is formed in double and narrowed once per channel, so a caller can fold several
// factors into one before calling.
inline void scale(KtColour *c, KtDouble f) {
  c->r = static_cast<KtFloat>(c->r * f);
  c->g = static_cast<KtFloat>(c->g * f);
  c->b = static_cast<KtFloat>(c->b * f);
}

// The pointer stored in the light wins. An alias starts with a null one and so falls back to
// KiShaderGetGlobals. Callers test the result for null before use.
KtShaderGlobals *globals_of(const KtGenericLight *light) {
  if (auto *g = static_cast<KtShaderGlobals *>(light->globals)) return g;
  return KiShaderGetGlobals();
}

/* ---- the light transfer of one sample ---------------------------------------------------------- */

// Runs the cached shadow methods on a sample: the approximate one first, the full one
// when that did not decide. Without a shadow method nothing shadows the light.
KtStatus run_shadow(KtGenericLight *light, KtLightContext *ctx, KtLightSample *sample, KtBoolean *visible) {
  // Statuses are ORed together, so a warning from the approximate method survives a clean full
  // test. *visible is not set on entry here; light_transfer has already put it to 0, which is what
  // stands if a shadow method writes nothing.
  KtStatus s = 0;
  KtBoolean decided = 0;
  if (auto approximate = reinterpret_cast<ApproximateFunc>(light->approximate_method))
    s |= approximate(light, ctx, sample, visible, &decided);
  // Just the value 1 counts as decided. With no approximate method `decided` keeps its 0 and the
  // full test runs.
  if (decided != 1) {
    if (auto shadow = reinterpret_cast<ShadowFunc>(light->shadow_method)) {
      s |= shadow(light, ctx, sample, visible);
    } else {
      sample->transmission = 1.0f;
      *visible = 1;
    }
  }
  return s;
}

// Takes the distance and its square separately, so no law needs a root. For d = 3 and d2 = 9 the
// results are 0.25 linear, 0.1 square, 1/3 inverse and 1/9 inverse square. The first two reach 1
// at distance zero; the inverse laws would divide by zero there and return KI_LIGHT_FALL_OFF_FAR
// instead.
inline KtDouble fall_off_law(KtInt32 kind, KtDouble d, KtDouble d2) {
  switch (kind) {
    case KI_LIGHT_FALL_OFF_LINEAR: return 1.0 / (d + 1.0);
    case KI_LIGHT_FALL_OFF_SQUARE: return 1.0 / (d2 + 1.0);
    case KI_LIGHT_FALL_OFF_INVERSE: return d > 0 ? 1.0 / d : KI_LIGHT_FALL_OFF_FAR;
    case KI_LIGHT_FALL_OFF_INVERSE_SQUARE: return d2 > 0 ? 1.0 / d2 : KI_LIGHT_FALL_OFF_FAR;
    default: return 1.0;
  }
}

// The fall-off factor of a sample's distance in scene units.
KtDouble fall_off_factor(const KtGenericLight *light, const KtLightSample *sample) {
  // The unit calls scale in place through the pointer, so they work on local copies. Scaling the
  // sample's own fields would convert them again on the next evaluation.
  KtFloat d = sample->distance, d2 = sample->distance2;
  KiUnitsLinearScale(&d);
  KiUnitsSquareScale(&d2);
  auto f = reinterpret_cast<FallOffFunc>(light->fall_off_method);
  // An empty slot and the generic function both mean the built-in law, which takes no data.
  // Another method gets the light's fall_off_data as its second argument.
  if (!f || f == KiLightFallOff) return fall_off_law(light->fall_off, d, d2);  // the common case, inline
  return f(light->fall_off, light->fall_off_data, d, d2);
}

// Turns a sample's unshadowed colour into the light that arrives. It scales the colour in place,
// so it must run once per sample: a second run would apply transmission and fall-off twice. A
// sample found hidden keeps its unscaled colour, and callers must go by *visible.
KtStatus light_transfer(KtGenericLight *light, KtLightContext *ctx, KtLightSample *sample, KtBoolean shadows,
                        KtBoolean *visible) {
  *visible = 0;
  sample->transmission = 0.0f;
  // Without a normal there is no angle to the surface, so the cosine is made neutral.
  if (ctx->no_normal) sample->cosine = 1.0f;
  // Bit 0 of transparency is the same bit by which Initialise picks the transparent shadow
  // methods. When it is set, transmission is left out of the colour factor below.
  const bool multiply = !(ctx->transparency & 1);
  if (!shadows) {
    // Nothing is tested: the whole of the light arrives.
    sample->transmission = 1.0f;
    *visible = 1;
    if (light->fall_off != KI_LIGHT_FALL_OFF_NONE) scale(&sample->colour, fall_off_factor(light, sample));
    return 0;
  }
  KtShaderGlobals *g = globals_of(light);
  // The flag is up just while the shadow methods run, so code they reach can see from the globals
  // that it is inside a shadow test. It has to come down before the early return for hidden
  // samples.
  if (g) g->inside_shadow = 1;
  const KtStatus s = run_shadow(light, ctx, sample, visible);
  if (g) g->inside_shadow = 0;
  if (!*visible) return s;
  // With transmission 0.5 and fall-off 0.25 the colour is scaled by 0.125, or by 0.25 when the
  // transparency bit is set.
  KtDouble factor = multiply ? sample->transmission : 1.0;
  if (light->fall_off != KI_LIGHT_FALL_OFF_NONE) factor *= fall_off_factor(light, sample);
  scale(&sample->colour, factor);
  return s;
}

/* ---- the drivers (method 19 by kind) --------------------------------------------------------------- */

// The surface a context lights: the point when given, the normal or its absence.
void set_surface(KtLightContext *ctx, void *prim, void *poly, const KtPoint *point, const KtVector *normal) {
  // A null point leaves the context's previous point in place. A null normal leaves the old vector
  // too, but raises no_normal, so readers must check that flag before using the normal.
  ctx->primitive = prim;
  ctx->polygon = poly;
  if (point) ctx->point = *point;
  if (normal) {
    ctx->normal = *normal;
    ctx->no_normal = 0;
  } else {
    ctx->no_normal = 1;
  }
}

// Readies the light's embedded context for one evaluation. The shadow kind, options and
// transparency are not touched: they stay as Initialise chose them. The context is part of the
// light, so each evaluation overwrites the one before, including an embedded sample that was
// handed back to a caller.
void fill_embedded(KtGenericLight *light, KtBoolean shadows, void *prim, void *poly, const KtPoint *point,
                   const KtVector *normal, KtBoolean kind_5) {
  KtLightContext *ctx = &light->context;
  ctx->shadows = shadows;
  set_surface(ctx, prim, poly, point, normal);
  ctx->cleared = 0;
  ctx->shadow_cached = 0;
  ctx->render_kind_5 = kind_5;
  ctx->samples = &ctx->embedded_sample;
  // The sample becomes a ring of one. The point driver reads samples->next, which Initialise
  // leaves null, so without this link it would find no sample.
  ctx->embedded_sample.next = &ctx->embedded_sample;
  ctx->embedded_sample.context = ctx;
  ctx->embedded_sample.cosine = 1.0f;
}

// Lights a point with a single sample: fill the embedded context, let the light's create method
// set it up or swap in another, transfer the first sample, end the context. The three unnamed
// numbers are refinement limits that the extended driver uses and this one ignores.
KtStatus si_shad_init_point_light(KtGenericLight *light, KtBoolean shadows, void *prim, void *poly, KtPoint *point,
                                  KtVector *normal, KtFloat, KtFloat, KtFloat, KtLightSample **list) {
  *list = nullptr;
  // Shadows are tested when both the caller and the light ask for them.
  shadows = shadows && light->shadows;
  const KtShaderGlobals *g = globals_of(light);
  fill_embedded(light, shadows, prim, poly, point, normal, g && g->sample_type == 5 ? 1 : 0);
  KtLightContext *ctx = &light->context;
  auto create = method<CreateContextFunc>(light, KI_LIGHT_METHOD_CREATE_CONTEXT);
  // The create method gets the address of the local pointer and may replace the context or set it
  // to null. Null means there is nothing to light, and the end method is then not called. Without
  // a create method the embedded context is used as filled.
  KtStatus s = create ? create(light, &ctx) : 0;
  if (!ctx) return s;
  // `samples` points at the last of the ring, so its next is the first.
  KtLightSample *sample = ctx->samples ? ctx->samples->next : nullptr;
  KtBoolean visible = 0;
  if (sample) s |= light_transfer(light, ctx, sample, shadows, &visible);
  // The sample is still linked and returned after this call, so an end method must leave it
  // usable. The method's own status is not passed on.
  if (auto end = method<EndContextFunc>(light, KI_LIGHT_METHOD_END_CONTEXT)) end(ctx);
  if (visible) {
    // Cuts the sample loose from its ring, so that the caller gets a list of exactly one.
    sample->next = sample;
    *list = sample;
  }
  return s;
}

// Lights a point with many samples: the context is refined until it is complete, then the samples
// are passed through light_transfer one at a time and the visible ones are collected. A failure on
// the way yields an empty list, but the end method still runs for a context that exists.
KtStatus si_shad_init_extended_light(KtGenericLight *light, KtBoolean shadows, void *prim, void *poly,
                                     KtPoint *point, KtVector *normal, KtFloat r0, KtFloat r1, KtFloat r2,
                                     KtLightSample **list) {
  *list = nullptr;
  shadows = shadows && light->shadows;
  fill_embedded(light, shadows, prim, poly, point, normal, 0);
  KtLightContext *ctx = &light->context;
  auto create = method<CreateContextFunc>(light, KI_LIGHT_METHOD_CREATE_CONTEXT);
  KtStatus s = create ? create(light, &ctx) : 0;
  if (!ctx) return s;
  KtLightSample *samples = nullptr;
  if (!KI_FAILED(s)) {
    auto refine = method<RefineFunc>(light, KI_LIGHT_METHOD_REFINE);
    bool failed = false;
    // Initialise marks the embedded context complete, so a light without a create method normally
    // skips this loop. An empty sample list also ends it, as does a refine call that reports no
    // more to do.
    while (!ctx->complete && refine && ctx->samples) {
      KtBoolean more = 0;
      KtNat32 word = 0;
      const KtStatus r = refine(ctx, r0, r1, r2, 0, &more, &word);
      s |= r;
      if (KI_FAILED(r)) {
        failed = true;
        break;
      }
      if (!more) break;
    }
    if (!failed) {
      samples = ctx->samples;
      // In other transfer modes the refined samples go back as they are, with no shadow test or
      // fall-off applied here.
      if (light->transfer_mode == KI_LIGHT_TRANSFER_GENERIC && samples) {
        KtLightSample *kept = nullptr;
        bool transfer_failed = false;
        while (samples) {
          KtLightSample *first = nullptr;
          // Taking from the front and appending at the end keeps the surviving samples in their
          // original order. Each one is detached before its transfer, so it can be dropped or
          // linked into `kept` without disturbing the rest.
          samples = KiLightSampleVisibleRemove(samples, &first);
          KtBoolean visible = 0;
          const KtStatus t = light_transfer(light, ctx, first, shadows, &visible);
          s |= t;
          // A failed transfer does not stop the loop. The remaining samples are still evaluated
          // and their statuses gathered, and the whole list is discarded afterwards.
          if (KI_FAILED(t)) transfer_failed = true;
          if (visible) kept = KiLightSampleVisibleAppend(kept, first);
        }
        samples = transfer_failed ? nullptr : kept;
      }
    }
  }
  if (auto end = method<EndContextFunc>(light, KI_LIGHT_METHOD_END_CONTEXT)) end(ctx);
  *list = samples;
  return s;
}

// Driver for lights that give no samples at a point. The list is emptied and the status is a
// warning, not an error.
KtStatus si_shad_init_dummy_light(KtGenericLight *, KtBoolean, void *, void *, KtPoint *, KtVector *, KtFloat,
                                  KtFloat, KtFloat, KtLightSample **list) {
  *list = nullptr;
  return kNotAvailable;
}

// Null when there is no current context. The functions below then behave as if they had no pools.
SiLightState *state() {
  SiContext *c = ks_si_context();
  return c ? &c->light : nullptr;
}

// Adapts the sample destructor to the untyped datum callback that the reference generator takes.
void destroy_sample_datum(void *sample) { KiLightSampleDestroy(static_cast<KtLightSample *>(sample)); }

}  // namespace

SiLightState *ks_si_light_state(SiContext *c) { return c ? &c->light : nullptr; }

// Overlays the light record on two neighbouring unnamed areas of the shader globals. The
// assertions hold the build to this layout: the record must fit in both together, and the second
// must start right where the first ends.
SiLightGlobals *ks_si_light_globals(KtShaderGlobals *g) {
  static_assert(sizeof(SiLightGlobals) <= sizeof g->unnamed_a + sizeof g->unnamed_b);
  static_assert(offsetof(KtShaderGlobals, unnamed_b) == offsetof(KtShaderGlobals, unnamed_a) + sizeof g->unnamed_a);
  return reinterpret_cast<SiLightGlobals *>(g->unnamed_a);
}

// The class is checked before the data is cast, since the data of a shader of another class is not
// a KtGenericLight.
KtGenericLight *ks_si_shader_light(KtShader *shader) {
  if (!shader || ks_si_shader_get_class(shader) != KI_SHADER_CLASS_LIGHT) return nullptr;
  auto *light = static_cast<KtGenericLight *>(KiShaderGetData(shader));
  // A prototype registered without light data gives its record no kind: it is no
  // light to sort, count or evaluate.
  return light && light->kind != 0 ? light : nullptr;
}

bool ks_si_lights_ray_tracing(SiContext *c) { return c && c->support_ray_trace && c->ray_tracer_connected; }

// The list is cleared before the method is looked up, so a light with an empty slot gives status 0
// and no samples rather than a stale pointer.
KtStatus ks_si_light_illuminate(KtGenericLight *light, KtBoolean shadows, void *prim, void *poly, KtPoint *point,
                                KtVector *normal, KtFloat r0, KtFloat r1, KtFloat r2, KtLightSample **list) {
  *list = nullptr;
  auto illuminate = method<IlluminateFunc>(light, KI_LIGHT_METHOD_ILLUMINATE_POINT);
  return illuminate ? illuminate(light, shadows, prim, poly, point, normal, r0, r1, r2, list) : 0;
}

/* ---- fall-off ----------------------------------------------------------------------------------- */

KI_API KtDouble KiLightFallOff(KtInt32 kind, void *, KtDouble d, KtDouble d2) { return fall_off_law(kind, d, d2); }

// Gives the distance at which the law has fallen to f. For f = 0.1 the square law gives sqrt(10 -
// 1) = 3, and for f = 0.25 the linear law gives 4 - 1 = 3. Those two laws do not exceed 1, so f
// must not either.
KI_API KtDouble KiLightInverseFallOff(KtInt32 kind, void *, KtDouble f) {
  // Written as a negation so that a NaN also takes this way out, along with zero and negative
  // values.
  if (!(f > 0)) return KI_LIGHT_FALL_OFF_FAR;
  const KtDouble x = 1.0 / f;
  switch (kind) {
    case KI_LIGHT_FALL_OFF_LINEAR: return x - 1.0;
    case KI_LIGHT_FALL_OFF_SQUARE: return std::sqrt(x - 1.0);
    case KI_LIGHT_FALL_OFF_INVERSE: return x;
    case KI_LIGHT_FALL_OFF_INVERSE_SQUARE: return std::sqrt(x);
    default: return KI_LIGHT_FALL_OFF_FAR;
  }
}

// Adds a scale and a cut-off to the plain laws. With scale 2 and d = 3, linear gives 1/7 and
// square 1/19. The scale has no effect on the other kinds. Without data the light does not fall
// off at all, whatever the kind.
KI_API KtDouble KiLightExtendedFallOff(KtInt32 kind, void *data, KtDouble d, KtDouble d2) {
  const auto *e = static_cast<const KtLightFallOffData *>(data);
  if (!e) return 1.0;
  // The bound itself is still lit: with a cut_off of 5, d = 5 follows the law and d = 5.1 gives 0.
  // A cut_off of zero or less switches the test off.
  if (e->cut_off > 0 && d > e->cut_off) return 0.0;
  if (kind == KI_LIGHT_FALL_OFF_LINEAR) return 1.0 / (e->scale * d + 1.0);
  if (kind == KI_LIGHT_FALL_OFF_SQUARE) return 1.0 / (e->scale * d2 + 1.0);
  return KiLightFallOff(kind, nullptr, d, d2);
}

KI_API KtDouble KiLightExtendedInverseFallOff(KtInt32 kind, void *data, KtDouble f) {
  const auto *e = static_cast<const KtLightFallOffData *>(data);
  // Without data the forward law is a constant 1, so no finite distance answers the question.
  if (!e || !(f > 0)) return KI_LIGHT_FALL_OFF_FAR;
  KtDouble r;
  if (kind == KI_LIGHT_FALL_OFF_LINEAR)
    r = (1.0 / f - 1.0) / e->scale;
  else if (kind == KI_LIGHT_FALL_OFF_SQUARE)  // the distance at which 1 / (k d^2 + 1) is f
    r = std::sqrt((1.0 / f - 1.0) / e->scale);
  else
    r = KiLightInverseFallOff(kind, nullptr, f);
  // Nothing arrives beyond the cut-off, so the answer is capped there. With scale 2 and f = 1/19
  // the square law gives sqrt(18 / 2) = 3, which a cut_off of 2 reduces to 2.
  return e->cut_off > 0 && e->cut_off < r ? e->cut_off : r;
}

/* ---- Initialise ----------------------------------------------------------------------------------- */

KI_API KtStatus KiLightGenericLightInitialise(KtGenericLight *light) {
  // Slots are filled first, because the methods cached further down are read from them. Those
  // choices are stored in the light, so a change to its kind of shadow, options, transparency or
  // methods takes effect when this runs again.
  if (!light) return si::kBad;
  SiContext *c = ks_si_context();
  KtStatus s = 0;
  // The shadow tests' own methods (7 to 10, 12) fill the empty slots.
  KtFunc *m = light->methods;
  if (!m[KI_LIGHT_METHOD_SOFT_SHADOW]) m[KI_LIGHT_METHOD_SOFT_SHADOW] = ki::as_func(KiLightEvaluateSoftShadow);
  if (!m[KI_LIGHT_METHOD_HARD_SHADOW]) m[KI_LIGHT_METHOD_HARD_SHADOW] = ki::as_func(KiLightEvaluateHardShadow);
  if (!m[KI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW])
    m[KI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW] = ki::as_func(KiLightEvaluateTransparentSoftShadow);
  if (!m[KI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW])
    m[KI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW] = ki::as_func(KiLightEvaluateTransparentHardShadow);
  if (!m[KI_LIGHT_METHOD_APPROXIMATE_HARD]) m[KI_LIGHT_METHOD_APPROXIMATE_HARD] = ki::as_func(KiLightApproximateHardShadow);
  // A driver the light brought along is kept. An unknown kind still gets the dummy driver, so the
  // slot is not left empty, and the error status is returned after the rest of the set-up is done.
  if (!m[KI_LIGHT_METHOD_ILLUMINATE_POINT]) {
    switch (light->kind) {
      case KI_LIGHT_KIND_POSITIONAL: m[KI_LIGHT_METHOD_ILLUMINATE_POINT] = ki::as_func(si_shad_init_point_light); break;
      case KI_LIGHT_KIND_EXTENDED: m[KI_LIGHT_METHOD_ILLUMINATE_POINT] = ki::as_func(si_shad_init_extended_light); break;
      case KI_LIGHT_KIND_NON_POSITIONAL: m[KI_LIGHT_METHOD_ILLUMINATE_POINT] = ki::as_func(si_shad_init_dummy_light); break;
      default:
        m[KI_LIGHT_METHOD_ILLUMINATE_POINT] = ki::as_func(si_shad_init_dummy_light);
        s = si::kBad;
    }
  }
  if (light->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS) {
    // The three ray methods go in as a set, because the generic ray method works on data made and
    // released by its own pair. The test looks at the illuminate slot alone, and the other two are
    // overwritten with it.
    if (!m[KI_LIGHT_METHOD_ILLUMINATE_RAY]) {
      m[KI_LIGHT_METHOD_ILLUMINATE_RAY] = ki::as_func(KiLightGenericIlluminateRay);
      m[KI_LIGHT_METHOD_CREATE_RAY_DATA] = ki::as_func(KiLightGenericRayDataCreate);
      m[KI_LIGHT_METHOD_DESTROY_RAY_DATA] = ki::as_func(KiLightGenericRayDataDestroy);
    }
    light->ray_method = m[KI_LIGHT_METHOD_ILLUMINATE_RAY];
  } else {
    light->ray_method = nullptr;
  }

  KtLightContext *ctx = &light->context;
  ctx->shadow_kind = light->shadow_kind;
  // Approximating from the map needs a valid map.
  KtInt32 valid = 0;
  // `valid` starts at 0, so a call that does not write it counts as no valid map. Options 0x12
  // then become 0x10: the approximate method goes, the extra one stays.
  KiLightShadowMapGetValid(static_cast<KtShadowMap *>(light->shadow_map), &valid);
  ctx->shadow_options = valid ? light->shadow_options : (light->shadow_options & ~2);
  // The module bit hands the decision to the current context. With no context the light's own
  // value stands, module bit included.
  ctx->transparency = (light->shadow_transparency & KI_LIGHT_SHADOW_TRANSPARENCY_MODULE) && c
                          ? static_cast<KtInt32>(c->transparent_shadow)
                          : light->shadow_transparency;
  ctx->shadows = light->shadows;
  // The fallback to the map is written to the context and not to the light, so the light keeps its
  // request and a later Initialise can choose ray tracing once it is available.
  if (ctx->shadow_kind == KI_LIGHT_SHADOW_RAY_TRACED && !ks_si_lights_ray_tracing(c))
    ctx->shadow_kind = KI_LIGHT_SHADOW_MAP;

  // Read after the fallback, so the methods chosen below agree with the kind stored in the
  // context. Ray-traced shadows take the hard slots, the others the soft ones.
  const bool ray = ctx->shadow_kind == KI_LIGHT_SHADOW_RAY_TRACED;
  light->shadow_method = (ctx->transparency & 1) ? m[ray ? KI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW
                                                         : KI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW]
                                                 : m[ray ? KI_LIGHT_METHOD_HARD_SHADOW : KI_LIGHT_METHOD_SOFT_SHADOW];
  // The approximate soft slot is given no default above, so this can be null even with the option
  // set. run_shadow then goes straight to the full test.
  light->approximate_method =
      (ctx->shadow_options & 2) ? m[ray ? KI_LIGHT_METHOD_APPROXIMATE_HARD : KI_LIGHT_METHOD_APPROXIMATE_SOFT] : nullptr;
  light->extra_method =
      (ctx->shadow_options & 0x10) ? m[ray ? KI_LIGHT_METHOD_EXTRA_HARD : KI_LIGHT_METHOD_EXTRA_SOFT] : nullptr;

  // The two laws are taken as a pair or not at all, since an inverse that does not match its
  // forward law would give wrong distances. With either slot empty the built-in pair is used and
  // the fall-off data is cleared.
  if (m[KI_LIGHT_METHOD_FALL_OFF] && m[KI_LIGHT_METHOD_INVERSE_FALL_OFF]) {
    light->fall_off_method = m[KI_LIGHT_METHOD_FALL_OFF];
    light->inverse_fall_off_method = m[KI_LIGHT_METHOD_INVERSE_FALL_OFF];
  } else {
    light->fall_off_method = ki::as_func(KiLightFallOff);
    light->inverse_fall_off_method = ki::as_func(KiLightInverseFallOff);
    light->fall_off_data = nullptr;
  }
  ctx->light = light;
  ctx->complete = 1;
  ctx->samples = &ctx->embedded_sample;
  // No ring yet: fill_embedded closes it at the start of each evaluation.
  ctx->embedded_sample.next = nullptr;
  ctx->embedded_sample.context = ctx;
  ctx->light_data = nullptr;
  return s;
}

KI_API void *KiLightGetFallOffData(const KtGenericLight *light) { return light ? light->fall_off_data : nullptr; }

// Keeps the pointer itself, so the data must outlive its use by the fall-off method. Set it after
// Initialise when the light has no fall-off pair of its own, because Initialise clears it in that
// case.
KI_API KtStatus KiLightSetFallOffData(KtGenericLight *light, void *data) {
  if (!light) return si::kBad;
  light->fall_off_data = data;
  return 0;
}

/* ---- aliases --------------------------------------------------------------------------------------- */

namespace {

// The link is a member pointer, so the same walk serves lists chained through `next` and through
// `hidden_next`. Both end in null.
KtGenericLight *find_in(KtGenericLight *list, KtShader *shader, KtGenericLight *KtGenericLight::*link) {
  for (KtGenericLight *l = list; l; l = l->*link)
    if (l->shader == shader) return l;
  return nullptr;
}

// The four visible lists are searched before the hidden one, which is chained through its own
// field.
KtGenericLight *find_in_group(const KtLightGroup *g, KtShader *shader) {
  if (!g) return nullptr;
  for (KtGenericLight *list : {g->positional, g->extended, g->ambient, g->other})
    if (KtGenericLight *l = find_in(list, shader, &KtGenericLight::next)) return l;
  return find_in(g->hidden, shader, &KtGenericLight::hidden_next);
}

// The context holds a function to ask, not a flag. No function means no farming.
bool farming(const SiContext *c) {
  using IsFarming = KtBoolean (*)(void);
  auto f = reinterpret_cast<IsFarming>(c->is_farming);
  return f && f() != 0;
}

}  // namespace

// While farming, the light is looked up by shader in the light groups, and a shader found in none
// of them gives null. Otherwise the light is the shader's own data.
KI_API KtGenericLight *KiLightAliasGetLight(KtShader *shader) {
  if (!shader) return nullptr;
  SiContext *c = ks_si_context();
  if (c && farming(c)) {
    const SiLightState &l = c->light;
    if (KtGenericReference r = l.group_list) {
      KtGenericReference n = r;
      // The reference points at the last node of a ring. Stepping before looking visits the first
      // group first and ends after the last, and it also works for a ring of one.
      do {
        n = n->next;
        if (KtGenericLight *found = find_in_group(static_cast<KtLightGroup *>(n->datum), shader)) return found;
      } while (n != r);
    }
    return find_in_group(l.default_group, shader);
  }
  return ks_si_shader_light(shader);
}

KI_API KtGenericLight *KiLightAliasCreate(KtGenericLight *light) {
  if (!light) return nullptr;
  // The reset comes before the copy, so the alias takes over the light as the reset leaves it.
  if (light->shader) KiShaderReset(static_cast<KtShader *>(light->shader));
  return ks_si_light_alias_make(light);
}

KtGenericLight *ks_si_light_alias_make(KtGenericLight *light) {
  KtGenericLight *alias = KiLightGenericLightCreate(light->kind, light->family);
  if (!alias) return nullptr;
  // A bytewise copy carries over the methods and the choices cached by Initialise, but also the
  // master's pointers. The per-thread and list fields are therefore reset below, while others such
  // as shadow_map stay shared.
  std::memcpy(alias, light, sizeof *alias);
  alias->render_data = nullptr;
  alias->next = nullptr;
  alias->hidden_next = nullptr;
  alias->globals = nullptr;  // the calling thread's until its thread begin prepares the alias
  alias->ray_data = nullptr;  // an alias makes its own for its thread
  // The alias lights points on its own thread: its embedded context and sample are its
  // own, never the master's.
  KtLightContext *ctx = &alias->context;
  ctx->light = alias;
  ctx->samples = &ctx->embedded_sample;
  ctx->embedded_sample.next = nullptr;
  ctx->embedded_sample.context = ctx;
  ctx->light_data = nullptr;
  return alias;
}

KI_API KtStatus KiLightAliasDestroy(KtGenericLight *alias) {
  if (!alias) return 0;
  alias->render_data = nullptr;
  // This is still the master's map, copied by ks_si_light_alias_make. It is cleared so that
  // destroying the alias cannot reach it.
  alias->shadow_map = nullptr;
  return KiLightGenericLightDestroy(alias);
}

/* ---- contexts and samples ------------------------------------------------------------------------- */

KI_API KtStatus KiLightContextCreate(KtGenericLight *light, KtLightContext **context) {
  if (!context) return si::kBad;
  *context = nullptr;
  // No current context and an exhausted pool end in the same out-of-memory status, with *context
  // already null.
  SiLightState *l = state();
  auto *ctx = l && l->contexts ? static_cast<KtLightContext *>(KiFreeListAllocate(l->contexts)) : nullptr;
  if (!ctx) return si::kNoMemory;
  std::memset(ctx, 0, sizeof *ctx);
  ctx->complete = KI_LIGHT_CONTEXT_CREATED;
  // Filled with no surface and no shadows: the point stays zero and no_normal is raised. A later
  // KiLightContextFill supplies the real values.
  KiLightContextFill(light, nullptr, nullptr, nullptr, nullptr, 0, ctx);
  *context = ctx;
  return 0;
}

// Points a context at a new surface. Its samples and its completion state are not touched, so it
// can be refilled without being created again.
KI_API KtStatus KiLightContextFill(KtGenericLight *light, void *primitive, void *polygon, const KtPoint *point,
                                   const KtVector *normal, KtBoolean shadows, KtLightContext *context) {
  if (!context) return si::kBad;
  context->light = light;
  set_surface(context, primitive, polygon, point, normal);
  context->shadow_value = -1.0f;
  if (shadows && light) {
    context->shadows = 1;
    context->shadow_kind = light->shadow_kind;
    context->shadow_options = light->shadow_options;
    SiContext *c = ks_si_context();
    context->transparency = (light->shadow_transparency & KI_LIGHT_SHADOW_TRANSPARENCY_MODULE) && c
                                ? static_cast<KtInt32>(c->transparent_shadow)
                                : light->shadow_transparency;
  } else {
    // The shadow kind, options and transparency keep their former values here, and mean something
    // just while `shadows` is set.
    context->shadows = 0;
  }
  return 0;
}

// Returns null so that a caller can clear its pointer in the same statement. Samples hanging on
// the context are not released with it.
KI_API KtLightContext *KiLightContextDestroy(KtLightContext *context) {
  SiLightState *l = state();
  if (context && l && l->contexts) KiFreeListDeallocate(l->contexts, context);
  return nullptr;
}

KI_API KtLightSample *KiLightSampleCreate(void) {
  SiLightState *l = state();
  auto *s = l && l->samples ? static_cast<KtLightSample *>(KiFreeListAllocate(l->samples)) : nullptr;
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  // A fresh sample is a ring of one, so it can go straight into KiLightSampleVisibleAppend.
  s->next = s;
  s->private_words[0] = -1.0f;
  s->transmission = -1.0f;
  return s;
}

KI_API KtLightSample *KiLightSampleCopy(const KtLightSample *sample) {
  if (!sample) return nullptr;
  KtLightSample *copy = KiLightSampleCreate();
  if (!copy) return nullptr;
  std::memcpy(copy, sample, sizeof *copy);
  // The words are not carried over to the copy. The link is reset as well, since the copied one
  // would lead into the original's ring. The context pointer stays shared.
  std::memset(copy->words, 0, sizeof copy->words);
  copy->next = copy;
  return copy;
}

// Releases this one sample and not its ring, so it must be unlinked first. The pool is that of the
// current context, so the sample must have come from the same one.
KI_API KtStatus KiLightSampleDestroy(KtLightSample *sample) {
  SiLightState *l = state();
  if (sample && l && l->samples) KiFreeListDeallocate(l->samples, sample);
  return 0;
}

KI_API KtGenericReference KiLightSampleReferenceCreate(KtLightSample *sample) {
  SiLightState *l = state();
  return l && l->references ? KiGenericReferenceGeneratorAllocate(sample, l->references) : nullptr;
}

// A null list succeeds even without a context. With destroy_samples set, each sample goes back to
// the pool along with its node; otherwise just the nodes go.
KI_API KtStatus KiLightSampleReferenceDestroy(KtGenericReference list, KtBoolean destroy_samples) {
  SiLightState *l = state();
  if (!list) return 0;
  if (!l || !l->references) return si::kBad;
  return KiGenericReferenceGeneratorDeallocate(list, destroy_samples ? destroy_sample_datum : nullptr, l->references);
}

KI_API KtGenericReference KiLightSampleReferenceAppend(KtGenericReference list, KtGenericReference other) {
  return KiGenericReferenceAppend(list, other);
}

KI_API KtGenericReference KiLightSampleReferenceRemove(KtGenericReference list, KtGenericReference *node) {
  return KiGenericReferenceRemove(list, node);
}

KI_API KtGenericReference KiLightSampleListCreate(KtNat32 count, KtLightSample **samples) {
  SiLightState *l = state();
  if (!l || !l->references) return nullptr;
  return KiGenericGeneratorListCreate(count, reinterpret_cast<void *const *>(samples), l->references);
}

// A list is held by its last sample, whose next is the first, so joining two rings takes two link
// changes and no walk. Appending C, D to A, B: B's next becomes C, D's next becomes A, and D is
// returned as the new last.
KI_API KtLightSample *KiLightSampleVisibleAppend(KtLightSample *list, KtLightSample *ring) {
  if (!ring) return list;
  if (!list) return ring;
  KtLightSample *first = list->next;
  list->next = ring->next;
  ring->next = first;
  return ring;
}

// Takes the first sample off and returns the rest, still held by its last. From A, B, C held by C,
// A comes off as a ring of one, C's next becomes B, and C is returned. When first and last are the
// same sample, the rest is null.
KI_API KtLightSample *KiLightSampleVisibleRemove(KtLightSample *list, KtLightSample **first) {
  KtLightSample *f = list ? list->next : nullptr;
  if (first) *first = f;
  if (!f) return nullptr;
  KtLightSample *rest = f == list ? nullptr : list;
  if (rest) list->next = f->next;
  f->next = f;
  return rest;
}

KI_API KtLightSample *KiLightSampleVisibleListCreate(KtNat32 count, KtLightSample **samples) {
  KtLightSample *list = nullptr;
  for (KtNat32 i = 0; samples && i < count; ++i)
    if (samples[i]) {
      // Old links are dropped, so the samples may come from other rings. Each may appear just once
      // in the array: resetting the link of one already in the list would break the ring. Null
      // entries are skipped.
      samples[i]->next = samples[i];
      list = KiLightSampleVisibleAppend(list, samples[i]);
    }
  return list;
}

/* ---- primitive and power --------------------------------------------------------------------------- */

KI_API KtStatus KiLightGetPrimitive(KtShader *shader, void **primitive) {
  // Cleared before the lookup, so the caller reads null when there is no light or no method. A
  // missing method is not an error.
  if (primitive) *primitive = nullptr;
  KtGenericLight *light = KiLightAliasGetLight(shader);
  if (!light) return kNoLight;
  auto get = method<PrimitiveFunc>(light, KI_LIGHT_METHOD_GET_PRIMITIVE);
  return get && primitive ? get(light, primitive) : 0;
}

KI_API KtStatus KiLightEvaluatePower(KtShader *shader, KtColour *power, KtBoolean *per_unit_area) {
  if (power) *power = KtColour{0, 0, 0};
  if (per_unit_area) *per_unit_area = 0;
  KtGenericLight *light = KiLightAliasGetLight(shader);
  if (!light) return kNoLight;
  auto evaluate = method<PowerFunc>(light, KI_LIGHT_METHOD_POWER);
  if (!evaluate || !power) return 0;
  // The method gets the address of a local, so it can write the flag even when the caller passed
  // no per_unit_area.
  KtBoolean unit = 0;
  const KtStatus s = evaluate(light, power, &unit);
  if (per_unit_area) *per_unit_area = unit;
  const auto *group = static_cast<const KtLightGroup *>(light->group);
  // The group's scale is applied on top of the light's own power, channel by channel: a red of 10
  // with an effective red of 0.5 gives 5.
  if (group && ks_si_light_group_scale_in_effect(group)) {
    power->r *= group->effective.r;
    power->g *= group->effective.g;
    power->b *= group->effective.b;
  }
  return s;
}

/* ---- the pools of a context ---------------------------------------------------------------------- */

KtStatus ks_si_init_glight(SiContext *c) {
  SiLightState &l = c->light;
  l.contexts = KiFreeListCreate(si::kListLightContexts, sizeof(KtLightContext));
  l.samples = KiFreeListCreate(si::kListLightSamples, sizeof(KtLightSample));
  l.references = KiGenericReferenceGeneratorCreate();
  if (l.contexts && l.samples && l.references) return 0;
  // Some of the three may exist already. The term function skips the null ones, so it can clean up
  // a partial start.
  ks_si_term_glight(c);
  return si::kNoMemory;
}

// Takes the pools down in the reverse order of their creation. The pointers are cleared
// afterwards, so a second call finds nothing to destroy.
KtStatus ks_si_term_glight(SiContext *c) {
  SiLightState &l = c->light;
  KtStatus s = 0;
  if (l.references) s |= KiGenericReferenceGeneratorDestroy(l.references);
  if (l.samples) s |= KiFreeListDestroy(l.samples);
  if (l.contexts) s |= KiFreeListDestroy(l.contexts);
  l.references = nullptr;
  l.samples = l.contexts = nullptr;
  return s;
}

KtStatus ks_si_glight_copy_context(SiContext *, SiContext *copy) {
  // The pointers in the copy are dropped and not destroyed, as they may be the source's pools. The
  // copy then gets pools of its own, so the two contexts can be torn down independently.
  copy->light.contexts = copy->light.samples = copy->light.references = nullptr;
  return ks_si_init_glight(copy);
}

KtStatus ks_si_glight_destroy_context(SiContext *c) { return ks_si_term_glight(c); }
