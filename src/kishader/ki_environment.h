/*
 * ki_environment.h - environment maps of the shading module (5): light from every
 * direction held as textures, built from cube faces, crosses, strips, sphere,
 * latitude-longitude and angular images, placed at infinite or fixed distance,
 * oriented, looked up by direction over a cone, detected from images, turned back
 * into images and saved.
 *
 * Cube faces are in the order +X, -X, +Y, -Y, +Z, -Z. Colours are three floats;
 * 8-bit maps answer values already divided by 255.
 */
#ifndef KI_ENVIRONMENT_H
#define KI_ENVIRONMENT_H

#include "ki_image.h"
#include "ki_types.h"

typedef struct _KtEnvironment KtEnvironment;
struct _KtShader;
struct _KtTransform;

/* ---- layout codes ---------------------------------------------------------------------- */
#define KI_ENV_LAYOUT_NONE 0u
#define KI_ENV_LAYOUT_CUBE 1u
#define KI_ENV_LAYOUT_SPHERE 2u
#define KI_ENV_LAYOUT_LAT_LONG 3u
#define KI_ENV_LAYOUT_ANGULAR 4u
#define KI_ENV_LAYOUT_VCROSS 5u
#define KI_ENV_LAYOUT_AUTO 6u
#define KI_ENV_LAYOUT_HCROSS 7u
#define KI_ENV_LAYOUT_VSTRIP 8u

/* ---- flag bits of a map ------------------------------------------------------------------- */
#define KI_ENV_OWNS_BUFFER 0x1u
#define KI_ENV_FIXED 0x2u
#define KI_ENV_ORIENTED 0x4u
#define KI_ENV_NOT_BUILT 0x10000u
#define KI_ENV_REBUILD 0x20000u
#define KI_ENV_REPLACE 0x40000u

/* ---- call-back ids ------------------------------------------------------------------------ */
#define KI_CB_SHADING_ENVIRONMENT_CREATE 0x506C7u
#define KI_CB_SHADING_ENVIRONMENT_CREATE_CUBE 0x50573u
#define KI_CB_SHADING_ENVIRONMENT_CREATE_CROSS 0x5068Au
#define KI_CB_SHADING_ENVIRONMENT_CREATE_HCROSS 0x506D1u
#define KI_CB_SHADING_ENVIRONMENT_CREATE_VSTRIP 0x5001Eu
#define KI_CB_SHADING_ENVIRONMENT_CREATE_SPHERE 0x5068Bu
#define KI_CB_SHADING_ENVIRONMENT_CREATE_LAT_LONG 0x506CEu
#define KI_CB_SHADING_ENVIRONMENT_CREATE_ANGULAR 0x506CDu
#define KI_CB_SHADING_ENVIRONMENT_CREATE_FIXED_CUBE 0x50572u
#define KI_CB_SHADING_ENVIRONMENT_CREATE_FIXED_CROSS 0x5068Cu
#define KI_CB_SHADING_ENVIRONMENT_CREATE_FIXED_HCROSS 0x506CFu
#define KI_CB_SHADING_ENVIRONMENT_CREATE_FIXED_VSTRIP 0x506D0u
#define KI_CB_SHADING_ENVIRONMENT_CREATE_FIXED_LAT_LONG 0x50023u
#define KI_CB_SHADING_ENVIRONMENT_CREATE_FIXED_ANGULAR 0x50022u
#define KI_CB_SHADING_ENVIRONMENT_DESTROY 0x5056Fu
#define KI_CB_SHADING_ENVIRONMENT_GET 0x50570u
#define KI_CB_SHADING_ENVIRONMENT_SET 0x50571u
#define KI_CB_SHADING_ENVIRONMENT_TIMESTAMP_GET 0x5001Cu
#define KI_CB_SHADING_ENVIRONMENT_IS_HDRI 0x506CCu
#define KI_CB_SHADING_ENVIRONMENT_SAMPLE 0x5046Cu
#define KI_CB_SHADING_ENVIRONMENT_SAMPLE_GLOBAL 0x5046Bu
#define KI_CB_SHADING_AA_ENVIRONMENT_SAMPLE 0x5046Au
#define KI_CB_SHADING_AA_SAMPLE_GLOBAL_ENVIRONMENT 0x50469u
#define KI_CB_SHADING_SURFACE_CURVATURE 0x50468u
#define KI_CB_SHADING_ENVIRONMENT_DETECT 0x506C8u
#define KI_CB_SHADING_ENVIRONMENT_SAVE 0x5001Du
#define KI_CB_SHADING_ENVIRONMENT_FROM_INTERFACE 0x5001Bu
#define KI_CB_SHADING_INTERFACE_GET_ENVIRONMENT 0x5001Fu
#define KI_CB_SHADING_INTERFACE_UPDATE_ENVIRONMENT 0x50020u

