/*
 * ki_anisotropic.h - the anisotropic reflection terms of the pro shader library
 * (module 76): diffuse and specular light reflected by a surface of fine parallel
 * grooves (brushed or scratched metal, threads of a cloth), modelled as cylinders of
 * unit radius lying a distance apart and sunk into a floor, with shadowing, masking
 * and the lit and visible floor between them.
 *
 * The terms are the reflectance classes KI_REFLCLASS_ANISOTROPIC_DIFFUSE (9) and
 * KI_REFLCLASS_ANISOTROPIC_SPECULAR (10) of the shading core (ki_reflectance.h), made when the module starts and destroyed when it ends. A shader
 * makes one uniforms block per highlight exponent (KiAnisotropicTermUniforms, a
 * series for the highlight integral; released with KiDeallocate) and calls the terms
 * with it per sample. The groove direction is passed by reference and comes back
 * projected into the tangent plane; the light samples' directions come back
 * normalised.
 *
 * A term called with a null uniforms block, or while its class does not exist,
 * answers black and 0x20000012; otherwise it answers the status of the generic
 * reflectance term.
 */
#ifndef KI_ANISOTROPIC_H
#define KI_ANISOTROPIC_H

#include "ki_types.h"

KI_BEGIN_DECLS

/* ---- call-backs (get only) ------------------------------------------------------------ */
#define KI_CB_ANISOTROPIC_TERM_UNIFORMS 0x4C0444u
#define KI_CB_ANISOTROPIC_SPECULAR_TERM 0x4C0445u
#define KI_CB_ANISOTROPIC_DIFFUSE_TERM 0x4C0446u

#define KI_ANISOTROPIC_COEFFICIENTS 100u
#define KI_ANISOTROPIC_COUNT 10u

/* The series of F(y), the integral of cos^(n+1) from -pi/2 to y on [-pi/2, pi/2]:
 * `count` (10) Chebyshev coefficients in use, the rest zero. */
typedef struct _KtAnisotropicUniforms {
  KtFloat coefficients[KI_ANISOTROPIC_COEFFICIENTS];
  KtInt32 count;
} KtAnisotropicUniforms;

/* One call of a term, as the class's per-thread data. */
typedef struct _KtAnisotropicData {
  KtAnisotropicUniforms *uniforms;
  KtColour *diffuse_result;
  KtColour *specular_result;
  KtDouble exponent;
  KtVector *direction; /* across the grooves; replaced by its tangent-plane projection */
  KtDouble distance;   /* between cylinder axes, at least 0.01 */
  KtDouble height;     /* of the floor above the axes, 0 to 0.99 */
} KtAnisotropicData;

/* A new uniforms block for the exponent, or null when memory runs out. */
KI_API KtAnisotropicUniforms *KiAnisotropicTermUniforms(KtDouble exponent);
KI_API KtStatus KiAnisotropicSpecularTerm(KtAnisotropicUniforms *uniforms, KtColour *out, KtDouble exponent,
                                          KtVector *direction, KtDouble distance, KtDouble height);
KI_API KtStatus KiAnisotropicDiffuseTerm(KtAnisotropicUniforms *uniforms, KtColour *out, KtDouble exponent,
                                         KtVector *direction, KtDouble distance, KtDouble height);

KI_END_DECLS

#endif
