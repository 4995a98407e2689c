// Inside the classic shader library: the module context, the sun's working pieces
// the shaders and the tests share, and the library's descriptors.
#ifndef KI_CS_INTERNAL_H
#define KI_CS_INTERNAL_H

#include "ki_time.h"
#include "ki_types.h"
#include "kishaddb.h"
#include "kishclas.h"

namespace cs {

/* The module context (one per thread, zero at creation; a thread's copy holds every
 * field of its source): the state of nested decal evaluations and the flag of the
 * bytecode stubs. */
struct Context {
  KtVector entry_normal;            // shading normal at entry of the outermost decal reflectance
  KtPoint entry_point;              // shading point saved there
  KtNat32 saved_pixel_polygon;      // shading control 0x50013 saved there
  KtInt32 nesting;                  // decal reflectances running at the current point
  KtColour transparency;            // transparency left by the enclosing decal reflectances
  KtFloat alpha;                    // alpha left by them
  void *decal_colour_save;          // save record of the outermost decal colour, or NULL
  void *decal_reflectance_save;     // save record of the outermost decal reflectance
  KtNat32 stubs_registered;         // non-zero once this context registered the bytecode stubs
};

/* The calling thread's context (NULL before the module started). */
Context *ks_cs_vars();

/* 0 for a time-date the sun functions accept, 2 otherwise. */
KtStatus ks_cs_validate_timedate(const KtTimeDate *t);
/* Days since 2000-01-01 12:00 universal time of a valid time-date. */
KtDouble day_number(const KtTimeDate &t);
/* The unchecked computations of KiSunPosition and KiSunIntensity (`spectrum`: room
 * for the 21 bands). */
void sun_position(KtDouble latitude, KtDouble longitude, const KtTimeDate &t, KtFloat *elevation, KtFloat *azimuth);
void sun_intensity(KtDouble elevation, const KtTimeDate &t, const KtSkyType &sky, KtInt32 unit, KtFloat *spectrum,
                   KtFloat *illuminance, KtColour *colour);

/* Illuminance units of KiSunIntensity. */
constexpr KtInt32 kUnitLux = 5, kUnitKilolux = 6, kUnitFootCandle = 8;

/* The 21 wavelengths of the sun's spectrum, 380 to 780 nm every 20 nm, and the CIE
 * 1931 2-degree colour-matching functions at them (four places; half-way values
 * rounded away from zero). */
constexpr int kBands = 21;
inline constexpr KtFloat kMatchX[kBands] = {0.0014f, 0.0143f, 0.1344f, 0.3483f, 0.2908f, 0.0956f, 0.0049f,
                                            0.0633f, 0.2904f, 0.5945f, 0.9163f, 1.0622f, 0.8545f, 0.4479f,
                                            0.1649f, 0.0468f, 0.0114f, 0.0029f, 0.0007f, 0.0002f, 0.0000f};
inline constexpr KtFloat kMatchY[kBands] = {0.0000f, 0.0004f, 0.0040f, 0.0230f, 0.0600f, 0.1390f, 0.3230f,
                                            0.7100f, 0.9540f, 0.9950f, 0.8700f, 0.6310f, 0.3810f, 0.1750f,
                                            0.0610f, 0.0170f, 0.0041f, 0.0010f, 0.0002f, 0.0001f, 0.0000f};
inline constexpr KtFloat kMatchZ[kBands] = {0.0065f, 0.0679f, 0.6456f, 1.7471f, 1.6692f, 0.8130f, 0.2720f,
                                            0.0783f, 0.0203f, 0.0039f, 0.0017f, 0.0008f, 0.0002f, 0.0000f,
                                            0.0000f, 0.0000f, 0.0000f, 0.0000f, 0.0000f, 0.0000f, 0.0000f};

/* The real-time program of the "sun" in GLSL, as the descriptor stores it encoded. */
extern const char *const kSunGlsl;
/* The real-time program of the "projector" in GLSL. */
extern const char *const kProjectorGlsl;

/* The background shader of the "ray cube" that colours a sample of `sample_type`,
 * or NULL (a black background). */
KtShader *ray_cube_choice(const KtShaderData *d, KtInt32 sample_type);

/* The normal-incidence reflectance F of a conductor of index n + ik, per channel:
 * ((n - 1)^2 + k^2) / ((n + 1)^2 + k^2). */
void CheapFresnel(KtColour *F, const KtColour &n, const KtColour &k);
/* The glossy exponent of a roughness: 1 / roughness, or 10000 when the roughness is
 * within 0.0001 of 0. */
KtFloat specular_exponent(KtFloat roughness);


/* The transmission of the "ground fog" along a ray from `eye` in the unit direction
 * `dir` to a surface at distance s (`surface` its point; s of 1e20 or more, or no
 * point, for a ray into the open), before the background test; *unchanged when the
 * sample keeps its colour (the ray never enters the fog). */
KtFloat ground_fog_transmission(const KtShaderData *d, const KtPoint &eye, const KtVector &dir, KtFloat s,
                                const KtPoint *surface, bool *unchanged);

/* The lights of the "fog light" for one image: colours as the lights left them
 * (scaled by their groups), the spot's unit axis from the target towards the apex,
 * k the tangent of half its cone angle, radius k times the length. */
struct FogPoint {
  KtColour colour;
  KtPoint position;
  FogPoint *next;
};
struct FogSpot {
  KtColour colour;
  KtPoint apex, target;
  KtVector axis;
  KtFloat k, radius, length;
  FogSpot *next;
};
/* Adds the glow of one light along [0, s] of the ray from e in the unit direction d
 * through a fog of density rho. */
void fog_point_glow(const FogPoint &p, const KtPoint &e, const KtVector &d, KtFloat s, KtFloat rho, KtColour *co);
void fog_spot_glow(const FogSpot &p, const KtPoint &e, const KtVector &d, KtFloat s, KtFloat rho, KtColour *co);

/* A screen coordinate of the "two planes" continued outside [0, 1] by an
 * extrapolation mode: 1 clamps, 2 leaves it, any other repeats. */
KtFloat two_planes_extrapolate(KtInt32 mode, KtFloat c);

}  // namespace cs

#endif
