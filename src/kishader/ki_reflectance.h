/*
 * ki_reflectance.h - reflectance terms, Fresnel terms and scattering of the shading
 * module (5).
 *
 * Reflectance shaders call the terms to turn the light of the calling thread's
 * current point into reflected colour. Every term but the ambient term is a
 * reflectance class (ki_lighting.h) run by one generic engine: the point is lit
 * group by group, each group's visible samples go to the class's term method, and
 * each group's result is scaled by the group's colour scale. A term keeps its
 * parameters (one of the records below, in the call's own frame) as the class's
 * per-thread data for the duration of the call.
 *
 * Included from kishader.h (after ki_lighting.h).
 */
#ifndef KI_REFLECTANCE_H
#define KI_REFLECTANCE_H

#include "ki_lighting.h"
#include "ki_types.h"

/* Ids of the built-in reflectance classes (9 and 10, the anisotropic ones, belong to
 * another module). */
enum {
  KI_REFLCLASS_DIFFUSE = 0,
  KI_REFLCLASS_SPECULAR = 1,
  KI_REFLCLASS_SPECULAR_SOLID = 2,
  KI_REFLCLASS_SPECULAR_SOLID_FRESNEL = 3,
  KI_REFLCLASS_SPECULAR_FRESNEL = 4,
  KI_REFLCLASS_PHONG = 5,
  KI_REFLCLASS_SCHLICK = 6,
  KI_REFLCLASS_DIFFUSE_WITH_NORMAL = 7,
  KI_REFLCLASS_SPECULAR_WITH_NORMAL = 8,
  KI_REFLCLASS_ANISOTROPIC_DIFFUSE = 9,
  KI_REFLCLASS_ANISOTROPIC_SPECULAR = 10,
  KI_REFLCLASS_SHADOW = 11,
  KI_REFLCLASS_TRANSLUCENT = 12
};

/* Per-thread data of the built-in classes while their term runs (classes 1 and 5
 * keep a pointer to the real power, class 7 to the normal, 0 and 12 nothing). */
typedef struct _KtSolidTermData {         /* classes 2 and 3 */
  KtDouble index;
  KtDouble exponent;
} KtSolidTermData;
typedef struct _KtFresnelTermData {       /* class 4 */
  KtColour index;
  KtColour absorption;
  KtDouble exponent;
} KtFresnelTermData;
typedef struct _KtSchlickTermData {       /* class 6 */
  KtDouble index;
  KtDouble impedance;
  KtDouble roughness;
  KtNat32 *word_a;                        /* handed to KiFresnelReflectCoeff */
  KtNat32 *word_b;
} KtSchlickTermData;
typedef struct _KtNormalTermData {        /* class 8 */
  KtDouble power;
  KtVector normal;
} KtNormalTermData;
typedef struct _KtShadowTermData {        /* class 11 */
  KtInt32 mode;
  KtFloat minimum;
  KtBitfield kinds;
} KtShadowTermData;

/* Scatter flags (in and out). */
#define KI_SCATTER_REFLECT 0x1u            /* in: a reflected direction may be given */
#define KI_SCATTER_TRANSMIT 0x2u           /* in: a transmitted direction may be given */
#define KI_SCATTER_GLOSSY_REFLECTION 0x840000u
#define KI_SCATTER_GLOSSY_TRANSMISSION 0x880000u
#define KI_SCATTER_FRESNEL_WEIGHT 0x20000u /* out: a Fresnel weight was written */

KI_BEGIN_DECLS

/* ---- reflectance terms ------------------------------------------------------------------- */
/* The generic engine for any class: its lighting oracle when it has one, else the
 * engine variant chosen at image begin. A null class or colour gives 0x20000012. */
