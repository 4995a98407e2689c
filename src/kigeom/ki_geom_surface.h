/*
 * ki_geom_surface.h - the properties of surface objects (face edges, kind 1, and
 * face loops, kind 2, of trimmed surfaces): declarations and call-backs, shared
 * surface contents, a primitive's surface contents and the blocks of its objects.
 * Included by kigeom.h.
 *
 * A surface property code is kind << 8 OR index, index 0 to 127. Call-back kinds
 * of KiSurfPropertySetCallBack: 22 copy, 23 create, 24 debug, 25 default, 26
 * destroy, 27 augment (the augment call-back of index 1 stands for its kind).
 */
#ifndef KI_GEOM_SURFACE_H
#define KI_GEOM_SURFACE_H

#include "kigeom.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _KtSurfContents KtSurfContents;

#define KI_PRIM_PROPERTY_SURF_CONTENTS 0x12Fu /* declared by the surfaces module */

KI_API KtNat32 KiFaceEdgeDeclareSurfProperty(const char *name, KtType type, KtNat32 count);
KI_API KtNat32 KiFaceLoopDeclareSurfProperty(const char *name, KtType type, KtNat32 count);
KI_API KtStatus KiSurfPropertySetCallBack(KtNat32 code, KtNat32 kind, KtFunc function);
KI_API KtStatus KiSurfPropertyEnquire(KtNat32 code, const char **name, KtType *type, KtNat32 *count, KtNat32 *size);
KI_API KtSurfContents *KiSurfContentsMatch(KtNat32 count, const KtNat32 *codes);
KI_API KtSurfContents *KiSurfContentsUnion(KtSurfContents *contents, KtNat32 count, const KtNat32 *codes);
KI_API KtSurfContents *KiSurfContentsSubtract(KtSurfContents *contents, KtNat32 count, const KtNat32 *codes);
/* The codes present, in a module-owned array reused by the next call. */
KI_API KtStatus KiSurfPropertiesMatch(KtSurfContents *contents, KtNat32 *count, KtNat32 **codes);
KI_API KtInt32 KiSurfContentsFindOffset(KtSurfContents *contents, KtNat32 code);
KI_API KtSurfContents *KiPrimitiveGetSurfContents(KtPrim *prim);
KI_API KtStatus KiPrimitiveSetSurfContents(KtPrim *prim, KtSurfContents *contents);
/* Makes the object's block in the slot, or moves it there from the old contents. */
KI_API KtStatus KiSurfObjCreate(KtPrim *prim, void *object, void **slot, KtNat32 code, KtSurfContents *old);
KI_API void *KiSurfObjDestroy(KtPrim *prim, void **slot, KtNat32 code);
KI_API KtStatus KiSurfObjGetEntityProperty(KtPrim *prim, void *block, KtNat32 code, _data *value);
KI_API KtStatus KiSurfObjSetEntityProperty(KtPrim *prim, void *object, void **slot, KtNat32 code, const _data *value);
KI_API KtStatus KiSurfObjResetSurfProperty(KtPrim *prim, void *block, KtNat32 code);
KI_API KtStatus KiSurfObjDestroyEntityProperty(KtPrim *prim, KtNat32 code, KtBoolean keep_contents);
KI_API KtStatus KiSurfContentsDebug(KtSurfContents *contents);
KI_API KtStatus KiSurfObjDebugSurfProperty(KtPrim *prim, void *block, KtNat32 code);

#ifdef __cplusplus
}
#endif

#endif /* KI_GEOM_SURFACE_H */
