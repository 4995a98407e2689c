// "multilayer paint": a car-paint reflectance of three layers. A clear lacquer on top
// gives a highlight and a Fresnel-weighted mirror and passes (1 - F) x its
// transmission down; below it the light is shared between a metallic flake layer (a
// conductor of one of three built-in metals whose normal is roughened by noise, or
// any reflectance given as "metallic shader") and a coloured base coat. Its scatter
// entries hand the final gather the lacquer's and the metal's glossy lobes.
//
// A "metallic shader" that is no reflectance, or that leads back to this instance
// through the metallic shaders of other paints, is refused (diagnostic 1148) and the
// previous one stays: the paint would otherwise shade itself without end.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_noise.h"
#include "ki_pipeline.h"
#include "ki_reflectance.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishader.h"
#include "kishpro.h"
#include "po_aniso.h"
#include "po_shaders.hpp"

namespace po {
namespace {

using namespace shaders;

// Positions in kParams, which has to keep this order. The entries from kOlderScale on are older
// declarations of arguments that also stand further up; kHistories pairs them, and the functions
// below read the current ones.
enum : KtNat32 {
  kLacquerSpecular = 0, kLacquerTransmission, kLacquerMirror, kLacquerRoughness, kLacquerRefraction, kMetalLayer,
  kMetalRoughness, kFlakes, kMetalShader, kMetalScale, kMetalAmplitude, kMetalDetail, kMetalSharpness,
  kBaseAmbient, kBaseDiffuse, kReflectanceKd, kReflectanceKt, kScatterData,
  kOlderScale, kOlderAmplitude, kOlderMirror, kOlderLayer, kOlderShader, kOlderBaseAmbient
};
constexpr KtNat32 kBlock = 0;
constexpr KtNat32 kFlagScatter = 8;
constexpr KtNat32 kHasScatterLobes = 0x1;
constexpr KtNat32 kDiagnosticRefused = 1148;
// Fixed weights of the built-in metal's four terms. They are copied into the block with the
// arguments, and metal_light skips a term whose weight is not above zero.
constexpr KtFloat kMetalAmbient = 0.1f, kMetalDiffuse = 0.1f, kMetalSpecular = 0.8f, kMetalMirror = 0.8f;
// Equal to the default of "lacquer refraction", and used in place of an index below 1.
constexpr KtFloat kDefaultRefraction = 1.59144f;
constexpr double kMirrorAbove = 0.1;  // N0 . Rm for the metal's mirror to count
constexpr int kMostMetallicLinks = 64;

// The scatter protocol's words.
constexpr KtNat32 kAskReflect = 0x1, kAskGlossy = 0x8;
constexpr KtNat32 kGlossyReflected = 0x840000, kGlossyReflectedWeighted = 0x860000;
// The lobe passed to the scatter function selects the layer: plain specular is the lacquer,
// Fresnel specular the metal.
constexpr KtNat32 kLacquerLobe = KI_REFLCLASS_SPECULAR, kMetalLobe = KI_REFLCLASS_SPECULAR_FRESNEL;

// The optical constants of a conductor, one value for each colour channel: n the refractive index
// and k the absorption. The colour of the built-in metal's highlight and mirror comes from these.
struct Metal {
  KtColour n, k;
};
// Indexed by "metallic flakes", so the number of rows, the limits 0 to 2 in the uniforms function
// and kMetalChoices belong together.
constexpr Metal kMetals[] = {
    {{1.44955f, 1.06063f, 0.821856f}, {5.584f, 3.55415f, 2.42014f}},
    {{0.197957f, 0.174719f, 0.161444f}, {3.82834f, 3.14067f, 2.27324f}},
    {{0.321011f, 0.709687f, 1.4925f}, {3.49822f, 2.11088f, 1.76885f}},
};

// Everything the shading needs, in one allocation that lives from load to unload. The uniforms
// function fills it from the arguments, and shading and scattering read it without writing to it.
struct Paint {
  KtFloat lacquer_specular, lacquer_transmission, lacquer_mirror, lacquer_roughness, lacquer_refraction;
  KtFloat metal_weight, metal_ambient, metal_diffuse, metal_specular, metal_mirror, metal_roughness;
  KtColour n, k;
  KtFloat metal_scale, metal_amplitude;
  KtInt32 metal_detail, metal_sharpness, metal_choice;
  KtShader *metal_shader;
  KtFloat base_weight, base_ambient, base_diffuse;
  KtFloat lacquer_exponent, metal_exponent, inverse_scale, refraction;
  KtFloat table[18];  // k of the three metals, then their n
};

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
Paint *paint_of(const KtShaderData *d) { return static_cast<Paint *>(d->uniforms[kBlock].value.ptr); }
// Forwards to exponent_of_roughness and is used for the scale of the flakes as well as for the two
// roughnesses, so a change in that function also moves the flake pattern.
KtFloat reciprocal_or_sharpest(KtFloat v) { return exponent_of_roughness(v); }

KtStatus ki_load_function_multilayer_paint_reflectance(void *data) {
  auto *p = static_cast<Paint *>(KiAllocate(sizeof(Paint)));
  data_of(data)->uniforms[kBlock].value.ptr = p;
  // A failed allocation is not reported as an error: the slot stays null, and each function that
  // uses the block tests for it.
  if (!p) return 0;
  // The clearing has a purpose beyond tidiness: choose_metallic may keep the "previous" metallic
  // shader on the very first call, and that has to be null.
  std::memset(p, 0, sizeof *p);
  // Puts k at 0 to 8 and n at 9 to 17, three floats a metal. Metal 1 has its k at 3 to 5 and its n
  // at 12 to 14; the uniforms function uses the same offsets to read them.
  for (int i = 0; i < 3; ++i) {
    std::memcpy(&p->table[3 * i], &kMetals[i].k, sizeof(KtColour));
    std::memcpy(&p->table[9 + 3 * i], &kMetals[i].n, sizeof(KtColour));
  }
  p->metal_shader = nullptr;
  return 0;
}

KtStatus ki_unload_function_multilayer_paint_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  KiDeallocate(d->uniforms[kBlock].value.ptr);
  // Nulled so that paint_of returns null from here on instead of a released block. The metallic
  // shader is just pointed to and is not released with the block.
  d->uniforms[kBlock].value.ptr = nullptr;
  return 0;
}

// Whether following "metallic shader" from `candidate` comes back to `self`.
bool leads_back(KtShader *candidate, const KtShader *self) {
  // Follows one link a turn and ends with false when a shader has no such argument, when it is
  // unset, or when it can't be read. If paint A is given B and B already uses A, the first turn
  // moves from B to A and the second finds A equal to `self`.
  for (int i = 0; candidate && i < kMostMetallicLinks; ++i) {
    // Tested before the argument is fetched, so a paint given to itself is caught on the first
    // turn.
    if (candidate == self) return true;
    KtBoolean has = 0;
    if (KsShaderHasArg(candidate, "metallic shader", &has) != 0 || !has) return false;
    _data next = ki::data_none();
    if (KiShaderGetArg(candidate, "metallic shader", &next) != 0) return false;
    candidate = static_cast<KtShader *>(next.value.ptr);
  }
  // A chain this long is taken for a loop.
  return candidate != nullptr;
}

// Adds the error bits to whatever the enquiry returned, so the refusal is an error even when the
// enquiry itself succeeded.
KtStatus refuse_metallic(KtStatus status) {
  return ki::diagnostic(status | KI_STATUS_ERROR | KI_STATUS_FAIL, kDiagnosticRefused, KI_MODULE_PRO_SHADERS,
                        "non-reflectance shader", "metallic shader", "mulitlayer paint");
}

// The metallic shader of the arguments when it is a reflectance that does not lead
// back here; otherwise the previous one stays.
KtStatus choose_metallic(KtShaderData *d, Paint &p) {
  auto *given = static_cast<KtShader *>(d->args[kMetalShader].value.ptr);
  KtStatus s = 0;
  // An unset argument is a choice and not a failure: it drops the previous shader and brings back
  // the built-in metal.
  if (!given) {
    p.metal_shader = nullptr;
  } else {
    KtNat32 class_id = 0, count = 0;
    const char *name = nullptr;
    const char **names = nullptr;
    const KtStatus e = KiShaderEnquire(given, &class_id, &name, &count, &names);
    // The class is tested first, so the chain is followed just for a reflectance. The paint's own
    // shader comes from d->shader, the instance this data belongs to.
    if (class_id != KI_SHADER_CLASS_REFLECTANCE || leads_back(given, static_cast<const KtShader *>(d->shader)))
      s = refuse_metallic(e);
    else if (e == 0)
      p.metal_shader = given;
  }
  // Runs for a newly chosen shader and for a kept one alike, each time the uniforms are computed,
  // so the nested shader is reset before metal_light executes it.
  if (p.metal_shader) s |= KiShaderReset(p.metal_shader);
  return s;
}

KtStatus ki_uniforms_function_multilayer_paint_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  _data *a = d->args;
  // The argument is overwritten with the base coat's diffuse factor, so whoever reads "reflectance
  // kd" gets the value the paint shades with. This and the scatter flag come before the test of
  // the block, so they are set even without one.
  a[kReflectanceKd].value.flt = a[kBaseDiffuse].value.flt;
  d->flags[kFlagScatter] |= kHasScatterLobes;
  Paint *p = paint_of(d);
  if (!p) return 0;
  p->lacquer_specular = a[kLacquerSpecular].value.flt;
  p->lacquer_transmission = a[kLacquerTransmission].value.flt;
  p->lacquer_mirror = a[kLacquerMirror].value.flt;
  p->lacquer_roughness = a[kLacquerRoughness].value.flt;
  p->lacquer_refraction = a[kLacquerRefraction].value.flt;
  p->lacquer_exponent = reciprocal_or_sharpest(p->lacquer_roughness);
  // Below 1 the default index is used: 0.8 becomes 1.59144, while 1 and above pass unchanged. The
  // shading reads this field and not lacquer_refraction.
  p->refraction = p->lacquer_refraction < 1 ? kDefaultRefraction : p->lacquer_refraction;
  // Clamped because the base coat gets the rest, 1 - weight; a value above 1 would make that share
  // negative.
  p->metal_weight = std::clamp(a[kMetalLayer].value.flt, 0.0f, 1.0f);
  p->metal_ambient = kMetalAmbient;
  p->metal_diffuse = kMetalDiffuse;
  p->metal_specular = kMetalSpecular;
  p->metal_mirror = kMetalMirror;
  p->metal_roughness = a[kMetalRoughness].value.flt;
  p->metal_exponent = reciprocal_or_sharpest(p->metal_roughness);
  // Clamped because it indexes the table: 5 becomes 2, which reads k from 6 to 8 and n from 15 to
  // 17.
  const KtInt32 choice = std::clamp(static_cast<KtInt32>(a[kFlakes].value.enumeration), 0, 2);
  p->metal_choice = choice;
  std::memcpy(&p->k, &p->table[3 * choice], sizeof(KtColour));
  std::memcpy(&p->n, &p->table[9 + 3 * choice], sizeof(KtColour));
  // The status is kept and returned at the end, so a refused metallic shader still leaves the
  // other fields up to date.
  const KtStatus s = choose_metallic(d, *p);
  p->metal_scale = a[kMetalScale].value.flt;
  p->metal_amplitude = a[kMetalAmplitude].value.flt;
  p->metal_detail = a[kMetalDetail].value.int32;
  p->metal_sharpness = a[kMetalSharpness].value.int32;
  p->inverse_scale = reciprocal_or_sharpest(p->metal_scale);
  p->base_weight = 1 - p->metal_weight;
  p->base_ambient = a[kBaseAmbient].value.flt;
  p->base_diffuse = a[kBaseDiffuse].value.flt;
  return s;
}

}  // namespace

