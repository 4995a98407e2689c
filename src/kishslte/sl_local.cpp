// The local reflectances: "matte", "plastic", "phong" and "metal". Their uniforms
// roles precompute exponents, weighted colours and scatter probabilities, so that the
// shading and scatter roles only call the light terms and multiply.

#include <cmath>

#include "ki_reflectance.h"
#include "kimemman.h"
#include "sl_internal.h"

namespace {

using namespace ki::shframe;

// Shades and scatters light for four local reflectances. For each, the uniforms role turns the
// arguments into exponents, weighted colours and program parameters, and the shader role combines
// these with the ambient, diffuse, specular or Phong term into the global Co. Matte and plastic
// also keep a small table of scatter probabilities: load clears its pointer, prescatter allocates
// and fills it, uniforms refreshes it while it exists, and postscatter or unload frees it. Metal
// scatters without a table and phong has no scatter role. Argument and uniform rows are addressed
// by position, so the enumerations, parameter tables and history pairs must change together.
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtBitfield kSoftware = KI_PARAM_TYPE_UNIFORM;
constexpr KtBitfield kProgram = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtBitfield kSpecExp = kProgram | KI_PARAM_TYPE_EXTENDED;
constexpr KtNat32 kExtendedSpecExp = 5;

// Bits of flag word 7 (the generated program's lighting sums).
constexpr KtNat32 kAmbient = 0x20000u, kDiffuse = 0x40000u, kSpecular = 0x80000u;
constexpr KtNat32 kScatterFlagWord = 8;

// Scatter requests and answers.
constexpr KtNat32 kRequestReflect = KI_SCATTER_REFLECT;
// Added to the reflect request when just the glossy lobe is wanted: plastic then skips its random
// choice, and metal answers no request without it.
constexpr KtNat32 kRequestGlossy = 0x8u;
// Written back through the flags argument as an answer, which replaces the request it held.
constexpr KtNat32 kAbsorbed = 0x10000u;
constexpr KtNat32 kDiffuseReflection = 0x440000u;

constexpr Param uniform(const char *name, KtType type, KtBitfield flags, KtNat32 extended = 0) {
  return Param{.source = Source::uniform, .name = name, .type = type, .flags = flags, .extended = extended};
}
constexpr Param standard(KtNat32 uid) { return Param{.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = uid}; }
// Takes a standard parameter but gives it this shader's own default and own uid, as with a diffuse
// factor of 0.75 for plastic and 1 for matte.
constexpr Param standard_copy(KtNat32 uid, KtNat32 own_uid, double def) {
  return Param{.source = Source::standard, .def = num(def), .version = KI_VERSION_RAVD60, .uid = uid, .own_uid = own_uid};
}
// Describes the earlier form of a factor, limited to 0 to 1. The history tables tie each such row
// to the row that replaced it.
constexpr Param older(const char *name, KtNat32 uid, double def) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(def), .version = KI_VERSION_RAVD56,
               .uid = uid, .range = between(0, 1)};
}
constexpr Param predefined(const char *name, KtNat32 uid) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = kPredefined, .def = num(0), .version = KI_VERSION_RAVD56,
               .uid = uid};
}
// An output of the shader: the uniforms roles write the diffuse share here, over the default of 0.
constexpr Param kReflectanceKd = predefined("reflectance kd", 5);
// Stays at its default of 0, since no role here writes it.
constexpr Param kReflectanceKt = predefined("reflectance kt", 6);
// Holds a pointer to memory the shader itself allocates. Metal lists the row too but stores
// nothing in it.
constexpr Param kScatterData = {.name = "scatter data", .type = KI_TYPE_POINTER, .flags = kPredefined,
                                .version = KI_VERSION_RAVD56, .uid = 14};
constexpr Param kSpecularColour = {.name = "specular colour", .type = KI_TYPE_COLOUR, .flags = kOwn,
                                   .def = rgb(1, 1, 1), .version = KI_VERSION_RAVD56, .uid = 53,
                                   .range = at_least(0), .hint = between(0, 1)};

KtFloat arg(const KtShaderData *d, KtNat32 i) { return d->args[i].value.flt; }
KtColour scaled(KtColour c, KtFloat k) { return KtColour{c.r * k, c.g * k, c.b * k}; }

// The scatter probabilities behind the value word of "scatter data".
KtFloat *&probabilities(KtShaderData *d, KtNat32 index) {
  // Returns a reference to the argument's own storage, so an assignment through it changes the
  // argument list.
  return reinterpret_cast<KtFloat *&>(d->args[index].value.ptr);
}