/* ---- diagnostics ---------------------------------------------------------------------------- */
#define KI_DIAG_ENV_CREATE 532u       /* a creation starts */
#define KI_DIAG_ENV_CREATED 533u      /* a creation ended */
#define KI_DIAG_ENV_NO_MEMORY 534u    /* a cube rendering's faces or map could not be made */
#define KI_DIAG_ENV_FIXED_TOO_LARGE 1392u
#define KI_DIAG_ENV_FAILED 1394u      /* a face too large, or a creation failed */
#define KI_DIAG_ENV_REDUCED 1395u     /* an image was replaced by its reduced copy */
#define KI_DIAG_ENV_SPHERE_REDUCED 1396u
#define KI_DIAG_ENV_LAT_LONG_SIZE 1412u
#define KI_DIAG_ENV_NO_MAP 1439u      /* an interface shader holds no map */

KI_BEGIN_DECLS

/* ---- creation from images (null on any failure) ------------------------------------------------ */
/* Dispatches on the layout code; 6 detects the layout of images[0]. */
KI_API KtEnvironment *KiEnvironmentCreate(KtImage **images, KtNat32 layout);
KI_API KtEnvironment *KiEnvironmentCreateCube(KtImage **faces);
KI_API KtEnvironment *KiEnvironmentCreateCross(KtImage *image);
KI_API KtEnvironment *KiEnvironmentCreateHorizontalCross(KtImage *image);
KI_API KtEnvironment *KiEnvironmentCreateVerticalStrip(KtImage *image);
KI_API KtEnvironment *KiEnvironmentCreateSphere(KtImage *image);
KI_API KtEnvironment *KiEnvironmentCreateLatitudeLongitude(KtImage *image);
KI_API KtEnvironment *KiEnvironmentCreateAngular(KtImage *image);
KI_API KtEnvironment *KiEnvironmentCreateFixedCube(KtImage **faces, KtPoint centre, KtDouble size);
KI_API KtEnvironment *KiEnvironmentCreateFixedCross(KtImage *image, KtPoint centre, KtDouble size);
KI_API KtEnvironment *KiEnvironmentCreateFixedHorizontalCross(KtImage *image, KtPoint centre, KtDouble size);
KI_API KtEnvironment *KiEnvironmentCreateFixedVerticalStrip(KtImage *image, KtPoint centre, KtDouble size);
KI_API KtEnvironment *KiEnvironmentCreateFixedLatitudeLongitude(KtImage *image, KtPoint centre, KtDouble size);
KI_API KtEnvironment *KiEnvironmentCreateFixedAngular(KtImage *image, KtPoint centre, KtDouble size);

/* ---- records ------------------------------------------------------------------------------------ */
/* A new empty record (layout 0). */
KI_API KtEnvironment *KsEnvironmentCreate(void);
/* 0 always; destroying the global map clears it. */
KI_API KtStatus KiEnvironmentDestroy(KtEnvironment *map);
/* The module's global map, one for every thread. */
KI_API KtEnvironment *KiEnvironmentGet(void);
KI_API KtStatus KiEnvironmentSet(KtEnvironment *map);
/* The stamp of the map's last creation or rebuild; 0 for null. Stamps never repeat. */
KI_API KtNat32 KiEnvironmentTimestampGet(KtEnvironment *map);
KI_API KtStatus KsEnvironmentIsHDRI(KtEnvironment *map, KtBoolean *hdri);
KI_API KtNat32 KsEnvironmentMapGetType(KtEnvironment *map);
/* 1 for infinite distance, 0 for fixed distance. */
KI_API KtNat32 KsEnvironmentMapGetKind(KtEnvironment *map);
KI_API KtDouble KsEnvironmentMapGetSize(KtEnvironment *map);
KI_API KtStatus KsEnvironmentMapGetCentre(KtEnvironment *map, KtPoint *centre);
/* A new copy of the orientation (the caller destroys it), or none. */
KI_API KtStatus KsEnvironmentTransformGet(KtEnvironment *map, struct _KtTransform **transform);
KI_API KtStatus KsEnvironmentResolutionGet(KtEnvironment *map, KtNat32 *width, KtNat32 *height);

