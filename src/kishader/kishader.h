/*
 * kishader.h - the shading module (5): its entry, controls and call-back ids, its
 * shader class codes, the shader globals record that every shader reads its inputs
 * from and writes its results to, the table of named globals and the per-thread life
 * of the record.
 *
 * Shaders address the globals as the record's base plus a byte offset. Two index
 * spaces name the slots: the offset index (KiShaderGlobalGetOffset, ordered by
 * offset) and the descriptor index (the position of a name in the named-global
 * table, which is how shader prototypes record the globals they use).
 */
#ifndef KI_KISHADER_H
#define KI_KISHADER_H

#include "ki_types.h"

#define KI_MODULE_SHADER 5u

/* ---- shader class codes ---------------------------------------------------------- */
#define KI_SHADER_CLASS_COLOUR 0x50001u
#define KI_SHADER_CLASS_REFLECTANCE 0x50002u
#define KI_SHADER_CLASS_TRANSPARENCY 0x50003u
#define KI_SHADER_CLASS_DISPLACEMENT 0x50004u
#define KI_SHADER_CLASS_TEXTURE_SPACE 0x50005u
#define KI_SHADER_CLASS_FOREGROUND 0x50006u
#define KI_SHADER_CLASS_BACKGROUND 0x50007u
#define KI_SHADER_CLASS_LIGHT 0x50008u
#define KI_SHADER_CLASS_REFLECTANCE_USE 0x50009u
#define KI_SHADER_CLASS_FILTER 0x5000Au
#define KI_SHADER_CLASS_ALL 0x5000Bu
#define KI_SHADER_CLASS_TONE 0x5000Cu
#define KI_SHADER_CLASS_DICTIONARY 0x5000Du
#define KI_SHADER_CLASS_PIPELINE 0x5000Eu
#define KI_SHADER_CLASS_VERTEX 0x5000Fu
#define KI_SHADER_CLASS_POSTPROCESS 0x440001u

/* ---- the shader globals record ------------------------------------------------------
 * The public part is a set of named slots; "pointer" slots hold the address of the
 * value (after a reset they point into the record's own storage or at constant
 * vectors of the shading module). The private part belongs to the pipeline. */
