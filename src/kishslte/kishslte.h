/*
 * kishslte.h - the basic shader library (module 73): its entry, the standard
 * shader arguments (the uids of the shared definitions of the dictionary of
 * standard arguments, number 1) and the version words of built-in shaders.
 *
 * The library's shaders are registered by KiInitialiseShaders (kiitface.h), the
 * dictionary first; the module's own initialisation registers nothing. Shaders and
 * their arguments are addressed by name and class through the shader database
 * (kishaddb.h); a standard argument by its uid:
 *   KiDataDictionaryFindDefinition(KiDataDictionaryGet(KI_STANDARD_DICTIONARY),
 *                                  KI_PARAM_SCALE_ID, &definition)
 * gives the dictionary's own definition (read it, never change or destroy it).
 */
#ifndef KI_KISHSLTE_H
#define KI_KISHSLTE_H

#include "ki_types.h"

#define KI_MODULE_SUPER_LITE_SHADERS 73u

/* The dictionary of standard shader arguments. */
#define KI_STANDARD_DICTIONARY 1u
#define KI_STANDARD_ARGUMENTS 78u
#define KI_STANDARD_UID_FIRST 10001u
#define KI_STANDARD_UID_LAST 10078u

/* ---- version words: major 24-31, minor 16-23, patch 12-15, stage 8-11 (3 release), build 0-7 ---- */
#define KI_VERSION_RAVD56 0x05060300u
#define KI_VERSION_RAVD60 0x06000300u
#define KI_VERSION_RAVD65 0x06050300u
#define KI_VERSION_RAVD70 0x07000300u
#define KI_VERSION_RAVD71 0x07010300u
#define KI_VERSION_RAVD72 0x07020300u
#define KI_VERSION_RAVD73 0x07030300u
#define KI_VERSION_RAVD75 0x07050300u
#define KI_VERSION_RAVD76 0x07060300u
#define KI_VERSION_RAVD77 0x07070300u

