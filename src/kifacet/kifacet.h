/*
 * kifacet.h - public interface of the faceter (module 13): its controls and
 * call-back ids, facet refinements (reference-counted records of the criteria
 * under which surfaces are tessellated), the faceting of surface primitives into
 * facets and generator lines kept in their properties, and the reserved segment
 * operations.
 *
 * Other modules reach the faceter by call-back id and control key; the facet
 * refinement functions are also called directly.
 */
#ifndef KI_KIFACET_H
#define KI_KIFACET_H

#include "kigeom.h"

#define KI_MODULE_FACETER 13u

/* ---- controls ---------------------------------------------------------------------------- */
#define KI_CTL_FACET_DEFAULT_REFINEMENT 0xD0001u /* KtGenericPtr, null */
#define KI_CTL_FACET_VIEW_DEPENDENT 0xD0002u     /* KtBoolean, TRUE */
#define KI_CTL_FACET_RETAIN_EDGE_DATA 0xD0003u   /* KtBoolean, FALSE */
#define KI_CTL_FACET_SHARE_MODE 0xD0004u         /* KtBitfield, 0 */
#define KI_CTL_FACET_TOLERANCE 0xD0005u          /* KtDouble, 1e-5 (tolerance 0) */
#define KI_CTL_FACET_TRIM_TOLERANCE 0xD0006u     /* KtDouble, 1e-10 (tolerance 1) */
#define KI_CTL_FACET_SAMPLING 0xD0007u           /* KtNat32, bytes 2, 2, 0, 0 */
#define KI_CTL_FACET_GENERATOR_MODE 0xD0008u     /* KtBoolean, FALSE */
#define KI_CTL_FACET_QUALITY 0xD0009u            /* KtEnum, 0 */
#define KI_CTL_FACET_FAILURE_MASK 0xD000Au       /* KtBitfield, 0x180 */
#define KI_CTL_FACET_PRECISION 0xD000Bu          /* KtDouble, 1e-10 (tolerance 4) */
#define KI_CTL_FACET_FAST_CONNECT 0xD000Cu       /* KtBoolean on get, any type on set; TRUE */

/* Bytes of the sampling control: keep the stored value, restore the default. */
#define KI_FACET_SAMPLING_KEEP 255u
#define KI_FACET_SAMPLING_DEFAULT 254u

/* ---- call-back ids (two numberings of one interface) ------------------------------------- */
#define KI_CB_FACET_CREATE_FACETS 0xD0001u
#define KI_CB_FACET_DETACH_FACETS 0xD0002u
#define KI_CB_FACET_DESTROY_FACETS_PROPERTY 0xD0003u
#define KI_CB_FACET_CREATE_GENERATORS 0xD0004u
#define KI_CB_FACET_DETACH_GENERATORS 0xD0005u
#define KI_CB_FACET_DESTROY_GENERATORS 0xD0006u
#define KI_CB_FACET_CREATE_SEGMENTS 0xD0007u
#define KI_CB_FACET_DETACH_SEGMENTS 0xD0008u
#define KI_CB_FACET_DESTROY_SEGMENTS 0xD0009u
#define KI_CB_FACET_REFINEMENT_CREATE 0xD000Au
#define KI_CB_FACET_REFINEMENT_DESTROY 0xD000Bu
#define KI_CB_FACET_PRIMITIVE_SET_REFINEMENT 0xD000Cu
#define KI_CB_FACET_PRIMITIVE_GET_REFINEMENT 0xD000Du
#define KI_CB_FACET_REFINEMENT_SET_CRITERION 0xD000Eu
#define KI_CB_FACET_REFINEMENT_GET_CRITERION 0xD000Fu
#define KI_CB_FACET_REFINEMENT_DEBUG 0xD0406u
#define KI_CB_FACET_REFINEMENT_COPY 0xD0408u
#define KI_CB_FACET_EDGE_GET_VERTICES 0xD0402u
#define KI_CB_FACET_MERGE_FACETS 0xD0403u
#define KI_CB_FACET_REF_POLYGON_COUNT 0xD040Au
#define KI_CB_FACET_DESTROY_FACETS 0xD0411u

/* ---- primitive properties ------------------------------------------------------------------ */
#define KI_FACET_PROPERTY_FACET_REF 285u  /* KtGenericPtr: the primitive's refinement (one reference) */
#define KI_FACET_PROPERTY_FACETS 286u     /* KtGenericPtr: the facet primitive of a surface */
#define KI_FACET_PROPERTY_GENERATORS 287u /* KtGenericPtr: the generator lines of a surface */
#define KI_FACET_PROPERTY_NU 288u         /* KtNat32, 2: generator lines in u */
#define KI_FACET_PROPERTY_NV 289u         /* KtNat32, 2: generator lines in v */
#define KI_FACET_PROPERTY_UV_BOUND 290u   /* 4 KtDouble, (0, -1, 0, -1): no window */

/* The flag bit of a facet or generator primitive while its surface owns it. */
#define KI_FACET_PRIM_OWNED 0x1000u

/* The surfaces module's process that facets on worker threads, each with its own
 * copy of the faceter context. */
#define KI_PROCESS_FACETING 0xE0001u

/* ---- facet refinements --------------------------------------------------------------------- */
typedef struct _KtFacetRefinement KtFacetRefinement;