typedef struct _KtShaderGlobals {
  KtNat8 header[32]; /* no named global lies here */

  /* Pointer slots (offset indexes 0 to 12, then the material, 256). */
  void *prim;        /* primitive being shaded */
  void *poly;        /* polygon being shaded */
  KtColour *Ci;      /* input colour */
  KtVector *dPds;    /* derivatives of the position */
  KtVector *dPdt;
  KtVector *dPdu;
  KtVector *dPdv;
  KtVector *N;       /* shading normal */
  KtPoint *P;        /* position in the primitive's own space */
  KtPoint *Pw;       /* position in world space */
  KtColour *Ti;      /* input transparency */
  void *Bi;          /* input screen buffer of a post-process filter */
  void *Bo;          /* output screen buffer of a post-process filter */
  void *material;    /* material of the primitive being shaded (no name) */

  /* Value slots (offset indexes 13 to 56). */
  KtFloat alpha;     /* coverage of the sample */
  KtColour Cb;       /* background colour */
  KtColour Co;       /* output colour */
  KtFloat ds, dt;    /* texture-coordinate increments */
  KtFloat du, dv;    /* parametric increments */
  KtPoint E;         /* eye point */
  KtVector I;        /* incident vector, Pw - E */
  KtFloat modI;      /* length of I */
  KtVector Ng;       /* geometric normal */
  KtFloat s, t;      /* texture coordinates */
  KtColour To;       /* output transparency */
  KtFloat u;         /* parametric coordinate u */
  KtVector unitI;    /* unit incident vector */
  KtFloat v;         /* parametric coordinate v */
  KtFloat xi, yi;    /* image position of the pixel centre, 0 to 1 across the image */
  KtFloat xs, ys;    /* screen position of the sample; -1 when it has none */
  KtNat8 unnamed_a[12];
  KtNat8 unnamed_b[12];
  KtFloat kgauss, kmean, kabs, kmin, kmax; /* curvatures */
  KtPoint Pm;        /* model-space position (vertex shaders) */
  KtFloat phong_power;
  KtFloat specular_power;
  KtInt32 xp, yp;    /* pixel inside a post-process filter */
  KtInt32 xf, yf;    /* offset within a filter kernel */
  KtInt32 Fwidth, Fheight; /* filter kernel size */
  KtInt32 sample_type;     /* 5 image sample; 0 general, 1 reflected, 2 refracted, 3 alpha ray */
  KtBoolean reverse;       /* the back of a two-sided polygon is seen; Ng flipped */
  KtBoolean inside_solid;
  KtBoolean inside_shadow;
  KtNat32 glob_kt;         /* left to the shaders that declare it */
  KtNat32 unnamed_word;
  KtVector Ni;             /* interpolated vertex normal */
  KtBoolean texture_space_done; /* offset index 257 */
  KtNat32 spare[2];

  /* ---- private part: filled by the shading pipeline ---- */
  void *texture_space_shader;
  /* colour, transparency, reflectance, displacement, foreground, texture space,
   * shading pipeline, vertex pipeline */
  KtFunc execute[8];
  void *shader_data[8];
  void *prototypes[8];
  /* Filters: the all filter's method, data and prototype, and the class shaders' own
   * function, data and prototype that the class filters' samplers run (colour,
   * displacement, reflectance, transparency). */
  KtFunc filter_method;
  void *filter_data;
  void *filter_prototype;
  KtFunc filter_inner[4];
  void *filter_inner_data[4];
  void *filter_inner_prototypes[4];
  KtBoolean prim_flag_40000000;
  KtBoolean prim_two_sided;
  KtBoolean prim_flag_15_clear;
  KtNat32 derivative_orientation;
  KtPoint P_storage;
  KtPoint Pw_storage;
  KtVector N_storage;
  KtColour Ci_storage;
  KtVector dPds_storage;
  KtVector dPdt_storage;
  KtFloat ray_path_length;
  KtFloat model_scale;
  KtFloat planar_switch;
  KtFloat alpha_depth;
  struct _KtShaderGlobals *saved; /* the environment stack */
  void *medium_material;
  void *vertex_layout;
  /* world, colour, transparency, normal, texcoords, parametriccoords,
   * parametricchange, parametricderivs, gaussian, mean, absolute, minimum and
   * maximum curvature; -1 for a property the layout lacks */
  KtInt32 vertex_offsets[13];
  void *transform;
  KtNat32 last_prim_tag;
  KtNat32 bound_method;
  void *surface_prim; /* the primitive the surface's shader slots were bound for */
  void *foreground_shader; /* the image's foreground, recorded at image start */
  void *vertex_data;       /* the vertex being shaded */
  void *module_context;
} _KtShaderGlobals;
typedef _KtShaderGlobals KtShaderGlobals;

/* ---- the named-global table ---------------------------------------------------------- */
typedef struct _KtGlobalDescriptor {
  KtInt32 offset;  /* byte offset in the record */
  KtNat32 index;   /* descriptor index */
  const char *name;
  KtNat32 texture; /* 1 for s, t, dPds, dPdt, ds and dt: the global needs texture coordinates */
} _KtGlobalDescriptor;
typedef _KtGlobalDescriptor KtGlobalDescriptor;

#define KI_SHADER_GLOBALS_NAMED 54u      /* descriptors of the table */
#define KI_SHADER_GLOBAL_OFFSET_COUNT 57u /* offset indexes 0 to 56 */
#define KI_SHADER_GLOBAL_OFFSET_MATERIAL 256u
#define KI_SHADER_GLOBAL_OFFSET_TEXTURE_DONE 257u
#define KI_SHADER_GLOBAL_INDEX_S 21u /* descriptor indexes of s and t */
#define KI_SHADER_GLOBAL_INDEX_T 22u

