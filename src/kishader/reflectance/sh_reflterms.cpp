// Reflectance terms: the generic engine with its two variants, the always
// contribution of the shadow and translucent classes, the term methods of the
// built-in classes, the public terms that hand their parameters to those methods,
// and the module steps that create and destroy the built-in classes.

#include <cmath>
#include <iterator>

#include "reflectance/sh_optics.hpp"
#include "reflectance/si_reflectance.h"
#include "si_internal.h"

namespace {

using namespace sh;

constexpr KtColour kBlack{0, 0, 0};
constexpr KtColour kWhite{1, 1, 1};
constexpr KtFloat kPi = 3.1415927f;
constexpr KtNat32 kTranslucentContext = 4;

// Values of reflectance_engine, chosen in ks_si_setup_ligrp and tested in engine.
enum : KtEnum { kDefaultGroupOnly = 0, kGroupsOnly = 1 };

using Contribution = KtReflectanceContributionFunc;

// The list is a ring and the pointer names its last sample: the walk starts at the one after it
// and ends with it. A single sample points at itself and is visited once. f gets a mutable
// reference, which schlick_term uses to change the colour.
template <typename F> void each_sample(KtLightSample *list, F f) {
  if (!list) return;
  KtLightSample *s = list;
  do {
    s = s->next;
    f(*s);
  } while (s != list);
}

// Reads the calling thread's record. The result is null when a class is run without parameters, so
// the terms that use it test for that first.
template <typename T> const T *data_of(KtReflectanceClass *cls) {
  return static_cast<const T *>(KiReflectanceClassGetData(cls));
}

void add(KtColour &out, const KtColour &c) {
  out.r += c.r;
  out.g += c.g;
  out.b += c.b;
}

// H := V + L, normalised; false (H unnormalised) when it is degenerate.
bool unit_half(const KtShaderGlobals *g, const KtVector &L, KtVector *H) {
  *H = -g->unitI - (-L);
  return normalise(*H);
}

// 0 with H the refraction half vector of -L and V, 1 when no light passes, 2 when H is
// degenerate.
int refraction_half(const KtShaderGlobals *g, const KtVector &L, KtDouble eta, KtVector *H) {
  const KtVector V = -g->unitI, from = -L;
  // The smaller of the index and its inverse is the cosine of the largest possible bend. For 1.5
  // it is 0.667, so light turned by more than about 48 degrees is refused.
  const KtDouble m = eta < 1.0 ? eta : 1.0 / eta;
  if (dot(V, from) < m) return 1;
  *H = from - eta * V;
  // With eta 1 and the light straight behind the point, from equals V and the difference is zero;
  // that is the degenerate case.
  return normalise(*H) ? 0 : 2;
}

KtDouble blinn(const KtVector &N, const KtVector &H, KtDouble e) {
  const KtFloat x = dot(N, H);
  // A negative cosine gives 0, while a NaN is passed on to pow and not turned into 0.
  return x >= 0.0f || std::isnan(x) ? std::pow(static_cast<KtDouble>(x), e) : 0.0;
}

// b to the power of the exponent hint (which is then cleared) or of p.
KtDouble hinted_power(KtDouble b, KtFloat &hint, KtDouble p) {
  // The hint sits in the shader globals and is cleared on use, so the first sample to get here
  // takes the integer power and the following ones take pow with p.
  if (hint != 0.0f) {
    const KtDouble f = KiIntPower(b, static_cast<KtNat32>(static_cast<KtInt32>(hint)));
    hint = 0.0f;
    return f;
  }
  return std::pow(b, p);
}

/* ---- term methods ---------------------------------------------------------------------------- */

void diffuse_term(KtReflectanceClass *, KtShaderGlobals *, KtLightSample *list, KtColour *out) {
  // Starts from *out and not from black, because a contribution calls the term once for each of
  // two lists.
  KtColour sum = *out;
  each_sample(list, [&](const KtLightSample &s) {
    sum.r += s.cosine * s.colour.r;
    sum.g += s.cosine * s.colour.g;
    sum.b += s.cosine * s.colour.b;
  });
  *out = sum;
}

void diffuse_normal_term(KtReflectanceClass *cls, KtShaderGlobals *, KtLightSample *list, KtColour *out) {
  const KtVector *M = data_of<KtVector>(cls);
  if (!M) return;
  // The cosine with M replaces the sample's own, so M has to be of unit length.
  each_sample(list, [&](const KtLightSample &s) { add_scaled(*out, s.colour, dot(*M, s.direction)); });
}

void specular_about(const KtVector &N, KtDouble p, KtShaderGlobals *g, KtLightSample *list, KtColour *out) {
  each_sample(list, [&](const KtLightSample &s) {
    // Both vectors point away from the surface once unitI is negated, so h is the half vector
    // before normalising. Its length is divided out only after the sign test, which spares the
    // square root for samples that add nothing. With light, viewer and N aligned, a and the length
    // are both 2 and the cosine is 1.
    const KtVector h = s.direction - g->unitI;
    const KtFloat a = dot(h, N);
    // Written as a negated test so that a NaN is dropped too.
    if (!(a > 0.0f)) return;
    add_scaled(*out, s.colour, hinted_power(a / length(h), g->specular_power, p));
  });
}

void specular_term(KtReflectanceClass *cls, KtShaderGlobals *g, KtLightSample *list, KtColour *out) {
  const KtDouble *p = data_of<KtDouble>(cls);
  // The data is a single double, the address of KiSpecularTerm's parameter when called from there.
  if (p && g && g->N) specular_about(*g->N, *p, g, list, out);
}

void specular_normal_term(KtReflectanceClass *cls, KtShaderGlobals *g, KtLightSample *list, KtColour *out) {
  const KtNormalTermData *d = data_of<KtNormalTermData>(cls);
  if (d && g) specular_about(d->normal, d->power, g, list, out);
}

void phong_term(KtReflectanceClass *cls, KtShaderGlobals *g, KtLightSample *list, KtColour *out) {
  const KtDouble *p = data_of<KtDouble>(cls);
  if (!p || !g || !g->N) return;
  KtVector R;
  // The mirror direction depends only on the view, so it is computed once for the whole list.
  KiReflect(&R, &g->unitI, g->N);
  const KtDouble r = length(R);
  each_sample(list, [&](const KtLightSample &s) {
    const KtFloat d = dot(R, s.direction);
    // Also protects the division: if R had length zero, d would be 0 and the sample would be left
    // here.
    if (!(d > 0.0f)) return;
    add_scaled(*out, s.colour, hinted_power(d / r, g->phong_power, *p));
  });
}

void conductor_fresnel_term(KtReflectanceClass *cls, KtShaderGlobals *g, KtLightSample *list, KtColour *out) {
  const KtFresnelTermData *d = data_of<KtFresnelTermData>(cls);
  if (!d || !g || !g->N) return;
  const KtVector N = *g->N;
  each_sample(list, [&](const KtLightSample &s) {
    KtVector H;
    // When light and viewer are exactly opposite, the half vector vanishes; N takes its place so
    // that the sample still counts.
    if (!unit_half(g, s.direction, &H)) H = N;
    KtColour F;
    // The negated sample direction is the way the light travels, and the facet normal H stands in
    // for the surface normal. The null skips the mirror direction, which is not needed here.
    fresnel_conductor(-s.direction, H, d->index, d->absorption, &F, nullptr);
    const KtDouble D = blinn(N, H, d->exponent);
    out->r = static_cast<KtFloat>(out->r + D * F.r * s.colour.r);
    out->g = static_cast<KtFloat>(out->g + D * F.g * s.colour.g);
    out->b = static_cast<KtFloat>(out->b + D * F.b * s.colour.b);
  });
}

// The microfacet normal of the solid terms; false when the sample adds nothing.
bool solid_half(const KtShaderGlobals *g, const KtVector &N, const KtVector &L, KtDouble eta, KtVector *H) {
  // Inside the solid the light arrives through the surface, so the facet must be the one that
  // refracts it towards the viewer; outside, the ordinary half vector does.
  if (g->inside_solid) {
    const int r = refraction_half(g, L, eta, H);
    if (r == 1) return false;
    if (r == 2) *H = N;
    return true;
  }
  if (!unit_half(g, L, H)) *H = N;
  return true;
}

void solid_term(KtReflectanceClass *cls, KtShaderGlobals *g, KtLightSample *list, KtColour *out) {
  const KtSolidTermData *d = data_of<KtSolidTermData>(cls);
  if (!d || !g || !g->N) return;
  const KtVector N = *g->N;
  each_sample(list, [&](const KtLightSample &s) {
    KtVector H;
    if (solid_half(g, N, s.direction, d->index, &H)) add_scaled(*out, s.colour, blinn(N, H, d->exponent));
  });
}

void solid_fresnel_term(KtReflectanceClass *cls, KtShaderGlobals *g, KtLightSample *list, KtColour *out) {
  const KtSolidTermData *d = data_of<KtSolidTermData>(cls);
  if (!d || !g || !g->N) return;
  const KtVector N = *g->N;
  each_sample(list, [&](const KtLightSample &s) {
    KtVector H;
    if (!solid_half(g, N, s.direction, d->index, &H)) return;
    KtFloat F = 1.0f;
    // Total internal reflection answers 0 and the sample adds nothing, both inside and outside the
    // solid.
    if (!fresnel_dielectric(-s.direction, H, d->index, &F, nullptr, nullptr)) return;
    // Outside, the viewer sees the reflected share F; inside, the share let through. At index 1.5
    // and head on, that is 0.04 against 0.96.
    add_scaled(*out, s.colour, blinn(N, H, d->exponent) * (g->inside_solid ? 1.0 - F : F));
  });
}

// Changes the colour of every sample it sees by its weight before adding it.
void schlick_term(KtReflectanceClass *cls, KtShaderGlobals *g, KtLightSample *list, KtColour *out) {
  const KtSchlickTermData *d = data_of<KtSchlickTermData>(cls);
  if (!d || !g || !g->N) return;
  each_sample(list, [&](KtLightSample &s) {
    // Starts at 1 because the call below leaves it alone when it finds no current point.
    KtFloat F = 1.0f;
    // This call normalises the normal of the current point in place, and KiMicroFacetSchlick needs
    // a unit normal, so it has to come first.
    KiFresnelReflectCoeff(&F, nullptr, nullptr, d->index, d->impedance, d->word_a, d->word_b);
    const KtVector V = -g->unitI, from = -s.direction;
    // KiMicroFacetSchlick subtracts its third argument from its second, hence the travel direction
    // of the light: V - from is V plus the sample direction.
    const KtDouble w = KiMicroFacetSchlick(g->N, &V, &from, d->roughness) * F;
    // The weighted colour stays in the sample, so a later walk over the same list starts from it.
    s.colour = KtColour{static_cast<KtFloat>(s.colour.r * w), static_cast<KtFloat>(s.colour.g * w),
                        static_cast<KtFloat>(s.colour.b * w)};
    add(*out, s.colour);
  });
}

// Walks the light list itself: the share of each light's light that is not shadowed.
void shadow_term(KtReflectanceClass *cls, KtShaderGlobals *g, KtLightSample *, KtColour *out) {
  const KtShadowTermData *d = data_of<KtShadowTermData>(cls);
  if (!d || !g) return;
  KtShaderReference lights = KiLightListGet();
  if (!lights) {
    *out = kWhite;
    return;
  }
  KtColour lit = kBlack, shadowed = kBlack;
  // The first flag is cleared by a light that gave samples in the first call, the second by one
  // that also gave samples in the second call.
  bool no_light = true, no_shadowed_light = true;
  auto sum = [](KtColour &into, KtLightSample *list) {
    each_sample(list, [&](const KtLightSample &s) { add(into, s.colour); });
  };
  KtGenericReference n = lights;
  do {
    // The same ring convention as the sample lists: advance first, and finish with the node the
    // list pointer names.
    n = n->next;
    auto *shader = static_cast<struct _KtShader *>(n->datum);
    const KtGenericLight *light = ks_si_shader_light(shader);
    // A light whose kind is exactly the non-positional one is left out even if the mask asks for
    // it.
    if (!light || !(light->kind & d->kinds) || light->kind == KI_LIGHT_KIND_NON_POSITIONAL) continue;
    KtLightSample *samples = nullptr;
    KiLightIlluminatePoint(shader, 0, g->prim, g->poly, g->Pw, g->N, 0.5f, 1.0f, 0.0f, &samples);
    if (!samples) continue;
    sum(lit, samples);
    // Reset so that the test after the second call cannot be answered by the list of the first.
    samples = nullptr;
    KiLightIlluminatePoint(shader, 1, g->prim, g->poly, g->Pw, g->N, 0.5f, 1.0f, 0.0f, &samples);
    if (samples) {
      sum(shadowed, samples);
      no_shadowed_light = false;
    }
    no_light = false;
  } while (n != lights);
  // In mode 2 a point that no light reaches counts as fully lit. In other modes it goes on with
  // both sums black, so the ratios are 0 and the result is black or the minimum.
  if (no_light && d->mode == 2) {
    *out = kWhite;
    return;
  }
  // Equal sums mean nothing is blocked, and the answer must be white in all channels. For a pure
  // red light the ratios would give 1, 0, 0 because green and blue have no light to compare.
  if (shadowed.r == lit.r && shadowed.g == lit.g && shadowed.b == lit.b && !no_shadowed_light) {
    *out = kWhite;
    return;
  }
  // A channel without light gives 0 in place of a division by zero.
  auto ratio = [](KtFloat a, KtFloat b) { return b != 0.0f ? a / b : 0.0f; };
  KtColour r{ratio(shadowed.r, lit.r), ratio(shadowed.g, lit.g), ratio(shadowed.b, lit.b)};
  const KtFloat t = d->minimum;
  // Raises a result that is too dark by its largest channel, so that its hue is kept: 0.1, 0.05, 0
  // with minimum 0.2 is doubled to 0.2, 0.1, 0. Black has no hue to keep and becomes an even grey.
  if (t != 0.0f) {
    const KtFloat M = std::fmax(r.r, std::fmax(r.g, r.b));
    if (M == 0.0f) {
      r = KtColour{t, t, t};
    } else if (M > 0.0f && M < t) {
      const KtFloat k = t / M;
      r = KtColour{r.r * k, r.g * k, r.b * k};
    }
  }
  *out = r;
}

/* ---- group contributions and the engine -------------------------------------------------------- */

// The contribution of the shadow and translucent classes: no activity test; list A,
// then the class's own list (none for these two).
KtStatus always_contribution(KtReflectanceClass *cls, KtShaderGlobals *globals, KtLightGroup *group,
                             KtBitfield needed, KtColour *out, KtBoolean *contributed) {
  if (contributed) *contributed = 0;
  if (!cls || !group) return 0;
  const KtStatus s = KiShadingInitialiseLightsFromLightGroup(group, needed);
  if (auto term = reinterpret_cast<KtReflectanceTermFunc>(KiReflectanceClassGetMethod(cls, KI_REFLCLASS_METHOD_TERM))) {
    // Called even for null lists: shadow_term ignores its list and must run regardless, and
    // each_sample returns at once on null. shadow_term assigns *out, so its second run replaces
    // the first result and does not double it.
    term(cls, globals, group->list_a, out);
    term(cls, globals, ks_si_group_class_list(group, cls->id), out);
  }
  if (contributed) *contributed = 1;
  return s;
}

KtStatus engine(SiContext *c, KtReflectanceClass *cls, KtColour *out) {
  // A function installed for the id takes over the whole evaluation, including the first write to
  // *out.
  if (cls->id < KI_LIGHTING_ORACLES)
    if (KtFunc *f = ks_si_lighting_oracle_function(c, cls->id); f && *f)
      return reinterpret_cast<KtLightingOracleFunc>(*f)(c, cls, out);
  *out = kBlack;
  auto contribute = reinterpret_cast<Contribution>(KiReflectanceClassGetMethod(cls, KI_REFLCLASS_METHOD_CONTRIBUTION));
  if (!contribute) return 0;
  KtShaderGlobals *g = c->globals;
  if (c->reflectance_engine == kGroupsOnly) {
    KtStatus s = 0;
    ks_si_each_group(c->light.active, [&](KtLightGroup *group) {
      // Each group is summed from black on its own, because the scale below must affect only this
      // group's light; applied to *out it would also multiply the groups added before.
      KtColour part = kBlack;
      KtBoolean contributed = 0;
      s |= contribute(cls, g, group, KI_LIGHT_MASK_ALL, &part, &contributed);
      if (!contributed) return;
      if (ks_si_light_group_scale_in_effect(group)) {
        part.r *= group->effective.r;
        part.g *= group->effective.g;
        part.b *= group->effective.b;
      }
      add(*out, part);
    });
    return s;
  }
  KtLightGroup *group = c->light.default_group;
  // An inactive default group leaves black. This holds for the shadow and translucent classes as
  // well, although their contribution method makes no such test.
  if (!group || !group->active) return 0;
  KtBoolean contributed = 0;
  return contribute(cls, g, group, KI_LIGHT_MASK_ALL, out, &contributed);
}

// Runs a built-in class with its parameters as the per-thread data for the call; the
// data it had before (null, or an outer call's) is put back afterwards so that no
// record keeps a pointer into a finished call.
KtStatus run_term(KtNat32 id, KtColour *out, const void *data) {
  if (!out) return si::kBad;
  SiContext *c = ks_si_context();
  KtReflectanceClass *cls = c ? ks_si_reflection_class(c, id) : nullptr;
  if (!cls) {
    *out = kBlack;
    return si::kBad;
  }
  // Without parameters the record's present data stays in place.
  if (!data) return engine(c, cls, out);
  void *before = cls->data;
  // cls is the record in the calling thread's own table, the one data_of finds inside the term.
  // The const removed here is put back by data_of, so the term methods only read the parameters.
  cls->data = const_cast<void *>(data);
  const KtStatus s = engine(c, cls, out);
  cls->data = before;
  return s;
}

// One row for each class that ks_si_init_reflection_terms creates; always selects
// always_contribution in place of the default that record_make installs.
struct BuiltIn {
  KtNat32 id;
  KtReflectanceTermFunc term;
  bool always;
};

// In the order the module creates them.
constexpr BuiltIn kBuiltIn[] = {
    {KI_REFLCLASS_DIFFUSE, diffuse_term, false},
    {KI_REFLCLASS_SPECULAR, specular_term, false},
    {KI_REFLCLASS_PHONG, phong_term, false},
    {KI_REFLCLASS_SCHLICK, schlick_term, false},
    {KI_REFLCLASS_SPECULAR_FRESNEL, conductor_fresnel_term, false},
    {KI_REFLCLASS_SPECULAR_SOLID_FRESNEL, solid_fresnel_term, false},
    {KI_REFLCLASS_SPECULAR_SOLID, solid_term, false},
    {KI_REFLCLASS_DIFFUSE_WITH_NORMAL, diffuse_normal_term, false},
    {KI_REFLCLASS_SPECULAR_WITH_NORMAL, specular_normal_term, false},
    {KI_REFLCLASS_SHADOW, shadow_term, true},
    {KI_REFLCLASS_TRANSLUCENT, diffuse_term, true},
};

// end is exclusive, so a creation that failed half way passes the failing row and undoes just
// those before it. Classes already gone are skipped.
void destroy_built_in(SiContext *c, const BuiltIn *end) {
  for (const BuiltIn *b = std::begin(kBuiltIn); b != end; ++b)
    if (KtReflectanceClass *r = ks_si_reflection_class(c, b->id)) KiReflectanceClassDestroy(r);
}

}  // namespace

