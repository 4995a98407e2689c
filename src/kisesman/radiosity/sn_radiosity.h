/*
 * sn_radiosity.h - the radiosity references (class 16) and radiosity controls (class
 * 20): shader-holding entities of the "radiosity refinement" and "radiosity control"
 * interfaces, the radiosity module's refinement call-backs and the two default
 * refinements of the part. Not part of the call interface.
 */
#ifndef KI_SN_RADIOSITY_H
#define KI_SN_RADIOSITY_H

#include "kigeom.h"
#include "kisesman.h"

/* Entities on a shader they take over; null while the radiosity module is absent or
 * when nothing could be made (the shader then stays the caller's). */
_KtEntity *ks_sn_radiosity_ref_create(const char *name, void *shader);
_KtEntity *ks_sn_radiosity_control_create(const char *name, void *shader);

/* The part: both classes and their archive elements at start-up, the refinement
 * call-backs and the default refinements at each update. */
KtStatus ks_sn_radrc_initialise(void);
KtStatus ks_sn_radrc_update(void);
KtStatus ks_sn_radrc_purge(void);
KtStatus ks_sn_radrc_terminate(void);

/* The refinement the radiosity module makes by default, and the one of a
 * radiosity reference in the fast mode; null while the radiosity module is absent. */
void *ks_sn_radrc_default_refinement(void);
void *ks_sn_radrc_fast_refinement(void);

/* Gives the primitive the radiosity criteria (null takes its own away) through the
 * radiosity module; 0x20000012 while the module's call-backs are not held. */
KtStatus ks_sn_radrc_set_primitive_refinement(KtPrim *primitive, void *refinement);
/* The primitive's radiosity criteria; null while the module's call-backs are not held. */
void *ks_sn_radrc_get_primitive_refinement(KtPrim *primitive);

/* The archive elements "RadiosityRefEntity" and "RadiosityControlEntity". */
KtStatus ks_sn_radrc_declare_ksa_interpreters(void);

#endif /* KI_SN_RADIOSITY_H */