// The null written afterwards is what later code tests: scatter then answers without sampling, the
// next prescatter allocates again, and an unload after a postscatter does not free the old block
// twice.
void free_probabilities(KtShaderData *d, KtNat32 index) {
  KiDeallocate(probabilities(d, index));
  probabilities(d, index) = nullptr;
}

// The scatter roles may be called with null globals, in which case the current ones are fetched.
// The shader roles do not come through here and need a real pointer.
KtShaderGlobals *current_globals(void *globals) {
  return globals ? sl::globals_of(globals) : KiShaderGetGlobals();
}

// The normal the samplers are given: the `N` global.
KtVector normal_of(const KtShaderGlobals *g) { return g->N ? *g->N : g->Ng; }

// The flags are set before sampling, so they name a glossy reflection even when the sampler
// returns an error; callers must look at the status as well.
KtStatus glossy(KtShaderGlobals *g, KtFloat e, const KtVector *in, KtVector *out, KtNat32 *flags) {
  *flags = KI_SCATTER_GLOSSY_REFLECTION;
  const KtVector n = normal_of(g);
  return KiSpecularScatter(&n, e, in, out, nullptr);
}

// Follows the same rule as the glossy sampler: the answer is in the flags before the status is
// known.
KtStatus diffuse(KtShaderGlobals *g, KtVector *out, KtNat32 *flags) {
  *flags = kDiffuseReflection;
  const KtVector n = normal_of(g);
  return KiDiffuseScatter(&n, out);
}

// Evaluates the glossy lobe for a given direction, using the same normal as the sampler and the
// geometric normal besides. The result may be null; otherwise it is written whatever the status,
// from a value that starts at 0.
KtStatus integral(void *globals, KtFloat e, const KtVector *direction, KtFloat *result) {
  KtShaderGlobals *g = current_globals(globals);
  KtDouble value = 0;
  KtVector n = normal_of(g);
  const KtStatus s = KsSpecularScatterIntegral(&n, &g->Ng, const_cast<KtVector *>(direction), e, &value);
  if (result) *result = static_cast<KtFloat>(value);
  return s;
}

}  // namespace

namespace sl {

// A roughness of 0.1 gives e = 10 and n = 10; 0.3 gives e of about 3.33 and n = 0; 0 gives the
// limit for e.
SpecularExponent exponent_from(KtFloat roughness, KtFloat limit) {
  SpecularExponent x{};
  // The absolute value keeps small negative roughnesses out of the division too. A roughness that
  // is not a number fails the test and also gets the limit. Dividing by 0.001 or more keeps e near
  // 1000 at most, which fits the integer conversion.
  if (std::fabs(roughness) >= 0.001f) {
    x.e = 1.0f / roughness;
    x.n = static_cast<KtInt32>(x.e);
  } else {
    x.e = limit;
    x.n = static_cast<KtInt32>(limit);
  }
  x.n = rounded_exponent(x.e, x.n);
  return x;
}

// Expects n to be e truncated. 10.005 leaves 0.005 and keeps 10; 9.995 leaves 0.995, which is
// within 0.01 of the next whole number, and gives 10; 2.5 gives 0.
KtInt32 rounded_exponent(KtFloat e, KtInt32 n) {
  const KtFloat f = e - static_cast<KtFloat>(n);
  // A fraction that is not a number is sent into this branch on purpose: the inner comparison then
  // fails and the answer is 0.
  if (f >= 0.01f || std::isnan(f)) return 1.0f - f < 0.01f ? n + 1 : 0;
  return n;
}

}  // namespace sl

