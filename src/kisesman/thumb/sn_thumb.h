/*
 * sn_thumb.h - the thumbnails' sample geometry: the spheres and room of the material
 * icons, the studio box and sphere of the light-studio icons and the cube of the
 * render-style icons, scaled by the session manager's length scale. Not part of the
 * call interface.
 */
#ifndef KI_SN_THUMB_H
#define KI_SN_THUMB_H

#include "ki_entity.h"
#include "ki_material.h"
#include "kigeom.h"
#include "kiview.h"

/* Every icon is this many pixels wide and high. */
constexpr KtNat32 kSnIconSide = 48;
/* The update a thumbnail render runs: the main render, forced. */
constexpr KtNat32 kSnIconUpdateFlags = 0x1040000u;

/* The thumbnails' life. Initialising twice, and updating, purging or terminating
 * without it, give 0x20000012. Initialising makes the default material (white
 * "plain", "matte" with factors 1, transparency "none"); when it cannot be made then
 * (no memory, or no shading prototypes) it is tried again at its first use. The
 * first update makes the "$Thumbnails" directory and the archive of that
 * name over it. Terminating destroys them and the default material, and answers the
 * ORed statuses; the sample geometry goes with the pre-defined geometries that show
 * it. */
KtStatus ks_sn_thumb_initialise(void);
KtStatus ks_sn_thumb_update(void);
KtStatus ks_sn_thumb_purge(void);
KtStatus ks_sn_thumb_terminate(void);
/* The directory the icon scenes live under (null before the first update) and the
 * material their parts start from (null when not initialised or it cannot be made). */
_KtEntity *ks_sn_thumb_directory(void);
KtMaterial *ks_sn_thumb_default_material(void);

/* The sample geometry of the entity class (3 material, 6 light studio, 17 render
 * style), built on first request and kept by this part; 0x20000012 for another class,
 * 0x20000006 when it cannot be made. */
KtStatus ks_sn_thumbnail_get_geometry(KtNat32 entity_class, _pref **list);
/* The icon kinds by entity class. */
constexpr KtNat32 kSnThumbMaterial = 3, kSnThumbStudio = 6, kSnThumbStyle = 17;
/* References to the kind's icon scene and (when asked) to its view configuration,
 * for a session view that shows the sample geometry of the kind; the scene and its
 * session view are made on first demand. 0x20000012 for another kind or a view
 * without configuration, 0x20000006 when a reference cannot be made. While the
 * kind's own view is being made it gets the scene only. */
KtStatus ks_sn_thumbnail_query(KtNat32 kind, _KtEntity **scene, _KtEntity **view_config);
/* Renders the icon of a material (class 3), light studio (6) or render style (17) in
 * its icon scene, made on first use and kept. Flag 0x1 lets a material whose first
 * shader child is the wrapped image (table index 25) show flat on the unit square.
 * The slot takes the image only on success (as ks_sn_thumbnail_render); 0x20000012
 * for another class. */
KtStatus ks_sn_thumbnail_create(_KtEntity *entity, KtNat32 flags, void **slot);
/* The session view of the kind's icon scene, null before its first use. */
_KtEntity *ks_sn_thumbnail_view(KtNat32 kind);
/* Destroys the icon scenes' session views and forgets the scenes (which go with the
 * thumbnails' directory). */
KtStatus ks_sn_thumbnail_scenes_release(void);
/* A copy of the default material (white "matte" without transparency) in the colour
 * with those factors; null when it cannot be made. */
KtMaterial *ks_sn_thumbnail_matte(const KtColour &colour, double ambient, double diffuse);
/* The driver icons render through: the session manager's memory-image driver. */
void *ks_sn_thumbnail_image_driver(void);
/* A session view for icons: attached to the application, drawing through that driver,
 * with the view configuration given (taken over; destroyed when the view cannot be
 * made, null then). */
_KtEntity *ks_sn_thumbnail_view_create(const char *name, KtView view);
/* A view configuration of a pinhole camera (projection kind 1 parallel, 2
 * perspective; the size or angle given); null when it cannot be made. */
KtView ks_sn_thumbnail_pinhole(const KtPoint &from, const KtPoint &to, const KtVector &up, KtEnum kind,
                               double dimension);
/* Destroys the sample geometry with its primitives. */
KtStatus ks_sn_thumbnail_geometry_release(void);

/* Renders one icon through the session view into a new 48 x 48 image, with the update
 * flags given. On success the image that was in the slot is destroyed and the new one
 * stored there; on failure the new image is destroyed and the slot keeps what it held.
 * The view is left without a device, so that it never points at an image its owner
 * may destroy. 0x20000006 when the image cannot be made; a failed setting or render is
 * answered as it came. */
KtStatus ks_sn_thumbnail_render(_KtEntity *session_view, void **slot, KtNat32 update_flags = kSnIconUpdateFlags);

/* The method a render-style icon uses when the style cannot render here (its shader
 * unreadable, passed as null, or needing real-time OpenGL, capability 212): wireframe 0xA0001 for the
 * style of shader-table index 1395, else Phong scan line 0xC0003. The first time in a
 * run it sends notification 213. Answers 0 when the style renders its own icon. */
KtNat32 ks_sn_thumbnail_style_fallback(void *style_shader, KtNat32 table_index);
/* The icon of a render style through the view of the render-style scene: a style
 * that cannot render here is drawn by its stand-in method (the view's standard
 * method); any other is copied, the copy made the standard method's style for the
 * render and dropped after it. 0x20000012 when the copy cannot be made; the render's
 * failure is answered and the slot kept as ks_sn_thumbnail_render does. */
KtStatus ks_sn_thumbnail_style_icon(_KtEntity *session_view, _KtEntity *style, void **slot);
/* The icon of a light studio through the view of the studio scene: a copy of the
 * studio sharing its record goes into the scene (replacing the previous icon's) and
 * the studio's mode is 0 while the icon renders, restored after it. 0x20000006 when
 * the copy cannot be made; the render as ks_sn_thumbnail_render. The release
 * destroys the copy the last icon left. */
KtStatus ks_sn_thumbnail_studio_icon(_KtEntity *session_view, _KtEntity *scene, _KtEntity *studio, void **slot);
void ks_sn_thumbnail_studio_release(void);
/* Forgets that notification 213 was sent (at the thumbnails' termination). */
void ks_sn_thumbnail_style_reset(void);

#endif /* KI_SN_THUMB_H */
