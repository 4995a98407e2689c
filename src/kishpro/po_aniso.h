// Inside the pro shader library: the anisotropic reflection model and its series,
// the module's start and end of the two term classes, for the shaders and the tests.
#ifndef KI_PO_ANISO_H
#define KI_PO_ANISO_H

#include "ki_anisotropic.h"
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
/* "Co" = (ambient + diffuse) x "Co" + specular, the terms scaled by `scale`. */
KtStatus shade_tail(struct _KtShaderGlobals *g, const struct _KtShaderData *d, const Args &a, double scale);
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