namespace {

/* ---- "matte" ---------------------------------------------------------------------------------------------- */

enum : KtNat32 { kMatteKa = 0, kMatteKd = 1, kMatteReflectanceKd = 2, kMatteScatter = 4 };

void matte_probability(KtShaderData *d) {
  const KtFloat ka = arg(d, kMatteKa), kd = arg(d, kMatteKd), sum = ka + kd;
  probabilities(d, kMatteScatter)[0] = sum != 0 ? kd / sum : 0.0f;  // a sum that is not a number counts
}

// Reads the factors straight from the arguments. Co is both the incoming surface colour and the
// result, so it is multiplied in one step at the end.
KtStatus ki_shader_function_matte_reflectance(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  const KtShaderData *d = sl::data_of(data);
  const KtFloat ka = arg(d, kMatteKa), kd = arg(d, kMatteKd);
  KtColour a{}, l{};
  KiAmbientTerm(&a);
  KiDiffuseTerm(&l);
  g->Co = KtColour{(ka * a.r + kd * l.r) * g->Co.r, (ka * a.g + kd * l.g) * g->Co.g, (ka * a.b + kd * l.b) * g->Co.b};
  return 0;
}
KtStatus ki_uniforms_function_matte_reflectance(void *data) {
  KtShaderData *d = sl::data_of(data);
  d->args[kMatteReflectanceKd].value.flt = arg(d, kMatteKd);
  // Just x and y are set, the two components the program text reads.
  KtHPoint &p = d->uniforms[0].value.hpoint;
  p.x = arg(d, kMatteKa);
  p.y = arg(d, kMatteKd);
  // Refreshes a table that exists after an edit of the factors, but does not create one; that is
  // left to the prescatter role.
  if (probabilities(d, kMatteScatter)) matte_probability(d);
  return 0;
}
KtStatus ki_load_function_matte_reflectance(void *data) {
  KtShaderData *d = sl::data_of(data);
  // Assigns the whole word instead of adding bits, so anything set there earlier is replaced.
  d->flags[7] = sl::kProgramCo | kAmbient | kDiffuse;
  // Must happen before the other roles run, because they take a non-null pointer for an allocated
  // table.
  probabilities(d, kMatteScatter) = nullptr;
  return 0;
}
KtStatus ki_unload_function_matte_reflectance(void *data) {
  free_probabilities(sl::data_of(data), kMatteScatter);
  return 0;
}
// A repeated call keeps the existing table, which the uniforms role has kept current, and so leaks
// nothing.
KtStatus ki_prescatter_function_matte_reflectance(void *data) {
  KtShaderData *d = sl::data_of(data);
  if (!probabilities(d, kMatteScatter)) {
    auto *p = static_cast<KtFloat *>(KiAllocate(sizeof(KtFloat)));
    if (!p) return KI_STATUS_NO_MEMORY;
    // The pointer is stored first because matte_probability writes through the argument, not
    // through p.
    probabilities(d, kMatteScatter) = p;
    matte_probability(d);
  }
  return 0;
}
KtStatus ki_scatter_function_matte_reflectance(void *globals, void *data, void *, KtNat32, const KtVector *,
                                               KtVector *out, KtNat32 *flags, KtColour *) {
  KtShaderData *d = sl::data_of(data);
  // On entry the flags hold the request. A caller that does not ask for reflection gets the
  // absorbed answer, and no random number is used up.
  if (!(*flags & kRequestReflect)) {
    *flags = kAbsorbed;
    return 0;
  }
  // Without a table, which means no prescatter role has run or it failed, the answer is 0 and not
  // the absorbed flag.
  const KtFloat *p = probabilities(d, kMatteScatter);
  if (!p) {
    *flags = 0;
    return 0;
  }
  // With an entry of 0.75, a random 0.5 scatters diffusely and 0.8 is absorbed. An entry that is
  // not a number compares false and absorbs.
  if (p[0] > KiShadeRandomFloat()) return diffuse(current_globals(globals), out, flags);
  *flags = kAbsorbed;
  return 0;
}
KtStatus ki_postscatter_function_matte_reflectance(void *data) {
  free_probabilities(sl::data_of(data), kMatteScatter);
  return 0;
}

// The same formula as the shader role, with ka in x and kd in y. It is registered for both
// languages, so it must keep to syntax they share; change it together with the shader role.
constexpr auto matte_program = hex("Co *= (Params0.x * Ambient + Params0.y * Diffuse);\n");

const Param kMatteParams[] = {
    standard(KI_PARAM_AMBIENT_FACTOR_ID), standard_copy(KI_PARAM_DIFFUSE_FACTOR_ID, 50, 1), kReflectanceKd,
    kReflectanceKt, kScatterData, older("ambient factor", 51, 1), older("diffuse factor", 52, 1),
};
// Ties rows 0 and 1 to the older ambient and diffuse factors in rows 5 and 6; a row inserted
// before them shifts these numbers.
const History kMatteHistories[] = {{0, 5}, {1, 6}};
const Param kMatteUniforms[] = {uniform("Params0", KI_TYPE_HPOINT, kProgram)};
constexpr const char *kMatteGlobals[] = {"Co", "N"};
constexpr KtNat32 kReflectance[] = {sl::kReflectanceKind};

/* ---- "plastic" -------------------------------------------------------------------------------------------- */

enum : KtNat32 {
  // These are row positions in kPlasticParams. Position 6, the transmitted share, has no name
  // because no role uses it.
  kPlasticKa = 0, kPlasticKd = 1, kPlasticKs = 2, kPlasticRoughness = 3, kPlasticColour = 4,
  kPlasticReflectanceKd = 5, kPlasticScatter = 7
};
// Uniforms shared by plastic and phong.
enum : KtNat32 { kUExponent = 0, kUInteger = 1, kUWeighted = 2, kUParams = 3, kUSpecExp = 4, kUSpecularColour = 5 };

// Stores running sums, so that one random number can choose among three outcomes. With ka = 0.5,
// kd = 1 and ks = 0.5 the entries are 0.25 and 0.75: below 0.25 the ray is absorbed, up to 0.75 it
// scatters diffusely, and above that it is glossy.
void plastic_probabilities(KtShaderData *d) {
  const KtFloat ka = arg(d, kPlasticKa), kd = arg(d, kPlasticKd), ks = arg(d, kPlasticKs), sum = ka + kd + ks;
  KtFloat *p = probabilities(d, kPlasticScatter);
  if (sum != 0) {
    p[0] = ka / sum;
    p[1] = (ka + kd) / sum;
  } else {
    // With all factors 0, a first entry of 2 lies above a random number between 0 and 1, so each
    // ray is absorbed and the second entry is not consulted.
    p[0] = 2.0f;
    p[1] = 0.0f;
  }
}

// The surface colour tints the ambient and diffuse sum but not the highlight, which has its own
// colour. With ka = 1, kd = 0.75, ambient 0.2, diffuse 0.8, surface 0.5, weighted specular 0.5 and
// specular term 0.4, a channel becomes (0.2 + 0.6) * 0.5 + 0.2 = 0.6.
KtStatus ki_shader_function_plastic_reflectance(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  const KtShaderData *d = sl::data_of(data);
  const KtFloat ka = arg(d, kPlasticKa), kd = arg(d, kPlasticKd), ks = arg(d, kPlasticKs);
  const KtColour c0 = g->Co;
  KtColour c{0, 0, 0};
  // A term whose factor is not above 0 is not evaluated at all, which saves its pass over the
  // lights.
  if (ka > 0) {
    KtColour a{};
    KiAmbientTerm(&a);
    c = scaled(a, ka);
  }
  if (kd > 0) {
    KtColour l{};
    KiDiffuseTerm(&l);
    c = KtColour{c.r + kd * l.r, c.g + kd * l.g, c.b + kd * l.b};
  }
  c = KtColour{c.r * c0.r, c.g * c0.g, c.b * c0.b};
  // Stored ahead of the specular term so that the integer exponent is in the globals while the
  // lights are evaluated; 0 says that the exponent is not close to a whole number.
  g->specular_power = static_cast<KtFloat>(d->uniforms[kUInteger].value.int32);
  if (ks > 0) {
    KtColour s{};
    KiSpecularTerm(&s, d->uniforms[kUExponent].value.flt);
    // The factor ks is already in this colour, so it must not be multiplied in again.
    const KtColour w = d->uniforms[kUWeighted].value.colour;
    c = KtColour{c.r + w.r * s.r, c.g + w.g * s.g, c.b + w.b * s.b};
  }
  g->Co = c;
  return 0;
}
KtStatus ki_uniforms_function_plastic_reflectance(void *data) {
  KtShaderData *d = sl::data_of(data);
  const KtFloat ka = arg(d, kPlasticKa), kd = arg(d, kPlasticKd), ks = arg(d, kPlasticKs);
  const KtColour specular = d->args[kPlasticColour].value.colour;
  d->args[kPlasticReflectanceKd].value.flt = kd;
  // A roughness below 0.001 in size gives an exponent of 1000, so a roughness of 0 stays finite.
  const sl::SpecularExponent x = sl::exponent_from(arg(d, kPlasticRoughness), 1000.0f);
  d->uniforms[kUExponent].value.flt = x.e;
  d->uniforms[kUInteger].value.int32 = x.n;
  d->uniforms[kUWeighted].value.colour = scaled(specular, ks);
  KtHPoint &p = d->uniforms[kUParams].value.hpoint;
  p.x = ka;
  p.y = kd;
  p.z = ks;
  // The exponent is stored twice: uniform 0 is for the software roles, this one is passed to the
  // generated program.
  d->uniforms[kUSpecExp].value.flt = x.e;
  // Stored without ks, unlike the weighted colour, because the program multiplies by Params.z
  // itself.
  d->uniforms[kUSpecularColour].value.colour = specular;
  if (probabilities(d, kPlasticScatter)) plastic_probabilities(d);
  // Bit 0 of this word says whether there is a specular part to scatter. It is cleared first so
  // that lowering ks to 0 takes it away, and the other bits are kept.
  d->flags[kScatterFlagWord] = (d->flags[kScatterFlagWord] & ~1u) | (ks > 0 ? 1u : 0u);
  return 0;
}
KtStatus ki_load_function_plastic_reflectance(void *data) {
  KtShaderData *d = sl::data_of(data);
  d->flags[7] = sl::kProgramCo | kAmbient | kDiffuse | kSpecular;
  // Clears the pointer for the same reason as matte: a null here means that there is no table yet.
  probabilities(d, kPlasticScatter) = nullptr;
  return 0;
}
KtStatus ki_unload_function_plastic_reflectance(void *data) {
  free_probabilities(sl::data_of(data), kPlasticScatter);
  return 0;
}
KtStatus ki_prescatter_function_plastic_reflectance(void *data) {
  KtShaderData *d = sl::data_of(data);
  if (!probabilities(d, kPlasticScatter)) {
    // Room for the two running sums; the third outcome is whatever remains.
    auto *p = static_cast<KtFloat *>(KiAllocate(2 * sizeof(KtFloat)));
    if (!p) return KI_STATUS_NO_MEMORY;
    probabilities(d, kPlasticScatter) = p;
    plastic_probabilities(d);
  }
  return 0;
}
KtStatus ki_scatter_function_plastic_reflectance(void *globals, void *data, void *, KtNat32, const KtVector *in,
                                                 KtVector *out, KtNat32 *flags, KtColour *) {
  KtShaderData *d = sl::data_of(data);
  const KtNat32 request = *flags;
  if (!(request & kRequestReflect)) {
    *flags = kAbsorbed;
    return 0;
  }
  KtShaderGlobals *g = current_globals(globals);
  const KtFloat e = d->uniforms[kUExponent].value.flt;
  const KtFloat *p = probabilities(d, kPlasticScatter);
  // A glossy request is answered before the table is tested, because it makes no random choice and
  // so works without a prescatter role.
  if (request & kRequestGlossy) return glossy(g, e, in, out, flags);
  if (!p) {
    *flags = 0;
    return 0;
  }
  // Drawn once and compared with both entries. A second draw would break the running sums, since
  // the second entry includes the absorbed share.
  const KtFloat u = KiShadeRandomFloat();
  if (p[0] > u) {
    *flags = kAbsorbed;
    return 0;
  }
  if (p[1] > u) return diffuse(g, out, flags);
  // Reached when the number is at or above both entries, which is the share of ks.
  return glossy(g, e, in, out, flags);
}
KtStatus ki_scatter_integral_function_plastic_reflectance(void *globals, void *data, KtNat32, const KtVector *direction,
                                                          KtFloat *result) {
  // Uses the same exponent as the glossy scatter, so the value belongs to the lobe the rays are
  // drawn from.
  return integral(globals, sl::data_of(data)->uniforms[kUExponent].value.flt, direction, result);
}
KtStatus ki_postscatter_function_plastic_reflectance(void *data) {
  free_probabilities(sl::data_of(data), kPlasticScatter);
  return 0;
}

// Plastic and phong share this text. The specular part is added after the multiplication by Co, as
// in their shader roles, so the highlight is not tinted by the surface.
constexpr auto specular_program =
    hex("Co = (Params.x * Ambient + Params.y * Diffuse) * Co + Params.z * Specular * SpecularColour;\n");

const Param kPlasticParams[] = {
    standard(KI_PARAM_AMBIENT_FACTOR_ID),
    standard_copy(KI_PARAM_DIFFUSE_FACTOR_ID, 50, 0.75),
    standard(KI_PARAM_SPECULAR_FACTOR_ID),
    standard(KI_PARAM_ROUGHNESS_ID),
    kSpecularColour,
    kReflectanceKd,
    kReflectanceKt,
    kScatterData,
    older("ambient factor", 54, 1),
    older("diffuse factor", 55, 0.75),
    older("specular factor", 56, 0.5),
    older("roughness", 57, 0.1),
};
// Ties the four standard factors in rows 0 to 3 to their older forms in rows 8 to 11. The specular
// colour has no older row.
const History kPlasticHistories[] = {{0, 8}, {1, 9}, {2, 10}, {3, 11}};
// The order is that of the kU positions. The first three rows are for the software roles alone;
// the last three are also passed to the programs, where they are found by name.
const Param kSpecularUniforms[] = {
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),         uniform("Unnamed", KI_TYPE_INT32, kSoftware),
    uniform("Unnamed", KI_TYPE_COLOUR, kSoftware),        uniform("Params", KI_TYPE_HPOINT, kProgram),
    uniform("SpecExp", KI_TYPE_FLOAT, kSpecExp, kExtendedSpecExp), uniform("SpecularColour", KI_TYPE_COLOUR, kProgram),
};
// Also registered for metal, so an entry removed here is lost to both shaders.
constexpr const char *kPlasticGlobals[] = {"Co", "Ng", "N", "specular_power"};

