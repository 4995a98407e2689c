/*
 * fa_surface.h - the faceter's per-face core: the facet view (the camera
 * snapshot that view-dependent faceting tests points, bounds and offsets
 * against), the surface data record of one face, and the surface vertices that
 * hang in the quad tree's corners and in the trimming segments.
 */
#ifndef KI_FA_SURFACE_H
#define KI_FA_SURFACE_H

#include "fa_internal.h"
#include "fa_output.h"
#include "kigeops.h"
#include "kisurf.h"
#include "kixform.h"
#include "sf_topo.h"

/* ---- facet view ----------------------------------------------------------------------------------- */

/* Classification of point sets and bounds against the view. */
enum : KtInt32 {
  kFvCrossingEye = 0, /* partly inside, some point at or behind the near threshold */
  kFvInside = 1,
  kFvOutside = 2,
  kFvPartly = 3, /* partly inside, every point in front */
};

/* Visibility of a normal. */
enum : KtInt32 { kFvFacesAway = 1, kFvFacesEye = 2, kFvEdgeOn = 3 };

struct KtFacetView {
  KtDouble near_threshold; /* a projected w must exceed it to count as in front */
  KtDouble width, height;  /* image size in pixels */
  KtDouble depth_scale;    /* -1 until set */
  KtFloat eye[3];
  KtFloat direction[3]; /* perspective: towards the point last tested for visibility */
  KtDouble angle;
  KtInt32 perspective;
  KtDouble near_distance, far_distance;
  KtDouble matrix[16]; /* world to screen, row-major, for row vectors (x, y, z, 1) */
  KtGenericReference instances;
  KtNat32 classification;
};

constexpr KtDouble kFvParallelThreshold = -1e20;
constexpr KtDouble kFvMinAngle = 1.7453e-5;
constexpr KtDouble kFvMaxPerspectiveAngle = 3.124139361;

KtStatus KsFacetViewInit(KtFacetView *view, KtTransform object_transform, const KtFloat *bound);
KtStatus KsFacetViewClean(KtFacetView *view);
KtStatus KsFacetViewSetTransform(KtTransform transform);
KtStatus KsFacetViewSetDepthScale(KtFacetView *view);
KtInt32 KsFacetViewProjectPoint(const KtFacetView *view, const KtDouble *point, KtHPoint *out);
KtInt32 KsClassifyScreenPoints(const KtFacetView *view, KtNat32 count, const KtHPoint *points);
KtInt32 KsClassifyBound(const KtFacetView *view, const KtFloat *bound);
KtInt32 KsFacetViewClassifyBound(const KtFacetView *view, const KtFloat *bound);
KtInt32 KsProjectAndClassifyBound(const KtFacetView *view, const KtFloat *bound, KtInt32 *x_min, KtInt32 *x_max,
                                  KtInt32 *y_min, KtInt32 *y_max);
KtInt32 KsVisibilityComponent(KtFacetView *view, const KtDouble *point, const KtDouble *normal, KtDouble *component);
KtInt32 KsClassifyPointVisibility(KtFacetView *view, const KtDouble *point, const KtDouble *normal);
KtDouble KsCalculateOffset(const KtFacetView *view, const KtHPoint *a, const KtHPoint *b);
KtInt32 KsCheckViewOffset(const KtFacetView *view, const KtHPoint *a, const KtHPoint *b, KtDouble limit);
KtInt32 KsFacetViewCheckViewOffset(const KtFacetView *view, const KtHPoint *a, const KtHPoint *b,
                                   const KtDouble *point_a, const KtDouble *point_b, KtDouble limit);

/* ---- surface vertices ------------------------------------------------------------------------------ */

/* Flag bits of a surface vertex. */
enum : KtNat16 {
  kSvFacesAway = 0x01,
  kSvFacesEye = 0x02,
  kSvOnTrimCurve = 0x08,
  kSvOnSharedEdge = 0x10,
  kSvInterpolated = 0x20,
};

struct KtSurfaceVertex {
  KtDouble uv[2];
  KtDouble position[3];
  KtDouble normal[3];
  KtDouble du[3];
  KtDouble dv[3];
  KtFloat projected[4];
  void *output;           /* the polygon vertex made from this sample */
  KtSurfaceVertex *share; /* the vertex whose output vertex this one reuses */
  void *polygon;          /* an output polygon using the output vertex */
  KtNat16 flags;
  KtNat16 refs;
};

/* Flags of KsSurfaceVertexEvaluate. */
enum : KtNat32 { kSvKeepPosition = 0x1, kSvNoProjection = 0x2 };

constexpr KtNat32 kSurfaceVertexPoolTag = 0xD0041u;