/* ---- module steps ------------------------------------------------------------------------------------- */

KtStatus ks_si_init_reflection_terms(SiContext *c) {
  if (!c) return 0;
  for (const BuiltIn *b = std::begin(kBuiltIn); b != std::end(kBuiltIn); ++b) {
    // Creates in the calling thread's context, while the undo looks records up in c. Both must be
    // the same context, with its class table already set up by ks_si_init_reflection_classes.
    KtReflectanceClass *r = KiReflectanceClassCreate(b->id);
    if (!r) {
      destroy_built_in(c, b);
      return KI_STATUS_FATAL_MEMORY;
    }
    r->methods[KI_REFLCLASS_METHOD_TERM] = ki::as_func(b->term);
    if (b->always) r->methods[KI_REFLCLASS_METHOD_CONTRIBUTION] = ki::as_func(always_contribution);
  }
  return 0;
}

KtStatus ks_si_term_reflection_terms(SiContext *c) {
  if (c) destroy_built_in(c, std::end(kBuiltIn));
  return 0;
}

// Sets the path engine takes: the active groups one by one once a group list exists, otherwise the
// default group alone.
void ks_si_setup_ligrp(SiContext *c) {
  // Plug-in lights never run their image step here, so they take no part in the choice.
  if (c) c->reflectance_engine = c->light.group_list ? kGroupsOnly : kDefaultGroupOnly;
}

