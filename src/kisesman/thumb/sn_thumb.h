/*
 * sn_thumb.h - the thumbnails' sample geometry: the spheres and room of the material
 * icons, the studio box and sphere of the light-studio icons and the cube of the
 * render-style icons, scaled by the session manager's length scale. Not part of the
 * call interface.
 */
#ifndef KI_SN_THUMB_H
#define KI_SN_THUMB_H

#include "kigeom.h"

/* The sample geometry of the entity class (3 material, 6 light studio, 17 render
 * style), built on first request and kept by this part; 0x20000012 for another class,
 * 0x20000006 when it cannot be made. */
KtStatus ks_sn_thumbnail_get_geometry(KtNat32 entity_class, _pref **list);
/* Destroys the sample geometry with its primitives. */
KtStatus ks_sn_thumbnail_geometry_release(void);

#endif /* KI_SN_THUMB_H */
