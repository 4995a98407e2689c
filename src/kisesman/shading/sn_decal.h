/*
 * sn_decal.h - the decal entity (class 15): a material laid over another through a
 * built material whose reflectance is the "decal" shader. Not part of the call
 * interface.
 */
#ifndef KI_SN_DECAL_H
#define KI_SN_DECAL_H

#include "ki_material.h"
#include "kiksaio.h"
#include "sn_module.h"

/* decal_flags: 0x1 the inner "decal" shader is the built material's reflectance (no
 * square wrapper); 0x10000 the next material attached goes to the decal-material
 * slot; 0x20000 the last update ran with 0x1. The two high bits are never saved. */
constexpr KtBitfield kSnDecalNoWrapper = 0x1u, kSnDecalNextIsDecalMaterial = 0x10000u,
                     kSnDecalNoWrapperBuilt = 0x20000u, kSnDecalTransientFlags = 0x30000u;

/* One per decal; the record owns its slot entities, the built material and the icon. */
struct KtSnDecal {
  _KtEntity *slots[4];       /* base, decal material, selector, texture space */
  KtMaterial *built;         /* made by the first update */
  void *icon;                /* a KtImage, or null */
  KtNat32 icon_kind;         /* 1 the user's, 2 read, 4 made */
  KtBitfield flags;          /* decal_flags */
  void *unknown;             /* archive elements kept from reading */
};

/* A decal of the given parts (each may be null), moved in in slot order; null when
 * decals are unavailable or a part cannot be moved in (nothing is left behind, and
 * the parts stay alive). */
_KtEntity *ks_sn_decal_create(const char *name, _KtEntity *base, _KtEntity *decal_material, _KtEntity *selector,
                              _KtEntity *space);
/* Takes a decal out of the chain that holds it. */
KtStatus ks_sn_decal_destroy(_KtEntity *decal);
KtStatus ks_sn_decal_declare_ksa_interpreter(void);
KtStatus ks_sn_decal_initialise(void);
KtStatus ks_sn_decal_purge(void);
KtStatus ks_sn_decal_terminate(void);

#endif /* KI_SN_DECAL_H */
