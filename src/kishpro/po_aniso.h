// Inside the pro shader library: the anisotropic reflection model and its series,
// the module's start and end of the two term classes, for the shaders and the tests.
#ifndef KI_PO_ANISO_H
#define KI_PO_ANISO_H

#include <algorithm>
#include <array>

#include "ki_anisotropic.h"
#include "kishslte.h"
#include "po_shaders.hpp"
#include "ki_types.h"

namespace po {

constexpr KtFloat kHalfPi = 1.5707964f;  // pi/2 rounded to single precision

/* The series of the uniforms at x on [a, b], single precision; x is not checked. */
KtFloat ki_po_chebev(KtFloat a, KtFloat b, const KtFloat *coefficients, KtInt32 count, KtFloat x);

/* The reflection factors of one light sample: `light` is normalised in place and
 * `direction` replaced by its tangent-plane projection. */
struct AnisoFactors {
  KtFloat kd, ks;
};
AnisoFactors ki_po_aniso_get_diffuse_and_specular(const KtAnisotropicUniforms &u, KtFloat n, KtFloat d, KtFloat h,
                                                  KtVector *light, const KtVector &normal, const KtVector &incident,
                                                  KtVector *direction);

/* A highlight exponent from a roughness: 1 / roughness, 10000 when its magnitude is
 * below 1e-4; and the whole number it lies within 0.01 of, else 0. */
KtFloat exponent_of_roughness(double roughness);
KtInt32 whole_exponent(KtFloat exponent);

/* What the grooved reflectances share: where their common arguments lie, the
 * uniforms every one of them computes (slots 0 to 2 and 5), and the tail of their
 * shading, which scales the terms' light by the noise of the sample. */
namespace aniso {
enum : KtNat32 { kExponent = 0, kIntegerExponent, kSpecularColour, kTermUniforms = 5 };
struct Args {
  KtNat32 ambient, diffuse, specular, roughness, colour, height, distance, reflectance_kd;
};
/* Fills uniforms 0, 1, 2 and 5 from the arguments (a new series for the exponent). */
void common_uniforms(struct _KtShaderData *d, const Args &a);
/* Releases the series of uniform 5. */
void release_series(struct _KtShaderData *d);
/* The ambient light of the sample, and the whole exponent as "specular_power". */
KtStatus begin_sample(struct _KtShaderGlobals *g, const struct _KtShaderData *d, KtColour *ambient);
/* The terms' light with grooves across `direction` (projected in place). */
struct Light {
  KtColour diffuse, specular;
  KtStatus status;
};
Light grooved_light(const struct _KtShaderData *d, const Args &a, KtVector *direction);
/* "Co" = (ambient + diffuse) x "Co" + specular x uniform 2, the light scaled by `scale`. */
void reflect(struct _KtShaderGlobals *g, const struct _KtShaderData *d, const Args &a, const KtColour &ambient,
             const Light &light, double scale);
/* The three in a row. */
KtStatus shade_tail(struct _KtShaderGlobals *g, const struct _KtShaderData *d, const Args &a, double scale,
                    KtVector *direction);

/* The rows every grooved reflectance's table shares: its first seven arguments (the
 * four standard ones brought to a newer release) and the older definitions of those
 * four, with uids from `older_uid`; `joined` puts a table together from its parts. */
constexpr shaders::Param brought_to(KtNat32 uid, KtNat32 version) {
  return {.source = shaders::Source::standard, .version = version, .uid = uid};
}
constexpr std::array<shaders::Param, 7> grooved_head() {
  using namespace shaders;
  return {brought_to(KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_RAVD60),
          brought_to(KI_PARAM_DIFFUSE_FACTOR_ID, KI_VERSION_RAVD60),
          brought_to(KI_PARAM_SPECULAR_FACTOR_ID, KI_VERSION_RAVD60),
          brought_to(KI_PARAM_ROUGHNESS_ID, KI_VERSION_RAVD60),
          own("specular colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 53, KI_VERSION_RAVD56, at_least(0), between(0, 1)),
          own("floor height", KI_TYPE_FLOAT, num(0), 54, KI_VERSION_RAVD56, between(0, 1)),
          own("cylinder distance", KI_TYPE_FLOAT, num(1), 55, KI_VERSION_RAVD56, between(0, 4))};
}
constexpr std::array<shaders::Param, 4> grooved_older(KtNat32 uid) {
  using namespace shaders;
  return {own("ambient factor", KI_TYPE_FLOAT, num(1), uid, KI_VERSION_RAVD56, between(0, 1)),
          own("diffuse factor", KI_TYPE_FLOAT, num(0.5), uid + 1, KI_VERSION_RAVD56, between(0, 1)),
          own("specular factor", KI_TYPE_FLOAT, num(0.5), uid + 2, KI_VERSION_RAVD56, between(0, 1)),
          own("roughness", KI_TYPE_FLOAT, num(0.1), uid + 3, KI_VERSION_RAVD56, between(0, 100))};
}
template <std::size_t... N> constexpr std::array<shaders::Param, (N + ...)> joined(const std::array<shaders::Param, N> &...parts) {
  std::array<shaders::Param, (N + ...)> all{};
  std::size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + at), at += N), ...);
  return all;
}
template <std::size_t N>
constexpr std::array<shaders::History, N + 1> joined_histories(const std::array<shaders::History, N> &head,
                                                               shaders::History last) {
  std::array<shaders::History, N + 1> all{};
  std::copy(head.begin(), head.end(), all.begin());
  all[N] = last;
  return all;
}
/* The histories of the four standard arguments, whose older definitions start at
 * position `older`. */
constexpr std::array<shaders::History, 4> grooved_histories(KtNat32 older) {
  return {shaders::History{0, older}, shaders::History{1, older + 1}, shaders::History{2, older + 2},
          shaders::History{3, older + 3}};
}

}  // namespace aniso

/* The prefix sums of the noise over its domain [0, 256] in 511 steps. */
struct NoiseSums {
  KtFloat *data;
  KtNat32 size, last;
};
/* The mean of the noise over [x - g/2, x + g/2], clipped to the noise domain, through
 * the prefix sums; 0 for a window narrower than 1e-6 table steps. */
KtFloat po_sample_sat(const NoiseSums &t, KtFloat x, KtFloat g);

KtStatus ks_po_init_reflection_terms();
KtStatus ks_po_term_reflection_terms();

}  // namespace po

#endif
