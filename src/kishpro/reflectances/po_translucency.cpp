// The translucent reflectances, for thin materials that let light through (paper,
// leaves, lamp shades): the ambient and diffuse terms plus the diffuse light reaching
// the back side, weighted by a "translucency factor" and tinted by the surface colour.
// "translucent plastic" adds an untinted highlight of a colour of its own and hands
// its lobe to the final gather. Both tell the final gather, in flag word 8, whether
// they have scatter lobes (0x1) and a translucency factor (0x2).

#include "ki_reflectance.h"
#include "ki_shader_instance.h"
#include "kishader.h"
#include "po_aniso.h"
#include "po_shaders.hpp"

namespace po {
namespace {

using namespace shaders;

// Index into the flags array of the shader data. Both uniforms functions write this word through
// mark(), one bit at a time.
constexpr KtNat32 kFlagScatter = 8;
constexpr KtNat32 kHasScatterLobes = 0x1, kHasTranslucency = 0x2;
// The first two are request bits the scatter function tests in the caller's flags; the third is
// the answer it writes back into the same word.
constexpr KtNat32 kAskReflect = 0x1, kAskGlossy = 0x8, kGlossyReflected = 0x840000;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

// Sets or clears one bit and leaves the others of the word alone. Clearing matters as much as
// setting: the uniforms functions may run again after an argument has changed, and a factor that
// has dropped to zero must take its bit away.
void mark(KtShaderData *d, KtNat32 bit, bool on) {
  if (on)
    d->flags[kFlagScatter] |= bit;
  else
    d->flags[kFlagScatter] &= ~bit;
}

// (Ka A + Kd D [+ Kt T]) x Co: the translucent term only where it counts.
KtStatus diffuse_layers(KtShaderGlobals *g, KtFloat ka, KtFloat kd, KtFloat kt) {
  // Zeroed because t is read below even when KiTranslucentTerm is not called; it then adds nothing
  // to the sum.
  KtColour a{0, 0, 0}, d{0, 0, 0}, t{0, 0, 0};
  // The statuses are gathered with a bitwise or, so a failing term does not stop the ones after
  // it, and Co is written in every case.
  KtStatus s = KiAmbientTerm(&a);
  s |= KiDiffuseTerm(&d);
  if (kt != 0) s |= KiTranslucentTerm(&t);
  const KtColour c = g->Co;
  // In one channel, with ka 1, kd 0.75, kt 1, light a 0.1, d 0.4, t 0.2 and a surface colour of
  // 0.5: (0.1 + 0.3 + 0.2) x 0.5 = 0.3. Nothing clamps the result.
  g->Co = KtColour{(ka * a.r + kd * d.r + kt * t.r) * c.r, (ka * a.g + kd * d.g + kt * t.g) * c.g,
                   (ka * a.b + kd * d.b + kt * t.b) * c.b};
  return s;
}

/* ---- translucency ------------------------------------------------------------------------- */

namespace translucency {

// Positions in args, which follow the order of kParams below; the two must change together. From
// kOlderAmbient on come the arguments "ambient factor", "translucency factor" and "diffuse
// factor", in that order.
enum : KtNat32 { kAmbient = 0, kTranslucent, kDiffuse, kReflectanceKd, kReflectanceKt, kOlderAmbient };

// Copies the diffuse factor into the reflectance Kd argument, so that both hold one value. The
// flag uses the same test against zero as diffuse_layers, so it is set exactly when the
// translucent term is evaluated.
KtStatus ki_uniforms_function_translucency_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  d->args[kReflectanceKd].value.flt = d->args[kDiffuse].value.flt;
  mark(d, kHasTranslucency, d->args[kTranslucent].value.flt != 0);
  return 0;
}

// Works straight from the arguments; no derived uniforms are kept for this reflectance.
KtStatus ki_shader_function_translucency_reflectance(KtShaderProto *, void *globals, void *data) {
  const _data *a = data_of(data)->args;
  return diffuse_layers(static_cast<KtShaderGlobals *>(globals), a[kAmbient].value.flt, a[kDiffuse].value.flt,
                        a[kTranslucent].value.flt);
}

const Param kParams[] = {
    aniso::brought_to(KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_RAVD60),
    aniso::brought_to(KI_PARAM_TRANSLUCENT_FACTOR_ID, KI_VERSION_RAVD60),
    standard(KI_PARAM_DIFFUSE_FACTOR_ID, num(1), 51, KI_VERSION_RAVD60),
    reflectance_kd(KI_VERSION_RAVD56),
    reflectance_kt(KI_VERSION_RAVD56),
    own("ambient factor", KI_TYPE_FLOAT, num(1), 52, KI_VERSION_RAVD56, between(0, 1)),
    own("translucency factor", KI_TYPE_FLOAT, num(1), 53, KI_VERSION_RAVD56, between(0, 1)),
    own("diffuse factor", KI_TYPE_FLOAT, num(1), 54, KI_VERSION_RAVD56, between(0, 1)),
};
// Pairs each current argument with its older counterpart. The offsets 1 and 2 rely on the older
// entries standing in kParams as ambient, translucency, diffuse.
const History kHistories[] = {{kAmbient, kOlderAmbient}, {kTranslucent, kOlderAmbient + 1},
                              {kDiffuse, kOlderAmbient + 2}};
constexpr const char *kGlobals[] = {"Co"};

}  // namespace translucency

/* ---- translucent plastic ----------------------------------------------------------------- */

namespace plastic {

// Same rule as in the namespace above: the order is that of kParams, with five older arguments
// starting at kOlderAmbient.
enum : KtNat32 {
  kAmbient = 0, kDiffuse, kSpecular, kRoughness, kColour, kTranslucent, kReflectanceKd, kReflectanceKt, kOlderAmbient
};
// Positions in the uniforms, whose types kUniforms declares in this order.
enum : KtNat32 { kExponent = 0, kWholeExponent, kHighlight };

// Derives what the other three functions read. The exponent is worked out once from the roughness
// and then shared by shading, scattering and the scatter integral, so all three describe the same
// lobe.
KtStatus ki_uniforms_function_translucent_plastic_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  _data *a = d->args, *u = d->uniforms;
  a[kReflectanceKd].value.flt = a[kDiffuse].value.flt;
  const KtFloat e = exponent_of_roughness(a[kRoughness].value.flt);
  u[kExponent].value.flt = e;
  u[kWholeExponent].value.int32 = whole_exponent(e);
  const KtFloat ks = a[kSpecular].value.flt;
  const KtColour &c = a[kColour].value.colour;
  // The factor is multiplied in here rather than at each sample: a specular factor of 0.5 and a
  // colour of (1, 0.8, 0.6) give (0.5, 0.4, 0.3).
  u[kHighlight].value.colour = KtColour{ks * c.r, ks * c.g, ks * c.b};
  mark(d, kHasScatterLobes, ks > 0);
  mark(d, kHasTranslucency, a[kTranslucent].value.flt != 0);
  return 0;
}

KtStatus ki_shader_function_translucent_plastic_reflectance(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const _data *a = d->args, *u = d->uniforms;
  // The global receives the whole-number exponent, while the specular term below uses the
  // unrounded one.
  g->specular_power = static_cast<KtFloat>(u[kWholeExponent].value.int32);
  KtColour s{0, 0, 0};
  KtStatus st = KiSpecularTerm(&s, u[kExponent].value.flt);
  st |= diffuse_layers(g, a[kAmbient].value.flt, a[kDiffuse].value.flt, a[kTranslucent].value.flt);
  // The highlight keeps its own colour: the surface colour does not tint it.
  const KtColour &h = u[kHighlight].value.colour;
  // Has to follow diffuse_layers, which multiplies Co by the surface colour and overwrites it; a
  // highlight added earlier would be tinted too. With layers of 0.3, specular light of 0.4 and a
  // highlight of 0.5, the channel becomes 0.3 + 0.2 = 0.5.
  g->Co = KtColour{g->Co.r + s.r * h.r, g->Co.g + s.g * h.g, g->Co.b + s.b * h.b};
  return st;
}

// Picks a scattered direction for the highlight lobe. The flags carry the request in and the kind
// of scattering out, hence the error when they are null.
KtStatus ki_scatter_function_translucent_plastic_reflectance(void *globals, void *data, void *, KtNat32,
                                                             const KtVector *in, KtVector *out, KtNat32 *flags,
                                                             KtColour *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!flags) return KI_STATUS_BAD_ARG;
  // Both request bits are needed: 0x9 passes, 0x1 or 0x8 alone does not. A request without a
  // normal is turned down as well.
  if (!(*flags & kAskReflect) || !(*flags & kAskGlossy) || !g || !g->N) {
    *flags = 0;
    // Declining is not an error: cleared flags with status 0 tell the caller that nothing was
    // scattered.
    return 0;
  }
  *flags = kGlossyReflected;
  return KiSpecularScatter(g->N, data_of(data)->uniforms[kExponent].value.flt, in, out, nullptr);
}

