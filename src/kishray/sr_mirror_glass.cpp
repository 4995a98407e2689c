// The ray-traced reflectances: "mirror", a plastic-like surface that adds a perfect
// mirror reflection traced through the scene, and "glass", a transparent solid that
// traces a refracted and a reflected ray and lights its highlight as a solid. Neither
// applies a Fresnel factor: the shares of reflected and transmitted light are the
// constant factors of their arguments, and the tracer cuts rays off by their weight.

#include <algorithm>
#include <cmath>

#include "ki_pipeline.h"
#include "ki_reflectance.h"
#include "ki_shader_frame.hpp"
#include "ki_shading_util.h"
#include "kimemman.h"
#include "kishader.h"
#include "sr_internal.h"

namespace {

using namespace ki::shframe;

// Argument flags come in two sets: own arguments, and predefined ones that the shader's functions
// fill in themselves. Uniforms are either for the software functions alone or also for the
// generated programs.
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtBitfield kSoftware = KI_PARAM_TYPE_UNIFORM;
constexpr KtBitfield kProgram = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtBitfield kSpecExp = kProgram | KI_PARAM_TYPE_EXTENDED;
constexpr KtNat32 kExtendedSpecExp = 5;
// Index into the shader data's flags array. Both uniforms functions change only bit 0 of this
// word, setting it when the specular factor is above 0.
constexpr KtNat32 kScatterFlagWord = 8;
constexpr KtNat32 kReflectanceCapabilities[] = {1};  // the reflectance kind

// Scatter requests and answers.
constexpr KtNat32 kRequestReflect = KI_SCATTER_REFLECT, kRequestTransmit = KI_SCATTER_TRANSMIT, kRequestGlossy = 0x8u;
// Answers a scatter function writes into *flags, replacing the request that came in through the
// same pointer.
constexpr KtNat32 kAbsorbed = 0x10000u, kDiffuseReflection = 0x440000u, kMirrorReflection = 0x1040000u,
                  kMirrorTransmission = 0x1080000u;

// The index a glass falls back on when its refraction is below 1.
constexpr KtFloat kCrownIndex = 1.59144f;

// Reads the argument as a float without checking its type, so it must not be used on the "scatter
// data" slot, which holds a pointer.
KtFloat arg(const KtShaderData *d, KtNat32 i) { return d->args[i].value.flt; }
KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
// A null globals pointer means the caller has none at hand, and KiShaderGetGlobals supplies them.
KtShaderGlobals *globals_of(void *globals) { return globals ? static_cast<KtShaderGlobals *>(globals) : KiShaderGetGlobals(); }
KtColour scaled(const KtColour &c, KtFloat k) { return KtColour{c.r * k, c.g * k, c.b * k}; }
void add(KtColour &to, const KtColour &c, KtFloat k) {
  to.r += c.r * k;
  to.g += c.g * k;
  to.b += c.b * k;
}

// 1 / r, or 10000 for a roughness within 0.0001 of 0.
KtFloat exponent_of(KtFloat r) { return std::fabs(r) >= 0.0001f ? 1.0f / r : 10000.0f; }

// Returns a reference, so clamping the result changes the normal in the globals for everything
// that reads it afterwards. Without a shading normal it is Ng itself, and a clamp then gets the
// same vector as both normals.
KtVector &normal_of(KtShaderGlobals *g) { return g->N ? *g->N : g->Ng; }

// A reference to the argument's pointer slot, so callers can assign through it as well as read it.
KtFloat *&scatter_data(KtShaderData *d, KtNat32 index) { return reinterpret_cast<KtFloat *&>(d->args[index].value.ptr); }
// Postscatter and unload both come here. Clearing the slot keeps the second from freeing the same
// block again, and tells the uniforms, prescatter and scatter functions that there are no
// thresholds.
void free_scatter_data(KtShaderData *d, KtNat32 index) {
  KiDeallocate(scatter_data(d, index));
  scatter_data(d, index) = nullptr;
}

// The answer is written before the scatter call, so *flags reads as glossy reflection even if that
// call returns an error status.
KtStatus glossy_reflection(KtShaderGlobals *g, KtFloat e, const KtVector *in, KtVector *out, KtNat32 *flags) {
  *flags = KI_SCATTER_GLOSSY_REFLECTION;
  return KiSpecularScatter(&normal_of(g), e, in, out, nullptr);
}

// Draws no random number and needs no thresholds: the outgoing direction follows from the incoming
// one and the normal alone.
KtStatus mirror_reflection(KtShaderGlobals *g, const KtVector *in, KtVector *out, KtNat32 *flags) {
  *flags = kMirrorReflection;
  KiReflect(out, in, &normal_of(g));
  return 0;
}

// Shared by both reflectances. A null direction skips the clamp, and a null result drops the value
// but still returns the status.
KtStatus integral(void *globals, KtFloat e, const KtVector *direction, KtFloat *result) {
  KtShaderGlobals *g = globals_of(globals);
  KtVector &n = normal_of(g);
  if (direction) KiClampNormal(&n, direction, &g->Ng);
  // Starting at 0 gives *result a defined value even when the integral fails without writing one,
  // since the copy below does not look at the status.
  KtDouble value = 0;
  const KtStatus s = KsSpecularScatterIntegral(&n, &g->Ng, const_cast<KtVector *>(direction), e, &value);
  if (result) *result = static_cast<KtFloat>(value);
  return s;
}

constexpr Param standard(KtNat32 uid) { return Param{.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = uid}; }
// Like standard(), but carrying its own default and a second identifier: the mirror's ambient
// factor, for example, is the standard parameter with default 0.1 and own identifier 49.
constexpr Param standard_copy(KtNat32 uid, KtNat32 own_uid, double def) {
  return Param{.source = Source::standard, .def = num(def), .version = KI_VERSION_RAVD60, .uid = uid, .own_uid = own_uid};
}
// Describes the earlier form of a parameter, under its own name and identifier. The history tables
// pair each of these with the entry that follows the standard parameter.
constexpr Param older(const char *name, KtNat32 uid, double def, Limits range, Limits hint = {}) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(def), .version = KI_VERSION_RAVD56,
               .uid = uid, .range = range, .hint = hint};
}
// Only a float gets the default 0; the "scatter data" pointer has no default, and the load
// function sets it to null instead.
constexpr Param predefined(const char *name, KtNat32 uid, KtType type = KI_TYPE_FLOAT) {
  return Param{.name = name, .type = type, .flags = kPredefined, .def = type == KI_TYPE_FLOAT ? num(0) : none(),
               .version = KI_VERSION_RAVD56, .uid = uid};
}
constexpr Param uniform(const char *name, KtType type, KtBitfield flags, KtNat32 extended = 0) {
  return Param{.source = Source::uniform, .name = name, .type = type, .flags = flags, .extended = extended};
}