KI_API KtStatus KiGenericReflectanceTerm(KtReflectanceClass *cls, KtColour *out);
/* Black inside light-source context 4, else the thread's ambient colour. */
KI_API KtStatus KiAmbientTerm(KtColour *out);
KI_API KtStatus KiDiffuseTerm(KtColour *out);
/* Lit from the back side; answers the status of lighting the front side again. */
KI_API KtStatus KiTranslucentTerm(KtColour *out);
KI_API KtStatus KiSpecularTerm(KtColour *out, KtDouble power);
KI_API KtStatus KiPhongTerm(KtColour *out, KtDouble power);
/* Mode 0 gives white without lighting anything. */
KI_API KtStatus KiShadowTerm(KtColour *out, KtInt32 mode, KtFloat minimum, KtBitfield kinds);
KI_API KtStatus KiSpecularDiffuseSchlickTerm(KtColour *out, KtDouble index, KtDouble impedance, KtDouble roughness,
                                             KtNat32 *word_a, KtNat32 *word_b);
KI_API KtStatus KiSpecularFresnelTerm(KtColour *out, const KtColour *index, const KtColour *absorption,
                                      KtDouble exponent);
KI_API KtStatus KiSpecularSolidFresnelTerm(KtColour *out, KtDouble index, KtDouble exponent);
KI_API KtStatus KiSpecularSolidTerm(KtColour *out, KtDouble index, KtDouble exponent);
KI_API KtStatus KiDiffuseTermWithNormal(KtColour *out, const KtVector *normal);
KI_API KtStatus KiSpecularTermWithNormal(KtColour *out, KtDouble power, const KtVector *normal);
/* Schlick's microfacet distribution about the half vector of a - b. */
KI_API KtDouble KiMicroFacetSchlick(const KtVector *normal, const KtVector *a, const KtVector *b,
                                    KtDouble roughness);

/* ---- Fresnel terms -------------------------------------------------------------------------- */
/* Dielectric Fresnel of the current point (unitI at N); 0 at total internal reflection
 * (reflectance 1, no transmitted direction). The directions are optional. */
KI_API KtInt32 KiFresnelSolidReflect(KtFloat *reflectance, KtVector *reflected, KtVector *transmitted,
                                     KtDouble index);
/* Conductor Fresnel of the current point per channel. */
KI_API void KiFresnelReflect(KtColour *reflectance, KtVector *reflected, const KtColour *index,
                             const KtColour *absorption);
/* Dielectric Fresnel with wave impedances; normalises the globals' normal in place.
 * From the back side the word at b moves to a and b becomes 0. */
KI_API KtInt32 KiFresnelReflectCoeff(KtFloat *reflectance, KtVector *reflected, KtVector *transmitted,
                                     KtDouble index, KtDouble impedance, KtNat32 *word_a, KtNat32 *word_b);

/* ---- scattering ------------------------------------------------------------------------------ */
/* Random directions from the calling thread's generator; all answer 0. */
KI_API KtStatus KiDiffuseScatter(const KtVector *normal, KtVector *out);
KI_API KtStatus KiSpecularScatter(const KtVector *normal, KtFloat exponent, const KtVector *incident, KtVector *out,
                                  KtVector *lobe_normal);
KI_API KtStatus KiSpecularSolidScatter(const KtVector *normal, KtFloat exponent, const KtVector *incident,
                                       KtFloat index, KtBitfield *flags, KtVector *out, KtVector *lobe_normal);
KI_API KtStatus KiSpecularFresnelScatter(const KtVector *normal, const KtColour *index, const KtColour *absorption,
                                         KtFloat exponent, const KtVector *incident, KtVector *out,
                                         KtColour *weight);
KI_API KtStatus KiSpecularSolidFresnelScatter(const KtVector *normal, KtFloat exponent, const KtVector *incident,
                                              KtFloat index, KtBitfield *flags, KtVector *out, KtColour *weight);
/* out := 2 pi / (exponent + 2); the first three arguments are not used. A null
 * output gives 0x20000012. */
KI_API KtStatus KsSpecularScatterIntegral(void *unused_a, void *unused_b, void *unused_c, KtFloat exponent,
                                          KtDouble *out);

KI_END_DECLS

#endif /* KI_REFLECTANCE_H */