// Evaluates the lobe for a given direction with the same exponent as the scatter function. Null
// globals are passed on as null normals.
KtStatus ki_scatter_integral_function_translucent_plastic_reflectance(void *globals, void *data, KtNat32,
                                                                      const KtVector *in, KtFloat *result) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!result) return KI_STATUS_BAD_ARG;
  KtDouble v = 0;
  // N is itself a pointer in the globals while Ng is held by value, hence the address. The
  // integral comes back as a double and is narrowed for the caller; v starts at 0 so that the
  // result is defined whatever the call does.
  const KtStatus s = KsSpecularScatterIntegral(g ? g->N : nullptr, g ? &g->Ng : nullptr, const_cast<KtVector *>(in),
                                               data_of(data)->uniforms[kExponent].value.flt, &v);
  *result = static_cast<KtFloat>(v);
  return s;
}

const Param kParams[] = {
    aniso::brought_to(KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_RAVD60),
    standard(KI_PARAM_DIFFUSE_FACTOR_ID, num(0.75), 50, KI_VERSION_RAVD60),
    aniso::brought_to(KI_PARAM_SPECULAR_FACTOR_ID, KI_VERSION_RAVD60),
    aniso::brought_to(KI_PARAM_ROUGHNESS_ID, KI_VERSION_RAVD60),
    own("specular colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 53, KI_VERSION_RAVD56, at_least(0), between(0, 1)),
    aniso::brought_to(KI_PARAM_TRANSLUCENT_FACTOR_ID, KI_VERSION_RAVD60),
    reflectance_kd(KI_VERSION_RAVD56),
    reflectance_kt(KI_VERSION_RAVD56),
    own("ambient factor", KI_TYPE_FLOAT, num(1), 55, KI_VERSION_RAVD56, between(0, 1)),
    own("diffuse factor", KI_TYPE_FLOAT, num(0.75), 56, KI_VERSION_RAVD56, between(0, 1)),
    own("specular factor", KI_TYPE_FLOAT, num(0.5), 57, KI_VERSION_RAVD56, between(0, 1)),
    own("roughness", KI_TYPE_FLOAT, num(0.1), 58, KI_VERSION_RAVD56, between(0, 1)),
    own("translucency factor", KI_TYPE_FLOAT, num(1), 59, KI_VERSION_RAVD56, between(0, 1)),
};
// "specular colour" has no older counterpart, so it has no pair here.
const History kHistories[] = {{kAmbient, kOlderAmbient},
                              {kDiffuse, kOlderAmbient + 1},
                              {kSpecular, kOlderAmbient + 2},
                              {kRoughness, kOlderAmbient + 3},
                              {kTranslucent, kOlderAmbient + 4}};
const Param kUniforms[] = {uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_INT32), uniform(KI_TYPE_COLOUR)};
// Shading writes Co and specular_power; the normals serve the scatter functions.
constexpr const char *kGlobals[] = {"Co", "Ng", "N", "specular_power"};

}  // namespace plastic

}  // namespace
}  // namespace po

