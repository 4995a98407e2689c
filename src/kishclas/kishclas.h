/*
 * kishclas.h - the classic shader library (module 75): its entry, the sun's
 * position and the intensity of direct sunlight, and the sky type that describes
 * the atmosphere for them.
 *
 * The library's shaders ("sun", "ray cube", ...) are registered by
 * KiInitialiseShaders (kiitface.h); the module's own start registers none.
 * Other modules reach the sun and sky-type functions through the call-back ids
 * below (get only: KiCallBackGet(id, &function)); compiled shader programs by name.
 *
 * Angles are in degrees. Elevation is above the horizon (negative below it);
 * azimuth is clockwise from north (90 east, 180 south, 270 west). Time-dates are
 * local times of their zone (universal time = local time - zone, in hours); a
 * NULL time-date stands for 2000-01-01 00:00:00, zone 0, and a NULL sky type for
 * the default atmosphere.
 */
#ifndef KI_KISHCLAS_H
#define KI_KISHCLAS_H

#include "ki_time.h"
#include "ki_types.h"

KI_BEGIN_DECLS

#define KI_MODULE_CLASSIC_SHADERS 75u

/* ---- call-backs (get only) ------------------------------------------------------------ */
#define KI_CB_SUN_INTENSITY 0x4B0000u
#define KI_CB_SUN_POSITION 0x4B0001u
#define KI_CB_SKY_TYPE_SET_DEFAULT 0x4B0002u
#define KI_CB_SKY_TYPE_GET_ARG 0x4B0003u
#define KI_CB_SKY_TYPE_SET_ARG 0x4B0004u
#define KI_CB_SKY_TYPE_DESTROY 0x4B0005u
#define KI_CB_SKY_TYPE_CREATE 0x4B0006u

/* ---- sky type ---------------------------------------------------------------------------- */
/* The atmosphere: four floats in this order. */
typedef struct _KtSkyType {
  KtFloat pressure;   /* mbar, 0 to 2000; 1013 */
  KtFloat aod;        /* aerosol optical depth at 0.5 micrometre, 0 or more; 0.2 */
  KtFloat alpha;      /* Angstrom wavelength exponent, 0 or more; 1.14 */
  KtFloat cloudiness; /* cloud fraction, 0 to 1; 0 */
} KtSkyType;

/* Argument ids of KiSkyTypeSetArg and KiSkyTypeGetArg (values are KtFloat). */
#define KI_SKY_TYPE_CLOUDINESS 1u
#define KI_SKY_TYPE_AOD 2u
#define KI_SKY_TYPE_ALPHA 3u
#define KI_SKY_TYPE_PRESSURE 4u

/* A new sky type with the defaults; NULL when out of memory. */
KI_API KtSkyType *KiSkyTypeCreate(void);
/* A new record with the same values; NULL for a NULL source or out of memory. */
KI_API KtSkyType *KiSkyTypeCopy(const KtSkyType *sky);
KI_API KtStatus KiSkyTypeDestroy(KtSkyType *sky);
KI_API KtStatus KiSkyTypeSetDefault(KtSkyType *sky);
/* 0x20000012 and the record unchanged for an unknown id, a value that is not a
 * KtFloat or one outside the argument's accepted values. */
KI_API KtStatus KiSkyTypeSetArg(KtSkyType *sky, KtNat32 argument, const _data *value);
/* {KtFloat, value}; 0x20000012 for an unknown id. */
KI_API KtStatus KiSkyTypeGetArg(const KtSkyType *sky, KtNat32 argument, _data *value);

/* ---- the sun ------------------------------------------------------------------------------- */
/* The sun's elevation and azimuth seen from a latitude (north positive) and a
 * longitude (east positive) at a local time-date. 0x20000012 for an invalid
 * time-date or a place outside [-90, 90] x [-180, 180]; the outputs are then
 * untouched. */
KI_API KtStatus KiSunPosition(KtDouble latitude, KtDouble longitude, const KtTimeDate *when, KtFloat *elevation,
                              KtFloat *azimuth);
/* The illuminance (in `unit`: 5 lux, 6 kilolux, 8 foot-candles) and the colour of
 * direct sunlight for a sun elevation, a date and a sky type, from a clear-sky
 * spectral model reduced by the cloudiness. A sun on or below the horizon gives 0
 * and black. 0x20000012 for an invalid time-date, an elevation outside [-90, 90]
 * or another unit; the outputs are then untouched. */
KI_API KtStatus KiSunIntensity(KtDouble elevation, const KtTimeDate *when, const KtSkyType *sky, KtInt32 unit,
                               KtFloat *illuminance, KtColour *colour);

/* ---- the module -------------------------------------------------------------------------- */
KI_API KtStatus KiEntryClassicShaders(KtNat32 query, _data *answer);
KI_API KtStatus KiInitialiseClassicShaders(void);

KI_END_DECLS

#endif /* KI_KISHCLAS_H */