/* Criterion ids of KiFacetRefinementSetCriterion / GetCriterion. */
#define KI_FACET_CRITERION_FLATNESS 0u       /* KtDouble: screen deviation in pixels */
#define KI_FACET_CRITERION_SIL_TOL 1u        /* KtDouble: flatness at silhouettes */
#define KI_FACET_CRITERION_MIN_PIXEL_AREA 2u /* KtDouble */
#define KI_FACET_CRITERION_SURF_DEV 3u       /* KtDouble: world distance */
#define KI_FACET_CRITERION_NORM_DEV 4u       /* KtDouble: degrees */
#define KI_FACET_CRITERION_MIN_FACET_SIZE 5u /* KtDouble */
#define KI_FACET_CRITERION_ASPECT_RATIO 6u   /* KtDouble */
#define KI_FACET_CRITERION_MIN_LEVEL 7u      /* KtNat32, kept in 16 bits */
#define KI_FACET_CRITERION_MAX_LEVEL 8u      /* KtNat32, kept in 16 bits */
#define KI_FACET_CRITERION_BDY_FACTOR 9u     /* KtDouble */
#define KI_FACET_CRITERION_USER_FLAGS 10u    /* KtBitfield */
#define KI_FACET_CRITERION_ARC_LENGTH 20u    /* KtDouble */

/* User flag values of criterion 10: bit 0 is the one user flag (refine at
 * silhouettes); with bit 30 it is set, with bit 31 cleared, else the flags are
 * replaced. */
#define KI_FACET_USER_FLAG_SILHOUETTES 0x1u
#define KI_FACET_USER_FLAGS_SET 0x40000000u
#define KI_FACET_USER_FLAGS_CLEAR 0x80000000u

/* Archive element and object-stream type of a refinement. */
#define KI_FACET_REFINEMENT_TAG 0xD0001u
#define KI_FACET_REFINEMENT_ARCHIVE_VERSION 0x7040000u
#define KI_FACET_REFINEMENT_STREAM_VERSION 1u

/* Diagnostics. */
#define KI_DIAG_FACET_SET_CRITERION 634u
#define KI_DIAG_FACET_GET_CRITERION 635u
#define KI_DIAG_FACET_NO_TERMINATION 636u /* a refinement completed with default criteria */

/* A copy of the default refinement (the built-in record when none is set), held once. */
KI_API KtFacetRefinement *KiFacetRefinementCreate(void);
/* A new record with the refinement's criteria; null for null or a destroyed refinement. */
KI_API KtFacetRefinement *KiFacetRefinementCopy(KtFacetRefinement *refinement);
/* The creator's release: marks it destroyed and drops one reference; holders keep it. */
KI_API KtStatus KiFacetRefinementDestroy(KtFacetRefinement *refinement);
KI_API KtStatus KiFacetRefinementDebug(KtFacetRefinement *refinement);
KI_API KtStatus KiFacetRefinementSetCriterion(KtFacetRefinement *refinement, KtNat32 criterion, _data *value);
KI_API KtStatus KiFacetRefinementGetCriterion(KtFacetRefinement *refinement, KtNat32 criterion, _data *value);

/* ---- reserved segment operations: each does nothing and answers 0 (null) ---------------------- */
KI_API KtStatus KiPrimitiveCreateSegments(KtPrim *primitive, KtContents *contents);
KI_API KtPrim *KiPrimitiveDetachSegments(KtPrim *primitive);
KI_API KtStatus KiPrimitiveDestroySegments(KtPrim *primitive);

/* ---- faceting surface primitives ------------------------------------------------------------ */
/* Facets the surface (contents null: the default contents) into its "facets" property. */
KI_API KtStatus KiPrimitiveCreateFacets(KtPrim *primitive, KtContents *contents);
KI_API KtStatus KiPrimitiveDestroyFacets(KtPrim *primitive);
/* Hands the facet primitive to the caller, who owns it from then on; null when none. */
KI_API KtPrim *KiPrimitiveDetachFacets(KtPrim *primitive);
/* One polygonal primitive holding the facets of every surface of the reference ring;
 * vertices that faces share along their common edges are united through "covert".
 * With retain the faces keep their facets, else they lose them. Null for a null ring,
 * when no surface has facets, or when memory runs out (the faces are then unchanged). */
KI_API KtPrim *KiPrimitiveMergeFacets(_pref *ring, KtBoolean retain);
/* Iso-parameter lines and trimming loops as polylines in the "generators" property. */
KI_API KtStatus KiPrimitiveCreateGenerators(KtPrim *primitive, KtContents *contents);
KI_API KtStatus KiPrimitiveDestroyGenerators(KtPrim *primitive);
KI_API KtPrim *KiPrimitiveDetachGenerators(KtPrim *primitive);
/* A surface, or every surface a group holds (groups within groups too). */
KI_API KtStatus KiPrimitiveSetFacetRefinement(KtPrim *primitive, KtFacetRefinement *refinement);
KI_API KtFacetRefinement *KiPrimitiveGetFacetRefinement(KtPrim *primitive);
/* The polygons of the polygonal primitives a reference expands to. */
KI_API KtNat32 KiPrimitiveRefPolygonCount(_pref *reference);
/* Reserved: answers null. */
KI_API void *KiFaceEdgeGetVertices(void *face_edge);

KI_API KtStatus KiEntryFaceter(KtNat32 query, _data *answer);

#endif /* KI_KIFACET_H */
