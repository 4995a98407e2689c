/*
 * kishader.h - the shading module (5): its shader class codes, the shader globals
 * record that every shader reads its inputs from and writes its results to, and the
 * table of named globals.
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
  KtInt32 xi, yi;    /* image position of the pixel */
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
  KtFunc filter_method;
  void *filter_data;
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

KI_BEGIN_DECLS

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
/* Runs the shader's shading function once on the calling thread's globals: a null
 * shader does nothing and answers 0; a vertex shader is not run (256). */
KI_API KtStatus KiShaderExecute(struct _KtShader *shader);

KI_END_DECLS

#include "ki_light.h"

#endif /* KI_KISHADER_H */