/* ---- "phong" ---------------------------------------------------------------------------------------------- */

enum : KtNat32 { kPhongKa = 0, kPhongKd = 1, kPhongKs = 2, kPhongExponent = 3, kPhongColour = 4, kPhongReflectanceKd = 5 };

// Evaluates all three terms whatever their factors, where plastic skips those that are not above
// 0. As in plastic, the highlight is added untinted.
KtStatus ki_shader_function_phong_reflectance(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  const KtShaderData *d = sl::data_of(data);
  const KtFloat ka = arg(d, kPhongKa), kd = arg(d, kPhongKd);
  KtColour a{}, l{}, p{};
  KiAmbientTerm(&a);
  KiDiffuseTerm(&l);
  // Set before the Phong term is asked for, as plastic does with specular_power.
  g->phong_power = static_cast<KtFloat>(d->uniforms[kUInteger].value.int32);
  KiPhongTerm(&p, d->uniforms[kUExponent].value.flt);
  const KtColour w = d->uniforms[kUWeighted].value.colour;
  g->Co = KtColour{(ka * a.r + kd * l.r) * g->Co.r + p.r * w.r, (ka * a.g + kd * l.g) * g->Co.g + p.g * w.g,
                   (ka * a.b + kd * l.b) * g->Co.b + p.b * w.b};
  return 0;
}
KtStatus ki_uniforms_function_phong_reflectance(void *data) {
  KtShaderData *d = sl::data_of(data);
  const KtFloat ka = arg(d, kPhongKa), kd = arg(d, kPhongKd), ks = arg(d, kPhongKs), given = arg(d, kPhongExponent);
  const KtColour specular = d->args[kPhongColour].value.colour;
  d->args[kPhongReflectanceKd].value.flt = kd;
  KtFloat e = 1.0f;
  KtInt32 n = 1;
  // Exponents of 1 or less, and one that is not a number, leave both values at 1. Above that, 10
  // gives e = 10 and n = 10, while 2.5 keeps e = 2.5 and gives n = 0.
  if (given > 1.0f) {
    e = given;
    n = sl::rounded_exponent(e, static_cast<KtInt32>(e));
  }
  d->uniforms[kUExponent].value.flt = e;
  d->uniforms[kUInteger].value.int32 = n;
  d->uniforms[kUWeighted].value.colour = scaled(specular, ks);
  KtHPoint &p = d->uniforms[kUParams].value.hpoint;
  p.x = ka;
  p.y = kd;
  p.z = ks;
  // The program receives the argument as given, without the lower limit of 1 that uniform 0 has.
  d->uniforms[kUSpecExp].value.flt = given;
  d->uniforms[kUSpecularColour].value.colour = specular;
  return 0;
}
// There is no scatter table in this shader, so there is no pointer to clear here and nothing to
// free at unload.
KtStatus ki_load_function_phong_reflectance(void *data) {
  sl::data_of(data)->flags[7] = sl::kProgramCo | kAmbient | kDiffuse | kSpecular;
  return 0;
}
KtStatus ki_unload_function_phong_reflectance(void *) { return 0; }