/* ---- controls (keys of module 5) ------------------------------------------------------ */
#define KI_CTL_SHADING_DEFAULT_COLOUR 0x50001u       /* KtString: prototype of the default material's colour */
#define KI_CTL_SHADING_DEFAULT_REFLECTANCE 0x50002u  /* KtString */
#define KI_CTL_SHADING_DEFAULT_DISPLACEMENT 0x50003u /* KtString */
#define KI_CTL_SHADING_DEFAULT_TRANSPARENCY 0x50004u /* KtString */
#define KI_CTL_SHADING_SHADOWS 0x50005u              /* KtBoolean, 1 */
#define KI_CTL_SHADING_SUPPORT_RAY_TRACE 0x50006u    /* KtBoolean, 1 */
#define KI_CTL_SHADING_TRANSPARENT_SHADOW 0x50007u   /* KtBitfield, 0 */
#define KI_CTL_SHADING_CLAMP_VERTEX_SHADE 0x50008u   /* KtBoolean, 1 */
#define KI_CTL_SHADING_NOISE_METHOD 0x50009u         /* KtEnum: 0 classic, 1 Perlin (default), 2 sparse convolution */
#define KI_CTL_SHADING_NUM_IMPULSES 0x5000Au         /* KtNat32, 1, at most 1000 */
#define KI_CTL_SHADING_CLAMP_VERTEX_MAX 0x5000Eu     /* KtDouble, 1.0 */
#define KI_CTL_SHADING_BACKGROUND_SCALE 0x5000Fu     /* KtDouble, 1.0 */
#define KI_CTL_SHADING_FOREGROUND_SCALE 0x50010u     /* KtDouble, 1.0 */
#define KI_CTL_SHADING_TONE_BACKGROUND 0x50011u      /* KtEnum, 2 */
#define KI_CTL_SHADING_TONE_FOREGROUND 0x50012u      /* KtEnum, 2 */
#define KI_CTL_SHADING_PIXEL_POLYGONS 0x50013u       /* KtBoolean, 1 */
#define KI_CTL_SHADING_SCAN_SAMPLE_METHOD 0x50014u   /* KtEnum, 2 */
#define KI_CTL_SHADING_WRAPPED_SOFTNESS 0x50015u     /* KtFloat, 1.0; negative values are stored as 0 */
#define KI_CTL_SHADING_SOLID_INSIDE_TEST 0x50016u    /* KtEnum, 1 */
#define KI_CTL_SHADING_TEXTURE_PATH 0x50017u         /* KtString, null */
#define KI_CTL_SHADING_IMAGE_PATH 0x50018u           /* KtString, null */
#define KI_CTL_SHADING_AUTO_PIXEL_SATURATION 0x50019u /* KtBoolean, 1 */
#define KI_CTL_SHADING_PIXEL_SATURATION 0x5001Au     /* KtColour, (1, 1, 1) */
#define KI_CTL_SHADING_WRAPPED_IMAGE_QUALITY 0x5001Bu /* KtEnum, 2 */
#define KI_CTL_SHADING_ANTIALIASING_MODE 0x5001Cu    /* KtBitfield, 0xF7F */
#define KI_CTL_SHADING_DETACH_TEXTURES 0x50020u      /* KtBoolean, 0 */
#define KI_CTL_SHADING_SHADING_PIPELINE 0x50023u     /* KtShader of class 0x5000E */
#define KI_CTL_SHADING_VERTEX_PIPELINE 0x50024u      /* KtShader of class 0x5000F */
#define KI_CTL_SHADING_TONE_IGNORE_SUBIMAGES 0x50025u /* KtBoolean, 0 */
#define KI_CTL_SHADING_ADDED_COLOUR 0x50026u         /* KtColour, (0, 0, 0); negative components are stored as 0 */
#define KI_CTL_SHADING_TEXTURE_MAP_A 0x50027u        /* KtBoolean, 0: read by texture-map creation */
#define KI_CTL_SHADING_TEXTURE_MAP_B 0x50028u        /* KtBoolean, 0: read by texture-map creation */
#define KI_CTL_SHADING_TEXTURE_MAP_LIMIT_A 0x50029u  /* KtNat32, 4096 */
#define KI_CTL_SHADING_TEXTURE_MAP_LIMIT_B 0x5002Au  /* KtNat32, 1024 */
#define KI_CTL_SHADING_TILED_SAT_LIMIT 0x5002Bu      /* KtNat32, 4096 */
#define KI_CTL_SHADING_TILED_SAT_TILE_X 0x5002Cu     /* KtNat32, 512 */
#define KI_CTL_SHADING_TILED_SAT_TILE_Y 0x5002Du     /* KtNat32, 512 */
#define KI_CTL_SHADING_SAT_BUILD 0x5002Eu            /* KtBoolean, 1 */
#define KI_CTL_SHADING_TEXTURE_CREATE_FLAG 0x5002Fu  /* KtBoolean, 0 */
#define KI_CTL_SHADING_TEXTURE_PURGE 0x50030u        /* KtNat32, 100 */
#define KI_CTL_SHADING_TEXTURE_SIDE 0x50031u         /* KtNat32, 16384: the largest texture side */
#define KI_CTL_SHADING_PROTRUDED_BUMP 0x50032u       /* KtBoolean, 0 */
#define KI_CTL_SHADING_SHADOW_MAP_MODE 0x50064u      /* KtBitfield, 0 */
#define KI_CTL_SHADING_ALPHA_THRESHOLD 0x50065u      /* KtFloat, 0.3 */
#define KI_CTL_SHADING_LIGHT_CONTRIBUTION 0x50066u   /* KtBitfield, 0x70; bit 0x10000 also reports the flags */

