/*
 * ki_gonio.h - goniometric light data of the pro shader library (module 76): a
 * measured intensity distribution (an emission set read from a photometric file or
 * an image, or any emission function a caller supplies) placed in the scene by a
 * position, an aim point, an up point and a spin, and scaled by an intensity in one
 * of five unit kinds.
 *
 * Order of use: Create, Orient, Load or LoadFromImage, then any number of
 * RadiantIntensity, Power and GetData calls (from any thread), and Free. Angles of
 * the emission functions are radians: phi around the light's axis from the second
 * equator plane's normal, theta from the aim direction.
 */
#ifndef KI_GONIO_H
#define KI_GONIO_H

#include "ki_types.h"

KI_BEGIN_DECLS

struct _image;
typedef struct _KtGonioLight KtGonioLight;

/* ---- call-backs (get only) ------------------------------------------------------------ */
#define KI_CB_DEFAULT_GONIO_FREE_FUNC 0x4C040Au
#define KI_CB_DEFAULT_GONIO_EMISSION_FUNC 0x4C040Bu
#define KI_CB_DEFAULT_GONIO_NORMALISE_FUNC 0x4C040Cu
#define KI_CB_GONIO_LIGHT_FREE 0x4C0415u
#define KI_CB_GONIO_LIGHT_POWER 0x4C0416u
#define KI_CB_GONIO_LIGHT_CREATE 0x4C0417u
#define KI_CB_GONIO_RADIANT_INTENSITY 0x4C0418u
#define KI_CB_GONIO_LIGHT_ORIENT 0x4C0419u
#define KI_CB_GONIO_LIGHT_LOAD 0x4C041Au
#define KI_CB_GONIO_LIGHT_LOAD_FROM_IMAGE 0x4C0447u
#define KI_CB_GONIO_LIGHT_GET_DATA 0x4C0448u

/* Unit kinds of the intensity value. */
#define KI_GONIO_UNITS_RADIOMETRIC 0u /* peak intensity, radiometric */
#define KI_GONIO_UNITS_CANDELA 1u     /* peak luminous intensity */
#define KI_GONIO_UNITS_KILOCANDELA 2u
#define KI_GONIO_UNITS_LUMEN 3u       /* luminous flux */
#define KI_GONIO_UNITS_KILOLUMEN 4u

typedef KtFloat (*KtGonioEmissionFunc)(void *data, KtDouble phi, KtDouble theta);
typedef KtStatus (*KtGonioNormaliseFunc)(void *data, KtFloat *maximum, KtFloat *integral);
typedef KtStatus (*KtGonioFreeFunc)(void *data);

/* A new record aimed straight down from (0, 0, 1) at the origin, intensity 1, black;
 * NULL when out of memory. */
KI_API KtGonioLight *KiGonioLightCreate(void);
/* Calls the free function with the emission data first; when that fails its status
 * is returned and the record is kept. */
KI_API KtStatus KiGonioLightFree(KtGonioLight *light);
/* Places the light: position, aim point, up point (phi = 0 points toward it) and a
 * spin of the equator planes about the aim axis in degrees. */
KI_API KtStatus KiGonioLightOrient(KtGonioLight *light, const KtPoint *position, const KtPoint *aim,
                                   const KtPoint *up, KtFloat spin);
/* Loads the distribution. A slot (the address of a value) that is NULL or holds NULL
 * keeps the light's current function, intensity or emission data. A file name that is
 * not empty is read (the default functions are installed on success); a file that
 * cannot be read leaves the light emitting uniformly and its status is returned. The
 * power the distribution integrates to goes to *reported_power (may be NULL). */
KI_API KtStatus KiGonioLightLoad(KtGonioLight *light, const KtColour *colour, KtGonioEmissionFunc *emission,
                                 KtGonioNormaliseFunc *normalise, KtGonioFreeFunc *free_func, const char *file_name,
                                 KtNat32 unit_kind, const KtFloat *intensity, void **emission_data,
                                 KtFloat *reported_power);
/* Loads the emission set of an emission image (see KiEmissionSetToImage). */
KI_API KtStatus KiGonioLightLoadFromImage(KtGonioLight *light, const KtColour *colour, KtGonioEmissionFunc *emission,
                                          KtGonioNormaliseFunc *normalise, KtGonioFreeFunc *free_func,
                                          struct _image *image, KtNat32 unit_kind, const KtFloat *intensity,
                                          KtFloat *reported_power);
/* The coloured intensity toward `point`: 1 when positive, else 0 with black. */
KI_API KtInt32 KiGonioRadiantIntensity(const KtGonioLight *light, const KtPoint *point, KtColour *colour);
/* The emitted power after normalisation; 0 for NULL. */
KI_API KtFloat KiGonioLightPower(const KtGonioLight *light);
/* The frame and scale other modules evaluate the light with: the axis (3 floats), the
 * two equator planes (normal and offset, 4 floats each) and the multiplier of the
 * emission function (the uniform intensity of a uniform light). 2 for NULL. */
KI_API KtStatus KiGonioLightGetData(const KtGonioLight *light, KtFloat *axis, KtFloat *plane1, KtFloat *plane2,
                                    KtFloat *scale);

/* The default functions over an emission set (the data of a light loaded from a file
 * or an image). */
KI_API KtFloat KiDefaultGonioEmissionFunc(void *set, KtDouble phi, KtDouble theta);
KI_API KtStatus KiDefaultGonioNormaliseFunc(void *set, KtFloat *maximum, KtFloat *integral);
KI_API KtStatus KiDefaultGonioFreeFunc(void *set);

KI_END_DECLS

#endif /* KI_GONIO_H */