// The context argument is ignored here and below; the public terms use the calling thread's.
void ks_si_diffuse_term(SiContext *, KtColour *out) { KiDiffuseTerm(out); }
void ks_si_translucent_term(SiContext *, KtColour *out) { KiTranslucentTerm(out); }

/* ---- public terms ------------------------------------------------------------------------------------- */

KI_API KtStatus KiGenericReflectanceTerm(KtReflectanceClass *cls, KtColour *out) {
  SiContext *c = ks_si_context();
  if (!cls || !out || !c) return si::kBad;
  // No parameters are installed, so the class's methods see whatever data the caller has set on
  // this thread.
  return engine(c, cls, out);
}

KI_API KtStatus KiAmbientTerm(KtColour *out) {
  if (!out) return si::kBad;
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  *out = g && KsLightSourceContextGet() != kTranslucentContext ? ks_si_light_globals(g)->ambient : kBlack;
  return 0;
}

// diffuse_term reads no class data, hence the null.
KI_API KtStatus KiDiffuseTerm(KtColour *out) { return run_term(KI_REFLCLASS_DIFFUSE, out, nullptr); }

KI_API KtStatus KiTranslucentTerm(KtColour *out) {
  if (!out) return si::kBad;
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g || !g->N) {
    *out = kBlack;
    return si::kBad;
  }
  // Negates the shared normals in place. Negation is exact, so a second flip restores them bit for
  // bit.
  auto flip = [g] {
    *g->N = -*g->N;
    g->Ng = -g->Ng;
  };
  // The order matters: the normal is turned first, then the lights are ended and gathered again,
  // so that the samples belong to the back of the surface.
  flip();
  ks_si_shading_terminate_lights(c);
  KiShadingInitialiseLights();
  run_term(KI_REFLCLASS_TRANSLUCENT, out, nullptr);
  // The same steps in reverse, so that terms evaluated later at this point find the front normal
  // and lights gathered for it.
  flip();
  ks_si_shading_terminate_lights(c);
  return KiShadingInitialiseLights();
}