/* ---- "mirror" ------------------------------------------------------------------------------------------------- */

enum MirrorArg : KtNat32 { kMKa, kMKd, kMKs, kMKm, kMRoughness, kMReflectanceKd, kMReflectanceKt, kMScatter };
// Indexes into d->uniforms; the order must stay that of kMirrorUniforms.
enum MirrorUniform : KtNat32 { kMExponent, kMParams0, kMSpecExp };

// p0 = ka / S, p1 = (ka + kd) / S, p2 = (ka + kd + ks) / S over the sum S of the four
// factors; with nothing to choose, every draw is absorbed.
void mirror_probabilities(KtShaderData *d) {
  const KtFloat ka = arg(d, kMKa), kd = arg(d, kMKd), ks = arg(d, kMKs), km = arg(d, kMKm), sum = ka + kd + ks + km;
  // p must not be null here: the uniforms function tests the slot first, and prescatter calls only
  // after storing a new block.
  KtFloat *p = scatter_data(d, kMScatter);
  // With ka = 0.1, kd = 0.1, ks = 0.8 and km = 1 the sum is 2 and the thresholds are 0.05, 0.1 and
  // 0.5. A draw of 0.03 is then absorbed, 0.07 scatters diffusely, 0.3 is glossy and 0.7 is a
  // mirror reflection.
  if (sum != 0) {
    p[0] = ka / sum;
    p[1] = (ka + kd) / sum;
    p[2] = (ka + kd + ks) / sum;
  } else {
    // The scatter function tests p[0] first, so a value above the whole range of draws settles the
    // matter and the two zeros are not reached.
    p[0] = 2.0f;
    p[1] = p[2] = 0.0f;
  }
}