/* ---- lookups --------------------------------------------------------------------------------------- */
/* The colour seen from origin along direction over a cone (radians); null map: the
 * global one. A zero or undefined direction gives black. */
KI_API KtStatus KiEnvironmentSample(KtColour *colour, KtEnvironment *map, KtPoint origin, KtVector direction,
                                    KtDouble cone);
KI_API KtStatus KiSampleGlobalEnvironment(KtColour *colour, KtVector direction, KtDouble cone);
/* The reflected eye direction at the shading point over the surface's curvature
 * times scale (or, with bit 0x80 of the anti-aliasing mode, over the footprint). */
KI_API KtStatus KiAAEnvironmentSample(KtColour *colour, KtEnvironment *map, KtDouble scale);
KI_API KtStatus KiAASampleGlobalEnvironment(KtColour *colour, KtDouble scale);
/* The cone of reflected directions over the pixel's footprint; 0 when unknown. */
KI_API KtFloat KiSurfaceCurvature(void);
/* The lookup of background shaders: eye rays of parallel views look from the eye. */
KI_API KtStatus KsBackgroundSampleEnvironment(KtColour *colour, KtEnvironment *map, KtPoint origin,
                                              KtVector direction, KtDouble cone);

/* ---- cube maps rendered from the scene (six advanced renders from the position) -------------------
 * Faces of side 1 for a side up to 1, else the power of two not below it, at most
 * 2048; the fixed map's cube has twice the farthest clipping distance as its edge. */
KI_API KtEnvironment *KiEnvironmentRenderCube(KtNat32 side, KtPoint position);
KI_API KtEnvironment *KiEnvironmentRenderInfiniteCube(KtNat32 side, KtPoint position);

/* ---- detection, images and saving -------------------------------------------------------------------- */
KI_API KtNat32 KiEnvironmentDetectMapType(KtImage *image);
/* The map's textures as width x height images (six for cubes, one otherwise). */
KI_API KtStatus KsEnvironmentCreateImages(KtEnvironment *map, KtNat32 width, KtNat32 height, KtImage **images);
/* A float latitude-longitude image of the map (null: the global one). */
KI_API KtImage *KsEnvironmentCreateLatLongMap(KtEnvironment *map, KtNat32 width, KtNat32 height);
/* Writes the map to an image file through the driver named after its extension. */
KI_API KtStatus KiEnvironmentSave(KtEnvironment *map, const char *file_name);
KI_INNER KtStatus ks_si_image_save(const char *file_name, KtImage *image);

/* ---- environment interface shaders (capability 114) -------------------------------------------------
 * The shader's prototype name selects the build; its "interface data" argument holds
 * the map the update keeps current. */
KI_API KtStatus KsEnvironmentSetFromInterface(KtEnvironment *map, struct _KtShader *shader);
/* A new map of the shader's arguments, or null. */
KI_API KtEnvironment *KiEnvironmentCreateFromInterface(struct _KtShader *shader);
/* Rebuilds (change 6) or re-places (change 4) the shader's map as its flag bits ask;
 * change 0 when nothing was to do. Map and change may be null. */
KI_API KtStatus KiInterfaceUpdateEnvironment(struct _KtShader *shader, KtEnvironment **map, KtNat32 *change);
KI_API KtEnvironment *KiInterfaceGetEnvironment(struct _KtShader *shader);

KI_END_DECLS

#endif /* KI_ENVIRONMENT_H */