KI_API KtStatus KiSpecularTerm(KtColour *out, KtDouble power) { return run_term(KI_REFLCLASS_SPECULAR, out, &power); }

KI_API KtStatus KiPhongTerm(KtColour *out, KtDouble power) { return run_term(KI_REFLCLASS_PHONG, out, &power); }

KI_API KtStatus KiShadowTerm(KtColour *out, KtInt32 mode, KtFloat minimum, KtBitfield kinds) {
  if (!out) return si::kBad;
  // Mode 0 turns shadowing off: white is returned without sampling a light.
  if (mode == 0) {
    *out = kWhite;
    return 0;
  }
  const KtShadowTermData d{mode, minimum, kinds};
  return run_term(KI_REFLCLASS_SHADOW, out, &d);
}

KI_API KtStatus KiSpecularDiffuseSchlickTerm(KtColour *out, KtDouble index, KtDouble impedance, KtDouble roughness,
                                             KtNat32 *word_a, KtNat32 *word_b) {
  const KtSchlickTermData d{index, impedance, roughness, word_a, word_b};
  return run_term(KI_REFLCLASS_SCHLICK, out, &d);
}

KI_API KtStatus KiSpecularFresnelTerm(KtColour *out, const KtColour *index, const KtColour *absorption,
                                      KtDouble exponent) {
  // Checked before the parameters are copied by value; on this return *out is left unwritten,
  // unlike the black that run_term stores when the class is missing.
  if (!index || !absorption) return si::kBad;
  const KtFresnelTermData d{*index, *absorption, exponent};
  return run_term(KI_REFLCLASS_SPECULAR_FRESNEL, out, &d);
}