struct KtSurfaceData;

KtStatus KsInitialiseSurfaceVertices(void);
KtStatus KsPurgeSurfaceVertices(void);
KtStatus KsTerminateSurfaceVertices(void);
KtStatus KsThreadInitialiseSurfaceVertices(FaContext *copy);
KtStatus KsThreadTerminateSurfaceVertices(FaContext *copy);
KtStatus KsSurfaceVerticesBegin(KtSurfaceData *data);
KtStatus KsSurfaceVerticesEnd(void);

KtSurfaceVertex *KsSurfaceVertexAllocate(KtSurfaceData *data, const KtDouble *uv);
KtStatus KsSurfaceVertexDestroy(KtSurfaceVertex *vertex, KtPrim *primitive, KtNat32 usage_offset);
void KsSurfaceVertexEvaluate(KtSurfaceVertex *vertex, KtSurfaceData *data, KtNat32 flags);
KtSurfaceVertex *KsSurfaceVertexCreate(KtSurfaceData *data, const KtDouble *uv);
KtInt32 KsSurfaceVertexCalcVisibility(KtFacetView *view, KtSurfaceVertex *vertex);

KtSurfaceVertex *KsSegmentVertexInterpolate(KtSegment *a, KtSegment *b, KtDouble t, KtInt32 linear);
KtSurfaceVertex *KsSurfaceVertexInterpolate(KtSurfaceVertex *a, KtSurfaceVertex *b);
KtSurfaceVertex *KsSegmentVertexMirror(KtSegment *segment, const KtDouble *uv);

KtStatus KsSurfaceVertexShare(KtSurfaceVertex *a, KtSurfaceVertex *b);
KtStatus KsSurfaceVertexNormalShare(KtSurfaceVertex *a, KtSurfaceVertex *b);
KtStatus KsSurfaceVertexTestShare(KtSurfaceVertex *a, KtSurfaceVertex *b);
KtStatus KsSegmentVertexShare(KtSegment *a, KtSegment *b);
KtStatus KsSegmentVertexNormalShare(KtSegment *a, KtSegment *b);
KtStatus KsSegmentVertexTestShare(KtSegment *a, KtSegment *b);
KtInt32 KsSegmentVertexMerge(KtSegment *a, KtSegment *b);
/* The same with the sharing tolerance given, for loops over many pairs. */
KtInt32 ks_fa_segment_vertex_merge(KtSegment *a, KtSegment *b, KtDouble tolerance);
KtDouble ks_fa_share_tolerance(void);
KtStatus KsShareOpenSegmentVertexData(KtSurfaceData *data, KtNat32 collapsed_edges);

/* Coordinate equality under tolerance t: relative, or both values near zero. */
bool ks_fa_coord_equal(KtDouble a, KtDouble b, KtDouble t);
bool ks_fa_position_equal(const KtDouble *a, const KtDouble *b, KtDouble t);

/* ---- surface data ---------------------------------------------------------------------------------- */

/* Flag bits of a surface data record. */
enum : KtNat32 {
  kSdMode3 = 0x1000,
  kSdMode4 = 0x2000,
  kSdSubdivide = 0x4000,
  kSdCollapsed = 0xF0000,
  kSdSeamU = 0x100000,
  kSdSeamV = 0x200000,
  kSdSharing = 0x3F0000,
  kSdTestShare = 0x400000,
  kSdVisibilityShift = 26,
  kSdVisibility = 0xC000000,
  kSdCleaned = 0x10000000,
};

/* Sharing flags of the root. */
enum : KtNat32 { kSdMirrored = 0x1, kSdRetained = 0x2, kSdReversed = 0x4 };

/* Requirement flags of the root. */
enum : KtNat32 {
  kSdReqInitialised = 0x1,
  kSdReqNormals = 0x8,
  kSdReqDerivs = 0x10,
  kSdReqDerivs2 = 0x20,
  kSdReqViewDependent = 0x40,
  kSdReqProperty = 0x80,
};

/* Capability bits of a surface object's flag word. */
enum : KtNat32 {
  kSfCanPoint = 0x01000000,
  kSfCanNormal = 0x02000000,
  kSfCanDerivs = 0x04000000,
  kSfCanDerivs2 = 0x08000000,
  kSfCanProperty = 0x20000000,
};

/* Failure flags of a faceting run. */
enum : KtNat32 {
  kSdFailStop = 0x80000000u,
  kSdFailMemory = 0x80000100u,
  kSdFailInterrupted = 0x80000080u,
  kSdFailNothing = 0x80000040u,
};