// The flakes' height: octaves of |0.5 - noise|, sharpened by powers of itself.
KtFloat po_rough_P(const KtPoint *q, void *block) {
  // The block arrives untyped because this function is handed to KiCalculateNormal3D as a
  // callback. It has to be the Paint that the shader function passes there.
  const auto *p = static_cast<const Paint *>(block);
  KtFloat t = 0, amplitude = 1;
  KtPoint x = *q;
  // Each octave doubles the frequency and halves the weight. A detail of 3 uses weights 1, 0.5 and
  // 0.25, so the sum is at most 1.75 times the largest single term. A detail of 0 leaves t at 0,
  // which gives a flat surface.
  for (KtInt32 i = 0; i < p->metal_detail; ++i) {
    // The absolute value folds the noise at 0.5, which makes sharp creases where it crosses that
    // level.
    t += amplitude * std::fabs(0.5f - KiNoise3(&x));
    x = KtPoint{2 * x.x, 2 * x.y, 2 * x.z};
    amplitude /= 2;
  }
  KtFloat h = p->metal_amplitude * t;
  // The result is amplitude x t to the power of the sharpness. With t = 0.5, amplitude 0.1 and
  // sharpness 3 it is 0.0125. The loop starts at 1, so sharpness 0 gives the same as 1.
  for (KtInt32 i = 1; i < p->metal_sharpness; ++i) h *= t;
  return h;
}