// Ambient and diffuse light are tinted by the surface colour; highlight and reflection are added
// untinted. Each term is skipped when its factor is not positive, which also saves tracing a ray.
KtStatus ki_shader_function_mirror_reflectance(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const KtFloat ka = arg(d, kMKa), kd = arg(d, kMKd), ks = arg(d, kMKs), km = arg(d, kMKm);
  KtVector &n = normal_of(g);
  KiClampNormal(&n, &g->unitI, &g->Ng);
  // g->Co is both the surface colour coming in and the shaded colour going out, so the incoming
  // value is kept before it is replaced.
  const KtColour c0 = g->Co;
  KtColour c{0, 0, 0};
  if (ka > 0) {
    KtColour a{};
    KiAmbientTerm(&a);
    c = scaled(a, ka);
  }
  if (kd > 0) {
    KtColour l{};
    KiDiffuseTerm(&l);
    add(c, l, kd);
  }
  // This product has to come before the specular and mirror terms, or they would take on the
  // surface colour too. With ambient light 1, diffuse light 0.5, both factors 0.1 and a surface
  // channel of 0.4, the channel becomes 0.15 * 0.4 = 0.06.
  c = KtColour{c.r * c0.r, c.g * c0.g, c.b * c0.b};
  if (ks > 0) {
    KtColour s{};
    KiSpecularTerm(&s, d->uniforms[kMExponent].value.flt);
    add(c, s, ks);
  }
  // Without a surface point there is no origin for the ray, and the mirror term is left out.
  if (km > 0 && g->Pw) {
    KtVector r{};
    KiReflect(&r, &g->unitI, &n);
    KtColour seen{0, 0, 0};
    // km is used twice: here as the weight by which the tracer may cut the ray off, and below as
    // the factor on the colour it brings back.
    KiRayTraceReflected(&seen, g->Pw, &r, km);
    add(c, seen, km);
  }
  g->Co = c;
  return 0;
}

// Must run before shading or scattering, which take the exponent from the uniforms and not from
// the roughness.
KtStatus ki_uniforms_function_mirror_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  const KtFloat ks = arg(d, kMKs);
  d->args[kMReflectanceKd].value.flt = arg(d, kMKd);
  // A roughness of 0.0625 gives the exponent 16. At 0.0001 the reciprocal is about 10000, so the
  // constant used below that continues it without a jump.
  const KtFloat e = exponent_of(arg(d, kMRoughness));
  d->uniforms[kMExponent].value.flt = e;
  d->uniforms[kMParams0].value.hpoint = KtHPoint{arg(d, kMKa), arg(d, kMKd), ks, arg(d, kMKm)};
  d->uniforms[kMSpecExp].value.flt = e;
  // Thresholds exist only between prescatter and postscatter; if they do, they are recomputed here
  // so that changed factors take effect.
  if (scatter_data(d, kMScatter)) mirror_probabilities(d);
  d->flags[kScatterFlagWord] = (d->flags[kScatterFlagWord] & ~1u) | (ks > 0 ? 1u : 0u);
  return 0;
}

// The generated program's variables N, Co, UnitI, Ambient, Diffuse, Specular and the
// environment map's orientation.
KtStatus ki_load_function_mirror_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  d->flags[7] = 0x10F0022u;
  // The slot must be null before any other function sees it, because a non-null value is taken for
  // an allocated block.
  scatter_data(d, kMScatter) = nullptr;
  return 0;
}
// Releases the thresholds if the shader is unloaded without a postscatter call.
KtStatus ki_unload_function_mirror_reflectance(void *data) {
  free_scatter_data(data_of(data), kMScatter);
  return 0;
}
// A repeated call keeps the existing block. If allocation fails the slot stays null, and the
// scatter function then absorbs whatever is not a glossy request.
KtStatus ki_prescatter_function_mirror_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  if (!scatter_data(d, kMScatter)) {
    auto *p = static_cast<KtFloat *>(KiAllocate(3 * sizeof(KtFloat)));
    if (!p) return KI_STATUS_NO_MEMORY;
    scatter_data(d, kMScatter) = p;
    // The uniforms function skips the thresholds while no block exists, so a new block has to be
    // filled here.
    mirror_probabilities(d);
  }
  return 0;
}
KtStatus ki_postscatter_function_mirror_reflectance(void *data) {
  free_scatter_data(data_of(data), kMScatter);
  return 0;
}