KI_API KtStatus KiSpecularSolidFresnelTerm(KtColour *out, KtDouble index, KtDouble exponent) {
  const KtSolidTermData d{index, exponent};
  return run_term(KI_REFLCLASS_SPECULAR_SOLID_FRESNEL, out, &d);
}

KI_API KtStatus KiSpecularSolidTerm(KtColour *out, KtDouble index, KtDouble exponent) {
  const KtSolidTermData d{index, exponent};
  return run_term(KI_REFLCLASS_SPECULAR_SOLID, out, &d);
}

KI_API KtStatus KiDiffuseTermWithNormal(KtColour *out, const KtVector *normal) {
  if (!normal) return si::kBad;
  // Copied so that a change to the caller's vector during the call cannot reach the term.
  const KtVector n = *normal;
  return run_term(KI_REFLCLASS_DIFFUSE_WITH_NORMAL, out, &n);
}

KI_API KtStatus KiSpecularTermWithNormal(KtColour *out, KtDouble power, const KtVector *normal) {
  if (!normal) return si::kBad;
  const KtNormalTermData d{power, *normal};
  return run_term(KI_REFLCLASS_SPECULAR_WITH_NORMAL, out, &d);
}

KI_API KtDouble KiMicroFacetSchlick(const KtVector *normal, const KtVector *a, const KtVector *b, KtDouble roughness) {
  if (!normal || !a || !b) return 0.0;
  const KtVector N = *normal;
  // a points towards the viewer and b along the travel of the light, so the difference is the half
  // vector.
  KtVector H = *a - *b;
  if (!normalise(H)) H = N;
  const KtDouble t = dot(N, H);
  // For almost smooth surfaces the formula below nears a division by zero: at t 1, q is the square
  // of the roughness. A plain cut-off takes its place, 1 within about 8 degrees of N and 0 beyond.
  if (roughness < static_cast<KtDouble>(0.01f)) return t > 0.99 ? 1.0 : 0.0;
  const KtDouble r = roughness;
  // At t 1, q is r * r and the result is 1 / pi, about 0.318, whatever the roughness; r only sets
  // how fast it falls off. With r 0.5 and t 0.8, q is 0.52 and the result about 0.059.
  const KtDouble q = (r * r - 1.0) * t * t + 1.0;
  return (r * t / (q * q * kPi)) * r * r * r;
}