/* ---- uids of the standard arguments (uids 10076 "width" and 10077 "height" have no name) ---- */
#define KI_PARAM_SCALE_ID 10001u
#define KI_PARAM_Z_UP_ID 10002u
#define KI_PARAM_Y_UP_ID 10003u
#define KI_PARAM_GRID_SIZE_ID 10004u
#define KI_PARAM_ROUGHNESS_ID 10005u
#define KI_PARAM_AMBIENT_FACTOR_ID 10006u
#define KI_PARAM_DIFFUSE_FACTOR_ID 10007u
#define KI_PARAM_SPECULAR_FACTOR_ID 10008u
#define KI_PARAM_MIRROR_FACTOR_ID 10009u
#define KI_PARAM_TRANSMIT_FACTOR_ID 10010u
#define KI_PARAM_TRANSLUCENT_FACTOR_ID 10011u
#define KI_PARAM_REFLECT_FACTOR_ID 10012u
#define KI_PARAM_MAX_WORLD_LUM_ID 10013u
#define KI_PARAM_MIN_WORLD_LUM_ID 10014u
#define KI_PARAM_MAX_DISPLAY_LUM_ID 10015u
#define KI_PARAM_MIN_DISPLAY_LUM_ID 10016u
#define KI_PARAM_LIGHT_INTENSITY_ID 10017u
#define KI_PARAM_LIGHT_LOCATION_ID 10018u
#define KI_PARAM_LIGHT_TO_ID 10019u
#define KI_PARAM_LIGHT_COLOUR_ID 10020u
#define KI_PARAM_LIGHT_COLOUR_TEMP_ID 10021u
#define KI_PARAM_LIGHT_SHADOW_RES_ID 10022u
#define KI_PARAM_LIGHT_SHADOW_QUAL_ID 10023u
#define KI_PARAM_LIGHT_SHADOWS_ID 10024u
#define KI_PARAM_LIGHT_SHADOW_TYPE_ID 10025u
#define KI_PARAM_LIGHT_SHADOW_TRANS_ID 10026u
#define KI_PARAM_LIGHT_SHADOW_ACC_ID 10027u
#define KI_PARAM_LIGHT_SHADOW_TOL_ID 10028u
#define KI_PARAM_LIGHT_SHADOW_SOFT_ID 10029u
#define KI_PARAM_LIGHT_INTEN_UNITS_ID 10030u
#define KI_PARAM_LIGHT_FORWARDS_ID 10031u
#define KI_PARAM_LIGHT_FALL_OFF_ID 10032u
#define KI_PARAM_LIGHT_NOISE_FACTOR_ID 10033u
#define KI_PARAM_LIGHT_MIN_LOD_ID 10034u
#define KI_PARAM_LIGHT_MAX_LOD_ID 10035u
#define KI_PARAM_LIGHT_ERROR_BOUND_ID 10036u
#define KI_PARAM_LIGHT_SCATTERING_ID 10037u
#define KI_PARAM_RING_FUZZ_OUT_ID 10038u
#define KI_PARAM_RING_WIDTH_ID 10039u
#define KI_PARAM_RING_FUZZ_GRAIN_ID 10040u
#define KI_PARAM_RING_COLOUR_ID 10041u
#define KI_PARAM_RING_FUZZ_IN_ID 10042u
#define KI_PARAM_GNARL_ID 10043u
#define KI_PARAM_GRAIN_ID 10044u
#define KI_PARAM_GRAIN_COLOUR_ID 10045u
#define KI_PARAM_WOOD_COLOUR_ID 10046u
#define KI_PARAM_TRUNK_CENTRE_ID 10047u
#define KI_PARAM_TRUNK_DIRECTION_ID 10048u
#define KI_PARAM_PLANK_LENGTH_ID 10049u
#define KI_PARAM_PLANK_WIDTH_ID 10050u
#define KI_PARAM_PLANK_VARIATION_ID 10051u
#define KI_PARAM_REPLICATION_TYPE_ID 10052u
#define KI_PARAM_WOOD_STRIPS_ID 10053u
#define KI_PARAM_WOOD_OFFSET_ID 10054u
#define KI_PARAM_GROOVE_WIDTH_ID 10055u
#define KI_PARAM_GROOVE_COLOUR_ID 10056u
#define KI_PARAM_FILE_NAME_ID 10057u
#define KI_PARAM_ORIGIN_ID 10058u
#define KI_PARAM_X_ORIGIN_ID 10059u
#define KI_PARAM_AXIS_DIRECTION_ID 10060u
#define KI_PARAM_CENTRE_POINT_ID 10061u
#define KI_PARAM_IMAGE_ID 10062u
#define KI_PARAM_WHITE_COLOUR_ID 10063u
#define KI_PARAM_BLACK_COLOUR_ID 10064u
#define KI_PARAM_CHROME_FACTOR_ID 10065u
#define KI_PARAM_ENVIRON_FACTOR_ID 10066u
#define KI_PARAM_METAL_LAYER_FACTOR_ID 10067u
#define KI_PARAM_GRAIN_SCALE_ID 10068u
#define KI_PARAM_PATTERN_SCALE_ID 10069u
#define KI_PARAM_SKETCH_OBJ_COL_ID 10070u
#define KI_PARAM_ASPECT_RATIO_ID 10071u
#define KI_PARAM_LOCAL_SCALE_ID 10072u
#define KI_PARAM_TRUNK_CENTRE_DIM_ID 10073u
#define KI_PARAM_PLANK_LENGTH_DIM_ID 10074u
#define KI_PARAM_PLANK_WIDTH_DIM_ID 10075u
#define KI_PARAM_LIGHT_COMPONENTS_ID 10078u

KI_BEGIN_DECLS

KI_API KtStatus KiEntrySuperLiteShaders(KtNat32 query, _data *answer);
/* The module's initialisation: registers nothing and answers 0. */
KI_API KtStatus KiInitialiseSuperLiteShaders(void);

KI_END_DECLS

#endif /* KI_KISHSLTE_H */