// *flags holds the permitted kinds of scattering on entry and the chosen kind on return.
// Absorption is an ordinary outcome with status 0, and out is then left unwritten.
KtStatus ki_scatter_function_mirror_reflectance(void *globals, void *data, void *, KtNat32, const KtVector *in,
                                                KtVector *out, KtNat32 *flags, KtColour *) {
  KtShaderGlobals *g = globals_of(globals);
  KtShaderData *d = data_of(data);
  KiClampNormal(&normal_of(g), in, &g->Ng);
  const KtNat32 request = *flags;
  const KtFloat e = d->uniforms[kMExponent].value.flt;
  // This surface transmits nothing, so a request without reflection has no possible outcome but
  // absorption.
  if (!(request & kRequestReflect)) {
    *flags = kAbsorbed;
    return 0;
  }
  const KtFloat *p = scatter_data(d, kMScatter);
  // Tested before the null check because a glossy reflection needs only the exponent, not the
  // thresholds.
  if (request & kRequestGlossy) return glossy_reflection(g, e, in, out, flags);
  if (!p) {
    *flags = kAbsorbed;
    return 0;
  }
  // One draw is compared with all the cumulative thresholds in rising order. A fresh draw for each
  // test would change the shares.
  const KtFloat u = KiShadeRandomFloat();
  if (p[0] > u) {
    *flags = kAbsorbed;
    return 0;
  }
  if (p[1] > u) {
    *flags = kDiffuseReflection;
    return KiDiffuseScatter(&normal_of(g), out);
  }
  if (p[2] > u) return glossy_reflection(g, e, in, out, flags);
  // What remains, from p[2] upwards, is the mirror factor's share km / S.
  return mirror_reflection(g, in, out, flags);
}

// Uses the exponent stored by the uniforms function, so the value agrees with the glossy lobe that
// the scatter function samples.
KtStatus ki_scatter_integral_function_mirror_reflectance(void *globals, void *data, KtNat32, const KtVector *in,
                                                         KtFloat *result) {
  return integral(globals, data_of(data)->uniforms[kMExponent].value.flt, in, result);
}

// The program takes its reflection from the environment map instead of tracing a ray. Params0
// holds ka, kd, ks and km in x, y, z and w, as the uniforms function stores them.
constexpr auto cgki_shader_function_mirror_reflectance = hex(
    "float3 colour = (Params0.x * Ambient + Params0.y * Diffuse) * Co + Params0.z * Specular;\n"
    "Co = colour + Params0.w * GlobalEnvMapSample(reflect(UnitI, N));\n");
constexpr auto openglki_shader_function_mirror_reflectance = hex(
    "vec3 colour = (Params0.x * Ambient + Params0.y * Diffuse) * Co + Params0.z * Specular;\n"
    "Co = colour + Params0.w * GlobalEnvMapSample(reflect(UnitI, N));\n");

// The first eight entries must keep the order of MirrorArg, since the functions read arguments by
// position. The five older forms follow from index 8.
const Param kMirrorParams[] = {
    standard_copy(KI_PARAM_AMBIENT_FACTOR_ID, 49, 0.1),
    standard_copy(KI_PARAM_DIFFUSE_FACTOR_ID, 50, 0.1),
    standard_copy(KI_PARAM_SPECULAR_FACTOR_ID, 51, 0.8),
    standard(KI_PARAM_MIRROR_FACTOR_ID),
    standard_copy(KI_PARAM_ROUGHNESS_ID, 53, 0.0625),
    predefined("reflectance kd", 5),
    predefined("reflectance kt", 6),
    predefined("scatter data", 14, KI_TYPE_POINTER),
    older("ambient factor", 54, 0.1, between(0, 1)),
    older("diffuse factor", 55, 0.1, between(0, 1)),
    older("specular factor", 56, 0.8, between(0, 10), between(0, 1)),
    older("mirror factor", 57, 0.8, between(0, 1), between(0.1, 0.8)),
    older("roughness", 58, 0.0625, between(0, 1), between(0.001, 0.1)),
};
// Pairs of indexes into kMirrorParams, current entry first: {3, 11} joins the two mirror factors.
// Inserting a parameter shifts these numbers.
const History kMirrorHistories[] = {{0, 8}, {1, 9}, {2, 10}, {3, 11}, {4, 12}};
const Param kMirrorUniforms[] = {uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
                                 uniform("Params0", KI_TYPE_HPOINT, kProgram),
                                 uniform("SpecExp", KI_TYPE_FLOAT, kSpecExp, kExtendedSpecExp)};
constexpr const char *kMirrorGlobals[] = {"Co", "Pw", "Ng", "N", "unitI"};

/* ---- "glass" -------------------------------------------------------------------------------------------------- */