namespace {

KtColour times(const KtColour &a, const KtColour &b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
KtColour times(const KtColour &a, KtFloat f) { return {a.r * f, a.g * f, a.b * f}; }
void add(KtColour &to, const KtColour &c) { to = KtColour{to.r + c.r, to.g + c.g, to.b + c.b}; }

// The light of the metallic layer at the perturbed normal N'.
KtColour metal_light(KtShaderGlobals *g, const Paint &p, const KtVector &n0, const KtColour &ambient,
                     const KtColour &c0) {
  // A given shader replaces the built-in metal entirely: the flake choice and the fixed weights do
  // not apply. It runs while g->N holds the perturbed normal, so the flakes show in it too.
  if (p.metal_shader) {
    KiShaderPushEnvironment();
    KiShaderExecute(p.metal_shader);
    // The result is copied out of g->Co while the pushed environment is still current; after the
    // pop the paint goes on adding to its own colour.
    const KtColour m = g->Co;
    KiShaderPopEnvironment();
    return m;
  }
  // The caller has already put the perturbed normal into g->N, while n0 is the normal before that.
  const KtVector n1 = *g->N;
  KtColour m{0, 0, 0};
  if (p.metal_ambient > 0) add(m, times(ambient, p.metal_ambient));
  if (p.metal_diffuse > 0) {
    KtColour d{0, 0, 0};
    KiDiffuseTermWithNormal(&d, &n1);
    add(m, times(d, p.metal_diffuse));
  }
  // The surface colour tints what has been gathered so far, ambient and diffuse. The highlight and
  // the mirror are added after this line and take their colour from n and k, so moving it down
  // would tint them as well.
  m = times(m, c0);
  if (p.metal_specular > 0) {
    KtColour s{0, 0, 0};
    KiSpecularFresnelTerm(&s, &p.n, &p.k, p.metal_exponent);
    add(m, times(s, p.metal_specular));
  }
  if (p.metal_mirror > 0) {
    KtColour fm{0, 0, 0};
    KtVector rm{0, 0, 0};
    KiFresnelReflect(&fm, &rm, &p.n, &p.k);
    // Measured against the unperturbed normal: strong flakes can tilt the mirror direction towards
    // or below the real surface. For unit vectors 0.1 rejects directions more than about 84
    // degrees from n0.
    if (n0.x * rm.x + n0.y * rm.y + n0.z * rm.z > kMirrorAbove) {
      fm = times(fm, p.metal_mirror);
      KtColour t{0, 0, 0};
      // The last argument is the largest channel of the factor that the traced colour is then
      // multiplied by, so a factor of (0.7, 0.5, 0.4) passes 0.7.
      KiRayTraceReflected(&t, g->Pw, &rm, std::max({fm.r, fm.g, fm.b}));
      add(m, times(fm, t));
    }
  }
  return m;
}

// Builds the colour from the top layer down. g->Co comes in as the surface colour and is then the
// running sum, so its first value is saved in c0 before it is cleared.
KtStatus ki_shader_function_multilayer_paint_reflectance(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const Paint *pp = paint_of(data_of(data));
  // Without its block the paint leaves the surface colour as it came.
  if (!pp || !g->N) return 0;
  const Paint &p = *pp;
  // Comes before every lighting call, since those take the normal from the globals.
  KiClampNormal(g->N, &g->unitI, &g->Ng);
  const KtColour c0 = g->Co;
  g->Co = KtColour{0, 0, 0};
  KtColour ambient{0, 0, 0}, diffuse{0, 0, 0};
  // Ambient and diffuse are gathered once, at the unperturbed normal. The base coat uses both; the
  // metal reuses the ambient but gathers its own diffuse at the flake normal.
  KtStatus s = KiAmbientTerm(&ambient);
  s |= KiDiffuseTerm(&diffuse);
  if (p.lacquer_specular != 0) {
    KtColour h{0, 0, 0};
    s |= KiSpecularTerm(&h, p.lacquer_exponent);
    h = times(h, p.lacquer_specular);
    // When g->reverse is set the lacquer's highlight takes on the surface colour; otherwise it
    // stays untinted.
    if (g->reverse) h = times(h, c0);
    add(g->Co, h);
  }
  KtFloat F = 0;
  KtVector R{0, 0, 0};
  if (!KiFresnelSolidReflect(&F, &R, nullptr, p.refraction)) {
    // Total internal reflection: all of the light stays in the lacquer's mirror.
    KtColour t{0, 0, 0};
    // No factor F here, because everything is reflected. The return skips the metal and the base
    // coat, which no light reaches.
    s |= KiRayTraceReflected(&t, g->Pw, &R, 1);
    add(g->Co, times(t, p.lacquer_mirror));
    return s;
  }
  // The share of light that gets below the lacquer, applied to both lower layers. With F = 0.1 and
  // transmission 0.9 it is 0.81; a metal weight of 0.3 splits that into 0.243 for the metal and
  // 0.567 for the base coat.
  const KtFloat w = (1 - F) * p.lacquer_transmission;
  // With no metal the noise, the normal and the nested shader are all skipped.
  if (p.metal_weight > 0) {
    // Copied by value because the next call writes the perturbed normal over *g->N, and the paint
    // puts this one back afterwards.
    const KtVector n0 = *g->N;
    // The noise is read at P times the inverse scale, so a larger "metallic scale" gives larger
    // flakes. Without P the noise is read at the origin.
    const KtPoint q = g->P ? KtPoint{p.inverse_scale * g->P->x, p.inverse_scale * g->P->y, p.inverse_scale * g->P->z}
                           : KtPoint{0, 0, 0};
    // The cast drops const just to fit the callback's signature; po_rough_P reads the block and
    // does not write to it.
    KiCalculateNormal3D(g->N, &q, po_rough_P, const_cast<Paint *>(&p));
    const KtColour m = metal_light(g, p, n0, ambient, c0);
    *g->N = n0;
    add(g->Co, times(m, w * p.metal_weight));
  }
  KtColour base{p.base_ambient * ambient.r + p.base_diffuse * diffuse.r,
                p.base_ambient * ambient.g + p.base_diffuse * diffuse.g,
                p.base_ambient * ambient.b + p.base_diffuse * diffuse.b};
  // The base coat is tinted by the saved surface colour, as g->Co already holds the highlight and
  // the metal by now.
  add(g->Co, times(times(base, c0), w * (1 - p.metal_weight)));
  // The mirror ray is traced last and is skipped when nothing would be reflected. R was computed
  // before the normal was perturbed, so the lacquer mirrors smoothly over the flakes.
  if (F > 0) {
    KtColour t{0, 0, 0};
    s |= KiRayTraceReflected(&t, g->Pw, &R, F);
    add(g->Co, times(t, F * p.lacquer_mirror));
  }
  return s;
}

/* ---- scatter protocol ---------------------------------------------------------------------- */

KtStatus ki_prescatter_function_multilayer_paint_reflectance(void *) { return 0; }
// There is nothing to prepare or release around a scatter call, because the scatter function works
// from the block alone.
KtStatus ki_postscatter_function_multilayer_paint_reflectance(void *) { return 0; }

// `flags` goes both ways: on entry it says what the caller asks for, and on return what was
// scattered, with 0 for nothing. The normal here is the clamped one without the flakes' noise.
KtStatus ki_scatter_function_multilayer_paint_reflectance(void *globals, void *data, void *, KtNat32 lobe,
                                                          const KtVector *in, KtVector *out, KtNat32 *flags,
                                                          KtColour *weight) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const Paint *p = paint_of(data_of(data));
  // Tested before the rest because the other early returns write through it.
  if (!flags) return KI_STATUS_BAD_ARG;
  if (!p || !g || !g->N || !in) {
    *flags = 0;
    return 0;
  }
  KiClampNormal(g->N, in, &g->Ng);
  // Both bits have to be set: 0x9 goes on, while 0x1 or 0x8 alone is answered with 0.
  if (!(*flags & kAskReflect) || !(*flags & kAskGlossy)) {
    *flags = 0;
    return 0;
  }
  if (lobe == kLacquerLobe) {
    *flags = kGlossyReflected;
    // The lacquer passes no weight pointer on, so the caller's `weight` is left as it was; the
    // metal's lobe fills it.
    return KiSpecularScatter(g->N, p->lacquer_exponent, in, out, nullptr);
  }
  if (lobe == kMetalLobe) {
    *flags = kGlossyReflectedWeighted;
    return KiSpecularFresnelScatter(g->N, &p->n, &p->k, p->metal_exponent, in, out, weight);
  }
  // A lobe of neither layer is answered with a warning and not with an error.
  return KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;
}

// The lobe is not looked at: the result is that of the lacquer's exponent whichever one is asked
// for. A missing block is a bad argument here, unlike in the scatter function, which reports that
// nothing was scattered.
KtStatus ki_scatter_integral_function_multilayer_paint_reflectance(void *globals, void *data, KtNat32,
                                                                   const KtVector *in, KtFloat *result) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const Paint *p = paint_of(data_of(data));
  if (!result) return KI_STATUS_BAD_ARG;
  if (!p || !g || !g->N || !in) return KI_STATUS_BAD_ARG;
  KiClampNormal(g->N, in, &g->Ng);
  KtDouble v = 0;
  // The call writes a KtDouble, hence the local value that is narrowed afterwards.
  const KtStatus s = KsSpecularScatterIntegral(g->N, &g->Ng, const_cast<KtVector *>(in), p->lacquer_exponent, &v);
  *result = static_cast<KtFloat>(v);
  return s;
}

