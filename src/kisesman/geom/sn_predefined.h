/*
 * sn_predefined.h - the library of pre-defined shapes of unit size: the parts of the
 * box and round rooms sceneries are made of, a dome, square, cube, cylinder, sphere
 * and cone (each also as a wireframe) and the thumbnails' sample geometry, built once
 * on first request; and the procedural primitives that show them. Not part of the
 * call interface.
 */
#ifndef KI_SN_PREDEFINED_H
#define KI_SN_PREDEFINED_H

#include "kigeom.h"

/* Slots of the table: indices 0 to 49. */
constexpr KtNat32 kSnPreDefinedSlots = 50;
constexpr KtNat32 kSnPreBoxFloor = 2, kSnPreBoxWalls = 3, kSnPreBoxCeiling = 4, kSnPreRoundFloor = 5,
                  kSnPreRoundWall = 6, kSnPreRoundCeiling = 7, kSnPreDome = 8, kSnPreSquare = 10, kSnPreCube = 11,
                  kSnPreCylinder = 12, kSnPreSphere = 13, kSnPreCone = 14, kSnPreMaterialThumbnail = 20,
                  kSnPreLightStudioThumbnail = 21, kSnPreRenderStyleThumbnail = 22, kSnPreWireSquare = 30,
                  kSnPreWireCube = 31, kSnPreWireCylinder = 32, kSnPreWireSphere = 33, kSnPreWireCone = 34;

/* The slot's primitive list, made on first request (null: no shape, or it could not
 * be made; a failed shape is tried again at the next request). */
_pref *sn_primitive_get_pre_defined_geometry(KtNat32 index);
/* A procedural primitive showing the slot (also one without geometry), its bounds
 * those of the slot's list; null when it cannot be made. */
KtPrim *ks_sn_primitive_create_predefined(KtNat32 index);
/* Copies the source's own material, texture space and radiosity refinement onto the
 * destination; 0x20000012 for a source without contents. */
KtStatus sn_primitive_transfer_props(KtPrim *destination, KtPrim *source);

/* Made with the primitive part and destroyed at its end, with every slot's shapes. */
KtStatus ks_sn_predefined_initialise(void);
KtStatus ks_sn_predefined_terminate(void);

#endif /* KI_SN_PREDEFINED_H */