enum GlassArg : KtNat32 { kGKs, kGKt, kGKm, kGRoughness, kGRefraction, kGReflectanceKd, kGReflectanceKt, kGScatter };
// Indexes into d->uniforms, in the order of kGlassUniforms. Two uniforms there are both called
// "Unnamed", so only their position tells exponent from index.
enum GlassUniform : KtNat32 { kGExponent, kGIndex, kGParams0, kGSpecExp };

// The glass's scatter choices: five thresholds and whether there is nothing to choose
// at all, nothing to reflect and nothing to transmit.
struct GlassScatter {
  // p[0] to p[2] are cumulative and serve requests that allow both reflection and transmission.
  // p[3] is the mirror's share among reflections alone, and p[4] the clear refraction's share
  // among transmissions alone.
  KtFloat p[5];
  KtBoolean none, nothing_reflected, nothing_transmitted;
};
// The same kind of slot as scatter_data(), seen as a GlassScatter; free_scatter_data() therefore
// releases this block too.
GlassScatter *&glass_scatter(KtShaderData *d) { return reinterpret_cast<GlassScatter *&>(d->args[kGScatter].value.ptr); }

// The glossy share counts twice: once reflected, once transmitted.
void populate_scatter_data(GlassScatter *r, KtFloat a, KtFloat b, KtFloat c) {
  // Accepting null lets the uniforms function call this whether or not prescatter has allocated a
  // block.
  if (!r) return;
  // For a = 0.5, b = 0.1 and c = 0.9 the sum is 2, giving p[0] = 0.25, p[1] = 0.3 and p[2] = 0.75.
  // The last quarter is glossy transmission, equal to the glossy reflection at the start.
  const KtFloat sum = 2 * a + b + c;
  if (sum > 0) {
    r->p[0] = a / sum;
    r->p[1] = (a + b) / sum;
    r->p[2] = (a + b + c) / sum;
    r->none = 0;
  } else {
    r->p[0] = r->p[1] = r->p[2] = 0;
    // Zero thresholds alone would not absorb: every draw would fall past p[2] into glossy
    // transmission, so the scatter function needs this flag.
    r->none = 1;
  }
  if (a + b > 0) {
    // With the same numbers a reflection is a mirror one in 0.1 / 0.6, about 17 percent of cases,
    // and glossy otherwise.
    r->p[3] = b / (a + b);
    r->nothing_reflected = 0;
  } else {
    r->p[3] = 0;
    r->nothing_reflected = 1;
  }
  if (a + c > 0) {
    // Likewise 0.9 / 1.4, about 64 percent of transmissions, are clear refractions.
    r->p[4] = c / (a + c);
    r->nothing_transmitted = 0;
  } else {
    r->p[4] = 0;
    r->nothing_transmitted = 1;
  }
}
void glass_probabilities(KtShaderData *d) {
  // The order is specular, mirror, transmission, which differs from the order of GlassArg.
  populate_scatter_data(glass_scatter(d), arg(d, kGKs), arg(d, kGKm), arg(d, kGKt));
}

// Inside a solid the normals are turned to face the viewer for the length of one call.
struct ReversedNormals {
  // Relies on a second call undoing the first, so the destructor restores the normals on whichever
  // path the function returns.
  ReversedNormals() { KiReverseNormals(); }
  ~ReversedNormals() { KiReverseNormals(); }
  // A copy would run the destructor once more and leave the normals reversed, hence no copying.
  ReversedNormals(const ReversedNormals &) = delete;
  ReversedNormals &operator=(const ReversedNormals &) = delete;
};