/* Diagnostic 1440 (information): the light contribution flags now in force. */
#define KI_DIAG_SHADING_LIGHT_CONTRIBUTION 1440u

/* ---- call-back ids: replaceable hooks of the calling thread's module context ---------- */
/* The filter functions (getting only). */
#define KI_CB_SHADING_MATERIAL_GET_FILTER 0x50001u /* KtShader *(KtMaterial *, KtNat32 class) */
#define KI_CB_SHADING_MATERIAL_SET_FILTER 0x50002u /* KtStatus (KtMaterial *, KtNat32 class, KtShader *) */
#define KI_CB_SHADING_GET_FILTER 0x50003u          /* KtShader *(KtNat32 class): the module-wide filter */
#define KI_CB_SHADING_SET_FILTER 0x50004u          /* KtStatus (KtNat32 class, KtShader *) */
#define KI_CB_SHADING_POLYGON_INIT 0x50005u
#define KI_CB_SHADING_RAY_SHADE 0x50008u
#define KI_CB_SHADING_NOISE1 0x50009u       /* the six noise hooks can be set, not got */
#define KI_CB_SHADING_NOISE2 0x5000Au
#define KI_CB_SHADING_NOISE3 0x5000Bu
#define KI_CB_SHADING_TURBULENCE1 0x5000Cu
#define KI_CB_SHADING_TURBULENCE2 0x5000Du
#define KI_CB_SHADING_TURBULENCE3 0x5000Eu
#define KI_CB_SHADING_CONNECT_RAY_TRACER 0x5000Fu
#define KI_CB_SHADING_EMPTY_PIXEL_SHADE 0x50010u /* refuses a null function */
#define KI_CB_SHADING_MATERIAL_NAME 0x50011u
#define KI_CB_SHADING_SHADOW_REGION_SAMPLER 0x50012u
#define KI_CB_SHADING_IMAGE_REDUCE 0x50019u
#define KI_CB_SHADING_IMAGE_RELEASE 0x5001Au
#define KI_CB_SHADING_RANDOM_INITIALISE 0x50024u
#define KI_CB_SHADING_RANDOM_FLOAT 0x50025u
#define KI_CB_SHADING_RANDOM_DOUBLE 0x50026u
#define KI_CB_SHADING_BUMP_DPDS 0x50027u
#define KI_CB_SHADING_PUBLIC_FIRST 0x50400u /* the public functions, 0x50400 to 0x5070C */
#define KI_CB_SHADING_PUBLIC_LAST 0x5070Cu
#define KI_CB_SHADING_THREAD_INITIALISE_GLOBALS 0x506D4u
#define KI_CB_SHADING_THREAD_TERMINATE_GLOBALS 0x506D5u