/* The property id under which the output asks for second derivatives. */
constexpr KtInt32 kSdPropDerivs2 = 0x413;

struct KtSurfaceDataRoot;

/* The part of the record every cell has, the root included. */
struct KtSurfaceData {
  KtSurfaceObject *surface;
  KtSfFace *face;
  KtSegmentLoop *loops;
  KtDouble range[4]; /* u low, u high, v low, v high */
  void *quad;        /* quad-tree root, or the tiled surface of a trimmed face */
  KtSurfaceVertex *corners[4];
  KtNat32 flags;
  KtSurfaceDataRoot *root;
};

typedef KtInt32 (*KtFacetInterruptFunc)(void *primitive);

/* The words of the face's output that the faceting of the face reads and writes. */
struct KtFacetOutputWords {
  KtPrim *primitive;
  KtContents *contents;
  KtFacetView *view;
  KtNat32 requirements;
  KtNat32 failure;
  KtNat32 memory_status;
  KtNat32 usage_offset; /* of the use word inside an output vertex */
  KtBoolean keep_boundary;
  const KtDouble *bound; /* the primitive's parameter bound */
  void *face_property;
  KtFacetInterruptFunc interrupt;
};

struct KtSurfaceDataRoot {
  KtSurfaceData data;
  KtTransform transform;
  KtUsableFacetRefinement *criteria;
  KtFacetOutputWords output;
  FaSurfaceRecord record; /* the surface as the output builder reads it */
  FaFacetData facet;      /* its output primitive stays here until the caller takes it */
  KtNat8 default_code;
  KtNat32 child_u, child_v; /* grid counts minus 1 */
  KtSurfaceData *children;
  KtNat32 sharing;
  KtInt16 level_u, level_v, min_level_u, min_level_v, max_level_u, max_level_v;
};

KtInt32 KsSurfaceDataInit(KtSurfaceDataRoot *root, KtSfFace *face, KtPrim *primitive, KtContents *contents,
                          KtFacetView *view, KtTransform transform, KtUsableFacetRefinement *criteria,
                          const KtDouble *bound, KtNat32 options, KtNat32 sharing, KtNat32 visibility,
                          void *face_property, KtFacetInterruptFunc interrupt);
void KsSurfaceDataChildInit(KtSurfaceData *data, KtSurfaceDataRoot *root, KtSfFace *face, KtNat32 sharing);
void KsSurfaceDataInitSubdivLevels(KtSurfaceDataRoot *root);
void KsSurfaceDataSubdivide(KtSurfaceData *data);
void KsSurfaceDataChildClean(KtSurfaceData *data);
KtStatus KsSurfaceDataClean(KtSurfaceDataRoot *root);
KtStatus init_corner_vertices(KtSurfaceData *data);
KtStatus destroy_quad_surface_vertex(void *vertex);
KtStatus destroy_segment_surface_vertex(void *vertex);
KtStatus surface_data_prop(KtSurfaceObject *surface, KtDouble *point, KtInt32 property, KtDouble *value);
KtStatus KsSurfaceDataRecalcNormal(KtSurfaceData *data, const KtDouble *uv, KtDouble *normal);
KtStatus KsSurfaceDataRecalcDerivs(KtSurfaceData *data, const KtDouble *uv, KtDouble *du, KtDouble *dv);
KtStatus KsSurfaceDataRecalcDerivNormal(KtSurfaceData *data, const KtDouble *uv, KtDouble *normal);

/* The surface data its vertices are evaluated on (the innermost open scope). */
KtSurfaceData *ks_fa_current_vertex_data(void);

/* ---- the quad tree's call-backs ---------------------------------------------------------------------- */
/* Extra subdivision of a trimmed tree where the surface turns away from the eye (the
 * untrimmed tree's is KsRefineSurfaceAtSilhouettes). */
KtStatus KsRefineTrimmedSurfaceAtSilho(KtSurfaceData *data);

/* True when the face's criteria ask for refinement at silhouettes. */
bool ks_fa_refines_silhouettes(const KtSurfaceData *data);

/* The silhouette refinement reaches the face's surface vertices through these
 * procedures while the scope lives, when the face asks for silhouettes and has a
 * view to see them from. A table already installed (vertices of the caller's own
 * kind) stays, and the scope leaves it as it found it. */
class FaSilhouetteScope {
 public:
  explicit FaSilhouetteScope(KtSurfaceData *data);
  ~FaSilhouetteScope();
  FaSilhouetteScope(const FaSilhouetteScope &) = delete;
  FaSilhouetteScope &operator=(const FaSilhouetteScope &) = delete;

 private:
  bool installed_ = false;
};

#endif /* KI_FA_SURFACE_H */