// Adds the highlight, a refracted ray and a reflected ray. The reflected share depends on the side
// of the surface and on whether refraction is possible, so the refraction has to be tried first.
KtStatus ki_shader_function_glass_reflectance(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const KtFloat ks = arg(d, kGKs), kt = arg(d, kGKt), km = arg(d, kGKm);
  const KtFloat e = d->uniforms[kGExponent].value.flt, n1 = d->uniforms[kGIndex].value.flt;
  KtVector &n = normal_of(g);
  KiClampNormal(&n, &g->unitI, &g->Ng);
  // Declared after the clamp, so the clamp sees the normals as they came in, while all lighting
  // and tracing below runs with them reversed.
  const ReversedNormals reversed;
  const KtColour c0 = g->Co;
  const bool inside = g->inside_solid != 0;
  KtColour highlight{0, 0, 0};
  KiSpecularSolidTerm(&highlight, n1, e);
  KtColour c = scaled(highlight, ks);
  // Seen from inside, the highlight is tinted by the surface colour; from outside it keeps the
  // colour of the light.
  if (inside) c = KtColour{c.r * c0.r, c.g * c0.g, c.b * c0.b};
  // With km = 0.1 and kt = 0.9 the share stays 0.1 outside the solid, drops to 0 inside when the
  // ray refracts out, and becomes 0.9 when refraction fails.
  KtFloat reflected = km;
  if (kt > 0) {
    KtVector t{};
    if (KiRefract(&t, &g->unitI, &n, n1)) {
      const KtColour w = scaled(c0, kt);
      KtColour seen{0, 0, 0};
      // The weight is the strongest channel, so a ray is not cut off while one channel still
      // matters: a surface colour of (1, 0.5, 0.2) with kt = 0.9 gives the weights 0.9, 0.45 and
      // 0.18, and 0.9 is passed.
      if (g->Pw) KiRayTraceRefracted(&seen, g->Pw, &t, std::max({w.r, w.g, w.b}));
      c = KtColour{c.r + w.r * seen.r, c.g + w.g * seen.g, c.b + w.b * seen.b};
      if (inside) reflected = 0;
    } else {
      reflected = kt;  // total internal reflection: the transmitted share is reflected
    }
  } else if (inside) {
    reflected = 0;
  }
  if (reflected > 0 && g->Pw) {
    KtVector r{};
    KiReflect(&r, &g->unitI, &n);
    KtColour seen{0, 0, 0};
    KiRayTraceReflected(&seen, g->Pw, &r, reflected);
    add(c, seen, reflected);
  }
  g->Co = c;
  return 0;
}

KtStatus ki_uniforms_function_glass_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  const KtFloat ks = arg(d, kGKs), kt = arg(d, kGKt), km = arg(d, kGKm), n = arg(d, kGRefraction);
  d->args[kGReflectanceKt].value.flt = kt;
  d->args[kGReflectanceKd].value.flt = 1.0f - ks;
  const KtFloat e = exponent_of(arg(d, kGRoughness));
  d->uniforms[kGExponent].value.flt = e;
  // The shading function refracts with this value, so a refraction argument of 0.5 is shaded with
  // the fallback index.
  d->uniforms[kGIndex].value.flt = n < 1.0f ? kCrownIndex : n;
  d->uniforms[kGParams0].value.hpoint = KtHPoint{ks, km, kt, 1.0f / n};
  d->uniforms[kGSpecExp].value.flt = e;
  // Needs no test for an allocated block, unlike the mirror's version, because
  // populate_scatter_data() returns at once on null.
  glass_probabilities(d);
  d->flags[kScatterFlagWord] = (d->flags[kScatterFlagWord] & ~1u) | (ks > 0 ? 1u : 0u);
  return 0;
}

// As the mirror's program variables, and Alpha.
KtStatus ki_load_function_glass_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  d->flags[7] = 0x10F0062u;
  // Marks the block as not allocated; prescatter tests for exactly this before it allocates.
  glass_scatter(d) = nullptr;
  return 0;
}
KtStatus ki_unload_function_glass_reflectance(void *data) {
  free_scatter_data(data_of(data), kGScatter);
  return 0;
}
// Allocates the choices once and fills them from the current arguments. On failure the slot stays
// null and the scatter function falls back on its answer without thresholds.
KtStatus ki_prescatter_function_glass_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  if (!glass_scatter(d)) {
    auto *r = static_cast<GlassScatter *>(KiAllocate(sizeof(GlassScatter)));
    if (!r) return KI_STATUS_NO_MEMORY;
    glass_scatter(d) = r;
    glass_probabilities(d);
  }
  return 0;
}
KtStatus ki_postscatter_function_glass_reflectance(void *data) {
  free_scatter_data(data_of(data), kGScatter);
  return 0;
}