const Param kPhongParams[] = {
    standard(KI_PARAM_AMBIENT_FACTOR_ID),
    standard_copy(KI_PARAM_DIFFUSE_FACTOR_ID, 50, 0.75),
    standard(KI_PARAM_SPECULAR_FACTOR_ID),
    {.name = "exponent", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(10), .version = KI_VERSION_RAVD56,
     .uid = 52, .range = at_least(0), .hint = between(0, 100)},
    kSpecularColour,
    kReflectanceKd,
    kReflectanceKt,
    older("ambient factor", 54, 1),
    older("diffuse factor", 55, 0.75),
    older("specular factor", 56, 0.5),
};
// The older rows begin at 7, one earlier than in plastic, because this list has no scatter data
// row. The exponent has no older form.
const History kPhongHistories[] = {{0, 7}, {1, 8}, {2, 9}};
constexpr const char *kPhongGlobals[] = {"Co", "phong_power"};

/* ---- "metal" ---------------------------------------------------------------------------------------------- */

enum : KtNat32 { kMetalKa = 0, kMetalKs = 1, kMetalRoughness = 2, kMetalReflectanceKd = 3 };
// Metal numbers its uniforms differently from plastic and phong, having neither a weighted nor a
// plain specular colour; the kU positions do not apply to it.
enum : KtNat32 { kMetalUExponent = 0, kMetalUInteger = 1, kMetalUParams = 2, kMetalUSpecExp = 3 };