/* Processes of module 5. */
#define KI_EXEC_SHADING_RT_SHADOWS 0x50064u
#define KI_PROCESS_SHADING_CREATE_TEXTURE 1u /* process-name index of "Create Texture" */

/* Diagnostic 101: adding globals is not supported. */
#define KI_DIAG_SHADING_ADD_GLOBAL 101u

KI_BEGIN_DECLS

/* ---- the module ------------------------------------------------------------------------ */
KI_API KtStatus KiEntryShader(KtNat32 query, _data *answer);

/* ---- the calling thread's globals ------------------------------------------------------ */
/* The calling thread's current record (its thread-specific binding); null on a thread
 * that has none. */
KI_API KtShaderGlobals *KiShaderGetGlobals(void);
/* The current record's address plus the global's offset; null for a name that is not
 * in the table or on a thread without a record. */
KI_API void *KiShaderFindGlobalAddress(const char *name);
/* Adding globals is not supported: raises diagnostic 101 (status 1) and answers 1. */
KI_API KtStatus KiShaderAddGlobal(void);
/* Does nothing. */
KI_API KtStatus KiShaderGlobals(void);
/* The environment stack of the calling thread: push saves a copy of the whole record
 * (0x20000006 without memory); pop restores the last copy and releases it, delete
 * releases it without restoring; both give 0x20000012 with nothing saved. */
KI_API KtStatus KiShaderPushEnvironment(void);
KI_API KtStatus KiShaderPopEnvironment(void);
KI_API KtStatus KiShaderDeleteEnvironment(void);
/* Sets the calling thread's record to the state a new sample starts from. */
KI_API KtStatus KiShaderGlobalsReset(void);
/* Binds the record of the calling thread's module context to the thread (render threads
 * call it as they start), and clears the binding (as they end). */
KI_API KtStatus KsThreadInitialiseShaderGlobals(void);
KI_API KtStatus KsThreadTerminateShaderGlobals(void);

/* The byte offset of an offset index; -1 for an index that names no slot. */
KI_API KtInt32 KiShaderGlobalGetOffset(KtNat32 index);
/* The offset of the last descriptor with exactly that name; 0 for a name not in the table. */
KI_API KtInt32 KiShaderFindGlobalOffset(const char *name);
/* The first descriptor with exactly that name, or null. */
KI_API const KtGlobalDescriptor *KsGlobalGetDescriptor(const char *name);
/* The descriptor at a descriptor index, or null when the index is not below the count. */
KI_API const KtGlobalDescriptor *KsGlobalGetDescriptorByIndex(KtNat32 index);
/* The number of named globals. */
KI_API KtNat32 KsGlobalsGetNumber(void);

struct _KtShader;
/* Runs the shader once on the calling thread's globals with the steps of its class
 * (the entry of the image's shading method): a null shader does nothing and answers
 * 0; a vertex shader is not run (256). */
KI_API KtStatus KiShaderExecute(struct _KtShader *shader);

KI_END_DECLS

#include "ki_light.h"
#include "ki_material.h"
#include "ki_shading_util.h"
#include "ki_pipeline.h"
#include "ki_lighting.h"
#include "ki_reflectance.h"
#include "ki_antialias.h"
#include "ki_shadow.h"
#include "ki_light_media.h"
#include "ki_light_access.h"
#include "ki_noise.h"
#include "ki_model_state.h"
#include "ki_bump.h"
#include "ki_shader_eval.h"

#endif /* KI_KISHADER_H */