// First narrows by the directions the request allows, then chooses among the remaining kinds by
// their shares. The one-sided branches use p[3] or p[4] with a draw of their own; only a request
// for both directions uses the cumulative thresholds.
KtStatus ki_scatter_function_glass_reflectance(void *globals, void *data, void *, KtNat32, const KtVector *in,
                                               KtVector *out, KtNat32 *flags, KtColour *) {
  KtShaderGlobals *g = globals_of(globals);
  KtShaderData *d = data_of(data);
  KtVector &n = normal_of(g);
  KiClampNormal(&n, in, &g->Ng);
  const KtFloat e = d->uniforms[kGExponent].value.flt, index = arg(d, kGRefraction);
  // Copied because the helpers below write to *flags, while the tests still need the request.
  KtNat32 q = *flags;
  // The solid's scatter call receives its request through the flags pointer, so the narrowed
  // request is stored there first.
  auto solid = [&](KtNat32 request) {
    *flags = request;
    return KiSpecularSolidScatter(&n, e, in, index, flags, out, nullptr);
  };
  auto answer = [&](KtNat32 a) {
    *flags = a;
    return KtStatus{0};
  };
  // Refraction can fail by total internal reflection. The caller names the outcome for that case:
  // a mirror reflection where reflection is allowed, otherwise an answer that is only written to
  // *flags.
  auto refract = [&](KtNat32 on_failure) {
    if (KiRefract(out, in, &n, index)) return answer(kMirrorTransmission);
    if (on_failure == kMirrorReflection) return mirror_reflection(g, in, out, flags);
    return answer(on_failure);
  };
  constexpr KtNat32 kAll = kRequestReflect | kRequestTransmit | kRequestGlossy;
  const GlassScatter *r = glass_scatter(d);
  // Without thresholds no share can be chosen. Only a request with all three bits is passed on;
  // any other gets the answer 0.
  if (!r) return (q & kAll) == kAll ? solid(q) : answer(0);
  if (!(q & kRequestReflect)) {
    // The first test must come first: a request for neither direction is absorbed whatever the
    // factors are.
    if (!(q & kRequestTransmit) || r->nothing_transmitted) return answer(kAbsorbed);
    // Reflection was not requested, so a failed refraction is absorbed here instead of being
    // turned into a mirror reflection.
    if (r->p[4] > KiShadeRandomFloat()) return refract(kAbsorbed);
    return solid(q & ~kRequestReflect);
  }
  if (!(q & kRequestTransmit)) {
    if (r->nothing_reflected) return answer(kAbsorbed);
    if (r->p[3] > KiShadeRandomFloat()) return mirror_reflection(g, in, out, flags);
    return solid(q & ~kRequestTransmit);
  }
  // Both directions are allowed at this point, and the solid's scatter call gets the request
  // unchanged. This comes before the test of none, so a glossy request is not absorbed for lack of
  // shares.
  if (q & kRequestGlossy) return solid(q);
  if (r->none) return answer(kAbsorbed);
  const KtFloat u = KiShadeRandomFloat();
  if (r->p[0] > u) return solid(q & ~kRequestTransmit);    // glossy reflection
  if (r->p[1] > u) return mirror_reflection(g, in, out, flags);
  // The draws from p[2] upwards are the second glossy share; clearing the reflect bit leaves
  // transmission as the only direction.
  if (!(r->p[2] > u)) return solid(q & ~kRequestReflect);  // glossy transmission
  // Draws between p[1] and p[2] are the transmission factor's share, and reflection is allowed
  // here, so total internal reflection keeps the ray alive.
  return refract(kMirrorReflection);
}

KtStatus ki_scatter_integral_function_glass_reflectance(void *globals, void *data, KtNat32, const KtVector *in,
                                                        KtFloat *result) {
  return integral(globals, data_of(data)->uniforms[kGExponent].value.flt, in, result);
}

// Params0 holds ks, km and kt in x, y and z. Alpha does not fall below 0.5: kt = 0.3 gives 0.7,
// while kt = 0.9 gives 0.5 and not 0.1.
constexpr auto cgki_shader_function_glass_reflectance = hex(
    "float3 colour = Params0.y * GlobalEnvMapSample(reflect(UnitI, N)) +\n"
    "                Params0.z * GlobalEnvMapSample(EnvMapRefract(Params0.w)) * Co;\n"
    "Co = colour + Params0.x * Specular;\n"
    "Alpha = max(0.5, 1.0 - Params0.z);\n");
constexpr auto openglki_shader_function_glass_reflectance = hex(
    "vec3 colour = Params0.y * GlobalEnvMapSample(reflect(UnitI, N)) +\n"
    "              Params0.z * GlobalEnvMapSample(EnvMapRefract(Params0.w)) * Co;\n"
    "Co = colour + Params0.x * Specular;\n"
    "Alpha = max(0.5, 1.0 - Params0.z);\n");