/* ---- descriptor ---------------------------------------------------------------------------- */

constexpr Limits kUnit = between(0, 1), kNonNegative = at_least(0);
constexpr KtNat32 kMetalChoices[] = {0, 1, 2};
// Shader classes are given as choices by their distance from KI_SHADER_CLASS_COLOUR, not by their
// class id.
constexpr KtNat32 kReflectanceOnly[] = {KI_SHADER_CLASS_REFLECTANCE - KI_SHADER_CLASS_COLOUR};

// Works on a copy, so the standard parameter keeps its own name while the paint's entry has the
// same definition under another.
constexpr Param renamed(Param p, const char *name) {
  p.name = name;
  return p;
}
// Builds both declarations of the argument: the current one limited to reflectances, and the older
// one without that limit. choose_metallic tests the class itself in either case.
constexpr Param metallic_shader(KtNat32 uid, KtNat32 version, bool reflectances_only) {
  Param p{.name = "metallic shader", .type = KI_TYPE_SHADER, .flags = kOwn, .def = none(), .version = version,
          .uid = uid};
  if (reflectances_only) p.choices = kReflectanceOnly;
  return p;
}

// Matched to the enum by position; the uids are independent of the order and do not run in
// sequence. Older declarations stay at the end so that they do not shift the positions of the
// current ones.
const Param kParams[] = {
    own("lacquer specular factor", KI_TYPE_FLOAT, num(0.3), 49, KI_VERSION_RAVD56, kUnit),
    own("lacquer transmission factor", KI_TYPE_FLOAT, num(0.9), 50, KI_VERSION_RAVD56, kUnit),
    renamed(standard(KI_PARAM_MIRROR_FACTOR_ID, num(0.2), 51, KI_VERSION_RAVD60), "lacquer mirror factor"),
    own("lacquer roughness", KI_TYPE_FLOAT, num(0.1), 52, KI_VERSION_RAVD56, kUnit),
    own("lacquer refraction", KI_TYPE_FLOAT, num(1.59144), 53, KI_VERSION_RAVD56, between(0, 2)),
    {.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = KI_PARAM_METAL_LAYER_FACTOR_ID},
    own("metallic roughness", KI_TYPE_FLOAT, num(0.1), 55, KI_VERSION_RAVD56, kUnit),
    {.name = "metallic flakes", .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(0), .version = KI_VERSION_RAVD56,
     .uid = 56, .choices = kMetalChoices, .hint_choices = kMetalChoices},
    metallic_shader(57, KI_VERSION_RAVD60, true),
    own("metallic scale", KI_TYPE_FLOAT, num(1), 58, KI_VERSION_RAVD71, kNonNegative, between(0, 10), kOwnScale),
    own("metallic amplitude", KI_TYPE_FLOAT, num(0.1), 60, KI_VERSION_RAVD71, any_value(), kUnit),
    own("metallic detail", KI_TYPE_INT32, num(3), 62, KI_VERSION_RAVD56, between(0, 10)),
    own("metallic sharpness", KI_TYPE_INT32, num(1), 63, KI_VERSION_RAVD56, between(0, 10)),
    renamed(standard(KI_PARAM_AMBIENT_FACTOR_ID, num(0.2), 64, KI_VERSION_RAVD60), "base ambient factor"),
    own("base diffuse factor", KI_TYPE_FLOAT, num(0.7), 65, KI_VERSION_RAVD56, kUnit),
    reflectance_kd(KI_VERSION_RAVD56),
    reflectance_kt(KI_VERSION_RAVD56),
    own("scatter data", KI_TYPE_POINTER, none(), 14, KI_VERSION_RAVD56, {}, {}, kPredefined),
    own("metallic scale", KI_TYPE_FLOAT, num(1), 59, KI_VERSION_RAVD56, between(0, 10)),
    own("metallic amplitude", KI_TYPE_FLOAT, num(0.1), 61, KI_VERSION_RAVD56, kUnit),
    own("lacquer mirror factor", KI_TYPE_FLOAT, num(0.2), 66, KI_VERSION_RAVD56, kUnit),
    own("metallic layer factor", KI_TYPE_FLOAT, num(0), 67, KI_VERSION_RAVD56, kUnit),
    metallic_shader(68, KI_VERSION_RAVD56, false),
    own("base ambient factor", KI_TYPE_FLOAT, num(0.2), 69, KI_VERSION_RAVD56, kUnit),
};
// Each pair names a current argument first and its older declaration second. An argument declared
// anew needs a pair here as well as its entry in kParams.
const History kHistories[] = {{kLacquerMirror, kOlderMirror}, {kMetalLayer, kOlderLayer},
                              {kMetalShader, kOlderShader},   {kMetalScale, kOlderScale},
                              {kMetalAmplitude, kOlderAmplitude}, {kBaseAmbient, kOlderBaseAmbient}};