// Has no diffuse term, and Co multiplies the specular term as well, so highlights take the colour
// of the metal.
KtStatus ki_shader_function_metal_reflectance(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  const KtShaderData *d = sl::data_of(data);
  const KtFloat ka = arg(d, kMetalKa), ks = arg(d, kMetalKs);
  KtColour a{}, s{};
  KiAmbientTerm(&a);
  g->specular_power = static_cast<KtFloat>(d->uniforms[kMetalUInteger].value.int32);
  KiSpecularTerm(&s, d->uniforms[kMetalUExponent].value.flt);
  g->Co = KtColour{(ka * a.r + ks * s.r) * g->Co.r, (ka * a.g + ks * s.g) * g->Co.g, (ka * a.b + ks * s.b) * g->Co.b};
  return 0;
}
KtStatus ki_uniforms_function_metal_reflectance(void *data) {
  KtShaderData *d = sl::data_of(data);
  const KtFloat ka = arg(d, kMetalKa), ks = arg(d, kMetalKs);
  // Reports what the specular factor leaves over: ks = 0.75 gives 0.25.
  d->args[kMetalReflectanceKd].value.flt = 1.0f - ks;
  const sl::SpecularExponent x = sl::exponent_from(arg(d, kMetalRoughness), 1000.0f);
  d->uniforms[kMetalUExponent].value.flt = x.e;
  d->uniforms[kMetalUInteger].value.int32 = x.n;
  KtHPoint &p = d->uniforms[kMetalUParams].value.hpoint;
  p.x = ka;
  // y carries ks here, whereas matte keeps kd in the y of its uniform of the same name.
  p.y = ks;
  // Holds the same exponent as uniform 0; a roughness of 0.25 puts 4 in both.
  d->uniforms[kMetalUSpecExp].value.flt = x.e;
  d->flags[kScatterFlagWord] = (d->flags[kScatterFlagWord] & ~1u) | (ks > 0 ? 1u : 0u);
  return 0;
}
KtStatus ki_load_function_metal_reflectance(void *data) {
  sl::data_of(data)->flags[7] = sl::kProgramCo | kAmbient | kSpecular;
  return 0;
}
KtStatus ki_unload_function_metal_reflectance(void *) { return 0; }
// With a single lobe there is nothing to choose between, so no table is prepared and the
// postscatter role has nothing to free.
KtStatus ki_prescatter_function_metal_reflectance(void *) { return 0; }
KtStatus ki_postscatter_function_metal_reflectance(void *) { return 0; }
KtStatus ki_scatter_function_metal_reflectance(void *globals, void *data, void *, KtNat32, const KtVector *in,
                                               KtVector *out, KtNat32 *flags, KtColour *) {
  // Both bits must be present, so a plain reflection request gets 0 here, where plastic would
  // choose a lobe at random.
  if ((*flags & (kRequestReflect | kRequestGlossy)) != (kRequestReflect | kRequestGlossy)) {
    *flags = 0;
    return 0;
  }
  return glossy(current_globals(globals), sl::data_of(data)->uniforms[kMetalUExponent].value.flt, in, out, flags);
}
KtStatus ki_scatter_integral_function_metal_reflectance(void *globals, void *data, KtNat32, const KtVector *direction,
                                                        KtFloat *result) {
  return integral(globals, sl::data_of(data)->uniforms[kMetalUExponent].value.flt, direction, result);
}