// The first eight entries follow GlassArg and the four older forms start at index 8. Refraction
// has no older form, so it has no pair in kGlassHistories.
const Param kGlassParams[] = {
    standard(KI_PARAM_SPECULAR_FACTOR_ID),
    standard(KI_PARAM_TRANSMIT_FACTOR_ID),
    standard_copy(KI_PARAM_MIRROR_FACTOR_ID, 51, 0.1),
    standard(KI_PARAM_ROUGHNESS_ID),
    {.name = "refraction", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(kCrownIndex), .version = KI_VERSION_RAVD56,
     .uid = 53, .range = between(1, 4), .hint = between(1, 2.5)},
    predefined("reflectance kd", 5),
    predefined("reflectance kt", 6),
    predefined("scatter data", 14, KI_TYPE_POINTER),
    older("specular factor", 54, 0.5, between(0, 10), between(0, 1)),
    older("transmission factor", 55, 0.9, between(0, 1)),
    older("mirror factor", 56, 0.1, between(0, 1), between(0.1, 0.8)),
    older("roughness", 57, 0.1, between(0, 1), between(0.001, 0.1)),
};
const History kGlassHistories[] = {{0, 8}, {1, 9}, {2, 10}, {3, 11}};
const Param kGlassUniforms[] = {uniform("Unnamed", KI_TYPE_FLOAT, kSoftware), uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
                                uniform("Params0", KI_TYPE_HPOINT, kProgram),
                                uniform("SpecExp", KI_TYPE_FLOAT, kSpecExp, kExtendedSpecExp)};
// The mirror's globals and inside_solid, which the shading function needs to tell the two sides of
// the surface apart.
constexpr const char *kGlassGlobals[] = {"Co", "Pw", "Ng", "N", "unitI", "inside_solid"};

constexpr Flags kRayTracedFlags = {3, 0, 4, 35, 0, 1, 0, 0, 0};

}  // namespace

// Preview and full rendering share one shading function. The tables passed here are the ones the
// enums index, so table and enum must change together.
KtStatus kss_mirror_reflectance(void) {
  return register_shader({.name = "mirror",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kMirrorParams,
                          .histories = kMirrorHistories,
                          .uniforms = kMirrorUniforms,
                          .globals = kMirrorGlobals,
                          .raytrace = true,
                          .flags = kRayTracedFlags,
                          .roles = {.preview = ki_shader_function_mirror_reflectance,
                                    .full = ki_shader_function_mirror_reflectance,
                                    .uniforms = ki_uniforms_function_mirror_reflectance,
                                    .prescatter = ki_prescatter_function_mirror_reflectance,
                                    .scatter_integral = ki_scatter_integral_function_mirror_reflectance,
                                    .scatter = ki_scatter_function_mirror_reflectance,
                                    .postscatter = ki_postscatter_function_mirror_reflectance,
                                    .load = ki_load_function_mirror_reflectance,
                                    .unload = ki_unload_function_mirror_reflectance},
                          .cg = cgki_shader_function_mirror_reflectance.c_str(),
                          .glsl = openglki_shader_function_mirror_reflectance.c_str(),
                          .capabilities = kReflectanceCapabilities});
}

// Set up as the mirror is, with its own tables and functions; the ray-tracing flags and the
// capabilities are shared, so changing either affects both reflectances.
KtStatus kss_glass_reflectance(void) {
  return register_shader({.name = "glass",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kGlassParams,
                          .histories = kGlassHistories,
                          .uniforms = kGlassUniforms,
                          .globals = kGlassGlobals,
                          .raytrace = true,
                          .flags = kRayTracedFlags,
                          .roles = {.preview = ki_shader_function_glass_reflectance,
                                    .full = ki_shader_function_glass_reflectance,
                                    .uniforms = ki_uniforms_function_glass_reflectance,
                                    .prescatter = ki_prescatter_function_glass_reflectance,
                                    .scatter_integral = ki_scatter_integral_function_glass_reflectance,
                                    .scatter = ki_scatter_function_glass_reflectance,
                                    .postscatter = ki_postscatter_function_glass_reflectance,
                                    .load = ki_load_function_glass_reflectance,
                                    .unload = ki_unload_function_glass_reflectance},
                          .cg = cgki_shader_function_glass_reflectance.c_str(),
                          .glsl = openglki_shader_function_glass_reflectance.c_str(),
                          .capabilities = kReflectanceCapabilities});
}