// A single pointer, the Paint block; all derived values live in it and not in uniforms of their
// own.
const Param kUniforms[] = {uniform(KI_TYPE_POINTER)};
constexpr const char *kGlobals[] = {"Co", "Pw", "P", "Ng", "N", "unitI", "reverse"};

}  // namespace
}  // namespace po

KtStatus kss_multilayer_paint_reflectanc(void) {
  using namespace po;
  // Besides the entries the grooved shaders have, this one sets `raytrace`, as it traces mirror
  // rays, and fills the four scatter roles.
  return register_shader({.name = "multilayer paint",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .raytrace = true,
                          .flags = advanced_flags(3, 0, 4, 16, 1),
                          .roles = {.preview = ki_shader_function_multilayer_paint_reflectance,
                                    .full = ki_shader_function_multilayer_paint_reflectance,
                                    .uniforms = ki_uniforms_function_multilayer_paint_reflectance,
                                    .prescatter = ki_prescatter_function_multilayer_paint_reflectance,
                                    .scatter_integral = ki_scatter_integral_function_multilayer_paint_reflectance,
                                    .scatter = ki_scatter_function_multilayer_paint_reflectance,
                                    .postscatter = ki_postscatter_function_multilayer_paint_reflectance,
                                    .load = ki_load_function_multilayer_paint_reflectance,
                                    .unload = ki_unload_function_multilayer_paint_reflectance},
                          .capabilities = class_capability<KI_SHADER_CLASS_REFLECTANCE>});
}