// Specular stands inside the bracket and is therefore tinted by Co, to match the shader role.
constexpr auto metal_program = hex("Co *= (Params0.x * Ambient + Params0.y * Specular);\n");

const Param kMetalParams[] = {
    standard(KI_PARAM_AMBIENT_FACTOR_ID),
    standard_copy(KI_PARAM_SPECULAR_FACTOR_ID, 50, 1),
    standard_copy(KI_PARAM_ROUGHNESS_ID, 51, 0.25),
    kReflectanceKd,
    kReflectanceKt,
    kScatterData,
    older("ambient factor", 52, 1),
    older("specular factor", 53, 1),
    older("roughness", 54, 0.25),
};
// Rows 0 to 2 are tied to the older rows 6 to 8, which come after the scatter data row.
const History kMetalHistories[] = {{0, 6}, {1, 7}, {2, 8}};
const Param kMetalUniforms[] = {
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
    uniform("Unnamed", KI_TYPE_INT32, kSoftware),
    uniform("Params0", KI_TYPE_HPOINT, kProgram),
    uniform("SpecExp", KI_TYPE_FLOAT, kSpecExp, kExtendedSpecExp),
};

}  // namespace

// Preview and full shading use the same function. The prescatter, scatter and postscatter roles
// depend on one another through the table and must stay registered as a set.
KtStatus kss_matte_reflectance(void) {
  return register_shader({.name = "matte",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kMatteParams,
                          .histories = kMatteHistories,
                          .uniforms = kMatteUniforms,
                          .globals = kMatteGlobals,
                          .flags = flags_with(3, 0),
                          .roles = {.preview = ki_shader_function_matte_reflectance,
                                    .full = ki_shader_function_matte_reflectance,
                                    .uniforms = ki_uniforms_function_matte_reflectance,
                                    .prescatter = ki_prescatter_function_matte_reflectance,
                                    .scatter = ki_scatter_function_matte_reflectance,
                                    .postscatter = ki_postscatter_function_matte_reflectance,
                                    .load = ki_load_function_matte_reflectance,
                                    .unload = ki_unload_function_matte_reflectance},
                          .cg = matte_program.c_str(),
                          .glsl = matte_program.c_str(),
                          .capabilities = kReflectance});
}