KtStatus kss_translucency_reflectance(void) {
  using namespace po;
  using namespace po::translucency;
  // Preview and full rendering share one shading function. No scatter roles are given, which
  // agrees with kHasScatterLobes never being marked by this reflectance.
  return register_shader({.name = "translucency",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = translucency::kParams,
                          .histories = translucency::kHistories,
                          .globals = translucency::kGlobals,
                          .flags = shaders::advanced_flags(0, 0, 4, 0, 0),
                          .roles = {.preview = ki_shader_function_translucency_reflectance,
                                    .full = ki_shader_function_translucency_reflectance,
                                    .uniforms = ki_uniforms_function_translucency_reflectance},
                          .capabilities = shaders::class_capability<KI_SHADER_CLASS_REFLECTANCE>});
}

KtStatus kss_translucent_plastic_reflect(void) {
  using namespace po;
  using namespace po::plastic;
  // Unlike "translucency", this one registers uniforms and both scatter roles, which depend on the
  // exponent its uniforms function stores.
  return register_shader({.name = "translucent plastic",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = plastic::kParams,
                          .histories = plastic::kHistories,
                          .uniforms = plastic::kUniforms,
                          .globals = plastic::kGlobals,
                          .flags = shaders::advanced_flags(3, 0, 4, 0, 0),
                          .roles = {.preview = ki_shader_function_translucent_plastic_reflectance,
                                    .full = ki_shader_function_translucent_plastic_reflectance,
                                    .uniforms = ki_uniforms_function_translucent_plastic_reflectance,
                                    .scatter_integral = ki_scatter_integral_function_translucent_plastic_reflectance,
                                    .scatter = ki_scatter_function_translucent_plastic_reflectance},
                          .capabilities = shaders::class_capability<KI_SHADER_CLASS_REFLECTANCE>});
}
