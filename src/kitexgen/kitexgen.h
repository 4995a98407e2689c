/*
 * kitexgen.h - the texture generation module (module 102): flat faces of
 * polygon and mesh primitives of the scene are rendered, each seen straight on
 * with a parallel view, into image files, and the primitives are swapped in the
 * scene's primitive list for copies that show those images through per-vertex
 * texture coordinates. Process 0x660001 runs a conversion, 0x660003 undoes every
 * swap; the controls hold the settings of the conversion.
 */
#ifndef KI_KITEXGEN_H
#define KI_KITEXGEN_H

#include "ki_types.h"

#define KI_MODULE_TEXGEN 102u

/* Controls (types and defaults). */
#define KI_CTL_TEXGEN_TEXEL_SIZE 0x660001u     /* KtFloat, 0: automatic */
#define KI_CTL_TEXGEN_MAXIMUM_SIZE 0x660002u   /* KtFloat, 0: no limit on the frame's sides */
#define KI_CTL_TEXGEN_MAXIMUM_COUNT 0x660003u  /* KtNat32, 0: no limit on conversions between undos */
#define KI_CTL_TEXGEN_SQUARE 0x660004u         /* KtBoolean, false */
#define KI_CTL_TEXGEN_POWER_OF_TWO 0x660005u   /* KtBoolean, false */
#define KI_CTL_TEXGEN_DRIVER 0x660006u         /* KtGenericPtr, the first image-file driver found */
#define KI_CTL_TEXGEN_LIST_ORDER 0x660007u     /* KtBoolean, false: largest volume first */
#define KI_CTL_TEXGEN_DESTROY_REPLACED 0x660008u /* KtBoolean, false */
#define KI_CTL_TEXGEN_FILE_PREFIX 0x660009u    /* KtString, "tex/text" (a copy is kept) */
#define KI_CTL_TEXGEN_SPARE_FACTOR 0x66000Au   /* KtFloat, 0.25: kept and answered only */
#define KI_CTL_TEXGEN_MINIMUM_PIXELS 0x66000Bu /* KtNat32, 100 */

/* Processes. */
#define KI_EXEC_TEXGEN_RUN 0x660001u
#define KI_EXEC_TEXGEN_NOTHING 0x660002u
#define KI_EXEC_TEXGEN_UNDO 0x660003u

/* The primitive property that marks primitives the module made or must leave
 * alone: a pointer to a KtTexGenPrimState, declared as "kitexgen:prim_state:321". */
#define KI_PRIM_PROPERTY_TEXGEN_STATE 321u
#define KI_FREELIST_TEXGEN_STATE 0x660002u

/* States of a KtTexGenPrimState. */
#define KI_TEXGEN_STATE_DONE 0x660000u     /* converted with nothing to undo, or undone */
#define KI_TEXGEN_STATE_SKIP 0x660001u     /* never converted (set by the caller) */
#define KI_TEXGEN_STATE_RETRY 0x660002u    /* the material could not be attached; tried again */
#define KI_TEXGEN_STATE_REPLACED 0x660003u /* replaced; the replaced primitive is kept for undo */
#define KI_TEXGEN_STATE_ADDED 0x660005u    /* a further face's textured primitive, appended */

struct _prim;

typedef struct {
  struct _prim *replaced; /* the primitive this one replaced, or null */
  KtNat32 state;
} KtTexGenPrimState;

KI_BEGIN_DECLS

KI_API KtStatus KiEntryTexGen(KtNat32 query, _data *answer);

KI_END_DECLS

#endif /* KI_KITEXGEN_H */