KtStatus kss_metal_reflectance(void) {
  return register_shader({.name = "metal",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kMetalParams,
                          .histories = kMetalHistories,
                          .uniforms = kMetalUniforms,
                          .globals = kPlasticGlobals,
                          .flags = flags_with(3, 0),
                          .roles = {.preview = ki_shader_function_metal_reflectance,
                                    .full = ki_shader_function_metal_reflectance,
                                    .uniforms = ki_uniforms_function_metal_reflectance,
                                    .prescatter = ki_prescatter_function_metal_reflectance,
                                    .scatter_integral = ki_scatter_integral_function_metal_reflectance,
                                    .scatter = ki_scatter_function_metal_reflectance,
                                    .postscatter = ki_postscatter_function_metal_reflectance,
                                    .load = ki_load_function_metal_reflectance,
                                    .unload = ki_unload_function_metal_reflectance},
                          .cg = metal_program.c_str(),
                          .glsl = metal_program.c_str(),
                          .capabilities = kReflectance});
}

// Registers no scatter roles at all, which is why its parameter list can do without scatter data.
KtStatus kss_phong_reflectance(void) {
  return register_shader({.name = "phong",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kPhongParams,
                          .histories = kPhongHistories,
                          .uniforms = kSpecularUniforms,
                          .globals = kPhongGlobals,
                          .flags = flags_with(0, 0),
                          .roles = {.preview = ki_shader_function_phong_reflectance,
                                    .full = ki_shader_function_phong_reflectance,
                                    .uniforms = ki_uniforms_function_phong_reflectance,
                                    .load = ki_load_function_phong_reflectance,
                                    .unload = ki_unload_function_phong_reflectance},
                          .cg = specular_program.c_str(),
                          .glsl = specular_program.c_str(),
                          .capabilities = kReflectance});
}

// Shares its uniforms table and program text with phong, so a change to either affects both
// shaders.
KtStatus kss_plastic_reflectance(void) {
  return register_shader({.name = "plastic",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kPlasticParams,
                          .histories = kPlasticHistories,
                          .uniforms = kSpecularUniforms,
                          .globals = kPlasticGlobals,
                          .flags = flags_with(3, 0),
                          .roles = {.preview = ki_shader_function_plastic_reflectance,
                                    .full = ki_shader_function_plastic_reflectance,
                                    .uniforms = ki_uniforms_function_plastic_reflectance,
                                    .prescatter = ki_prescatter_function_plastic_reflectance,
                                    .scatter_integral = ki_scatter_integral_function_plastic_reflectance,
                                    .scatter = ki_scatter_function_plastic_reflectance,
                                    .postscatter = ki_postscatter_function_plastic_reflectance,
                                    .load = ki_load_function_plastic_reflectance,
                                    .unload = ki_unload_function_plastic_reflectance},
                          .cg = specular_program.c_str(),
                          .glsl = specular_program.c_str(),
                          .capabilities = kReflectance});
}
