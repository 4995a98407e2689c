/*
 * sf_archive.h - the trimming topology in archives (its elements and the archive
 * form of a surface primitive's face), the debug prints of entities, vertices and
 * surface curves, and the few topology operations those need.
 */
#ifndef KI_SF_ARCHIVE_H
#define KI_SF_ARCHIVE_H

#include "sf_topo.h"

/* Fetches the archive module's functions while it runs (forgets them when it does
 * not); ready once every one is at hand. */
void ks_sf_topology_archive_hooks(void);
bool ks_sf_topology_archive_ready(void);
/* The archive elements of the topology, one step per kind: 2 when an element cannot
 * be declared. */
KtStatus ks_sf_init_edge_lwa_interp(void);
KtStatus ks_sf_init_entity_lwa_interp(void);
KtStatus ks_sf_init_face_lwa_interp(void);
KtStatus ks_sf_init_fedge_lwa_interp(void);
KtStatus ks_sf_init_floop_lwa_interp(void);
KtStatus ks_sf_init_scurv_ksa_interp(void);
KtStatus ks_sf_init_vert_lwa_interp(void);

/* The "face_loop" property of a surface primitive in archives. */
KtStatus ks_sf_face_loop_ksa_write(KtPrim *prim, void *writer);
KtStatus ks_sf_face_loop_ksa_read(KtPrim *prim, void *object);

/* True when the record is a prim-face (compared by class, so any readable record
 * may be asked). */
bool ks_sf_is_prim_face(const void *record);

/* Destroys, piece by piece, the curves of a split prim-face edge's pieces that are
 * neither the edge's own curve nor the curve of the piece before. */
void KsPrimFaceEdgeDestroy(KtSfFaceEdge *edge);

/* Surface curves are not journalled. */
void KsSetSurfCurveJournalFile(void *file);
void KsSetEvalSurfaceJournalFile(void *file);

/* ---- debug prints (sf_debug.cpp) ------------------------------------------------------------- */
/* Sets the class's debug print of its type. */
void ks_sf_entity_fill_debug(KtSfEntityClass &entity_class);
/* The entity's topology data, then the class's own print. */
KtStatus KsDebugEntity(KtSfEntity *entity);
KtStatus KsVertexDebug(KtSfVertex *vertex);
KtStatus KsSurfCurveDebug(KtSurfCurve *curve);

#endif /* KI_SF_ARCHIVE_H */
