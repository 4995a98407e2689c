/*
 * sn_pgeom.h - the procedural-geometry entity (class 25): an interface shader that
 * makes geometry and the procedural primitive built from it. Not part of the call
 * interface.
 */
#ifndef KI_SN_PGEOM_H
#define KI_SN_PGEOM_H

#include "kigeom.h"
#include "kiksaio.h"
#include "sn_module.h"

struct KtSnShaderDesc;

/* One per entity; the record owns all four. */
struct KtProceduralGeomData {
  KtSnShaderDesc *descriptor; /* never null in a live record */
  KtPrim *primitive;          /* null before the first update */
  void *icon;                 /* a KtImage, or null */
  void *unknown;              /* archive elements kept from reading */
};

_KtEntity *ks_sn_procedural_geom_create(const char *name, void *shader);
KtStatus ks_sn_pgeom_declare_ksa_interpreter(void);
KtStatus ks_sn_pgeom_initialise(void);
KtStatus ks_sn_pgeom_update(void);
KtStatus ks_sn_pgeom_purge(void);
KtStatus ks_sn_pgeom_terminate(void);

#endif /* KI_SN_PGEOM_H */
