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

KtStatus ks_po_init_reflection_terms();
KtStatus ks_po_term_reflection_terms();

}  // namespace po

#endif
