/*
 * sn_geom.h - the session manager's own simple geometry: rectangles, boxes and the
 * tessellated cylinder, sphere, torus, disk and cone sides, as polygon meshes with
 * normals and parametric data or as poly-line wireframes; and the geometry context
 * (the tessellation level and the serial counter that numbers edits). Not part of
 * the call interface.
 */
#ifndef KI_SN_GEOM_H
#define KI_SN_GEOM_H

#include <atomic>
#include <initializer_list>

#include "kigeom.h"

/* Kinds of ks_sn_geometry_create. */
constexpr KtNat32 kSnGeomRectangle = 0, kSnGeomBox = 1, kSnGeomCylinder = 2, kSnGeomSphere = 3, kSnGeomTorus = 4,
                  kSnGeomDisk = 5, kSnGeomCone = 6, kSnGeomLastKind = 6;
/* Flags: a wireframe of poly-lines; with it every row (0x2) and every column (0x4) of
 * a surface instead of the outline; normals, u and winding reversed; two-sided. */
constexpr KtNat32 kSnGeomWireframe = 0x1, kSnGeomAllRows = 0x2, kSnGeomAllColumns = 0x4, kSnGeomReversed = 0x8,
                  kSnGeomTwoSided = 0x10;

/* The geometry context: the serial counter reads kSnGeomUnset until initialise. */
constexpr KtNat32 kSnGeomUnset = 0x80000000u, kSnGeomLevel = 4, kSnGeomLevelLimit = 10;
struct KtSnGeomContext {
  std::atomic<KtNat32> serial{kSnGeomUnset};
  std::atomic<KtNat32> level{0};
};
KtSnGeomContext *ks_sn_geom_context(void);
KtStatus ks_sn_geom_initialise(KtSnGeomContext *context);
KtStatus ks_sn_geom_purge(KtSnGeomContext *context);
KtStatus ks_sn_geom_terminate(KtSnGeomContext *context);
/* The next edit number: the counter's previous value with the high bit set, or the
 * high bit alone once the counter has run over (it then starts again from there). */
KtNat32 ks_sn_geom_next_serial(KtSnGeomContext *context);

/* One primitive of the kind (null for a kind above 6 or without memory). a to d as
 * the kind reads them; `range` is u0, u1, v0, v1 or null for the whole surface. */
KtPrim *ks_sn_geometry_create(KtNat32 kind, KtNat32 flags, double a, double b, double c, double d,
                              const double *range);
/* The same over grids of another tessellation level: 2^(level+1) segments around and
 * 2^level along (the light glyphs use a coarser level than the context's). Passed
 * rather than set on the shared context, so that geometry made meanwhile on other
 * threads keeps its grid. */
KtPrim *ks_sn_geometry_create_at_level(KtNat32 level, KtNat32 kind, KtNat32 flags, double a, double b, double c,
                                       double d, const double *range);
/* A list of the primitives in order; null, with every one destroyed, when any is
 * missing or a node cannot be made. */
_pref *ks_sn_geometry_list(std::initializer_list<KtPrim *> prims);
/* The tessellated surfaces (kinds 2 to 6) over at least `columns` x `rows` grid lines;
 * c is not read. */
KtPrim *sn_create_primitive(KtNat32 kind, KtNat32 columns, KtNat32 rows, double a, double b, double c, double d,
                            KtNat32 flags, const double *range);

#endif /* KI_SN_GEOM_H */
