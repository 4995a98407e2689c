/*
 * sn_session_kga.h - session archives: a session with the primitives no primitive
 * entity owns, in an archive or an object stream, and what a load does to the
 * primitives it brings (entity paths resolved, texture coordinates that carry nothing
 * dropped, empty bounds recomputed). Not part of the call interface.
 */
#ifndef KI_SN_SESSION_KGA_H
#define KI_SN_SESSION_KGA_H

#include "kigeom.h"
#include "kisesman.h"

/* The entity-paths property: the path of the primitive's material entity and of its
 * texture-space entity, 256 bytes each (plain text, NUL-terminated). */
constexpr KtNat32 kSnEntityPathsCode = KI_PROPERTY_CODE(KI_ENTITY_PRIMITIVE, 355);
constexpr KtNat32 kSnEntityPathBytes = 256;

/* Update bits: entity paths, texture coordinates, bounds of polygon meshes. */
constexpr KtNat32 kSnKgaPaths = 0x1, kSnKgaTexCoords = 0x2, kSnKgaBounds = 0x4, kSnKgaAll = 0xFF;

/* Declares the property with the geometry module once (0, or the failure). */
KtStatus ks_sn_kga_declare_paths(void);
/* Formats the property's two paths as its debug call-back sends them. */
KtStatus ks_sn_kga_paths_debug(KtPrim *prim);
/* One update pass over a primitive list (each primitive once, groups and instances
 * followed into their children); the visited list is not reset here. */
KtStatus ks_sn_kga_update_primitives(_KtEntity *session, _pref *list, KtNat32 flags);
/* Makes the material (3) or texture-space (13) entity a path names from what the
 * primitive holds, when the session has no entity of that name: 0 done or nothing to
 * do, 2 told as missing, 0x20000012 another class. The path text is split in place. */
KtStatus ks_sn_kga_restore_entity(_KtEntity *session, KtPrim *prim, char *path, KtNat32 type);
/* Hands the list to the session as its own primitives (texture coordinates checked
 * first); the list is taken in every case. */
KtStatus ks_sn_kga_set_primitives(_KtEntity *session, KtNat32 flag, _pref *list);
/* The id the next setting of primitives carries. */
KtNat32 ks_sn_kga_update_counter(void);

#endif /* KI_SN_SESSION_KGA_H */
